// Chat lines and the two chat commands. A line goes back to the speaker and
// to everyone in view. "create<number>#" sends a create packet for the tile in
// front of the speaker; "paint<number>#" writes the number's low 8 bits into
// that tile and tells everyone in view.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "server/Server.h"
#include "wire/WireEncoding.h"
#include "players/Directions.h"

namespace {

constexpr std::string_view kCreateWord = "create";
constexpr std::string_view kPaintWord = "paint";
// The longest number text each command takes (its field, less the ending zero).
constexpr std::size_t kCreateNumberMax = 15;
constexpr std::size_t kPaintNumberMax = 7;

bool StartsWith(std::span<const std::uint8_t> text, std::string_view word) {
  return text.size() >= word.size() && std::equal(word.begin(), word.end(), text.begin());
}

// The number of a command whose word is `wordLength` bytes long: the text
// after the word up to the first '#', which must come within `maxDigits`
// bytes. Read as a C library would read a decimal long (leading white space,
// one sign, digits up to the first non-digit; no digits give 0). Nothing when
// no '#' closes the number in time.
std::optional<long long> CommandNumber(std::span<const std::uint8_t> text, std::size_t wordLength,
                                       std::size_t maxDigits) {
  const std::size_t end = std::min(text.size(), wordLength + maxDigits + 1);
  std::size_t hash = wordLength;
  while (hash < end && text[hash] != '#') ++hash;
  if (hash >= end) return std::nullopt;

  std::size_t i = wordLength;
  auto isSpace = [](std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < hash && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < hash && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;  // at most 15 digits: always fits
  while (i < hash && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
  return negative ? -value : value;
}

}  // namespace

void Server::HandleChat(std::span<const std::uint8_t> text, int s) {
  const PlayerSlot& me = slots_[s];
  if (!me.HasCharacter()) return;  // nobody speaks before a login or creation

  // The line is cut where its packet would no longer fit the 16-bit frame.
  const std::size_t room = kMaxPayload - packet::kChatLineOverhead - me.name.size();
  const std::span<const std::uint8_t> line = text.first(std::min(text.size(), room));

  PacketString& p = payload_;
  p.Clear();
  AppendKind(p, packet::kChatLine);
  AppendPosition(p, me.x, me.y, me.z);
  AppendU8(p, packet::kChatSpeaker);
  p.AppendBytes({reinterpret_cast<const std::uint8_t*>(me.name.data()), me.name.size()});
  AppendU8(p, packet::kChatText);
  p.AppendBytes(line);
  AppendU8(p, 0x00);  // the text's end
  SendPayload(s, p);
  BroadcastInView(s, outgoing_[s]);

  if (text.size() < kPaintWord.size()) return;
  const bool create = StartsWith(text, kCreateWord);
  const bool paint = !create && StartsWith(text, kPaintWord);
  if (!create && !paint) return;

  const std::optional<long long> number = create ? CommandNumber(text, kCreateWord.size(), kCreateNumberMax)
                                                  : CommandNumber(text, kPaintWord.size(), kPaintNumberMax);
  if (!number) return;
  const long long frontX = static_cast<long long>(me.x) + kDirectionDx[me.direction & 3];
  const long long frontY = static_cast<long long>(me.y) + kDirectionDy[me.direction & 3];
  if (!IsOnMap(frontX, frontY)) return;

  p.Clear();
  if (create) {
    AppendKind(p, packet::kCreateObject);
    AppendU16(p, 0);
    AppendKind(p, packet::kPlace);
    AppendPosition(p, static_cast<std::uint32_t>(frontX), static_cast<std::uint32_t>(frontY), me.z);
    AppendU8(p, packet::kPlaceEntered);
    AppendU8(p, packet::kPlaceOneThing);
    AppendU16(p, static_cast<std::uint32_t>(static_cast<unsigned long long>(*number) & 0xFFFF));
    AppendU32(p, 0);
    SendPayload(s, p);
  } else {
    const auto tile = static_cast<std::uint8_t>(static_cast<unsigned long long>(*number) & 0xFF);
    AppendKind(p, packet::kPlace);
    AppendPosition(p, static_cast<std::uint32_t>(frontX), static_cast<std::uint32_t>(frontY), me.z);
    AppendU8(p, packet::kPlaceEmptied);
    AppendU8(p, packet::kPlaceOneThing);
    AppendTileEntry(p, tile, {}, /*last=*/false);
    SendPayload(s, p);
    // Without a map (its allocation failed) the packet still goes out, but
    // there is no store to write.
    if (map_) map_->SetTile(static_cast<int>(frontX), static_cast<int>(frontY), tile);
  }
  BroadcastInView(s, outgoing_[s]);
}
