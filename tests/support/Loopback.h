// Bounded waits for loopback tests.
//
// A send over loopback TCP has returned before the bytes are at the other
// end, and a connect before the connection waits in the accept queue: on a
// busy machine the kernel may finish either later. A test that ticks at once
// could then see nothing and pass or fail for the wrong reason; these waits
// let it tick only once the server has something to find.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

// True once `fd` has bytes, urgent data or an end of stream to read, within `ms`.
inline bool AwaitReadable(int fd, int ms = 2000) {
  pollfd p{fd, POLLIN | POLLPRI, 0};
  return ::poll(&p, 1, ms) == 1;
}

// The listening TCP socket of this process bound to `port`, or -1. The server
// keeps its listener to itself; the test finds it among the open descriptors.
inline int FindListener(int port) {
  for (int fd = 3; fd < 1024; ++fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) continue;
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0 || addr.sin_family != AF_INET) continue;
    if (ntohs(addr.sin_port) == port) return fd;
  }
  return -1;
}

// True once at least `count` connections wait in `listener`'s accept queue,
// within `ms`. For a listening socket Linux reports that queue's length in
// tcpi_unacked.
inline bool AwaitAcceptQueue(int listener, unsigned count, int ms = 2000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
    if (info.tcpi_unacked >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
