// Actions with no processing of their own: "Debug" passes everything on and is visited with its
// children; "Rx" passes everything on, is visited alone and always reports an error state.
#pragma once

#include "server/pipeline/packet_action.h"

namespace q7 {

class CPacketDebug : public CPacketAction {
 public:
  using CPacketAction::CPacketAction;
  void Accept(IPacketActionVisitor& visitor) override;
  const char* GetTypeName() override { return "Debug"; }
};

class CPacketRxMC : public CPacketAction {
 public:
  using CPacketAction::CPacketAction;
  void Accept(IPacketActionVisitor& visitor) override;
  int GetState() override { return kActionError; }
  const char* GetTypeName() override { return "Rx"; }
};

}  // namespace q7
