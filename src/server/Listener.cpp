// Switching on: the listener address, the socket, bind and listen steps with
// their status texts, then a fresh world map with its start pattern.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "server/Server.h"

namespace {

constexpr int kListenBacklog = 2;

sockaddr_in ListenerAddress(const std::string& addressText, std::int32_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Only the port's low 16 bits are used.
  address.sin_port = htons(static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xFFFF));
  // Text that is no dotted-decimal IPv4 address gives 255.255.255.255.
  if (::inet_pton(AF_INET, addressText.c_str(), &address.sin_addr) != 1) address.sin_addr.s_addr = INADDR_NONE;
  return address;
}

}  // namespace

void Server::SwitchOn(const std::string& addressText, std::int32_t port) {
  const sockaddr_in address = ListenerAddress(addressText, port);
  const int portAsked = ntohs(address.sin_port);

  // A further switch-on keeps the earlier socket open and bound; nothing
  // accepts from it any more.
  if (listener_.valid()) oldListeners_.push_back(std::move(listener_));
  listening_ = false;

  listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  Status socketStatus;
  if (!listener_.valid()) {
    socketStatus = Status::Error(Status::Step::kSocket, addressText, errno);
  } else {
    // Lets the operator switch on again at once after a restart, while old
    // connections of the last run linger; a socket that listens on the
    // address still makes the bind fail. Without it the bind still works,
    // only a quick restart may be refused, so a failure here is no failure
    // of the step.
    const int yes = 1;
    (void)::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  }
  Report(ServerEvent(EventKind::kSocketCreated, -1, socketStatus, addressText, portAsked));

  // 255.255.255.255, what unparsable text gives, is the broadcast address and
  // never one to listen on; Linux would accept the bind, so it is refused here.
  Status bindStatus;
  if (!listener_.valid()) {
    bindStatus = Status::Error(Status::Step::kBind, addressText, EBADF);
  } else if (address.sin_addr.s_addr == INADDR_NONE) {
    bindStatus = Status::Error(Status::Step::kAddress, addressText, EADDRNOTAVAIL);
  } else if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    bindStatus = Status::Error(Status::Step::kBind, addressText, errno);
  }
  Report(ServerEvent(EventKind::kBound, -1, bindStatus, addressText, portAsked));

  // A socket whose creation or bind failed fails this step too.
  Status listenStatus;
  if (!bindStatus.ok()) {
    listenStatus = Status::Error(Status::Step::kListen, addressText, bindStatus.errorCode());
  } else if (::listen(listener_.get(), kListenBacklog) != 0) {
    listenStatus = Status::Error(Status::Step::kListen, addressText, errno);
  }
  listening_ = listenStatus.ok();
  Report(ServerEvent(EventKind::kListening, -1, listenStatus, addressText, listening_ ? BoundPort() : portAsked));

  // The old map goes first, so that two maps never sit in memory together.
  map_.reset();
  savedChangeCount_.reset();
  ++mapGeneration_;
  Report(ServerEvent(EventKind::kMapCreated, -1, WorldMap::Create(&map_, files_.mapFile)));
  if (map_) map_->FillInitialPattern();

  (void)LoadAccounts();
}

int Server::BoundPort() const {
  if (!listener_.valid()) return -1;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}
