// The new password of `quellmoorctl password NAME`, read from standard input
// and never from the command line, where every local user could see it in
// the process list. From a terminal the typed characters are not echoed.
#pragma once

#include <array>
#include <cstddef>
#include <string>

// Only the first bytes count, as at login (the server cuts there too).
inline constexpr std::size_t kPasswordBytesThatCount = 30;

struct PasswordInput {
  std::array<char, kPasswordBytesThatCount> bytes{};
  std::size_t size = 0;       // bytes kept, at most kPasswordBytesThatCount
  std::size_t lineBytes = 0;  // bytes of the whole line, its ending not counted
  std::string error;          // empty when a password was read
  ~PasswordInput();           // wipes `bytes`
};

// Reads one line from `fd`: up to '\n' (a '\r' before it is dropped too) or
// the end of the input. The first kPasswordBytesThatCount bytes are kept.
// An empty line, a zero byte or no input at all is an error. Every buffer
// that held password bytes is wiped. When `fd` is a terminal, `prompt` goes
// to standard error and echo is off while the line is typed.
PasswordInput ReadPasswordLine(int fd, const std::string& prompt);

// Zeroes `size` bytes at `data` in a way the compiler cannot leave out.
void WipeBytes(void* data, std::size_t size);
