// Password: the part of a received password that is hashed at creation and
// verified at login, held in a fixed buffer that is wiped whenever a copy
// ends. Only the first kMaxBytes bytes count: a creation's password field is
// 30 bytes wide and a password that fills it runs on into the next field, so
// a 30-byte password must log in with exactly what was hashed.
//
// It never touches the heap, so no copy of a password is left behind in
// freed memory; a move wipes the source. It is never logged, shown or stored
// in the clear.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

class Password {
 public:
  static constexpr std::size_t kMaxBytes = 30;

  Password() = default;
  // The first kMaxBytes bytes of `text` (all of it when shorter).
  explicit Password(std::span<const std::uint8_t> text);
  explicit Password(std::string_view text);
  Password(const Password& other);
  Password& operator=(const Password& other);
  // The source is wiped.
  Password(Password&& other) noexcept;
  Password& operator=(Password&& other) noexcept;
  ~Password() { Wipe(); }

  std::string_view view() const { return {bytes_.data(), size_}; }
  std::size_t size() const { return size_; }
  // Zeroes the bytes (in a way the compiler cannot leave out) and empties it.
  void Wipe();

 private:
  std::array<char, kMaxBytes> bytes_{};
  std::size_t size_ = 0;
};
