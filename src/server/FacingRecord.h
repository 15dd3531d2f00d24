// The 15-byte record that shows a character at its place facing a direction:
// 0x19 0x00, its Position, the kind, 0x01, 0xFA, the direction, its creature
// id. A step's enter record is kind 0x01, a turn kind 0x02.
#pragma once

#include "wire/PacketString.h"
#include "wire/WireEncoding.h"
#include "players/PlayerSlot.h"

inline constexpr std::uint8_t kFacingAfterStep = 0x01;
inline constexpr std::uint8_t kFacingAfterTurn = 0x02;

inline void AppendFacingRecord(PacketString& out, const PlayerSlot& who, std::uint8_t kind, int direction) {
  AppendU8(out, 0x19);
  AppendU8(out, 0x00);
  AppendPosition(out, who.x, who.y, who.z);
  AppendU8(out, kind);
  AppendU8(out, 0x01);
  AppendU8(out, 0xFA);
  AppendU8(out, static_cast<std::uint32_t>(direction));
  AppendCreatureId(out, who.creatureId);
}
