#include "app/WelcomeMessage.h"

#include "wire/PacketKinds.h"
#include "wire/WireEncoding.h"

static_assert(sizeof packet::kWelcomeHead + kMaxWelcomeTextBytes == kMaxPayload,
              "the longest welcome text fills a frame exactly");

namespace {

bool IsUtf8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string_view FitWelcomeText(std::string_view text) {
  if (text.size() <= kMaxWelcomeTextBytes) return text;
  std::size_t end = kMaxWelcomeTextBytes;
  // The byte at `end` is the first one cut away; if it continues a character,
  // that character starts earlier and goes as a whole. A UTF-8 character has
  // at most three continuation bytes; text that is no UTF-8 is cut plainly.
  std::size_t back = 0;
  while (back < 3 && end - back > 0 && IsUtf8Continuation(text[end - back])) ++back;
  if (back > 0 && !IsUtf8Continuation(text[end - back])) end -= back;
  return text.substr(0, end);
}

PacketString BuildWelcomePacket(std::string_view text) {
  const std::string_view fitted = FitWelcomeText(text);
  PacketString payload;
  payload.Reserve(sizeof packet::kWelcomeHead + fitted.size());
  payload.AppendBytes(packet::kWelcomeHead);
  // Every byte of the text, zero bytes included.
  payload.AppendBytes({reinterpret_cast<const std::uint8_t*>(fitted.data()), fitted.size()});
  return FramePacket(payload);
}
