// Helpers shared by the tests: byte vectors from hex text, temporary folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "wire/PacketString.h"

// "0A 00 ff" -> {0x0A, 0x00, 0xFF}; blanks and line breaks are ignored.
std::vector<std::uint8_t> Hex(const std::string& text);
// The bytes as upper-case hex pairs separated by blanks, for readable failures.
std::string ToHex(const std::vector<std::uint8_t>& bytes);
std::string ToHex(const PacketString& packet);
std::vector<std::uint8_t> Bytes(const PacketString& packet);

// A port on 127.0.0.1 that the console's port field accepts (20000..29999)
// and that nobody held a moment ago, or -1. The probe starts at a spot that
// depends on the process, so that test programs run side by side rarely meet.
int FreeLoopbackPort();

// A whole file's bytes (empty when it cannot be read), and a file written
// with exactly `bytes`.
std::vector<std::uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A game client's TCP connection to 127.0.0.1:`port`, or an invalid UniqueFd
// when the connect fails. Small sends go out at once (TCP_NODELAY). A blocking
// connect is bounded by 3 s; a non-blocking one may still be in progress.
struct LoopbackOptions {
  int receiveBuffer = 0;  // SO_RCVBUF in bytes; 0 keeps the system's
  bool nonBlocking = false;
};
UniqueFd ConnectLoopback(int port, LoopbackOptions options = {});

// A fresh empty folder under the system's temporary folder, removed again when
// the object is destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};
