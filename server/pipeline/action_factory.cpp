/*
 * Builds a tree of packet actions from a configuration tree, looking up each element's name in a
 * map of creators. The loaders recurse: LoadPacketActionChildren walks an element's children, and
 * LoadPacketAction builds one action and passes its element back to the walker. A parent has to
 * exist before its children, because the creators receive it as their argument.
 */
#include "server/pipeline/action_factory.h"

#include "common/app/log_mgr.h"
#include "common/storage/chunk.h"
#include "server/pipeline/action_log.h"
#include "server/pipeline/action_root.h"
#include "server/pipeline/crypt_actions.h"
#include "server/pipeline/data_api.h"
#include "server/pipeline/debug_actions.h"
#include "server/pipeline/file_action.h"
#include "server/pipeline/packet_filter.h"
#include "server/pipeline/tx_file_action.h"
#include "server/pipeline/tx_multicast.h"
#include "server/pipeline/tx_unicast.h"

namespace q7 {

namespace {
// The lambda captures nothing, so one creator can serve any number of calls; T needs a constructor
// that accepts the parent.
template <class T>
CPacketActionFactory::Creator WithParent() {
  return [](IPacketAction* parent) -> IPacketAction* { return new T(parent); };
}
}  // namespace

CPacketActionFactory::CPacketActionFactory() {
  Register("root", [](IPacketAction*) -> IPacketAction* { return new CPacketActionRoot(nullptr); });
  Register("Debug", WithParent<CPacketDebug>());
  Register("Rx", WithParent<CPacketRxMC>());
  Register("Decrypt", WithParent<CPacketDecrypt>());
  Register("Encrypt", WithParent<CPacketEncrypt>());
  Register("Filter", WithParent<CPacketFilter>());
  Register("Export", &CPacketDataAPI::Create);
  Register("File", WithParent<CPacketFile>());
  Register("Tx", WithParent<CPacketTxMC>());
  Register(CPacketTxRawUC::kTypeName, WithParent<CPacketTxRawUC>());
  Register("TxFile", WithParent<CPacketTxFile>());
}

CPacketActionFactory& CPacketActionFactory::Instance() {
  static CPacketActionFactory* factory = new CPacketActionFactory();  // outlives every static destructor
  return *factory;
}

// Takes no lock, so a registration must not run while another thread is in Create.
void CPacketActionFactory::Register(const std::string& typeName, Creator creator) {
  m_creators[typeName] = std::move(creator);
}

IPacketAction* CPacketActionFactory::Create(IPacketAction* parent, const std::string& typeName) const {
  auto it = m_creators.find(typeName);
  // Looking up with find keeps unknown names out of the map, and an empty creator is caught here
  // because calling it would throw.
  if (it == m_creators.end() || !it->second) return nullptr;
  return it->second(parent);
}

void LoadPacketActions(IOutputStream* stream, IPacketAction* parent, IChunkReader* reader) {
  if (reader == nullptr || !reader->IsName("Actions")) return;
  LoadPacketActionChildren(stream, parent, reader);
}

void LoadPacketActionChildren(IOutputStream* stream, IPacketAction* parent, IChunkReader* reader) {
  if (reader == nullptr) return;
  // The reader itself holds the walk's position, so the loop body must not restart the walk on it;
  // nested elements are walked through child.
  for (IChunkReader* child = reader->FirstChild(); child != nullptr; child = reader->NextChild())
    LoadPacketAction(stream, parent, child);
}

void LoadPacketAction(IOutputStream* stream, IPacketAction* parent, IChunkReader* element) {
  const std::string name = element->GetName() != nullptr ? element->GetName() : "";
  IPacketAction* action = CPacketActionFactory::Instance().Create(parent, name);
  // An action that did not attach itself under the parent (the factory's "root") would belong to no
  // tree and leak with its subtree: it is taken as a type that cannot be built here.
  if (action != nullptr && (parent == nullptr || action->GetParent() != parent || !parent->FindChild(action))) {
    // A null parent also leads here, whatever the creator built.
    action->Release();
    action = nullptr;
  }
  if (action == nullptr) {
    LogActionMessage(kLogInfo, "Unknown action type (\"{}\"). Configuration may not work as expected\n", name);
    return;
  }
  // Children come last, with this action as their parent and the same stream.
  action->Load(element);
  action->SetOutputStream(stream);
  LoadPacketActionChildren(stream, action, element);
}

}  // namespace q7
