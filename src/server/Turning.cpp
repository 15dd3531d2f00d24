// Turning in place: one turn record, the same bytes to the turner and to
// everyone in view.
#include "server/Server.h"
#include "server/FacingRecord.h"

void Server::HandleTurn(int s, int d) {
  PlayerSlot& me = slots_[s];
  if (!me.HasCharacter()) return;  // nothing to turn before a login or creation

  PacketString& p = payload_;
  p.Clear();
  AppendFacingRecord(p, me, kFacingAfterTurn, d);
  me.direction = static_cast<std::uint8_t>(d);

  SendPayload(s, p);
  BroadcastInView(s, outgoing_[s]);
}
