// WelcomeMessage: turns the operator's welcome text into the framed packet
// that every client receives at login. Knows no toolkit.
#pragma once

#include <cstddef>
#include <string_view>

#include "wire/PacketString.h"

// The longest text whose packet (text + 7 bytes) still fits the 16-bit length
// prefix. Editors limit their input to this many bytes.
inline constexpr std::size_t kMaxWelcomeTextBytes = 65528;

// The text cut to at most kMaxWelcomeTextBytes bytes. A cut never splits a
// UTF-8 sequence: it moves back to the start of the character it would split.
std::string_view FitWelcomeText(std::string_view text);

// Length prefix (text length + 7, little-endian), 0x05 0x00, "41", 0x0A, then
// the text's bytes unchanged and without a terminating zero. A longer text is
// cut as FitWelcomeText does, so the prefix never wraps.
PacketString BuildWelcomePacket(std::string_view text);
