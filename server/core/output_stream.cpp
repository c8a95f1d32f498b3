/*
 * Runs an output's life around its action tree: the tree is loaded and saved with the output, hung
 * under a parent action, and released once. A multicast transmit action in the tree registers
 * itself as the transmitter, and starting, stopping and announcing act on the network only while
 * one is registered. Start activates it, then registers the routes and announces; Stop undoes
 * these in reverse order. Each withdrawal stamps a time that Start checks before it goes ahead.
 * Summary and stream identifier are gathered by visitors that walk the tree under its lock.
 */
#include "server/core/output_stream.h"

#include <algorithm>

#include "common/storage/chunk.h"
#include "platform/base/clock.h"
#include "platform/base/unicode.h"
#include "server/core/core_context.h"
#include "server/core/discovery_announce.h"
#include "server/core/item_client.h"
#include "server/runtime/item_visitor.h"
#include "server/net/http_server.h"
#include "server/net/network_adapters.h"
#include "server/pipeline/action_factory.h"
#include "server/pipeline/data_api.h"
#include "server/pipeline/tx_file_action.h"
#include "server/pipeline/tx_multicast.h"
#include "server/pipeline/tx_unicast.h"

namespace q7 {
namespace {

// The summary's entries: unicast destinations, kinds that publish under the output's instance name, and
// the export.
class CActionSummaryVisitor final : public CPacketActionVisitor {
 public:
  explicit CActionSummaryVisitor(COutputStream& stream) : m_stream(stream) {}
  void VisitTxUnicast(CPacketTxRawUC* action) override {
    Add(plat::Utf8ToWideString(action->GetAddress()) + L":" + std::to_wstring(action->GetPort()));
  }
  void VisitTxFile(CPacketTxFile*) override { Add(m_stream.GetInstanceName()); }
  void VisitTxMulticast(CPacketTxMC*) override { Add(m_stream.GetInstanceName()); }
  void VisitExport(CPacketDataAPI*) override { Add(L"API"); }
  std::wstring text;

 private:
  void Add(const std::wstring& entry) {
    // Decided by m_any and not by the text, since an entry may itself be empty: a multicast action
    // of an output without an item, followed by an export, gives ", API".
    if (m_any) text += L", ";
    text += entry;
    m_any = true;
  }
  COutputStream& m_stream;
  bool m_any = false;
};

// The stream identifier of the output: each transmitting and export action answers, the last one stands.
class CActionMetaDataVisitor final : public CPacketActionVisitor {
 public:
  void VisitTxUnicast(CPacketTxRawUC* action) override { Ask(action); }
  void VisitTxFile(CPacketTxFile* action) override { Ask(action); }
  void VisitTxMulticast(CPacketTxMC* action) override { Ask(action); }
  void VisitExport(CPacketDataAPI* action) override { Ask(action); }
  // Zeroed, so that a tree in which no action reports an identifier reads as all zero, which
  // GetStreamId turns into false.
  std::uint8_t id[16] = {};

 private:
  void Ask(IPacketAction* action) { action->GetStreamId(id); }
};

}  // namespace

COutputStreamAction::COutputStreamAction(COutputStream* stream) : CPacketAction(nullptr) { SetOutputStream(stream); }

COutputStream::COutputStream() : m_actions(new COutputStreamAction(this)) {}

// An output dropped without being detached (one whose load failed, one never added) would leak its tree,
// or leave its parent holding a released child: it detaches here.
COutputStream::~COutputStream() { DetachActions(); }

bool COutputStream::Start() {
  if (m_started) return true;
  if (GetStartDelayMs() != 0) return false;
  // Set before the calls below, because Announce does nothing for an output that is not started.
  m_started = true;
  if (CPacketTxMC* transmitter = m_transmitter) {
    transmitter->OnOutputActivated();
    RegisterRoutes();
    Announce();
  }
  return true;
}

void COutputStream::Stop() {
  // The exchange lets one of several concurrent calls do the teardown; the others find false and
  // return.
  if (!m_started.exchange(false)) return;
  if (CPacketTxMC* transmitter = m_transmitter) {
    Revoke();
    UnregisterRoutes();
    transmitter->OnOutputDeactivated();
  }
}

void COutputStream::Restart() {
  Revoke();
  // Runs between withdrawal and new announcement, so what the listeners change is already in place
  // when the output is announced again. The output stays started throughout.
  m_restartListeners.Fire();
  Announce();
}

void COutputStream::Announce() {
  ICoreContext* context = GetCoreContext();
  CPacketTxMC* transmitter = m_transmitter;
  if (!m_started || transmitter == nullptr || context == nullptr || context->GetAnnouncer() == nullptr) return;
  http::CServer& http = context->GetHttpServer();
  std::wstring address;
  std::int32_t interfaceIndex = -1;
  if (!CNetworkAdapters::Instance().Resolve(transmitter->GetInterface(), address, interfaceIndex, false)) return;
  CDiscoveryAnnounce::Handle handle = CDiscoveryAnnounce::MakeHandle();
  {
    std::lock_guard lock(m_routeLock);
    // Kept before the announcer is called, so that a Revoke from then on finds the handle. The
    // lock is not held during the call itself.
    m_announcement = handle;
  }
  context->GetAnnouncer()->Announce(kServiceType, plat::WideToUtf8String(GetInstanceName()), http.GetPort(),
                                    interfaceIndex, handle);
}

void COutputStream::Revoke() {
  std::shared_ptr<std::atomic<std::uint64_t>> handle;
  {
    std::lock_guard lock(m_routeLock);
    // Swapping the handle out under the lock means that of two concurrent calls only one gets it
    // and withdraws the announcement.
    handle.swap(m_announcement);
  }
  ICoreContext* context = GetCoreContext();
  if (handle && context != nullptr && context->GetAnnouncer() != nullptr) context->GetAnnouncer()->Revoke(handle);
  // The time is written before the flag: GetStartDelayMs reads the flag first, so once it sees
  // true it also finds a valid time.
  m_lastRevokeMs = plat::Clock().NowMs();
  m_revoked = true;
}

std::uint64_t COutputStream::GetStartDelayMs() const {
  if (!m_revoked) return 0;
  const std::uint64_t elapsed = plat::Clock().NowMs() - m_lastRevokeMs.load();
  // Compared before subtracting, as the unsigned difference would wrap once the hold is over. 500
  // ms after a withdrawal this gives 1500, after 2000 ms or more 0.
  return elapsed >= kRestartHoldMs ? 0 : kRestartHoldMs - elapsed;
}

void COutputStream::Accept(IItemVisitor& visitor) {
  visitor.VisitOutputStream(this);
  visitor.EndVisit();
}

void COutputStream::NotifyDataArrived() {
  if (IStreamOwner* item = m_owner) item->NotifyDataArrived(*this);
}

IItem* COutputStream::GetItem() { return m_owner; }

void COutputStream::SetTransmitter(CPacketTxMC* action) {
  // A failed exchange writes the registered pointer into its first argument, so a local takes it;
  // the action already registered stays.
  CPacketTxMC* none = nullptr;
  m_transmitter.compare_exchange_strong(none, action);
}

void COutputStream::AttachActions(IPacketAction* parent) {
  if (!m_actions || !parent) return;
  m_actions->SetParent(parent);
  parent->AddChild(m_actions);
}

void COutputStream::Bind(CItem* item, const std::wstring& name) {
  CStream::Bind(item, name);
  std::lock_guard lock(m_itemLock);
  // Other threads reach the item through this weak reference and LockItem, whose shared pointer
  // keeps the item alive while they use it.
  m_itemRef = m_owner != nullptr ? m_owner->GetWeakOwner() : std::weak_ptr<IStreamOwner>();
}

std::shared_ptr<IStreamOwner> COutputStream::LockItem() const {
  std::lock_guard lock(m_itemLock);
  return m_itemRef.lock();
}

void COutputStream::DetachActions() {
  std::lock_guard lock(m_actionsLock);
  // The destructor calls this again after an earlier detach; the null pointer makes the second
  // call do nothing.
  if (!m_actions) return;
  if (IPacketAction* parent = m_actions->GetParent()) parent->RemoveChild(m_actions);
  m_actions->Release();
  m_actions = nullptr;
}

bool COutputStream::Load(IChunkReader* reader) {
  const bool ok = reader->ReadWString("Name", &m_name, true);
  IChunkReader* child = ok ? reader->FirstChild() : nullptr;
  if (!child) return ok;
  // Only the first child is looked at, so Save has to write "DAQ" before any other child. The
  // result depends on the name alone: without "DAQ" the tree just stays empty.
  if (child->IsName("DAQ") && m_actions)
    if (IChunkReader* actions = child->FirstChild()) LoadPacketActions(this, m_actions, actions);
  return ok;
}

void COutputStream::Save(IChunkWriter* writer) {
  writer->WriteWString("Name", m_name);
  IChunkWriter* daq = writer->AddChild("DAQ");
  if (daq && m_actions) m_actions->Save(daq);
}

std::wstring COutputStream::GetInstanceName() {
  IStreamOwner* item = m_owner;
  if (!item || !item->GetItemClient()) return {};
  std::wstring prefix;
  if (!item->GetItemClient()->GetClusterStreamPrefix(prefix)) prefix = GetComputerName();
  // With prefix "PC1", item "Studio" and output "Main" this gives "PC1.Studio.Main".
  return prefix + L"." + item->GetName() + L"." + m_name;
}

std::wstring COutputStream::GetActionsSummary() {
  CActionSummaryVisitor visitor(*this);
  WithActions([&](COutputStreamAction& root) { root.Accept(visitor); });
  return visitor.text;
}

bool COutputStream::GetStreamId(std::uint8_t* streamId16) {
  CActionMetaDataVisitor visitor;
  WithActions([&](COutputStreamAction& root) { root.Accept(visitor); });
  // Copied in either case: when the result is false the caller's 16 bytes are overwritten with
  // zeros.
  std::copy(visitor.id, visitor.id + 16, streamId16);
  return std::any_of(visitor.id, visitor.id + 16, [](std::uint8_t b) { return b != 0; });
}

}  // namespace q7
