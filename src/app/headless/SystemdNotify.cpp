/*
 * Wraps sd_notify(3) for the service manager: fixed state messages, a status line held back by
 * content and by time, and watchdog pings only when the constructor found a watchdog interval.
 */
#include "app/headless/SystemdNotify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace {

constexpr std::chrono::seconds kStatusMinimumGap{1};

}  // namespace

SystemdNotify::SystemdNotify() {
  std::uint64_t usec = 0;
  // Positive only when the manager set WATCHDOG_USEC (and WATCHDOG_PID names
  // this process); the environment is left as it is.
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    // Half the interval leaves room for one late ping: WATCHDOG_USEC=30000000 gives a keep-alive
    // period of 15 s.
    keepAlivePeriod_ = std::chrono::duration_cast<Steady::duration>(std::chrono::microseconds(usec / 2));
  }
}

void SystemdNotify::Ready() { (void)sd_notify(0, "READY=1"); }

void SystemdNotify::Reloading() { (void)sd_notify(0, "RELOADING=1"); }

void SystemdNotify::Stopping() { (void)sd_notify(0, "STOPPING=1"); }

void SystemdNotify::SetStatus(const std::string& line, Steady::time_point now) {
  pendingStatus_ = line;
  // Example: a send at 0.0 s; a new text at 0.4 s is only kept; a call at 1.2 s sends it.
  if (statusSentOnce_ && pendingStatus_ == sentStatus_) return;
  if (statusSentOnce_ && now - lastStatusSent_ < kStatusMinimumGap) return;
  (void)sd_notify(0, ("STATUS=" + pendingStatus_).c_str());
  sentStatus_ = pendingStatus_;
  lastStatusSent_ = now;
  statusSentOnce_ = true;
}

void SystemdNotify::KeepAlive() {
  if (keepAlivePeriod_ == Steady::duration::zero()) return;
  (void)sd_notify(0, "WATCHDOG=1");
}
