// Turning in place: one turn record, the same bytes to the turner and to
// everyone in view.
#include "net/Server.h"
#include "net/WireEncoding.h"

void Server::HandleTurn(int s, int d) {
  PlayerSlot& me = slots_[s];
  if (!me.HasCharacter()) return;  // nothing to turn before a login or creation

  PacketString& p = payload_;
  p.Clear();
  AppendU8(p, 0x19);
  AppendU8(p, 0x00);
  AppendPosition(p, me.x, me.y, me.z);
  AppendU8(p, 0x02);
  AppendU8(p, 0x01);
  AppendU8(p, 0xFA);
  AppendU8(p, static_cast<std::uint32_t>(d));
  AppendCreatureId(p, me.creatureId);
  me.direction = static_cast<std::uint8_t>(d);

  SendPayload(s, p);
  BroadcastInView(s, outgoing_[s]);
}
