// The JSON answers of the web server, built from published copies only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/metrics/GameSnapshot.h"

// `text` as a JSON string with its quotes. Client bytes are no UTF-8 of any
// promise: every byte from 0x80 up stands for the character of that number
// (Latin-1), control characters, quotes, backslashes and '<' are escaped.
std::string JsonString(std::string_view text);

// /status.json: version, uptime, round, players connected, slots used and
// the last save with its result (null before the first).
std::string StatusJson(const GameSnapshot& snapshot, std::string_view version);

// /players.json: the markers' names and positions.
std::string PlayersJson(const GameSnapshot& snapshot);

// /changes.json: the newest version and the deepest tiles changed after the
// version the page asked from.
std::string ChangesJson(std::uint64_t latest, const std::vector<std::pair<int, int>>& tiles);
