/*
 * Visitor dispatch for two actions: one is visited before its children, the other alone.
 */
#include "server/pipeline/debug_actions.h"

namespace q7 {

void CPacketDebug::Accept(IPacketActionVisitor& visitor) {
  visitor.VisitDebug(this);
  AcceptChildren(visitor);
}

void CPacketRxMC::Accept(IPacketActionVisitor& visitor) { visitor.VisitRxMulticast(this); }

}  // namespace q7
