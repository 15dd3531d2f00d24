// Routing of a received body to the game handlers. Five tests, made in this
// order and each whatever the earlier ones found, so one body can reach
// several handlers; a byte at or beyond the body's end fails its test.
#include "server/Server.h"
#include "wire/PacketKinds.h"

namespace {

using packet::kChatTextOffset;
using packet::kDirectionOffset;

bool ByteIs(std::span<const std::uint8_t> body, std::size_t offset, std::uint8_t value) {
  return offset < body.size() && body[offset] == value;
}

// The direction at byte 2 of a step or turn body, or -1 if there is none.
int DirectionOf(std::span<const std::uint8_t> body) {
  if (body.size() <= kDirectionOffset || body[kDirectionOffset] > 3) return -1;
  return body[kDirectionOffset];
}

}  // namespace

void Server::DispatchPacket(int s, std::span<const std::uint8_t> body) {
  using packet::kLoginKindOffset;
  using packet::kLoginMarkOffset;
  if (ByteIs(body, kLoginMarkOffset, 1) && ByteIs(body, kLoginKindOffset, 1)) HandleLogin(s, body);
  if (ByteIs(body, kLoginMarkOffset, 1) && ByteIs(body, kLoginKindOffset, 0)) HandleCreate(s, body);
  if (ByteIs(body, 0, packet::kStepBody)) {
    if (const int d = DirectionOf(body); d >= 0) HandleStep(s, d);
  }
  if (ByteIs(body, 0, packet::kChatBody)) {
    // The text runs from offset 4 to the body's last byte, zero bytes
    // included, for bodies of any length; the chat handler cuts a text whose
    // line would not fit an outgoing frame.
    HandleChat(body.size() > kChatTextOffset ? body.subspan(kChatTextOffset) : std::span<const std::uint8_t>{}, s);
  }
  if (ByteIs(body, 0, packet::kTurnBody)) {
    if (const int d = DirectionOf(body); d >= 0) HandleTurn(s, d);
  }
}
