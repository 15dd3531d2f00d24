// TrafficCounters: the core's own running totals of the poll loop's traffic.
// The poll loop only increments them (plain adds on the game thread); the
// metrics (app/metrics) copy them into what other threads read, never here.
#pragma once

#include <cstdint>

struct TrafficCounters {
  std::uint64_t framesReceived = 0;  // complete incoming frames handed to dispatch
  std::uint64_t bytesReceived = 0;   // bytes taken from client sockets
  std::uint64_t framesSent = 0;      // framed packets handed to a slot's socket or backlog
  std::uint64_t bytesSent = 0;       // bytes the kernel accepted for client sockets
};
