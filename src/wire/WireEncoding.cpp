/*
 * Assembles outgoing packet bytes from small helpers that each append to the caller's
 * PacketString, so the order of calls is the order on the wire. Integers, positions and name
 * fields make up creature blocks, and those make up tile entries. A finished payload is then
 * framed behind a length that counts its own prefix.
 */
#include "wire/WireEncoding.h"

#include "wire/Coding.h"

void AppendU8(PacketString& out, std::uint32_t value) { PutByte(out, value); }
void AppendU16(PacketString& out, std::uint32_t value) { PutFixed16(out, value); }
void AppendU32(PacketString& out, std::uint32_t value) { PutFixed32(out, value); }
// The kind goes out as a 16-bit value, so the kind byte is always followed by a zero byte.
void AppendKind(PacketString& out, std::uint8_t kind) { PutFixed16(out, kind); }

void AppendPosition(PacketString& out, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  AppendU16(out, x);
  AppendU16(out, y);
  AppendU8(out, z);
}

void AppendCreatureId(PacketString& out, std::uint32_t creatureId) { AppendU32(out, creatureId); }

void AppendNameField(PacketString& out, std::string_view name) {
  // Names are byte strings: zero bytes inside are content here, the caller
  // has already cut the name where it ends.
  out.AppendBytes({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
  // Pads only up to kNameFieldSize: a 2-byte name gets 28 zero bytes, and a name at or over the
  // field size gets none.
  for (std::size_t i = name.size(); i < kNameFieldSize; ++i) out.AppendByte(0);
}

void AppendCreatureBlock(PacketString& out, std::uint32_t creatureId, std::string_view name) {
  out.AppendByte(packet::kCreatureBlock);
  AppendU32(out, 0);
  AppendCreatureId(out, creatureId);
  AppendNameField(out, name);
  out.AppendBytes(packet::kCreatureBlockTail);
}

void AppendTileEntry(PacketString& out, std::uint8_t tile, std::span<const CreatureRef> creatures, bool last) {
  out.AppendByte(packet::kTileEntry);
  out.AppendByte(tile);
  for (const CreatureRef& c : creatures) AppendCreatureBlock(out, c.creatureId, c.name);
  out.AppendByte(last ? kLastTileEnd : kTileEnd);
}

bool FramePacketInto(const PacketString& payload, PacketString& out) {
  out.Clear();
  if (payload.size() > kMaxPayload) return false;
  // The length counts the prefix too, so the largest payload allowed, 65533 bytes, frames as
  // 65535.
  AppendU16(out, static_cast<std::uint32_t>(payload.size() + packet::kLengthPrefixSize));
  out.Append(payload);
  return true;
}

PacketString FramePacket(const PacketString& payload) {
  PacketString framed;
  framed.Reserve(payload.size() + packet::kLengthPrefixSize);
  FramePacketInto(payload, framed);
  return framed;
}
