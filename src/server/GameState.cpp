// The first view of the world after a login or creation: arrival packets to
// the characters in the window, the welcome packet, a 10 ms pause, then the
// game-state packet.
#include <chrono>

#include "server/Server.h"
#include "wire/WireEncoding.h"
#include "players/ViewWindow.h"

namespace {

constexpr auto kWelcomePause = std::chrono::milliseconds(10);

void AppendValuesBlock(PacketString& out, const PlayerSlot& p) {
  AppendKind(out, packet::kValues);
  AppendU16(out, p.value1);
  AppendU16(out, p.value3);
  AppendU32(out, p.bigValue);
  AppendU8(out, p.flag1);
  AppendU16(out, p.value2);
  AppendU8(out, p.flag2);
  out.AppendBytes(packet::kValuesAfterFlags);
  AppendCreatureId(out, p.creatureId);
  out.AppendBytes(packet::kValuesAfterId);
  for (std::uint8_t v : p.smallValues) AppendU8(out, v);
  AppendKind(out, packet::kGreeting);
  out.AppendText(packet::kGreetingText);
  AppendU8(out, 0x00);  // the greeting's end
}

}  // namespace

void Server::SendGameState(int s) {
  const PlayerSlot& me = slots_[s];
  const long long x = me.x;
  const long long y = me.y;

  // The arrival packet tells the others of this character; it is the same
  // for every receiver.
  othersPayload_.Clear();
  AppendKind(othersPayload_, packet::kPlace);
  AppendPosition(othersPayload_, me.x, me.y, me.z);
  AppendU8(othersPayload_, packet::kPlaceEntered);
  AppendU8(othersPayload_, packet::kPlaceOneThing);
  AppendCreatureBlock(othersPayload_, me.creatureId, me.name);
  FramePacketInto(othersPayload_, othersFramed_);

  PacketString& p = payload_;
  p.Clear();
  AppendKind(p, packet::kGameStateHead);
  AppendCreatureId(p, me.creatureId);
  AppendKind(p, packet::kViewWindow);
  AppendPosition(p, me.x, me.y, me.z);

  // Column by column; the tile below the character's own, (x, y + 1), gets
  // no entry of its own.
  for (long long i = x - kViewLeft; i <= x + kViewRight; ++i) {
    for (long long j = y - kViewUp; j <= y + kViewDown; ++j) {
      AppendU8(p, packet::kTileEntry);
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
  AppendU8(p, packet::kMapDescriptionEnd);

  AppendKind(p, packet::kOwnPlace);
  AppendPosition(p, me.x, me.y, me.z);
  p.AppendBytes(packet::kFixedRecordsBlock);
  AppendValuesBlock(p, me);

  SendPacket(s, welcomePacket_);
  sleep_(kWelcomePause);
  SendPayload(s, p);
}
