// The byte-level building blocks shared by every outgoing packet, and the
// outgoing frame. All integers are little-endian, written byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "wire/PacketKinds.h"
#include "wire/PacketString.h"

// Largest payload whose frame length (payload + 2) still fits the 16-bit prefix.
inline constexpr std::size_t kMaxPayload = 65533;

using packet::kCreatureBlockSize;
using packet::kLastTileEnd;
using packet::kNameFieldSize;
using packet::kTileEnd;

void AppendU8(PacketString& out, std::uint32_t value);
void AppendU16(PacketString& out, std::uint32_t value);
void AppendU32(PacketString& out, std::uint32_t value);
// A 16-bit record kind: the kind byte, then 0x00.
void AppendKind(PacketString& out, std::uint8_t kind);

// x and y 16-bit, z 8-bit: 5 bytes.
void AppendPosition(PacketString& out, std::uint32_t x, std::uint32_t y, std::uint32_t z);
void AppendCreatureId(PacketString& out, std::uint32_t creatureId);
// The name's bytes, then zero bytes up to 30; a longer name is written whole.
void AppendNameField(PacketString& out, std::string_view name);
// 0xFB, four zeros, the id, the name field, seven fixed bytes.
void AppendCreatureBlock(PacketString& out, std::uint32_t creatureId, std::string_view name);

// One creature standing on a tile, as a tile entry lists it.
struct CreatureRef {
  std::uint32_t creatureId;
  std::string_view name;
};

// 0x0A, the tile byte, one creature block per creature, then TileEnd or
// LastTileEnd.
void AppendTileEntry(PacketString& out, std::uint8_t tile, std::span<const CreatureRef> creatures, bool last);

// Prefixes `payload` with its 16-bit length, which counts the prefix itself.
// A payload longer than kMaxPayload cannot be framed: the result is then
// empty, so that nothing with a wrapped length ever reaches the wire.
PacketString FramePacket(const PacketString& payload);
// The same into `out`, reusing its storage (no allocation once it is large
// enough). Returns false, leaving `out` empty, for an oversized payload.
bool FramePacketInto(const PacketString& payload, PacketString& out);
