// A server at work, for measuring its peak memory under /usr/bin/time -v:
// switches on, accepts ten loopback clients that log in, serves a few
// seconds' worth of ticks of steps and chat, and exits.
//
//   quellmoor_memory_driver map     the server as it runs, with its world map
//   quellmoor_memory_driver nomap   the same clients and ticks without a map
//                                   (connections accepted by the driver and
//                                   handed over, so no map is ever made)
//   quellmoor_memory_driver empty   exits at once: the process's own baseline
//
// Prints the peak resident size it saw itself (getrusage) as well.
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "BenchSupport.h"

namespace {

constexpr int kRounds = 40;

// Ten clients accepted by the driver's own listener and handed to the server.
std::vector<UniqueFd> AdoptClients(Server& server) {
  std::vector<UniqueFd> clients;
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), kSlotCount) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return clients;
  }
  for (int i = 0; i < kSlotCount; ++i) {
    UniqueFd client = ConnectLoopback(ntohs(address.sin_port), {.nonBlocking = true});
    pollfd check{listener.get(), POLLIN, 0};
    if (!client.valid() || ::poll(&check, 1, 2000) != 1) break;
    server.AdoptConnection(UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)));
    clients.push_back(std::move(client));
  }
  return clients;
}

void Send(const UniqueFd& client, const ByteVec& body) {
  const ByteVec frame = ClientFrame(body);
  WriteAll(client.get(), frame.data(), frame.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "map";
  if (mode == "empty") return 0;
  if (mode != "map" && mode != "nomap") {
    std::fprintf(stderr, "usage: %s map|nomap|empty\n", argv[0]);
    return 1;
  }

  Server server;
  server.SetWelcomePacket(WelcomePacket("Willkommen in Quellmoor! Viel Spass beim Spielen."));
  std::vector<UniqueFd> clients;
  if (mode == "map") {
    server.SwitchOn("127.0.0.1", 0);
    clients = ConnectClients(server, kSlotCount);
  } else {
    clients = AdoptClients(server);
  }
  if (static_cast<int>(clients.size()) != kSlotCount) {
    std::fprintf(stderr, "only %zu clients connected\n", clients.size());
    return 1;
  }

  // Everyone logs in (ten real 10 ms pauses), then walks and talks.
  for (int i = 0; i < kSlotCount; ++i) {
    AddAccount(server, "Spieler " + std::to_string(i + 1), "geheim", true);
    Send(clients[i], LoginBody("Spieler " + std::to_string(i + 1), "geheim"));
  }
  for (int i = 0; i < kSlotCount; ++i) TickUntilCharacter(server, i);
  for (int round = 0; round < kRounds; ++round) {
    for (const UniqueFd& c : clients) Drain(c.get());
    for (int i = 0; i < kSlotCount; ++i) {
      if (round % 4 == 3) {
        Send(clients[i], ChatBody(i == 0 ? "paint5#" : "Hallo zusammen, wer kommt mit in den Wald?"));
      } else {
        Send(clients[i], StepBody(round % 2 == 0 ? 1 : 3));
      }
    }
    // Let the loopback deliver the frames before the tick looks.
    pollfd last{clients.back().get(), POLLOUT, 10};
    ::poll(&last, 1, 10);
    server.OnTick();
  }
  for (const UniqueFd& c : clients) Drain(c.get());

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%s: peak resident %ld KiB\n", std::string(mode).c_str(), usage.ru_maxrss);
  return 0;
}
