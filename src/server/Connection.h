// Connection: the socket of one accepted slot with the bytes that wait on
// either side of it, so that no client can hold the server's single thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/UniqueFd.h"

using SteadyTime = std::chrono::steady_clock::time_point;

// A partial frame that has not completed in this time gives the client up.
inline constexpr std::chrono::seconds kPartialFrameTimeout{10};
// Waiting output that the client has taken nothing of in this time gives it up.
inline constexpr std::chrono::seconds kSendStallTimeout{10};
// Waiting output beyond this gives the client up at once.
inline constexpr std::size_t kMaxSendBacklog = 1024 * 1024;

struct Connection {
  UniqueFd socket;              // the accepted connection; invalid once closed by the server
  bool closedByServer = false;  // passed over by polling and sending from then on
  bool clientGone = false;      // the client closed or its receive failed; the socket is kept until the
                                // server drops the slot or starts a new round of slots

  std::vector<std::uint8_t> inbox;  // bytes of the frame being read: 2 length bytes, then the body
  SteadyTime frameStarted{};        // when the first byte of that frame arrived

  std::vector<std::uint8_t> backlog;  // bytes the kernel has not taken yet, oldest first
  std::size_t backlogSent = 0;        // bytes at the front of `backlog` already sent
  SteadyTime lastSendProgress{};      // when the kernel last took some of the backlog

  std::size_t pending() const { return backlog.size() - backlogSent; }
};
