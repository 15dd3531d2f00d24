#include "server/Server.h"

#include "wire/WireEncoding.h"

#include <chrono>

#include <fcntl.h>
#include <sys/socket.h>
#include <thread>

const char* SlotStateName(SlotState state) {
  switch (state) {
    case SlotState::kFree: return "free";
    case SlotState::kConnected: return "connected";
    case SlotState::kGone: return "gone";
    case SlotState::kDropped: return "dropped";
  }
  return "free";
}

SlotState Server::slotState(int i) const {
  if (i > lastAcceptedSlot_) return SlotState::kFree;
  const Connection& c = connections_[i];
  if (c.closedByServer || !c.socket.valid()) return SlotState::kDropped;
  if (c.clientGone) return SlotState::kGone;
  return SlotState::kConnected;
}

bool Server::RenewSlotsIfEmpty() {
  if (lastAcceptedSlot_ < kSlotCount - 1) return false;
  for (int i = 0; i < kSlotCount; ++i) {
    if (slotState(i) == SlotState::kConnected) return false;
  }
  // Nobody is left who could see an id reused: the slots start over as after
  // a restart with the map kept. Buffers are released, not only emptied, so
  // that round after round costs no memory.
  for (int i = 0; i < kSlotCount; ++i) {
    connections_[i] = Connection{};
    slots_[i] = PlayerSlot{};
    outgoing_[i] = PacketString{};
  }
  lastAcceptedSlot_ = -1;
  ++slotRound_;
  ServerEvent renewed(EventKind::kSlotsRenewed);
  renewed.bytes = static_cast<std::uint64_t>(slotRound_);
  Report(renewed);
  return true;
}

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
  Status started = mapSave_.Start(*map_, files_.mapFile);
  if (started.ok()) savingChangeCount_ = map_->changeCount();
  return started;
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
  ServerEvent event(EventKind::kMapSaved, -1, outcome.status, outcome.file);
  event.bytes = outcome.bytes;
  event.duration = outcome.duration;
  if (outcome.status.ok()) savedChangeCount_ = savingChangeCount_;
  Report(event);
  if (outcome.backupTried) {
    ServerEvent backup(EventKind::kBackupSaved, -1, outcome.backupStatus, outcome.backupFile);
    backup.bytes = outcome.backupBytes;
    backup.duration = outcome.compressTime;
    Report(backup);
  }
}

void Server::ReportCharacterOutcomes(std::vector<CharacterOutcome> outcomes) {
  for (CharacterOutcome& outcome : outcomes) {
    switch (outcome.kind) {
      case CharacterOutcome::Kind::kVerdict:
        ApplyVerdict(outcome);
        break;
      case CharacterOutcome::Kind::kStored: {
        --jobsInFlight_;
        if (outcome.round == slotRound_ && outcome.slot >= 0 && outcome.slot <= lastAcceptedSlot_)
          connections_[outcome.slot].jobInFlight = false;
        // A record that could not be stored is reported; the player plays on.
        const EventKind kind = outcome.status.ok() ? EventKind::kCharacterStored : EventKind::kCharacterNotStored;
        Report(ServerEvent(kind, outcome.slot, std::move(outcome.status), std::move(outcome.name)));
        break;
      }
      case CharacterOutcome::Kind::kPasswordChanged: {
        ServerEvent event(EventKind::kPasswordChanged, -1, std::move(outcome.status), std::move(outcome.name));
        event.bytes = outcome.unknownName ? 0 : outcome.ambiguousName ? 2 : 1;
        Report(event);
        break;
      }
    }
  }
}

void Server::Report(const ServerEvent& event) {
  if (!sink_) return;
  if (event.slot < 0 || event.slot > lastAcceptedSlot_ || !event.peer.empty() ||
      connections_[event.slot].peerAddress.empty()) {
    sink_->OnServerEvent(event);
    return;
  }
  ServerEvent withPeer = event;
  withPeer.peer = connections_[event.slot].peerAddress;
  sink_->OnServerEvent(withPeer);
}

Status Server::SaveMap() {
  if (mapSave_.running()) ReportMapSave(mapSave_.Wait());
  const Status started = StartMapSave();
  if (!started.ok()) return started;
  MapSaveOutcome outcome = mapSave_.Wait();
  ReportMapSave(outcome);
  return std::move(outcome.status);
}

Status Server::LoadMap() {
  if (!map_) return Status::Error(Status::Step::kNoMap, files_.mapFile, 0);
  // Waiting here for the writer would hold up every player for as long as
  // the disk takes; the operator is told to wait instead.
  if (mapSave_.running()) return Status::Error(Status::Step::kBusy, files_.mapFile, 0);
  const auto started = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  Status status = map_->LoadFromFile(files_.mapFile, &bytes);
  // Only a whole file leaves the map equal to it.
  if (status.ok() && bytes == kMapBytes) {
    savedChangeCount_ = map_->changeCount();
  } else {
    savedChangeCount_.reset();
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ServerEvent event(EventKind::kMapLoaded, -1, status, files_.mapFile);
  event.bytes = bytes;
  event.duration = took;
  Report(std::move(event));
  return status;
}

int Server::AdoptConnection(UniqueFd socket, std::string peerAddress) {
  if (lastAcceptedSlot_ >= kSlotCount - 1) return -1;
  const int i = ++lastAcceptedSlot_;
  connections_[i] = Connection{};
  connections_[i].socket = std::move(socket);
  connections_[i].peerAddress = std::move(peerAddress);
  connections_[i].acceptedAt = now_();
  connections_[i].closedByServer = !connections_[i].socket.valid();
  if (connections_[i].socket.valid()) {
    // Every receive and send passes MSG_DONTWAIT as well, so a socket left
    // blocking by a failed fcntl still never waits.
    const int fd = connections_[i].socket.get();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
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
