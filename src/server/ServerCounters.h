// ServerCounters: running totals of the poll loop's traffic, for the metrics
// page. The poll loop only increments them (plain adds on the game thread);
// readers on other threads see them through a published copy, never here.
#pragma once

#include <cstdint>

struct ServerCounters {
  std::uint64_t framesReceived = 0;  // complete incoming frames handed to dispatch
  std::uint64_t bytesReceived = 0;   // bytes taken from client sockets
  std::uint64_t framesSent = 0;      // framed packets handed to a slot's socket or backlog
  std::uint64_t bytesSent = 0;       // bytes the kernel accepted for client sockets
};
