/*
 * Implements the shared test helpers: hex text to bytes and back, whole-file reads and writes, a
 * loopback TCP connect, a free-port probe and a self-removing temporary folder. The hex pair turns
 * bytes into readable failure text and back. ConnectLoopback and FreeLoopbackPort work together:
 * the port is probed first, then clients connect to it once a server listens. TempDir creates its
 * folder in the constructor and deletes it with everything inside in the destructor.
 */
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  // high holds the pending first digit of a pair, or -1; "0A" sets high to 0, then pushes 0 * 16 +
  // 10 = 10.
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("not hex: " + text);
    // toupper folds lower-case digits, so "ff" gives 15 * 16 + 15 = 255.
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits: " + text);
  return out;
}

std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // Four chars fit a blank, two digits and the terminating zero.
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    out += buf;
  }
  return out;
}

std::vector<std::uint8_t> Bytes(const PacketString& packet) { return {packet.bytes().begin(), packet.bytes().end()}; }
std::string ToHex(const PacketString& packet) { return ToHex(Bytes(packet)); }

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from parsing as a function declaration; an unopened stream
  // yields no bytes.
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

UniqueFd ConnectLoopback(int port, LoopbackOptions options) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (options.nonBlocking ? SOCK_NONBLOCK : 0), 0));
  if (!fd.valid()) return fd;
  if (options.receiveBuffer > 0 &&
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer) != 0) {
    return UniqueFd();
  }
  const int yes = 1;
  if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes) != 0) return UniqueFd();
  const timeval limit{3, 0};  // bounds a blocking connect
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return UniqueFd();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // A non-blocking connect reports EINPROGRESS, which counts as success here.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      !(options.nonBlocking && errno == EINPROGRESS)) {
    return UniqueFd();
  }
  return fd;
}

int FreeLoopbackPort() {
  const int offset = static_cast<int>(::getpid() % 10000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Pid 12345 gives offset 2345: ports 22345, 22382, 22419 ... Steps of 37 share no factor with
    // 10000, so the 200 attempts are 200 different ports.
    const int port = 20000 + (offset + attempt * 37) % 10000;
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // A successful bind only shows the port was free at that moment; it is released again by the
    // close.
    const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (free) return port;
  }
  return -1;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quellmoor-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so pattern then names the created folder.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
