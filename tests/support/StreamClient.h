// Blocking reads and writes of a plain game client, for the test programs that
// talk to a real server from outside the test binary (the package, container
// and load clients). Every read is bounded by a deadline.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "support/ClientPackets.h"

// Reads exactly `count` bytes into `out` within `deadline`; false on end of
// stream, error or time-out.
inline bool ReadExactly(int fd, std::size_t count, ByteVec& out, std::chrono::steady_clock::time_point deadline) {
  out.clear();
  std::uint8_t buf[4096];
  while (out.size() < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, count - out.size()), 0);
    if (n <= 0) return false;
    out.insert(out.end(), buf, buf + n);
  }
  return true;
}

// One packet from the server within `waitMs`, without its length prefix
// (which counts its own two bytes).
inline bool ReadPacket(int fd, ByteVec& packet, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  ByteVec prefix;
  if (!ReadExactly(fd, 2, prefix, deadline)) return false;
  const std::size_t length = prefix[0] + 256u * prefix[1];
  if (length < 2) return false;
  return ReadExactly(fd, length - 2, packet, deadline);
}

// Sends all of `bytes`; false when the connection failed.
inline bool SendAll(int fd, const ByteVec& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}
