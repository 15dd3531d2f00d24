// Clock: the state machine of the "Starte!!!!" button. The console supplies
// the periodic timer; every period it calls the server's OnTick.
#pragma once

#include <chrono>

// A periodic timer owned by the console's front end. Start replaces a timer
// that is still running, so there is never more than one.
class PeriodicTimer {
 public:
  virtual ~PeriodicTimer() = default;
  virtual void StartTimer(std::chrono::milliseconds period) = 0;
  virtual void StopTimer() = 0;
};

inline constexpr std::chrono::milliseconds kTickPeriod{250};

class Clock {
 public:
  explicit Clock(PeriodicTimer& timer) : timer_(timer) {}
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  // Mark clear: starts a fresh 250 ms timer (replacing one that still runs)
  // and sets the mark. Mark set: stops the timer and clears the mark.
  void ToggleClock();
  // Switching on clears the mark but leaves a running timer ticking; the next
  // toggle then starts it afresh instead of stopping it.
  void ClearMark() { running_ = false; }
  bool markSet() const { return running_; }

 private:
  PeriodicTimer& timer_;
  bool running_ = false;  // the clock-running mark
};
