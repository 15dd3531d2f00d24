#include "server/Server.h"

#include "wire/WireEncoding.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <thread>

Server::Server(ServerFiles files)
    : files_(std::move(files)),
      now_([] { return std::chrono::steady_clock::now(); }),
      sleep_([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }) {}

// The listener, the earlier listeners and every client socket close with
// their owners; clients are not told anything first.
Server::~Server() = default;

MapCommandResult Server::SaveMap() const {
  if (!map_) return {MapCommandOutcome::kNoMap, {}};
  MapFileResult r = map_->SaveToFile(files_.mapFile);
  if (!r.ok) return {MapCommandOutcome::kFailed, std::move(r.error)};
  return {};
}

MapCommandResult Server::LoadMap() {
  if (!map_) return {MapCommandOutcome::kNoMap, {}};
  MapFileResult r = map_->LoadFromFile(files_.mapFile);
  if (!r.ok) return {MapCommandOutcome::kFailed, std::move(r.error)};
  return {};
}

int Server::AdoptConnection(UniqueFd socket) {
  if (lastAcceptedSlot_ >= kSlotCount - 1) return -1;
  const int i = ++lastAcceptedSlot_;
  connections_[i] = Connection{};
  connections_[i].socket = std::move(socket);
  connections_[i].closedByServer = !connections_[i].socket.valid();
  if (connections_[i].socket.valid()) {
    const int fd = connections_[i].socket.get();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return i;
}

std::uint8_t Server::TileForWindow(long long x, long long y) const {
  return map_ ? map_->TileOrOutside(x, y) : kOutsideTile;
}

void Server::SendPacket(int i, const PacketString& packet) {
  outgoing_[i] = packet;
  SendToSlot(i);
}

void Server::SendPayload(int i, const PacketString& payload) {
  FramePacketInto(payload, outgoing_[i]);
  SendToSlot(i);
}
