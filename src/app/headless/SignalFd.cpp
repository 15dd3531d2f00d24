/*
 * Gathers the server's chosen signals into a descriptor it can poll, instead of running signal
 * handlers. Open blocks those signals and opens the non-blocking descriptor. ReadOne then drains
 * one pending signal at a time, and SignalName turns the numbers into log words.
 */
#include "app/headless/SignalFd.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <pthread.h>

std::optional<SignalFd> SignalFd::Open(std::initializer_list<int> signals, Status* failure) {
  sigset_t set;
  ::sigemptyset(&set);
  for (int s : signals) ::sigaddset(&set, s);
  ::signal(SIGPIPE, SIG_IGN);
  // pthread_sigmask returns its error number directly rather than setting errno. That number is
  // passed on as it is.
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    if (failure) *failure = Status::Error(Status::Step::kOpen, "signal mask", error);
    return std::nullopt;
  }
  // The mask must be set before signalfd opens the descriptor. A signal left unblocked would still
  // get its default action and never reach the descriptor.
  UniqueFd fd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd.valid()) {
    if (failure) *failure = Status::Error(Status::Step::kOpen, "signalfd", errno);
    return std::nullopt;
  }
  return SignalFd(std::move(fd));
}

int SignalFd::ReadOne() {
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t n = ::read(fd_.get(), &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    // Only EINTR is retried. EAGAIN, which means no signal is pending on the non-blocking
    // descriptor, or any other failure gives 0.
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGUSR1: return "SIGUSR1";
    case SIGPIPE: return "SIGPIPE";
    default: return "SIG" + std::to_string(signal);
  }
}
