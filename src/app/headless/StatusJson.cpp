#include "app/headless/StatusJson.h"

#include <cstdio>
#include <ctime>

#include "players/PlayerSlot.h"

namespace {

std::string UtcText(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A failed save as status.json tells it: "write /data/Server.map: No space
// left on device".
std::string SaveErrorText(const Status& status) {
  std::string text = std::string(Status::StepName(status.step())) + " " + status.subject();
  if (const std::string system = status.SystemMessage(); !system.empty()) text += ": " + system;
  return text;
}

}  // namespace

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
  std::snprintf(uptime, sizeof uptime, "%.3f", s.uptimeSeconds);
  std::string out = "{\"version\":" + JsonString(version);
  out += ",\"uptime_seconds\":" + std::string(uptime);
  out += ",\"started\":\"" + UtcText(s.startedAt) + "\"";
  out += ",\"round\":" + std::to_string(s.round);
  out += ",\"players_connected\":" + std::to_string(s.playersConnected);
  out += ",\"slots_used\":" + std::to_string(s.slotsUsed);
  out += ",\"slots_total\":" + std::to_string(kSlotCount);
  out += ",\"last_save\":";
  const SaveRecord& save = s.lastSave;
  if (save.finished == 0) {
    out += "null";
  } else {
    out += "{\"time\":\"" + UtcText(save.at) + "\",\"result\":\"" + (save.status.ok() ? "ok" : "failed") + "\"";
    if (!save.status.ok()) out += ",\"error\":" + JsonString(SaveErrorText(save.status));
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

std::string ChangesJson(std::uint64_t latest, const std::vector<std::pair<int, int>>& tiles) {
  std::string out = "{\"version\":" + std::to_string(latest) + ",\"tiles\":[";
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (i > 0) out += ",";
    out += "[" + std::to_string(tiles[i].first) + "," + std::to_string(tiles[i].second) + "]";
  }
  return out + "]}\n";
}
