#include "server/core/output_stream.h"

#include "common/storage/chunk.h"
#include "platform/base/clock.h"
#include "server/core/context.h"
#include "server/core/item.h"
#include "server/core/runtime/item_visitor.h"
#include "server/pipeline/action_factory.h"

namespace q7 {
namespace {

// The summary's entries: kinds that publish under the output's instance name, and the export.
class CActionSummaryVisitor final : public CPacketActionVisitor {
 public:
  explicit CActionSummaryVisitor(COutputStream& stream) : m_stream(stream) {}
  void VisitTxFile(CPacketTxFile*) override { Add(m_stream.GetInstanceName()); }
  void VisitTxMulticast(CPacketTxMC*) override { Add(m_stream.GetInstanceName()); }
  void VisitExport(CPacketDataAPI*) override { Add(L"API"); }
  std::wstring text;

 private:
  void Add(const std::wstring& entry) {
    if (m_any) text += L", ";
    text += entry;
    m_any = true;
  }
  COutputStream& m_stream;
  bool m_any = false;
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
  m_started = true;
  // Routes and the announcement of a transmitting output come with the publishing layer.
  return true;
}

void COutputStream::Stop() {
  if (!m_started.exchange(false)) return;
  if (m_transmitter) Revoke();
}

void COutputStream::Restart() {
  Revoke();
  m_restartListeners.Fire();
}

void COutputStream::Revoke() {
  m_lastRevokeMs = plat::Clock().NowMs();
  m_revoked = true;
}

std::uint64_t COutputStream::GetStartDelayMs() const {
  if (!m_revoked) return 0;
  const std::uint64_t elapsed = plat::Clock().NowMs() - m_lastRevokeMs.load();
  return elapsed >= kRestartHoldMs ? 0 : kRestartHoldMs - elapsed;
}

void COutputStream::Accept(IItemVisitor& visitor) {
  visitor.VisitOutputStream(this);
  visitor.EndVisit();
}

void COutputStream::NotifyDataArrived() {
  if (CItem* item = m_item) item->NotifyDataArrived(*this);
}

IItem* COutputStream::GetItem() { return m_item; }

void COutputStream::SetTransmitter(CPacketTxMC* action) {
  CPacketTxMC* none = nullptr;
  m_transmitter.compare_exchange_strong(none, action);
}

void COutputStream::AttachActions(IPacketAction* parent) {
  if (!m_actions || !parent) return;
  m_actions->SetParent(parent);
  parent->AddChild(m_actions);
}

void COutputStream::DetachActions() {
  if (!m_actions) return;
  if (IPacketAction* parent = m_actions->GetParent()) parent->RemoveChild(m_actions);
  m_actions->Release();
  m_actions = nullptr;
}

bool COutputStream::Load(IChunkReader* reader) {
  const bool ok = reader->ReadWString("Name", &m_name, true);
  IChunkReader* child = ok ? reader->FirstChild() : nullptr;
  if (!child) return ok;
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
  CItem* item = m_item;
  if (!item || !item->GetItemClient()) return {};
  std::wstring prefix;
  if (!item->GetItemClient()->GetClusterStreamPrefix(prefix)) prefix = CContext::GetComputerName();
  return prefix + L"." + item->GetName() + L"." + m_name;
}

std::wstring COutputStream::GetActionsSummary() {
  CActionSummaryVisitor visitor(*this);
  if (m_actions) m_actions->Accept(visitor);
  return visitor.text;
}

}  // namespace q7
