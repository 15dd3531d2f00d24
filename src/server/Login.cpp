// Login and character creation. A login is checked against the accounts
// read from the character file: the worker verifies the password off the
// game's thread, and the slot waits, reading nothing, until the verdict. A
// creation is refused when its name is taken; otherwise it is answered at
// once and appended to the character file by the worker, with the password
// stored only as its hash. Both are refused alike when the throttle or the
// worker's queue says no: the client is told nothing and its connection
// closes 2 s after the frame, so that it cannot tell one reason from another.
#include <algorithm>

#include "players/CharacterFile.h"
#include "server/Server.h"
#include "wire/PacketKinds.h"

namespace {

using packet::kCreationDetail1Offset;
using packet::kCreationDetail2Offset;
using packet::kCreationDetail3Offset;
using packet::kCreationDetail4Offset;
using packet::kCreationDetail5Offset;
using packet::kLoginPasswordOffset;

// The bytes from `offset` up to the first zero byte, the body's end or
// `offset + limit`, whichever comes first; empty when the offset lies beyond
// the body.
std::span<const std::uint8_t> TextSpanAt(std::span<const std::uint8_t> body, std::size_t offset,
                                         std::size_t limit = SIZE_MAX) {
  if (offset >= body.size()) return {};
  const std::size_t end = offset + std::min(limit, body.size() - offset);
  const auto first = body.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto last = std::find(first, body.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0});
  return std::span<const std::uint8_t>(first, last);
}

std::string TextAt(std::span<const std::uint8_t> body, std::size_t offset, std::size_t limit = SIZE_MAX) {
  const auto text = TextSpanAt(body, offset, limit);
  return std::string(text.begin(), text.end());
}

// A name is taken from its own 30-byte field only. Were it to run on into the
// password behind it, a 30-byte name would carry the password to every client
// in view and into the character file in the clear.
std::string NameAt(std::span<const std::uint8_t> body) {
  return TextAt(body, packet::kLoginNameOffset, packet::kNameFieldSize);
}

// The password's first Password::kMaxBytes bytes, read straight out of the
// frame into a buffer that wipes itself: no other copy is made.
Password PasswordAt(std::span<const std::uint8_t> body) {
  return Password(TextSpanAt(body, kLoginPasswordOffset, Password::kMaxBytes));
}

}  // namespace

void Server::HandleLogin(int s, std::span<const std::uint8_t> body) {
  std::string name = NameAt(body);
  if (!checkedLogins_) {
    ApplyLoginDefaults(slots_[s], s, std::move(name));
    Report(ServerEvent(EventKind::kLogin, s, {}, slots_[s].name));
    SendGameState(s);
    return;
  }
  Connection& c = connections_[s];
  const SteadyTime now = now_();
  if (!accountsReady_) return Refuse(s, EventKind::kLoginRefused, std::move(name), Refusal::kNoAccounts, now);
  if (c.jobInFlight || jobsInFlight_ >= kMaxQueuedJobs)
    return Refuse(s, EventKind::kLoginRefused, std::move(name), Refusal::kBusy, now);
  if (!throttle_.MayCheckLogin(c.peerAddress, name, now))
    return Refuse(s, EventKind::kLoginRefused, std::move(name), Refusal::kThrottled, now);

  throttle_.StartCheck(c.peerAddress, now);
  c.jobInFlight = true;
  c.checking = true;
  c.loginFrameAt = now;
  ++jobsInFlight_;
  ++checksInFlight_;
  characters_.EnqueueVerify(s, slotRound_, std::move(name), PasswordAt(body));
}

void Server::ApplyVerdict(const CharacterOutcome& outcome) {
  --jobsInFlight_;
  --checksInFlight_;
  const int s = outcome.slot;
  // A slot of an earlier round is another client by now.
  if (outcome.round != slotRound_ || s < 0 || s > lastAcceptedSlot_) return;
  Connection& c = connections_[s];
  c.jobInFlight = false;
  c.checking = false;
  throttle_.RecordVerdict(c.peerAddress, outcome.name, outcome.accepted, now_());
  if (c.closedByServer) return;  // kicked or given up meanwhile
  if (outcome.accepted) {
    ApplyLoginDefaults(slots_[s], s, outcome.name);
    Report(ServerEvent(EventKind::kLogin, s, {}, slots_[s].name));
    SendGameState(s);
  } else {
    Refuse(s, EventKind::kLoginRefused, outcome.name,
           outcome.unknownName ? Refusal::kUnknownName : Refusal::kWrongPassword, c.loginFrameAt);
  }
}

void Server::Refuse(int s, EventKind kind, std::string name, Refusal why, SteadyTime frameAt) {
  Connection& c = connections_[s];
  ServerEvent event(kind, s, {}, std::move(name));
  event.refusal = why;
  Report(event);
  const SteadyTime now = now_();
  c.closeAt = std::max(frameAt + kRefusalClose, now);
}

void Server::HandleCreate(int s, std::span<const std::uint8_t> body) {
  Connection& c = connections_[s];
  const SteadyTime now = now_();
  std::string name = NameAt(body);
  if (!accountsReady_) return Refuse(s, EventKind::kCreateRefused, std::move(name), Refusal::kNoAccounts, now);
  if (c.jobInFlight || jobsInFlight_ >= kMaxQueuedJobs)
    return Refuse(s, EventKind::kCreateRefused, std::move(name), Refusal::kBusy, now);
  if (!throttle_.MayCreate(c.peerAddress, now))
    return Refuse(s, EventKind::kCreateRefused, std::move(name), Refusal::kThrottled, now);
  std::string folded = FoldName(name);
  if (takenNames_.contains(folded))
    return Refuse(s, EventKind::kCreateRefused, std::move(name), Refusal::kNameTaken, now);
  takenNames_.insert(std::move(folded));
  throttle_.TakeCreation(c.peerAddress, now);

  // The texts after the name run on into the next field when they fill
  // theirs, as the client lays them out.
  ApplyCreationDefaults(slots_[s], s,
                        CreationTexts{std::move(name), TextAt(body, kCreationDetail1Offset),
                                      TextAt(body, kCreationDetail2Offset), TextAt(body, kCreationDetail3Offset),
                                      TextAt(body, kCreationDetail4Offset), TextAt(body, kCreationDetail5Offset)});

  Report(ServerEvent(EventKind::kCreation, s, {}, slots_[s].name));

  // The record is hashed and stored by the worker, in the order of the
  // jobs; kCharacterStored or kCharacterNotStored follows on a later tick.
  // The player gets the game state at once either way.
  c.jobInFlight = true;
  ++jobsInFlight_;
  characters_.EnqueueCreation(s, slotRound_, slots_[s], PasswordAt(body));
  SendGameState(s);
}

void Server::PreloadAccount(std::string name, std::string hash) {
  takenNames_.insert(FoldName(name));
  characters_.AddToIndex(std::move(name), std::move(hash));
}
