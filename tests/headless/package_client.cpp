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
#include "support/StreamClient.h"

namespace {

constexpr int kWaitMs = 10000;
// A creation puts the character at (100, 100) facing north; the paint goes on
// the tile in front of it.
constexpr int kPaintX = 100, kPaintY = 99, kPaintValue = 77;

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
      !ReadPacket(client.get(), packet, kWaitMs))
    return Fail("no game state after the creation");
  const std::string paint = "paint" + std::to_string(kPaintValue) + "#";
  if (!SendAll(client.get(), InFrame(ChatBody(paint))) || !ReadPacket(client.get(), packet, kWaitMs))
    return Fail("no answer to the paint");
  std::printf("x=%d y=%d value=%d\n", kPaintX, kPaintY, kPaintValue);
  return 0;
}
