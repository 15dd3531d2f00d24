// EventLoop: the unattended server's one thread of control. Descriptors and
// timers are registered with a callback each; every turn is one poll(2) over
// the registered descriptors, waiting until the earliest timer is due (or a
// source's own deadline), then the callbacks of what became ready, then the
// turn hooks, then the timers that are due. Whatever a new module needs
// from the loop it registers itself; the loop knows none of them.
//
// Callbacks may register and unregister anything, themselves included, and
// may close their descriptor after unregistering it: a watch removed during
// a turn gets no callback from that turn any more, one added during a turn
// is polled from the next. Single-threaded: every call from the loop's
// thread.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = std::uint64_t;
  // `revents` as poll(2) reported them for the descriptor.
  using FdCallback = std::function<void(short revents)>;
  // `now`: the turn's time, read once after the poll.
  using TimerCallback = std::function<void(Clock::time_point now)>;
  // Before the poll: a source sets its descriptors' events and may name a
  // time by which the poll must return (nullopt: none).
  using PrepareCallback = std::function<std::optional<Clock::time_point>()>;
  // After the descriptors' callbacks, on every turn, ready or not.
  using CheckCallback = std::function<void()>;

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Watches `fd` for `events` (POLLIN, POLLOUT; POLLERR and POLLHUP always
  // come). Descriptors are served in the order they were registered.
  Id WatchFd(int fd, short events, FdCallback callback);
  void SetEvents(Id watch, short events);
  // Unknown or removed ids are ignored.
  void Unwatch(Id watch);

  // First due at `due`, then every `period` (zero: once). A periodic timer
  // that fell behind (a turn that overran) is not made up in a burst: it
  // is next due one period after the turn that ran it. Timers due in the
  // same turn run in the order of their due times, equal ones in the order
  // they were added.
  Id AddTimer(Clock::time_point due, Clock::duration period, TimerCallback callback);
  void MoveTimer(Id timer, Clock::time_point due);
  // When `timer` is due next; max() for an unknown one.
  Clock::time_point DueTime(Id timer) const;
  void CancelTimer(Id timer);

  Id AddPrepare(PrepareCallback callback);
  Id AddCheck(CheckCallback callback);
  void RemoveHook(Id hook);

  // One turn: waits at most until `deadline` (or an earlier timer or
  // prepare deadline), then runs what is ready and due.
  void RunOnce(Clock::time_point deadline);
  // Turns until Stop().
  void Run();
  // Ends Run() after the callback that calls it: no further callback of
  // that turn runs.
  void Stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }

  // The test clock: `now` replaces the steady clock (the poll still waits
  // on the real one).
  void SetNowFunction(std::function<Clock::time_point()> now) { now_ = std::move(now); }

 private:
  struct Watch {
    Id id;
    int fd;
    short events;
    FdCallback callback;
  };
  struct Timer {
    Id id;
    Clock::time_point due;
    Clock::duration period;
    TimerCallback callback;
  };
  struct Hook {
    Id id;
    PrepareCallback prepare;
    CheckCallback check;
  };

  Clock::time_point Now() const { return now_ ? now_() : Clock::now(); }
  void Turn(Clock::time_point deadline);
  // Runs the prepare hooks; the poll's time-out (-1: none).
  int MillisecondsToWait(Clock::time_point deadline);
  void DispatchFds(const std::vector<pollfd>& fds, const std::vector<Id>& ids);
  void RunChecks();
  void RunDueTimers(Clock::time_point now);
  Watch* FindWatch(Id id);
  Timer* FindTimer(Id id);
  const Timer* FindTimer(Id id) const;

  std::vector<Watch> watches_;
  std::vector<Timer> timers_;
  std::vector<Hook> hooks_;
  Id nextId_ = 1;
  bool stopped_ = false;
  std::function<Clock::time_point()> now_;
};
