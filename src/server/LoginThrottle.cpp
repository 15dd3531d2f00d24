/*
 * Keeps two kinds of login limits, both updated lazily from the `now` each call passes in. Per
 * peer, PeerAt refills two buckets on every access: one token per check, spent by StartCheck and
 * returned by an accepted RecordVerdict, and one per creation, spent by TakeCreation. Per folded
 * name, a run of failures sets a next-check time that MayCheckLogin compares against. Callers ask
 * May… first, then spend.
 */
#include "server/LoginThrottle.h"

#include <algorithm>

#include "players/CharacterFile.h"

namespace {

// Removes the entry used longest ago. A linear pass: it runs only when a
// new address or name arrives at a full table, over at most a few thousand
// entries.
template <typename Map>
void EvictOldest(Map& map) {
  // On an empty map the loop never runs and begin equals end, so nothing is erased.
  auto oldest = map.begin();
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it->second.used < oldest->second.used) oldest = it;
  }
  if (oldest != map.end()) map.erase(oldest);
}

}  // namespace

LoginThrottle::Peer& LoginThrottle::PeerAt(const std::string& peer, SteadyTime now) {
  auto found = peers_.find(peer);
  if (found == peers_.end()) {
    if (peers_.size() >= kMaxAddresses) EvictOldest(peers_);
    found = peers_.emplace(peer, Peer{kPeerBurst, kPeerBurst, now, now}).first;
  }
  Peer& p = found->second;
  // Refill is proportional to elapsed time: 10 tokens over 600 s, so 30 s gains 0.5, capped at
  // kPeerBurst.
  const double seconds = std::chrono::duration<double>(now - p.refilled).count();
  if (seconds > 0) {
    const double gained = seconds * kPeerBurst / std::chrono::duration<double>(kPeerWindow).count();
    p.failures = std::min(kPeerBurst, p.failures + gained);
    p.creations = std::min(kPeerBurst, p.creations + gained);
    p.refilled = now;
  }
  p.used = now;
  return p;
}

bool LoginThrottle::MayCheckLogin(const std::string& peer, std::string_view name, SteadyTime now) {
  // A fractional balance such as 0.5 refuses; a whole token is needed.
  if (PeerAt(peer, now).failures < 1) return false;
  const auto found = names_.find(FoldName(name));
  return found == names_.end() || found->second.failuresInARow < kNameFreeFailures || now >= found->second.nextCheck;
}

void LoginThrottle::StartCheck(const std::string& peer, SteadyTime now) { PeerAt(peer, now).failures -= 1; }

void LoginThrottle::RecordVerdict(const std::string& peer, std::string_view name, bool accepted, SteadyTime now) {
  const std::string folded = FoldName(name);
  if (accepted) {
    Peer& p = PeerAt(peer, now);
    // Returns the token StartCheck spent, so only failed checks cost the peer.
    p.failures = std::min(kPeerBurst, p.failures + 1);
    names_.erase(folded);
    return;
  }
  auto found = names_.find(folded);
  if (found == names_.end()) {
    if (names_.size() >= kMaxNames) EvictOldest(names_);
    found = names_.emplace(folded, Name{}).first;
  }
  Name& n = found->second;
  n.used = now;
  // The cap keeps the count from overflowing an int.
  n.failuresInARow = std::min(n.failuresInARow + 1, 1000);
  if (n.failuresInARow >= kNameFreeFailures) {
    // 1 s after the fifth failure, doubling after each further one.
    const int doublings = std::min(n.failuresInARow - kNameFreeFailures, 20);
    // Fifth failure waits 1 s, seventh 4 s; from the fifteenth on, 1024 s is capped to 900 s.
    const auto delay = std::min<std::chrono::steady_clock::duration>(kFirstDelay * (1LL << doublings), kMaxDelay);
    n.nextCheck = now + delay;
  }
}

bool LoginThrottle::MayCreate(const std::string& peer, SteadyTime now) { return PeerAt(peer, now).creations >= 1; }

void LoginThrottle::TakeCreation(const std::string& peer, SteadyTime now) { PeerAt(peer, now).creations -= 1; }
