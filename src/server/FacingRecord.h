// The 15-byte place records of a step and a turn. The facing record shows a
// character at its place facing a direction: kPlace, its Position, what
// happened there (entered after a step, turned after a turn), kFacing, the
// direction, its creature id. The leave record says a place is empty now.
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

// kPlace, the Position `who` leaves, kPlaceEmptied, then zero bytes where a
// facing record has its facing part.
inline void AppendLeaveRecord(PacketString& out, const PlayerSlot& who) {
  AppendKind(out, packet::kPlace);
  AppendPosition(out, who.x, who.y, who.z);
  AppendU8(out, packet::kPlaceEmptied);
  AppendU8(out, packet::kPlaceOneThing);
  for (std::size_t k = 0; k < packet::kLeavePaddingSize; ++k) AppendU8(out, 0x00);
}
