// The first view of the world after a login or creation: arrival packets to
// the characters in the window, the welcome packet, a 10 ms pause, then the
// game-state packet.
#include <chrono>

#include "server/Server.h"
#include "wire/WireEncoding.h"
#include "players/ViewWindow.h"

namespace {

constexpr std::uint8_t kFixedRecords[] = {
    0x0A,                                //
    0x14, 0x00, 0x01, 0x5C, 0x00, 0x00,  //
    0x14, 0x00, 0x03, 0x3D, 0x02, 0x00,  //
    0x14, 0x00, 0x04, 0x5C, 0x06, 0x00,  //
    0x14, 0x00, 0x05, 0x5B, 0x02, 0x00,  //
    0x14, 0x00, 0x07, 0x79, 0x00, 0x00,  //
    0x14, 0x00, 0x08, 0x78, 0x03, 0x00,  //
};
constexpr char kGreeting[] = "HEYO Welcome!!!!!!";
constexpr auto kWelcomePause = std::chrono::milliseconds(10);

void AppendValuesBlock(PacketString& out, const PlayerSlot& p) {
  AppendU8(out, 0x3C);
  AppendU8(out, 0x00);
  AppendU16(out, p.value1);
  AppendU16(out, p.value3);
  AppendU32(out, p.bigValue);
  AppendU8(out, p.flag1);
  AppendU16(out, p.value2);
  AppendU8(out, p.flag2);
  for (std::uint8_t b : {0x3B, 0x00, 0x28, 0x00, 0x05, 0x32, 0x00}) out.AppendByte(b);
  AppendCreatureId(out, p.creatureId);
  for (std::uint8_t b : {0x02, 0x00, 0x3D, 0x00}) out.AppendByte(b);
  for (std::uint8_t v : p.smallValues) AppendU8(out, v);
  AppendU8(out, 0x68);
  AppendU8(out, 0x00);
  out.AppendText(kGreeting);
  AppendU8(out, 0x00);
}

}  // namespace

void Server::SendGameState(int s) {
  const PlayerSlot& me = slots_[s];
  const long long x = me.x;
  const long long y = me.y;

  // The arrival packet tells the others of this character; it is the same
  // for every receiver.
  othersPayload_.Clear();
  AppendU8(othersPayload_, 0x19);
  AppendU8(othersPayload_, 0x00);
  AppendPosition(othersPayload_, me.x, me.y, me.z);
  AppendU8(othersPayload_, 0x01);
  AppendU8(othersPayload_, 0x01);
  AppendCreatureBlock(othersPayload_, me.creatureId, me.name);
  FramePacketInto(othersPayload_, othersFramed_);

  PacketString& p = payload_;
  p.Clear();
  AppendU8(p, 0x01);
  AppendU8(p, 0x00);
  AppendCreatureId(p, me.creatureId);
  AppendU8(p, 0x0A);
  AppendU8(p, 0x00);
  AppendPosition(p, me.x, me.y, me.z);

  // Column by column; the tile below the character's own, (x, y + 1), gets
  // no entry of its own.
  for (long long i = x - kViewLeft; i <= x + kViewRight; ++i) {
    for (long long j = y - kViewUp; j <= y + kViewDown; ++j) {
      AppendU8(p, 0x0A);
      AppendU8(p, TileForWindow(i, j));
      for (int k = 0; k <= lastAcceptedSlot_; ++k) {
        const PlayerSlot& other = slots_[k];
        if (k == s || !other.HasCharacter() || other.x != i || other.y != j) continue;
        AppendCreatureBlock(p, other.creatureId, other.name);
        SendPacket(k, othersFramed_);
      }
      const bool ownTile = (i == x && j == y);
      if (ownTile) AppendCreatureBlock(p, me.creatureId, me.name);
      AppendU8(p, (i == x + kViewRight && j == y + kViewDown) ? kLastTileEnd : kTileEnd);
      if (ownTile) ++j;
    }
  }
  AppendU8(p, 0x00);

  AppendU8(p, 0x1A);
  AppendU8(p, 0x00);
  AppendPosition(p, me.x, me.y, me.z);
  p.AppendBytes(kFixedRecords);
  AppendValuesBlock(p, me);

  SendPacket(s, welcomePacket_);
  sleep_(kWelcomePause);
  SendPayload(s, p);
}
