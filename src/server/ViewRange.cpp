// Who is told of an action: every other character standing inside the
// actor's view window.
#include "server/Server.h"
#include "players/ViewWindow.h"

bool Server::IsInView(int slot, int centre) const {
  const PlayerSlot& p = slots_[slot];
  const PlayerSlot& c = slots_[centre];
  return InViewWindow(p.x, p.y, c.x, c.y);
}

void Server::BroadcastInView(int actor, const PacketString& packet) {
  if (lastAcceptedSlot_ < 1) return;
  for (int i = 0; i <= lastAcceptedSlot_; ++i) {
    if (i == actor || !slots_[i].HasCharacter() || !IsInView(i, actor)) continue;
    SendPacket(i, packet);
  }
}
