// SignalFd: the signals the unattended server acts on, taken out of
// asynchronous delivery and read as data from a descriptor in its poll loop,
// so that no work ever runs inside a signal handler.
#pragma once

#include <csignal>
#include <initializer_list>
#include <optional>
#include <string>

#include "base/Status.h"
#include "base/UniqueFd.h"

class SignalFd {
 public:
  // Blocks `signals` for the calling thread (and every thread it starts
  // later, which inherit the mask) and opens a non-blocking signalfd for them.
  // Call it first in main, before any thread exists: a thread that started
  // earlier would still take the default action (for SIGTERM, death).
  // SIGPIPE is ignored as well: a log reader that goes away must not end the
  // server.
  static std::optional<SignalFd> Open(std::initializer_list<int> signals, Status* failure);

  int fd() const { return fd_.get(); }
  // The next pending signal's number, or 0 when none is pending.
  int ReadOne();

 private:
  explicit SignalFd(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// "SIGTERM" for SIGTERM; "SIG<number>" for signals without a name here.
std::string SignalName(int signal);
