// The fields that describe one slot, shared by the SIGUSR1 dump in the log
// and the control socket's `slots` answer, so that both say the same.
#pragma once

#include <cstdint>

#include "server/Server.h"

// Adds slot=, state= and, for a slot that was handed out, name/x/y/z where
// it has a character, bytes_waiting= and bytes_partial_frame= to `line`
// (a LogLine or a ControlAnswer::Line). REQUIRES: 0 <= i < kSlotCount.
template <typename Line>
void AddSlotFields(Line& line, const Server& server, int i) {
  const SlotState state = server.slotState(i);
  line.Add("slot", i).Add("state", SlotStateName(state));
  if (state == SlotState::kFree) return;
  const PlayerSlot& player = server.slot(i);
  if (player.HasCharacter()) {
    line.Add("name", player.name).Add("x", player.x).Add("y", player.y).Add("z", player.z);
  }
  const Connection& connection = server.connection(i);
  line.Add("bytes_waiting", static_cast<std::uint64_t>(connection.pending()))
      .Add("bytes_partial_frame", static_cast<std::uint64_t>(connection.inbox.size()));
}
