// LoginThrottle: how often logins may fail and characters be made, so that
// nobody can guess passwords by the thousand or fill the character file. It
// is pure bookkeeping on the game thread, with the time passed in: tests
// move it forward instead of waiting for minutes.
//
// Per peer address, two token buckets of kPeerBurst each, refilled evenly
// over kPeerWindow: one pays for failed logins (a token is taken when a
// check starts and given back when it succeeds), one for creations. At
// most kMaxAddresses addresses are remembered; the one unused longest goes
// first. Per name (ASCII case ignored), kNameFreeFailures failures in a row
// start a delay before the next check: kFirstDelay, doubling with every
// further failure up to kMaxDelay; a success forgets them. At most
// kMaxNames names are remembered, the one unused longest going first.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/Connection.h"

class LoginThrottle {
 public:
  static constexpr double kPeerBurst = 10;
  static constexpr std::chrono::minutes kPeerWindow{10};
  static constexpr std::size_t kMaxAddresses = 4096;
  static constexpr int kNameFreeFailures = 5;
  static constexpr std::chrono::seconds kFirstDelay{1};
  static constexpr std::chrono::minutes kMaxDelay{15};
  static constexpr std::size_t kMaxNames = 4096;

  // True when a login of `name` from `peer` may be checked now: the peer
  // has a failure left to spend and the name is not waiting out a delay.
  bool MayCheckLogin(const std::string& peer, std::string_view name, SteadyTime now);
  // A check starts: one failure of the peer is spent until the verdict.
  void StartCheck(const std::string& peer, SteadyTime now);
  // The verdict of a started check.
  void RecordVerdict(const std::string& peer, std::string_view name, bool accepted, SteadyTime now);

  // True when `peer` may create a character now.
  bool MayCreate(const std::string& peer, SteadyTime now);
  // A creation from `peer` goes ahead.
  void TakeCreation(const std::string& peer, SteadyTime now);

  std::size_t addressesKnown() const { return peers_.size(); }
  std::size_t namesKnown() const { return names_.size(); }

 private:
  struct Peer {
    double failures = kPeerBurst;   // failed logins left
    double creations = kPeerBurst;  // creations left
    SteadyTime refilled{};
    SteadyTime used{};
  };
  struct Name {
    int failuresInARow = 0;
    SteadyTime nextCheck{};
    SteadyTime used{};
  };
  // The peer's entry, refilled up to `now`; made (evicting the oldest) if new.
  Peer& PeerAt(const std::string& peer, SteadyTime now);

  std::unordered_map<std::string, Peer> peers_;
  std::unordered_map<std::string, Name> names_;  // by FoldName
};
