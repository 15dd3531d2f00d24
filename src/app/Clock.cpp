/*
 * Flips the clock mark, starting or stopping the console's periodic timer.
 */
#include "app/Clock.h"

void Clock::ToggleClock() {
  if (!running_) {
    timer_.StartTimer(kTickPeriod);
    running_ = true;
  } else {
    timer_.StopTimer();
    running_ = false;
  }
}
