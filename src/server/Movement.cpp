// Steps in four directions. The mover gets the step with the newly visible
// edge of its window (the map slice); the others in view get the step alone.
// Characters stay on the map: a step that would leave 0..7999 is ignored.
#include "server/Server.h"
#include "wire/WireEncoding.h"
#include "players/Directions.h"
#include "server/FacingRecord.h"
#include "players/ViewWindow.h"

void Server::HandleStep(int s, int d) {
  PlayerSlot& me = slots_[s];
  if (!me.HasCharacter()) return;  // nothing to move before a login or creation
  const long long oldX = me.x;
  const long long oldY = me.y;
  const long long newX = oldX + kDirectionDx[d];
  const long long newY = oldY + kDirectionDy[d];
  if (!IsOnMap(newX, newY)) return;

  PacketString& p = payload_;
  p.Clear();
  AppendLeaveRecord(p, me);

  me.x = static_cast<std::uint16_t>(newX);
  me.y = static_cast<std::uint16_t>(newY);
  me.direction = static_cast<std::uint8_t>(d);

  AppendFacingRecord(p, me, kFacingAfterStep, d);

  // The step part alone is what the others see.
  FramePacketInto(p, othersFramed_);

  // The map slice: the row or column by which the new window exceeds the old.
  AppendKind(p, static_cast<std::uint8_t>(packet::kMapSliceNorth + d));
  const bool northSouth = (d == 0 || d == 2);
  const int count = northSouth ? kViewWidth : kViewHeight;
  for (int n = 0; n < count; ++n) {
    long long tx;
    long long ty;
    if (northSouth) {
      tx = newX - kViewLeft + n;
      ty = (d == 0) ? newY - kViewUp : newY + kViewDown;
    } else {
      tx = (d == 1) ? newX + kViewRight : newX - kViewLeft;
      ty = newY - kViewUp + n;
    }
    AppendU8(p, packet::kTileEntry);
    AppendU8(p, TileForWindow(tx, ty));
    if (lastAcceptedSlot_ >= 1) {
      for (int k = 0; k <= lastAcceptedSlot_; ++k) {
        const PlayerSlot& other = slots_[k];
        if (other.HasCharacter() && other.x == tx && other.y == ty) {
          AppendCreatureBlock(p, other.creatureId, other.name);
        }
      }
    }
    AppendU8(p, n == count - 1 ? kLastTileEnd : kTileEnd);
  }
  AppendU8(p, packet::kMapDescriptionEnd);

  SendPayload(s, p);
  BroadcastInView(s, othersFramed_);
}
