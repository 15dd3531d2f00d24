// What a game client sends, built byte by byte independently of the server's
// own encoders: incoming frames (the length counts the body only) and the
// login, creation, step, turn and chat bodies. Shared by the tests and the
// benchmarks; no test framework needed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestSupport.h"

using ByteVec = std::vector<std::uint8_t>;

// Little-endian writers for expected and client bytes.
namespace wire {

inline void U8(ByteVec& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v & 0xFF)); }
inline void U16(ByteVec& b, unsigned v) {
  U8(b, v);
  U8(b, v >> 8);
}
inline void U32(ByteVec& b, unsigned v) {
  U16(b, v);
  U16(b, v >> 16);
}
inline void Text(ByteVec& b, std::string_view t) { b.insert(b.end(), t.begin(), t.end()); }
inline void Raw(ByteVec& b, const ByteVec& more) { b.insert(b.end(), more.begin(), more.end()); }
}  // namespace wire

// ---- Incoming bodies and frames ---------------------------------------------

// Incoming frame: the length counts the body only.
inline ByteVec InFrame(const ByteVec& body) {
  ByteVec out(2 + body.size());
  out[0] = static_cast<std::uint8_t>(body.size() & 0xFF);
  out[1] = static_cast<std::uint8_t>((body.size() >> 8) & 0xFF);
  std::copy(body.begin(), body.end(), out.begin() + 2);
  return out;
}

inline void PutField(ByteVec& body, std::size_t offset, std::string_view text) {
  if (body.size() < offset + text.size()) body.resize(offset + text.size(), 0);
  std::copy(text.begin(), text.end(), body.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Login body: name at 7 (its 30-byte field, zero-filled), password at 37 ended by a zero.
inline ByteVec LoginBody(std::string_view name, std::string_view password) {
  ByteVec b(37, 0);
  b[2] = 1;
  b[3] = 1;
  PutField(b, 7, name);
  b.resize(37);
  PutField(b, 37, password);
  b.push_back(0);
  return b;
}

struct CreationFields {
  std::string name, password, detail1, detail2, detail3, detail4, detail5;
};

// Creation body: each text in its field, followed by zero bytes; detail5 runs
// to the end of the body, with a closing zero unless `closeDetail5` is false.
inline ByteVec CreationBody(const CreationFields& f, bool closeDetail5 = true) {
  ByteVec b(223, 0);
  b[2] = 0;
  b[3] = 1;
  PutField(b, 7, f.name);
  PutField(b, 37, f.password);
  PutField(b, 67, f.detail1);
  PutField(b, 73, f.detail2);
  PutField(b, 123, f.detail3);
  PutField(b, 173, f.detail4);
  b.resize(223);
  PutField(b, 223, f.detail5);
  if (closeDetail5) b.push_back(0);
  return b;
}

inline ByteVec ChatBody(std::string_view text) {
  ByteVec b = Hex("09 00 00 00");
  wire::Text(b, text);
  return b;
}
inline ByteVec TurnBody(unsigned d) { return {0x0A, 0x00, static_cast<std::uint8_t>(d), 0x00}; }
inline ByteVec StepBody(unsigned d) { return {0x05, 0x00, static_cast<std::uint8_t>(d), 0x00}; }

