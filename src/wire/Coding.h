// The one set of little-endian writers. Packets (PacketString) and the
// character file's records (a byte vector) are both written through these,
// so every multi-byte integer the server emits has the same byte order:
// low byte first.
#pragma once

#include <cstdint>
#include <vector>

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
