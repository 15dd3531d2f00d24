/*
 * Formats game snapshots and map changes as JSON text for the web endpoints. Every string goes
 * through JsonString, and each document ends with a newline.
 */
#include "app/headless/StatusJson.h"

#include <cstdio>
#include <ctime>

#include "base/UtcTime.h"
#include "players/PlayerSlot.h"

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f || byte == '<' || byte == '>' || byte == '&') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string StatusJson(const GameSnapshot& s, std::string_view version) {
  char uptime[32];
  // Uptime is written with three decimals, for example 12.3456 as 12.346.
  std::snprintf(uptime, sizeof uptime, "%.3f", s.uptimeSeconds);
  std::string out = "{\"version\":" + JsonString(version);
  out += ",\"uptime_seconds\":" + std::string(uptime);
  out += ",\"started\":\"" + FormatUtc(s.startedAt, UtcStyle::kIso) + "\"";
  out += ",\"round\":" + std::to_string(s.round);
  out += ",\"players_connected\":" + std::to_string(s.playersConnected);
  out += ",\"slots_used\":" + std::to_string(s.slotsUsed);
  out += ",\"slots_total\":" + std::to_string(kSlotCount);
  out += ",\"last_save\":";
  const SaveRecord& save = s.lastSave;
  // A `finished` of 0 is taken to mean no save has happened yet, and the field becomes JSON null.
  if (save.finished == 0) {
    out += "null";
  } else {
    out += "{\"time\":\"" + FormatUtc(save.at, UtcStyle::kIso) + "\",\"result\":\"" + (save.status.ok() ? "ok" : "failed") + "\"";
    // The error text is added only for a failed save, and it is escaped like any other string.
    if (!save.status.ok()) out += ",\"error\":" + JsonString(save.status.ToString());
    out += "}";
  }
  return out + "}\n";
}

std::string PlayersJson(const GameSnapshot& s) {
  std::string out = "{\"players\":[";
  for (std::size_t i = 0; i < s.players.size(); ++i) {
    const PlayerMarker& p = s.players[i];
    if (i > 0) out += ",";
    out += "{\"name\":" + JsonString(p.name) + ",\"x\":" + std::to_string(p.x) + ",\"y\":" + std::to_string(p.y) + "}";
  }
  return out + "]}\n";
}

// Each changed tile is written as a two-number array, for example [[3,4],[5,6]], next to the
// version they lead up to.
std::string ChangesJson(std::uint64_t latest, const std::vector<std::pair<int, int>>& tiles) {
  std::string out = "{\"version\":" + std::to_string(latest) + ",\"tiles\":[";
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (i > 0) out += ",";
    out += "[" + std::to_string(tiles[i].first) + "," + std::to_string(tiles[i].second) + "]";
  }
  return out + "]}\n";
}
