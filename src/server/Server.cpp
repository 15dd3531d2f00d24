#include "server/Server.h"

#include "players/CharacterFile.h"
#include "wire/WireEncoding.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <thread>

Server::Server(ServerFiles files)
    : files_(std::move(files)),
      now_([] { return std::chrono::steady_clock::now(); }),
      sleep_([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }),
      characters_(files_.characterFile) {}

// The listener, the earlier listeners and every client socket close with
// their owners; clients are not told anything first. A running save and the
// queued character records are finished first (their members wait).
Server::~Server() = default;

Status Server::StartMapSave() {
  if (!map_) return Status::Error(Status::Step::kNoMap, files_.mapFile, 0);
  return mapSave_.Start(*map_, files_.mapFile);
}

void Server::FinishBackgroundWork() { CollectBackgroundWork(true); }

void Server::CollectBackgroundWork(bool wait) {
  if (mapSave_.running()) {
    if (wait) {
      ReportMapSave(mapSave_.Wait());
    } else if (std::optional<MapSaveOutcome> done = mapSave_.Poll()) {
      ReportMapSave(*done);
    }
  }
  if (wait) characters_.Drain();
  if (characters_.HasOutcomes()) ReportCharacterOutcomes(characters_.TakeOutcomes());
}

void Server::ReportMapSave(const MapSaveOutcome& outcome) {
  lastMapSave_ = outcome;
  ServerEvent event{};
  event.kind = EventKind::kMapSaved;
  event.status = outcome.status;
  event.text = outcome.file;
  event.bytes = outcome.bytes;
  event.duration = outcome.duration;
  Emit(event);
}

void Server::ReportCharacterOutcomes(std::vector<CharacterOutcome> outcomes) {
  for (CharacterOutcome& outcome : outcomes) {
    // A record that could not be stored is told on the status line; the
    // player plays on all the same.
    if (!outcome.status.ok()) SetStatusText("Spieler nicht gespeichert: " + DescribeCharacterFailure(outcome.status));
    ServerEvent event{};
    event.kind = outcome.status.ok() ? EventKind::kCharacterStored : EventKind::kCharacterNotStored;
    event.slot = outcome.slot;
    event.status = std::move(outcome.status);
    event.text = std::move(outcome.name);
    Emit(event);
  }
}

MapCommandResult Server::SaveMap() {
  if (mapSave_.running()) ReportMapSave(mapSave_.Wait());
  const Status started = StartMapSave();
  if (started.step() == Status::Step::kNoMap) return {MapCommandOutcome::kNoMap, {}};
  if (!started.ok()) return {MapCommandOutcome::kFailed, DescribeMapFileFailure(started)};
  ReportMapSave(mapSave_.Wait());
  if (!lastMapSave_->status.ok()) return {MapCommandOutcome::kFailed, DescribeMapFileFailure(lastMapSave_->status)};
  return {};
}

MapCommandResult Server::LoadMap() {
  if (!map_) return {MapCommandOutcome::kNoMap, {}};
  if (mapSave_.running()) ReportMapSave(mapSave_.Wait());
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

// Until the console's event sink is wired in, events change nothing here;
// the status text of a record that was not stored is set where it is known.
void Server::Emit(const ServerEvent& event) { (void)event; }
