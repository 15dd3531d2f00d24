/*
 * Keeps at most kMaxBytes password bytes in a fixed array that starts zeroed. A copy duplicates
 * the bytes and the size. A move copies them and then wipes the source, and the destructor wipes
 * too.
 */
#include "players/Password.h"

#include <algorithm>

#include <sodium.h>

// A 40-byte input keeps its first 30 bytes and size_ is 30. Bytes past size_ stay zero from the
// array's initializer.
Password::Password(std::span<const std::uint8_t> text) : size_(std::min(text.size(), kMaxBytes)) {
  std::copy_n(text.begin(), size_, bytes_.begin());
}

Password::Password(std::string_view text) : size_(std::min(text.size(), kMaxBytes)) {
  std::copy_n(text.begin(), size_, bytes_.begin());
}

Password::Password(const Password& other) : bytes_(other.bytes_), size_(other.size_) {}

Password& Password::operator=(const Password& other) {
  if (this != &other) {
    bytes_ = other.bytes_;
    size_ = other.size_;
  }
  return *this;
}

Password::Password(Password&& other) noexcept : bytes_(other.bytes_), size_(other.size_) { other.Wipe(); }

Password& Password::operator=(Password&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    size_ = other.size_;
    other.Wipe();
  }
  return *this;
}

void Password::Wipe() {
  sodium_memzero(bytes_.data(), bytes_.size());
  size_ = 0;
}
