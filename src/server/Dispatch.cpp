// Routing of a received body to the game handlers. Five tests, made in this
// order and each whatever the earlier ones found, so one body can reach
// several handlers; a byte at or beyond the body's end fails its test.
#include "server/Server.h"

namespace {

constexpr std::uint8_t kStepPacket = 5;
constexpr std::uint8_t kChatPacket = 9;
constexpr std::uint8_t kTurnPacket = 10;
constexpr std::size_t kChatTextOffset = 4;

bool ByteIs(std::span<const std::uint8_t> body, std::size_t offset, std::uint8_t value) {
  return offset < body.size() && body[offset] == value;
}

// The direction at byte 2 of a step or turn body, or -1 if there is none.
int DirectionOf(std::span<const std::uint8_t> body) {
  if (body.size() <= 2 || body[2] > 3) return -1;
  return body[2];
}

}  // namespace

void Server::DispatchPacket(int s, std::span<const std::uint8_t> body) {
  if (ByteIs(body, 3, 1) && ByteIs(body, 2, 1)) HandleLogin(s, body);
  if (ByteIs(body, 3, 1) && ByteIs(body, 2, 0)) HandleCreate(s, body);
  if (ByteIs(body, 0, kStepPacket)) {
    if (const int d = DirectionOf(body); d >= 0) HandleStep(s, d);
  }
  if (ByteIs(body, 0, kChatPacket)) {
    // The text runs from offset 4 to the body's last byte, zero bytes
    // included, for bodies of any length; the chat handler cuts a text whose
    // line would not fit an outgoing frame.
    HandleChat(body.size() > kChatTextOffset ? body.subspan(kChatTextOffset) : std::span<const std::uint8_t>{}, s);
  }
  if (ByteIs(body, 0, kTurnPacket)) {
    if (const int d = DirectionOf(body); d >= 0) HandleTurn(s, d);
  }
}
