// ParseDecimal: the one reader of whole numbers typed by people or sent over
// the wire (command-line values, control commands, URL parts).
#pragma once

#include <optional>
#include <string_view>

// `text` as a decimal number from `low` to `high`: digits only, a leading
// '-' only where `low` is below zero, no blanks, no '+', nothing after the
// digits. Empty text, a number outside the range and one too large for
// long long give nullopt.
std::optional<long long> ParseDecimal(std::string_view text, long long low, long long high);
