// Login and character creation. Neither is ever refused: the slot gets its
// character and the client its game state. A creation is also appended to
// the character file, with the password stored only as its hash.
#include <algorithm>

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
std::string NameAt(std::span<const std::uint8_t> body) {
  return TextAt(body, packet::kLoginNameOffset, packet::kNameFieldSize);
}

}  // namespace

void Server::HandleLogin(int s, std::span<const std::uint8_t> body) {
  ApplyLoginDefaults(slots_[s], s, NameAt(body), TextAt(body, kLoginPasswordOffset));
  Report(ServerEvent(EventKind::kLogin, s, {}, slots_[s].name));
  SendGameState(s);
}

void Server::HandleCreate(int s, std::span<const std::uint8_t> body) {
  // The texts after the name run on into the next field when they fill
  // theirs, as the client lays them out.
  ApplyCreationDefaults(
      slots_[s], s,
      CreationTexts{NameAt(body), TextAt(body, kLoginPasswordOffset), TextAt(body, kCreationDetail1Offset),
                    TextAt(body, kCreationDetail2Offset), TextAt(body, kCreationDetail3Offset),
                    TextAt(body, kCreationDetail4Offset), TextAt(body, kCreationDetail5Offset)});

  Report(ServerEvent(EventKind::kCreation, s, {}, slots_[s].name));

  // The record is hashed and stored by the character worker, in the order
  // of the creations; kCharacterStored or kCharacterNotStored follows on a
  // later tick. The player gets the game state at once either way.
  characters_.Enqueue(s, slots_[s]);
  SendGameState(s);
}
