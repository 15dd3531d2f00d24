/*
 * Turns core events and ticks into running totals on the game thread, and copies them with the
 * server's live state into a fresh GameSnapshot. OnServerEvent counts give-ups by reason and hands
 * saves to RecordSave. OnTick adds the tick's duration and the map's new paints. MakeSnapshot
 * repeats the paint count first, so its copy is current.
 */
#include "app/metrics/MetricsRecorder.h"

namespace {

// The index in kGiveUpReasons of a give-up event, or -1 for other events.
int GiveUpReason(EventKind kind) {
  // The indices follow the order of kGiveUpReasons: kSendStalled is 1, labelled send_stalled.
  switch (kind) {
    case EventKind::kUrgentData: return 0;
    case EventKind::kSendStalled: return 1;
    case EventKind::kBacklogOverflow: return 2;
    case EventKind::kFrameStalled: return 3;
    case EventKind::kLoginTimeout: return 4;
    default: return -1;
  }
}

// The index in kLoginRefusalReasons of a login's refusal.
std::size_t LoginRefusalIndex(Refusal refusal) {
  switch (refusal) {
    // The indices follow the order of kLoginRefusalReasons.
    case Refusal::kUnknownName: return 0;
    case Refusal::kWrongPassword: return 1;
    case Refusal::kThrottled: return 2;
    case Refusal::kBusy: return 3;
    case Refusal::kNoAccounts: return 4;
    case Refusal::kNone:
    case Refusal::kNameTaken: break;  // not a login's
  }
  return 1;
}

}  // namespace

MetricsRecorder::MetricsRecorder(bool showPlayers)
    : showPlayers_(showPlayers),
      started_(std::chrono::steady_clock::now()),
      startedAt_(std::chrono::system_clock::now()) {}

void MetricsRecorder::OnServerEvent(const ServerEvent& event) {
  // Give-ups are counted apart and return early, so the switch below never sees them.
  if (const int reason = GiveUpReason(event.kind); reason >= 0) {
    ++totals_.givenUp[static_cast<std::size_t>(reason)];
    return;
  }
  switch (event.kind) {
    case EventKind::kMapSaved:
      // Index 0 counts ok saves and 1 failed ones; every finished save, failed or not, also enters
      // the duration histogram.
      ++totals_.saves[event.status.ok() ? 0 : 1];
      totals_.saveDuration.Observe(kSaveBuckets, std::chrono::duration<double>(event.duration).count());
      RecordSave(event);
      break;
    case EventKind::kCharacterStored: ++totals_.charactersStored[0]; break;
    case EventKind::kCharacterNotStored: ++totals_.charactersStored[1]; break;
    case EventKind::kLogin: ++totals_.logins[0]; break;
    case EventKind::kLoginRefused:
      ++totals_.logins[1];
      ++totals_.loginRefusals[LoginRefusalIndex(event.refusal)];
      break;
    default: break;
  }
}

void MetricsRecorder::RecordSave(const ServerEvent& event) {
  // One clock read serves both at and lastGoodAt, so after a good save the two are equal.
  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  ++lastSave_.finished;
  lastSave_.at = now;
  lastSave_.status = event.status;
  lastSave_.bytes = event.bytes;
  lastSave_.duration = event.duration;
  if (event.status.ok()) {
    lastSave_.lastGoodAt = now;
    lastSave_.anyGood = true;
  }
}

void MetricsRecorder::OnTick(const Server& server, std::chrono::steady_clock::duration duration) {
  ++totals_.ticks;
  totals_.tickDuration.Observe(kTickBuckets, std::chrono::duration<double>(duration).count());
  // Looked at every tick, so that no paint of a map is lost when another
  // map replaces it before anyone asks for a snapshot.
  CountMapChanges(server);
}

void MetricsRecorder::CountMapChanges(const Server& server) {
  // The map's own counter starts again with every new map, so the total
  // adds what each map counted since it was last looked at.
  if (server.mapGeneration() != lastMapGeneration_) {
    lastMapGeneration_ = server.mapGeneration();
    lastChangeCount_ = 0;
  }
  if (const WorldMap* map = server.map()) {
    const std::uint64_t count = map->changeCount();
    totals_.mapChanges += count - lastChangeCount_;
    lastChangeCount_ = count;
  }
}

std::shared_ptr<const GameSnapshot> MetricsRecorder::MakeSnapshot(const Server& server) {
  CountMapChanges(server);
  auto snapshot = std::make_shared<GameSnapshot>();
  snapshot->totals = totals_;
  snapshot->lastSave = lastSave_;
  snapshot->startedAt = startedAt_;
  // Uptime runs on the steady clock from construction to madeAt, so changes to the wall clock do
  // not move it.
  snapshot->uptimeSeconds = std::chrono::duration<double>(snapshot->madeAt - started_).count();
  snapshot->round = server.slotRound();
  // A last accepted slot index of 4 gives 5 slots used.
  snapshot->slotsUsed = server.lastAcceptedSlot() + 1;
  snapshot->traffic = server.traffic();
  snapshot->loginChecksQueued = server.loginChecksQueued();
  snapshot->checkedLogins = server.checkedLogins();
  for (int i = 0; i < kSlotCount; ++i) {
    // Every connected slot counts as a player. Only those with a character get a marker, and only
    // when showPlayers_ is set.
    if (server.slotState(i) != SlotState::kConnected) continue;
    ++snapshot->playersConnected;
    const PlayerSlot& player = server.slot(i);
    if (showPlayers_ && player.HasCharacter()) snapshot->players.push_back({player.name, player.x, player.y});
  }
  return snapshot;
}
