/*
 * Parses the whole text as a base-10 integer within [low, high], rejecting empty text, trailing
 * characters and overflow; a leading minus fails whenever low is nonnegative, even "-0".
 */
#include "base/ParseDecimal.h"

#include <charconv>

std::optional<long long> ParseDecimal(std::string_view text, long long low, long long high) {
  if (text.empty() || (text[0] == '-' && low >= 0)) return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}
