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

#include "wire/PacketString.h"
#include "server/Server.h"
#include "base/UniqueFd.h"

using Bytes = std::vector<std::uint8_t>;

// An incoming frame as a client sends it: the 16-bit body length, then the body.
Bytes ClientFrame(const Bytes& body);
// The body of a login packet with the given name and password.
Bytes LoginBody(std::string_view name, std::string_view password);
// The body of a creation packet: the name and password in their fields and
// short texts in the five others.
Bytes CreationBody(std::string_view name, std::string_view password);
// The body of a step packet in direction 0..3.
Bytes StepBody(int direction);
// The body of a chat packet carrying `text`.
Bytes ChatBody(std::string_view text);

// A welcome packet as the console builds it from `text`.
PacketString WelcomePacket(std::string_view text);

// A scratch folder on the same disk as the build (QUELLMOOR_BENCH_SCRATCH
// overrides it), created if missing, so that fsync costs are the project
// disk's.
std::string BenchScratchDir();

// A non-blocking TCP connection to 127.0.0.1:port whose connect is under way.
UniqueFd ConnectLoopback(int port);
// Writes all bytes to a blocking or non-blocking socket, waiting for room.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size);
// Reads exactly `size` bytes, waiting at most `limit` in all. False on a
// timeout, an error or a closed connection.
bool ReadExactly(int fd, std::uint8_t* data, std::size_t size, std::chrono::milliseconds limit);
// Reads and throws away whatever has arrived, without waiting. Returns the
// number of bytes read.
std::size_t Drain(int fd);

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
