// A game client for the package test: creates a character on 127.0.0.1:PORT, paints the
// tile in front of its character and waits for the server's answer to the
// paint. Prints where it painted, for the test to find in the saved map.
//   package_client PORT
// Exit status 0 when the creation and the paint were answered, 1 otherwise.
// Every wait is bounded (10 s), so a server that does not answer ends it.
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/ClientPackets.h"

namespace {

constexpr int kWaitMs = 10000;
// A creation puts the character at (100, 100) facing north; the paint goes on
// the tile in front of it.
constexpr int kPaintX = 100, kPaintY = 99, kPaintValue = 77;

// Reads exactly `count` bytes within `deadline`; false on end of stream,
// error or time-out.
bool ReadExactly(int fd, std::size_t count, ByteVec& out, std::chrono::steady_clock::time_point deadline) {
  out.clear();
  std::uint8_t buf[4096];
  while (out.size() < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, count - out.size()), 0);
    if (n <= 0) return false;
    out.insert(out.end(), buf, buf + n);
  }
  return true;
}

// One packet from the server: its length prefix counts its own two bytes.
bool ReadPacket(int fd, ByteVec& packet) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  ByteVec prefix;
  if (!ReadExactly(fd, 2, prefix, deadline)) return false;
  const std::size_t length = prefix[0] + 256u * prefix[1];
  if (length < 2) return false;
  return ReadExactly(fd, length - 2, packet, deadline);
}

bool SendAll(int fd, const ByteVec& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

int Fail(const char* what) {
  std::fprintf(stderr, "package_client: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  UniqueFd client = ConnectLoopback(port);
  if (!client.valid()) return Fail("cannot connect");
  ByteVec packet;
  // No welcome message is set, so the first packet is the game state. A
  // fresh install knows no character: the client creates one.
  if (!SendAll(client.get(), InFrame(CreationBody({"Paketprobe", "pw", "", "", "", "", ""}))) ||
      !ReadPacket(client.get(), packet))
    return Fail("no game state after the creation");
  const std::string paint = "paint" + std::to_string(kPaintValue) + "#";
  if (!SendAll(client.get(), InFrame(ChatBody(paint))) || !ReadPacket(client.get(), packet))
    return Fail("no answer to the paint");
  std::printf("x=%d y=%d value=%d\n", kPaintX, kPaintY, kPaintValue);
  return 0;
}
