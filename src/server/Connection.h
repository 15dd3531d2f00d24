// Connection: the socket of one accepted slot with the bytes that wait on
// either side of it, so that no client can hold the server's single thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/UniqueFd.h"

using SteadyTime = std::chrono::steady_clock::time_point;

// A partial frame that has not completed in this time gives the client up.
inline constexpr std::chrono::seconds kPartialFrameTimeout{10};
// Waiting output that the client has taken nothing of in this time gives it up.
inline constexpr std::chrono::seconds kSendStallTimeout{10};
// Waiting output beyond this gives the client up at once.
inline constexpr std::size_t kMaxSendBacklog = 1024 * 1024;
// A connection without a character this long after its accept is given up:
// a silent connection (or a health probe) must not hold a slot.
inline constexpr std::chrono::seconds kLoginTimeout{30};
// A refused login or creation closes the connection this long after its
// frame (or at the verdict, if that comes later).
inline constexpr std::chrono::seconds kRefusalClose{2};

struct Connection {
  UniqueFd socket;              // the accepted connection; invalid once closed by the server
  bool closedByServer = false;  // passed over by polling and sending from then on
  bool clientGone = false;      // the client closed or its receive failed; the socket is kept until the
                                // server drops the slot or starts a new round of slots
  std::string peerAddress;      // the client's address without port ("a.b.c.d"); empty where unknown
  SteadyTime acceptedAt{};      // for the login time-out

  bool jobInFlight = false;     // a login check or creation of this slot is with the worker
  bool checking = false;        // that job is a login check: later frames wait unread for its verdict
  SteadyTime loginFrameAt{};    // when the frame of that check (or of a refusal) arrived
  std::optional<SteadyTime> closeAt;  // refused: nothing more is read, and the connection closes then

  std::vector<std::uint8_t> inbox;  // bytes of the frame being read: 2 length bytes, then the body
  SteadyTime frameStarted{};        // when the first byte of that frame arrived

  std::vector<std::uint8_t> backlog;  // bytes the kernel has not taken yet, oldest first
  std::size_t backlogSent = 0;        // bytes at the front of `backlog` already sent
  SteadyTime lastSendProgress{};      // when the kernel last took some of the backlog

  std::size_t pending() const { return backlog.size() - backlogSent; }
};
