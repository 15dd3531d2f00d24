/*
 * Runs the loop's turns over three plain vectors (watches, timers, hooks) that share one id
 * counter. A turn runs the prepare hooks to get the poll time-out, polls a copy of the watched
 * descriptors, calls back the ready ones, then runs the check hooks, then the timers due at one
 * clock reading. Each stage first copies the ids it will serve, then finds each entry again and
 * copies its callback before calling it, so callbacks may add or remove anything. Stop() is
 * checked between callbacks.
 */
#include "app/headless/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

EventLoop::Id EventLoop::WatchFd(int fd, short events, FdCallback callback) {
  watches_.push_back({nextId_, fd, events, std::move(callback)});
  // Watches, timers and hooks draw from one counter, so an id is never reused or shared between
  // kinds.
  return nextId_++;
}

void EventLoop::SetEvents(Id watch, short events) {
  if (Watch* w = FindWatch(watch)) w->events = events;
}

void EventLoop::Unwatch(Id watch) {
  std::erase_if(watches_, [watch](const Watch& w) { return w.id == watch; });
}

EventLoop::Id EventLoop::AddTimer(Clock::time_point due, Clock::duration period, TimerCallback callback) {
  timers_.push_back({nextId_, due, period, std::move(callback)});
  return nextId_++;
}

void EventLoop::MoveTimer(Id timer, Clock::time_point due) {
  if (Timer* t = FindTimer(timer)) t->due = due;
}

EventLoop::Clock::time_point EventLoop::DueTime(Id timer) const {
  const Timer* t = FindTimer(timer);
  return t ? t->due : Clock::time_point::max();
}

void EventLoop::CancelTimer(Id timer) {
  std::erase_if(timers_, [timer](const Timer& t) { return t.id == timer; });
}

EventLoop::Id EventLoop::AddPrepare(PrepareCallback callback) {
  hooks_.push_back({nextId_, std::move(callback), {}});
  return nextId_++;
}

EventLoop::Id EventLoop::AddCheck(CheckCallback callback) {
  hooks_.push_back({nextId_, {}, std::move(callback)});
  return nextId_++;
}

void EventLoop::RemoveHook(Id hook) {
  std::erase_if(hooks_, [hook](const Hook& h) { return h.id == hook; });
}

void EventLoop::Run() {
  stopped_ = false;
  while (!stopped_) Turn(Clock::time_point::max());
}

void EventLoop::RunOnce(Clock::time_point deadline) {
  stopped_ = false;
  Turn(deadline);
}

void EventLoop::Turn(Clock::time_point deadline) {
  const int wait = MillisecondsToWait(deadline);
  // A prepare hook may have called Stop(); the turn then ends before polling.
  if (stopped_) return;
  // Built side by side so that slot i of poll's result maps back to its watch id even after
  // callbacks change watches_.
  std::vector<pollfd> fds;
  std::vector<Id> ids;
  fds.reserve(watches_.size());
  ids.reserve(watches_.size());
  for (const Watch& w : watches_) {
    fds.push_back({w.fd, w.events, 0});
    ids.push_back(w.id);
  }
  const int ready = ::poll(fds.data(), fds.size(), wait);
  // Zero or -1 (for example EINTR) skips the dispatch, but the checks and timers still run, since
  // the time-outs depend on them.
  if (ready > 0) DispatchFds(fds, ids);
  RunChecks();
  RunDueTimers(Now());
}

int EventLoop::MillisecondsToWait(Clock::time_point deadline) {
  Clock::time_point until = deadline;
  // The prepare hooks run on every turn: they set their descriptors' events.
  std::vector<Id> ids;
  for (const Hook& h : hooks_)
    if (h.prepare) ids.push_back(h.id);
  // Ids first, then a lookup each time: a prepare may add or remove hooks, which would break
  // iteration over hooks_.
  for (const Id id : ids) {
    if (stopped_) return 0;
    const auto it = std::find_if(hooks_.begin(), hooks_.end(), [id](const Hook& h) { return h.id == id; });
    if (it == hooks_.end()) continue;
    // A copy, since the hook may remove itself while running.
    const PrepareCallback prepare = it->prepare;
    if (const std::optional<Clock::time_point> wanted = prepare()) until = std::min(until, *wanted);
  }
  for (const Timer& t : timers_) until = std::min(until, t.due);
  if (until == Clock::time_point::max()) return -1;
  // Rounded up so that the poll does not return before the due time: 2.3 ms left gives 3, not 2.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Now()).count();
  if (left <= 0) return 0;
  // poll(2) takes an int, so very far deadlines are clamped.
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

void EventLoop::DispatchFds(const std::vector<pollfd>& fds, const std::vector<Id>& ids) {
  for (std::size_t i = 0; i < fds.size() && !stopped_; ++i) {
    if (fds[i].revents == 0) continue;
    // Unregistered by an earlier callback of this turn: its descriptor may
    // be closed, or already another one's.
    const Watch* w = FindWatch(ids[i]);
    if (w == nullptr) continue;
    // A copy: the callback may unregister itself or add watches.
    const FdCallback callback = w->callback;
    callback(fds[i].revents);
  }
}

void EventLoop::RunChecks() {
  std::vector<Id> ids;
  for (const Hook& h : hooks_)
    if (h.check) ids.push_back(h.id);
  for (const Id id : ids) {
    if (stopped_) return;
    const auto it = std::find_if(hooks_.begin(), hooks_.end(), [id](const Hook& h) { return h.id == id; });
    if (it == hooks_.end()) continue;
    const CheckCallback check = it->check;
    check();
  }
}

void EventLoop::RunDueTimers(Clock::time_point now) {
  std::vector<std::pair<Clock::time_point, Id>> due;
  for (const Timer& t : timers_)
    if (t.due <= now) due.emplace_back(t.due, t.id);
  // Pairs sort by due time, then id; ids grow in adding order, so equal times run in the order the
  // timers were added.
  std::sort(due.begin(), due.end());
  for (const auto& [when, id] : due) {
    if (stopped_) return;
    Timer* t = FindTimer(id);
    // Cancelled or moved later by an earlier callback of this turn.
    if (t == nullptr || t->due > now) continue;
    // Copied before CancelTimer erases the entry that holds it.
    const TimerCallback callback = t->callback;
    // The timer is updated before its callback, so the callback can re-add, move or cancel it.
    if (t->period == Clock::duration::zero()) {
      CancelTimer(id);
    } else {
      t->due += t->period;
      // No catching up: period 100 ms, due 0, now 350 gives 100, still behind, so the next due
      // time is 450.
      if (t->due < now) t->due = now + t->period;
    }
    callback(now);
  }
}

EventLoop::Watch* EventLoop::FindWatch(Id id) {
  for (Watch& w : watches_)
    if (w.id == id) return &w;
  return nullptr;
}

EventLoop::Timer* EventLoop::FindTimer(Id id) {
  for (Timer& t : timers_)
    if (t.id == id) return &t;
  return nullptr;
}

const EventLoop::Timer* EventLoop::FindTimer(Id id) const {
  for (const Timer& t : timers_)
    if (t.id == id) return &t;
  return nullptr;
}
