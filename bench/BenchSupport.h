// Helpers shared by the benchmarks and the measuring programs: client frames,
// loopback clients, draining what the server sent, and a server with ten
// clients whose characters stand in one another's view.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/UniqueFd.h"
#include "server/Server.h"
#include "support/ClientPackets.h"
#include "support/TestSupport.h"
#include "wire/PacketString.h"

// Client bodies and frames come from the tests' own encoders
// (tests/support/ClientPackets.h), loopback connects from ConnectLoopback.

// An incoming frame as a client sends it: the 16-bit body length, then the body.
inline ByteVec ClientFrame(const ByteVec& body) { return InFrame(body); }
// The body of a creation packet: the name and password in their fields and
// short texts in four others.
inline ByteVec CreationBody(std::string_view name, std::string_view password) {
  return CreationBody(CreationFields{std::string(name), std::string(password), "m", "Wald", "Moor",
                                     "neu@example.invalid", ""});
}

// A welcome packet as the console builds it from `text`.
PacketString WelcomePacket(std::string_view text);

// A scratch folder on the same disk as the build (QUELLMOOR_BENCH_SCRATCH
// overrides it), created if missing, so that fsync costs are the project
// disk's.
std::string BenchScratchDir();

// Writes all bytes to a blocking or non-blocking socket, waiting for room.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size);
// Reads exactly `size` bytes, waiting at most `limit` in all. False on a
// timeout, an error or a closed connection.
bool ReadExactly(int fd, std::uint8_t* data, std::size_t size, std::chrono::milliseconds limit);
// Reads and throws away whatever has arrived, without waiting. Returns the
// number of bytes read.
std::size_t Drain(int fd);

// Puts `name` into the server's accounts with `password`, hashed at the
// cheapest cost (a check takes about a millisecond) unless `fullCost`: then
// at the stored hashes' own cost, as a real login's check.
void AddAccount(Server& server, const std::string& name, const std::string& password, bool fullCost = false);
// Ticks (1 ms apart, at most 5 s) until slot `slot` holds a character: a
// login is answered on the first tick after its check on the worker.
bool TickUntilCharacter(Server& server, int slot);

// Accepts `count` loopback clients into `server` (already switched on) one
// tick at a time, as the clock would. Returns the clients' ends, in slot
// order; fewer when a connection could not be made.
std::vector<UniqueFd> ConnectClients(Server& server, int count);

// Ten slots taken over through socket pairs, each with a logged-in character;
// slot 0 stands at (100, 100) and the other nine stand in its view window
// and it in theirs. The login pause is skipped. `peers` are the client ends.
// Without sockets every slot counts as closed, so the handlers build their
// packets but send nothing: the building alone.
struct CrowdedServer {
  explicit CrowdedServer(bool withSockets = true, ServerFiles files = {});
  Server server;
  std::vector<UniqueFd> peers;
  // Reads what the server sent to every client.
  void DrainAll();
};
