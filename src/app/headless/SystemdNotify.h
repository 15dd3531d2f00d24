// SystemdNotify: tells the service manager how the unattended server is, by
// sd_notify(3): ready, reloading, stopping, a one-line status, and the
// watchdog's keep-alive. Without NOTIFY_SOCKET in the environment (started
// by hand, or not as Type=notify) every call does nothing.
//
// Each call is one datagram to a local socket; the status line is sent at
// most once a second and only when it changed, so that a busy server never
// floods the manager.
#pragma once

#include <chrono>
#include <string>

class SystemdNotify {
 public:
  using Steady = std::chrono::steady_clock;

  // Reads the watchdog's interval (WATCHDOG_USEC for this process) once.
  SystemdNotify();

  // The listener is up and the map is there.
  void Ready();
  // SIGHUP's work begins; Ready() ends it.
  void Reloading();
  // The stop begins.
  void Stopping();

  // Keeps `line` as the current status; sends it when it differs from the
  // last one sent and a second has passed since then (else a later call
  // sends it).
  void SetStatus(const std::string& line, Steady::time_point now);

  // Sends WATCHDOG=1; nothing without a watchdog. Call from the loop's
  // timer, every keepAlivePeriod().
  void KeepAlive();

  // Half the watchdog's interval, zero without a watchdog: the period of
  // the loop's keep-alive timer.
  Steady::duration keepAlivePeriod() const { return keepAlivePeriod_; }

 private:
  Steady::duration keepAlivePeriod_{0};
  std::string pendingStatus_;
  std::string sentStatus_;
  Steady::time_point lastStatusSent_{};
  bool statusSentOnce_ = false;
};
