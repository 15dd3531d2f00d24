// Login and character creation. Neither is ever refused: the slot gets its
// character and the client its game state. A creation is also appended to
// the character file, with the password stored only as its hash.
#include <algorithm>

#include "server/Server.h"

namespace {

constexpr std::size_t kNameOffset = 7;
constexpr std::size_t kNameFieldWidth = 30;
constexpr std::size_t kPasswordOffset = 37;
constexpr std::size_t kDetail1Offset = 67;
constexpr std::size_t kDetail2Offset = 73;
constexpr std::size_t kDetail3Offset = 123;
constexpr std::size_t kDetail4Offset = 173;
constexpr std::size_t kDetail5Offset = 223;

// The bytes from `offset` up to the first zero byte, the body's end or
// `offset + limit`, whichever comes first; empty when the offset lies beyond
// the body.
std::string TextAt(std::span<const std::uint8_t> body, std::size_t offset, std::size_t limit = SIZE_MAX) {
  if (offset >= body.size()) return {};
  const std::size_t end = offset + std::min(limit, body.size() - offset);
  const auto first = body.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto last = std::find(first, body.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0});
  return std::string(first, last);
}

// A name is taken from its own 30-byte field only. Were it to run on into the
// password behind it, a 30-byte name would carry the password to every client
// in view and into the character file in the clear.
std::string NameAt(std::span<const std::uint8_t> body) { return TextAt(body, kNameOffset, kNameFieldWidth); }

}  // namespace

void Server::HandleLogin(int s, std::span<const std::uint8_t> body) {
  ApplyLoginDefaults(slots_[s], s, NameAt(body), TextAt(body, kPasswordOffset));
  Report(ServerEvent(EventKind::kLogin, s, {}, slots_[s].name));
  SendGameState(s);
}

void Server::HandleCreate(int s, std::span<const std::uint8_t> body) {
  // The texts after the name run on into the next field when they fill
  // theirs, as the client lays them out.
  ApplyCreationDefaults(slots_[s], s,
                        CreationTexts{NameAt(body), TextAt(body, kPasswordOffset), TextAt(body, kDetail1Offset),
                                      TextAt(body, kDetail2Offset), TextAt(body, kDetail3Offset),
                                      TextAt(body, kDetail4Offset), TextAt(body, kDetail5Offset)});

  Report(ServerEvent(EventKind::kCreation, s, {}, slots_[s].name));

  // The record is hashed and stored by the character worker, in the order
  // of the creations; kCharacterStored or kCharacterNotStored follows on a
  // later tick. The player gets the game state at once either way.
  characters_.Enqueue(s, slots_[s]);
  SendGameState(s);
}
