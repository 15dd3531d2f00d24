// A game client for the container test: creates a character NAME with
// PASSWORD on 127.0.0.1:PORT, closes, logs in with the same name and password
// on a new connection, paints the tile in front of the character and waits
// for the server's packet of that tile. Prints where it painted, for the
// test to find in the saved map:
//   image_client PORT NAME PASSWORD
//   x=100 y=99 value=77
// Exit status 0 when all of it was answered, 1 otherwise. Every wait is
// bounded: 10 s per packet, the login tried at most 10 times, 0.5 s apart (a
// created character's record is written by a worker thread, so the very
// first login may come before it is stored).
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/ClientPackets.h"
#include "support/StreamClient.h"

namespace {

constexpr int kWaitMs = 10000;
constexpr int kLoginTries = 10;
constexpr int kPaintValue = 77;
constexpr std::uint8_t kGameStateKind = 0x01;  // what a creation or an admitted login is answered with
constexpr std::uint8_t kPlaceKind = 0x19;      // a tile's new content: kind, 0, x, y (16 bits each), z

bool IsGameState(const ByteVec& packet) { return !packet.empty() && packet[0] == kGameStateKind; }

int Fail(const std::string& what) {
  std::fprintf(stderr, "image_client: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT NAME PASSWORD\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string name = argv[2], password = argv[3];
  ByteVec packet;
  {
    UniqueFd creator = ConnectLoopback(port);
    if (!creator.valid()) return Fail("cannot connect to create the character");
    CreationFields fields{name, password, "m", "Krieger", "Quellmoor", "Nord", "Probe"};
    // No welcome message is set, so the first packet is the game state.
    if (!SendAll(creator.get(), InFrame(CreationBody(fields))) || !ReadPacket(creator.get(), packet, kWaitMs) ||
        !IsGameState(packet))
      return Fail("no game state after creating " + name);
  }
  UniqueFd player;
  for (int attempt = 1; attempt <= kLoginTries && !player.valid(); ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    UniqueFd client = ConnectLoopback(port);
    if (!client.valid()) continue;
    if (SendAll(client.get(), InFrame(LoginBody(name, password))) && ReadPacket(client.get(), packet, 3000) &&
        IsGameState(packet))
      player = std::move(client);
  }
  if (!player.valid()) return Fail("no game state after logging in as " + name);

  const std::string paint = "paint" + std::to_string(kPaintValue) + "#";
  if (!SendAll(player.get(), InFrame(ChatBody(paint)))) return Fail("cannot send the paint");
  // The chat line comes back first, then the painted tile.
  for (int i = 0; i < 8; ++i) {
    if (!ReadPacket(player.get(), packet, kWaitMs)) break;
    if (packet.size() >= 7 && packet[0] == kPlaceKind && packet[1] == 0) {
      const int x = packet[2] + 256 * packet[3], y = packet[4] + 256 * packet[5];
      std::printf("x=%d y=%d value=%d\n", x, y, kPaintValue);
      return 0;
    }
  }
  return Fail("no packet of the painted tile");
}
