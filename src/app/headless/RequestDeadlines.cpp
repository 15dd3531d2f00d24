#include "app/headless/RequestDeadlines.h"

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include "base/ThreadPriority.h"

bool ReceivedBytes(int fd, std::uint64_t* bytes) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  // Kernels older than 4.1 do not count received bytes.
  if (length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return false;
  *bytes = info.tcpi_bytes_received;
  return true;
}

RequestDeadlines::RequestDeadlines(std::chrono::milliseconds limit)
    // A few looks per deadline and no more than four a second: the first
    // byte is placed at the look before it, so a request is cut at most one
    // interval before its full time, never after.
    : limit_(limit), interval_(std::clamp(limit / 10, std::chrono::milliseconds(10), std::chrono::milliseconds(250))) {}

RequestDeadlines::~RequestDeadlines() {
  Stop();
  for (Watched& w : watched_) ::close(w.fd);
}

void RequestDeadlines::Start() {
  std::lock_guard lock(mutex_);
  if (watcher_.joinable()) return;
  stopping_ = false;
  watcher_ = std::thread([this] { Watch(); });
}

void RequestDeadlines::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void* RequestDeadlines::Opened(int fd) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  std::lock_guard lock(mutex_);
  Watched& w = watched_.emplace_back();
  w.fd = own;
  w.quietSince = Clock::now();
  return &w;
}

void RequestDeadlines::Arrived(void* handle) {
  if (!handle) return;
  std::lock_guard lock(mutex_);
  static_cast<Watched*>(handle)->phase = Phase::kAnswering;
}

void RequestDeadlines::Answered(void* handle) {
  if (!handle) return;
  std::lock_guard lock(mutex_);
  Watched& w = *static_cast<Watched*>(handle);
  // Without a count the next request could not be timed; the connection is
  // then left to the idle time-out, as one the watcher could not dup.
  if (!ReceivedBytes(w.fd, &w.answeredUpTo)) return;
  w.phase = Phase::kBetween;
  w.quietSince = Clock::now();
}

void RequestDeadlines::Closed(void* handle) {
  if (!handle) return;
  std::lock_guard lock(mutex_);
  auto it = std::find_if(watched_.begin(), watched_.end(), [handle](const Watched& w) { return &w == handle; });
  if (it == watched_.end()) return;
  ::close(it->fd);
  watched_.erase(it);
}

void RequestDeadlines::Watch() {
  // The deadlines are coarse (a tenth of the limit): they can wait for the
  // game's thread, with which this thread shares no lock.
  (void)LowerThreadPriority();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, interval_, [this] { return stopping_; });
    if (stopping_) break;
    const Clock::time_point now = Clock::now();
    for (Watched& w : watched_) Look(w, now);
  }
}

void RequestDeadlines::Look(Watched& w, Clock::time_point now) {
  if (w.cut || w.phase == Phase::kAnswering) return;
  if (w.phase == Phase::kBetween) {
    std::uint64_t bytes = 0;
    if (!ReceivedBytes(w.fd, &bytes)) return;
    if (bytes <= w.answeredUpTo) {
      w.quietSince = now;
      return;
    }
    // The first byte came after the last look that saw none.
    w.phase = Phase::kRequest;
    w.deadline = w.quietSince + limit_;
  }
  if (now < w.deadline) return;
  // The library's thread sees the end of the stream and closes the connection.
  ::shutdown(w.fd, SHUT_RDWR);
  w.cut = true;
}
