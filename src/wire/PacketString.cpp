/*
 * Copies a text into the packet up to its first zero byte, excluding it.
 */
#include "wire/PacketString.h"

void PacketString::AppendText(std::string_view text) {
  const std::size_t end = text.find('\0');
  const std::string_view head = end == std::string_view::npos ? text : text.substr(0, end);
  bytes_.insert(bytes_.end(), head.begin(), head.end());
}
