// Keeps one world busy for the capacity figures of docs/scaling.md: ten
// clients on 127.0.0.1:PORT each create a character (names unique to this
// run) and then act every 250 ms (one action per game tick) for SECONDS: a
// step north, a step south, a turn, a chat line, a paint, in turn. Everything
// the server sends is read and dropped, so no client is given up for not
// reading.
//   world_load PORT SECONDS [CLIENTS]
// Bounded: at most 120 s, at most ten clients, one action per client per
// 250 ms. Prints the actions sent. Exit status 1 when a client could not
// connect or create its character.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/ClientPackets.h"
#include "support/StreamClient.h"

namespace {

constexpr int kMaxSeconds = 120;
constexpr int kMaxClients = 10;
constexpr auto kActionEvery = std::chrono::milliseconds(250);

// Reads whatever is waiting, without blocking.
void Drain(int fd) {
  std::uint8_t buf[65536];
  while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

// Waits up to `ms` for the first bytes of an answer.
bool AnswerWithin(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
}

ByteVec ActionBody(int n) {
  switch (n % 5) {
    case 0: return StepBody(0);
    case 1: return StepBody(2);
    case 2: return TurnBody(static_cast<unsigned>(n / 5 % 4));
    case 3: return ChatBody("hallo");
    default: return ChatBody("paint" + std::to_string(n % 200) + "#");
  }
}

// Out of line: inlined into main, g++ 12 takes the frame's copy for an
// overflow it cannot be (-Wstringop-overflow).
[[gnu::noinline]] ByteVec Framed(const ByteVec& body) { return InFrame(body); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s PORT SECONDS [CLIENTS]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int seconds = std::min(std::atoi(argv[2]), kMaxSeconds);
  const int count = std::min(argc == 4 ? std::atoi(argv[3]) : kMaxClients, kMaxClients);

  std::vector<UniqueFd> clients;
  for (int i = 0; i < count; ++i) {
    UniqueFd c = ConnectLoopback(port);
    if (!c.valid()) {
      std::fprintf(stderr, "world_load: client %d cannot connect to port %d\n", i, port);
      return 1;
    }
    const std::string name = "Last" + std::to_string(::getpid() % 100000) + "x" + std::to_string(i);
    const ByteVec creation = CreationBody({name, "lastprobe", "m", "Krieger", "Quellmoor", "Nord", "Last"});
    if (!SendAll(c.get(), Framed(creation)) || !AnswerWithin(c.get(), 10000)) {
      std::fprintf(stderr, "world_load: client %d was not admitted\n", i);
      return 1;
    }
    clients.push_back(std::move(c));
  }

  long actions = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  auto next = std::chrono::steady_clock::now();
  for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
    for (auto& c : clients) {
      Drain(c.get());
      if (SendAll(c.get(), Framed(ActionBody(n)))) ++actions;
    }
    next += kActionEvery;
    std::this_thread::sleep_until(next);
  }
  for (auto& c : clients) Drain(c.get());
  std::printf("clients=%d seconds=%d actions=%ld\n", count, seconds, actions);
  return 0;
}
