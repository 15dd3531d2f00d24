// The one set of little-endian writers and readers. Packets (PacketString)
// and the character file's records (a byte vector) are both written through
// these, so every multi-byte integer the server emits has the same byte
// order: low byte first. The frame lengths of both directions are decoded
// here too, beside the writers that encode them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/PacketKinds.h"
#include "wire/PacketString.h"

inline void PutByte(PacketString& out, std::uint32_t value) { out.AppendByte(static_cast<std::uint8_t>(value & 0xFF)); }
inline void PutByte(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// The low 16 bits of `value`, low byte first.
template <class Out>
void PutFixed16(Out& out, std::uint32_t value) {
  PutByte(out, value);
  PutByte(out, value >> 8);
}

template <class Out>
void PutFixed32(Out& out, std::uint32_t value) {
  PutFixed16(out, value & 0xFFFF);
  PutFixed16(out, value >> 16);
}

// The 16-bit and 32-bit numbers at `bytes`, low byte first. REQUIRES: two
// (four) readable bytes there.
inline std::uint32_t GetFixed16(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8;
}
inline std::uint32_t GetFixed32(const std::uint8_t* bytes) {
  return GetFixed16(bytes) | GetFixed16(bytes + 2) << 16;
}

// Both directions open a frame with a 16-bit length (packet::kLengthPrefixSize
// bytes), but count differently.
// A client's frame: the prefix counts the body after it, not itself.
// REQUIRES: `prefix` points at packet::kLengthPrefixSize bytes.
inline std::size_t IncomingBodyLength(const std::uint8_t* prefix) { return GetFixed16(prefix); }
// A frame the server sends (FramePacket): the prefix counts the whole frame,
// itself included, so a well-formed one is never below 3.
// REQUIRES: `prefix` points at packet::kLengthPrefixSize bytes.
inline std::size_t OutgoingFrameLength(const std::uint8_t* prefix) { return GetFixed16(prefix); }
