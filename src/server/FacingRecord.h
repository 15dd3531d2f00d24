// The 15-byte place record that shows a character at its place facing a
// direction: kPlace, its Position, what happened there (entered after a
// step, turned after a turn), kFacing, the direction, its creature id.
#pragma once

#include "wire/PacketKinds.h"
#include "wire/PacketString.h"
#include "wire/WireEncoding.h"
#include "players/PlayerSlot.h"

inline constexpr std::uint8_t kFacingAfterStep = packet::kPlaceEntered;
inline constexpr std::uint8_t kFacingAfterTurn = packet::kPlaceTurned;

inline void AppendFacingRecord(PacketString& out, const PlayerSlot& who, std::uint8_t kind, int direction) {
  AppendKind(out, packet::kPlace);
  AppendPosition(out, who.x, who.y, who.z);
  AppendU8(out, kind);
  AppendU8(out, packet::kPlaceOneThing);
  AppendU8(out, packet::kFacing);
  AppendU8(out, static_cast<std::uint32_t>(direction));
  AppendCreatureId(out, who.creatureId);
}
