// PacketString: a counted byte string into which every outgoing packet is
// assembled. Appending a byte appends exactly that byte (zero included);
// appending a text stops at the text's first zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

class PacketString {
 public:
  PacketString() = default;
  PacketString(std::initializer_list<std::uint8_t> bytes) : bytes_(bytes) {}
  explicit PacketString(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

  void AppendByte(std::uint8_t value) { bytes_.push_back(value); }
  // Appends every byte of `other`, zero bytes included.
  void Append(const PacketString& other) { bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end()); }
  // Appends every byte of `bytes`, zero bytes included.
  void AppendBytes(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  // Appends the bytes of `text` up to, not including, its first zero byte.
  void AppendText(std::string_view text);

  void Clear() { bytes_.clear(); }
  void Reserve(std::size_t n) { bytes_.reserve(n); }

  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

  friend bool operator==(const PacketString&, const PacketString&) = default;

 private:
  std::vector<std::uint8_t> bytes_;
};
