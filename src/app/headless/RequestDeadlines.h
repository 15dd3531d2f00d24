// RequestDeadlines: a deadline for each HTTP request as a whole, on top of
// the web library's idle time-out. A client that sends one byte a second
// makes progress and is never idle; without a deadline it would keep its
// connection (and one of the few the server takes) for ever.
//
// A connection may carry many requests, one after another (kept alive, as
// a browser keeps its few connections to the page), and each has a deadline
// of its own. A request's time starts with its first byte, which the library
// does not report: a watcher thread reads the kernel's count of bytes
// received on each connection (TCP_INFO) a few times a second, and the first
// look that finds more than the connection had when its last answer went out
// dates the start back to the look before it, so that the deadline never
// falls later than `limit` after the first byte. A connection that sends
// nothing is left to the idle time-out, and so is a request once it is in
// whole until its answer has gone out: a slow answer (a tile the game thread
// is late to copy) is the server's time, not the client's. Bytes of a next
// request that come while an answer goes out are not timed, so a client can
// gain at most that answer's time: the first byte after it starts the clock.
// Once the deadline passes, the watcher shuts the connection down
// (shutdown(2) on a descriptor of its own, a dup, so that it never touches a
// number the library has closed and reused); the library's thread then sees
// the end of the stream and closes the connection.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

class RequestDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RequestDeadlines(std::chrono::milliseconds limit);
  ~RequestDeadlines();
  RequestDeadlines(const RequestDeadlines&) = delete;
  RequestDeadlines& operator=(const RequestDeadlines&) = delete;

  // Starts and stops the watcher. Stop is safe to call twice.
  void Start();
  void Stop();

  // A connection on socket `fd` was accepted; the returned handle names it
  // until Closed. nullptr when the socket could not be watched (then it has
  // only the library's idle time-out).
  void* Opened(int fd);
  // The request on `handle` has arrived whole: its deadline no longer runs.
  void Arrived(void* handle);
  // Its answer has gone out; the next byte on `handle` starts the next
  // request's deadline.
  void Answered(void* handle);
  // The connection is gone; `handle` is invalid afterwards.
  void Closed(void* handle);

 private:
  enum class Phase {
    kBetween,    // no byte of a request yet since the connection opened or the last answer went out
    kRequest,    // a request is coming in; its deadline runs
    kAnswering,  // the request is in whole and its answer being made or sent
  };
  struct Watched {
    int fd = -1;                   // our own duplicate of the connection's socket
    Phase phase = Phase::kBetween;
    std::uint64_t answeredUpTo = 0;  // bytes received when the last answer went out
    Clock::time_point quietSince;  // the last look that found no new byte
    Clock::time_point deadline;    // in kRequest
    bool cut = false;              // shut down already
  };
  void Watch();
  void Look(Watched& w, Clock::time_point now);

  const std::chrono::milliseconds limit_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::list<Watched> watched_;  // stable addresses: an element is a handle
  std::thread watcher_;
};

// Puts the number of bytes the kernel has received on TCP socket `fd` in
// `bytes`; false when it cannot tell.
bool ReceivedBytes(int fd, std::uint64_t* bytes);
