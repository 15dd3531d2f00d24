/*
 * Counts the game thread's events and ticks into one running ServerSnapshot, totals_, and hands
 * out copies of it. OnServerEvent adds give-ups, save outcomes and stored characters, and OnTick
 * adds a tick and its duration to the histogram. MakeSnapshot first folds the current map's change
 * counter into the total, then copies totals_ and fills the fields read from the server at that
 * moment.
 */
#include "app/headless/ServerStats.h"

namespace {

// The reason word of a give-up event, or nullptr for other events.
const char* GiveUpReason(EventKind kind) {
  // Only these four kinds name a reason; every other kind gives nullptr, so OnServerEvent goes on
  // to its switch instead.
  switch (kind) {
    case EventKind::kUrgentData: return "urgent_data";
    case EventKind::kSendStalled: return "send_stalled";
    case EventKind::kBacklogOverflow: return "backlog_overflow";
    case EventKind::kFrameStalled: return "frame_stalled";
    default: return nullptr;
  }
}

}  // namespace

ServerStats::ServerStats(bool showPlayers) : showPlayers_(showPlayers), started_(std::chrono::steady_clock::now()) {
  totals_.startedAt = std::chrono::system_clock::now();
  // Every label a series has is there from the start, at 0.
  for (const char* reason : {"urgent_data", "send_stalled", "backlog_overflow", "frame_stalled"}) totals_.givenUp[reason] = 0;
  totals_.saves["ok"] = totals_.saves["failed"] = 0;
  totals_.charactersStored["stored"] = totals_.charactersStored["failed"] = 0;
}

void ServerStats::OnServerEvent(const ServerEvent& event) {
  if (const char* reason = GiveUpReason(event.kind)) {
    ++totals_.givenUp[reason];
    return;
  }
  switch (event.kind) {
    case EventKind::kMapSaved:
      ++totals_.saves[event.status.ok() ? "ok" : "failed"];
      totals_.saveDuration.Observe(kSaveBuckets, std::chrono::duration<double>(event.duration).count());
      totals_.saved = true;
      totals_.lastSaveAt = std::chrono::system_clock::now();
      totals_.lastSaveOk = event.status.ok();
      // Cleared on every save, so a success after a failure leaves no old error text behind; a
      // failure then writes step, subject and any system message.
      totals_.lastSaveError.clear();
      if (!event.status.ok()) {
        totals_.lastSaveError = std::string(Status::StepName(event.status.step())) + " " + event.status.subject();
        if (const std::string system = event.status.SystemMessage(); !system.empty()) totals_.lastSaveError += ": " + system;
      }
      break;
    case EventKind::kCharacterStored: ++totals_.charactersStored["stored"]; break;
    case EventKind::kCharacterNotStored: ++totals_.charactersStored["failed"]; break;
    default: break;
  }
}

void ServerStats::OnTick(std::chrono::steady_clock::duration duration) {
  ++totals_.ticks;
  totals_.tickDuration.Observe(kTickBuckets, std::chrono::duration<double>(duration).count());
}

std::shared_ptr<const ServerSnapshot> ServerStats::MakeSnapshot(const Server& server) {
  // Map changes: the map's own counter starts again with every new map, so
  // the total adds what each map counted since it was last looked at.
  const WorldMap* map = server.map();
  // A different map pointer means a new map whose counter starts again, so the baseline goes back
  // to zero: with the old map at 40 and the new one at 3, the total gains 3.
  if (map != lastMap_) {
    lastMap_ = map;
    lastChangeCount_ = 0;
  }
  if (map) {
    totals_.mapChanges += map->changeCount() - lastChangeCount_;
    lastChangeCount_ = map->changeCount();
  }

  auto snapshot = std::make_shared<ServerSnapshot>(totals_);
  snapshot->uptimeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  snapshot->round = server.slotRound();
  // The +1 turns the last accepted slot's index into a count: index 4 gives 5 slots used.
  snapshot->slotsUsed = server.lastAcceptedSlot() + 1;
  snapshot->traffic = server.counters();
  // Only connected slots count as players, and a marker is added only when markers were asked for
  // and the player has a character.
  for (int i = 0; i < kSlotCount; ++i) {
    if (server.slotState(i) != SlotState::kConnected) continue;
    ++snapshot->playersConnected;
    const PlayerSlot& player = server.slot(i);
    if (showPlayers_ && player.HasCharacter()) snapshot->players.push_back({player.name, player.x, player.y});
  }
  return snapshot;
}
