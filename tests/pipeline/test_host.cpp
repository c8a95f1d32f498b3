/*
 * Models an item with its input, packet tree and outputs, without the real server around them.
 * Deliver feeds a packet to the root action, which stands above the output actions; CRecordAction
 * notes what reaches it for the test to query. The tree and the outputs both refer to the output
 * actions, so the order of teardown matters.
 */
#include "tests/pipeline/test_host.h"

#include <algorithm>
#include <cstring>

#include "common/storage/chunk.h"
#include "server/pipeline/action_factory.h"

namespace q7::testing {

bool CTestInput::SendToPeer(const CPacket& packet) {
  if (!hasTransport) return false;
  // A peer callback replaces the recording: sent stays unchanged and the callback's answer is
  // returned.
  if (peer) return peer(packet);
  sent.emplace_back(packet.Bytes(), packet.Bytes() + packet.GetLength());
  return true;
}

void CTestInput::SetStreamId(const std::uint8_t* streamId16) {
  ++streamIdCalls;
  if (recordStreamIds) streamIds.emplace_back(streamId16, streamId16 + kStreamIdSize);
}

bool CTestInput::GetMetaData(std::vector<std::uint8_t>& document) {
  std::uint8_t id[kStreamIdSize];
  if (item == nullptr || !item->GetInput()) return false;
  // Valid only while item is a CTestItem, which its constructor sees to by setting the pointer to
  // itself.
  auto* self = static_cast<CTestItem*>(item);
  if (!self->Root().GetStreamId(id)) return false;
  auto it = metaData.find(std::vector<std::uint8_t>(id, id + kStreamIdSize));
  if (it == metaData.end()) return false;
  document = it->second;
  return true;
}

CTestItem::CTestItem() : m_root(new CPacketActionRoot(this)) { input.item = this; }

CTestItem::~CTestItem() {
  m_root->Release();  // the outputs' actions go with the tree
  // The actions went with the root, so the outputs must forget them before their destructors run,
  // or they would release them again.
  for (auto& output : m_outputs) output->Detach();
}

void CTestItem::Deliver(const CPacket& packet) {
  if (!packet.IsValid()) return;
  switch (packet.GetType()) {
    case kPacketStreamInfo: m_root->OnStreamInfo(AsStreamInfo(packet)); break;
    case kPacketData: m_root->OnData(AsData(packet)); break;
    case kPacketSilence: m_root->OnSilence(packet); break;
    case kPacketEndOfPlayback: m_root->OnType4(packet); break;
    case kPacketType7: m_root->OnType7(packet); break;
    case kPacketType2:
    case kPacketRaceControl: m_root->OnPacket(packet); break;
    default: break;  // control information goes to the input, not the tree
  }
}

CTestOutputStream& CTestItem::AddOutput(const std::wstring& name) {
  // Held by pointer, so the returned reference stays good when the vector grows.
  m_outputs.push_back(std::make_unique<CTestOutputStream>(this, name));
  return *m_outputs.back();
}

CTestOutputStream::CTestOutputStream(CTestItem* item, std::wstring name)
    : m_item(item), m_name(std::move(name)), m_action(new CTestOutputAction()) {
  m_action->SetOutputStream(this);
  if (item != nullptr) {
    m_action->SetParent(&item->Root());
    item->Root().AddChild(m_action);
    m_attached = true;
  }
}

// An output that goes before its item takes its action out of the tree first; after Detach there
// is nothing left to do.
CTestOutputStream::~CTestOutputStream() {
  if (m_action == nullptr) return;
  if (IPacketAction* parent = m_action->GetParent()) parent->RemoveChild(m_action);
  m_action->Release();
}

void CTestOutputStream::Detach() { m_action = nullptr; }

int CTestOutputStream::AddRenewalCallback(std::function<void()> callback) {
  renewals[++m_nextId] = std::move(callback);
  return m_nextId;
}

void CTestOutputStream::Load(IChunkReader* element) {
  std::wstring name;
  if (element->ReadWString("Name", &name, true)) m_name = name;
  // Only the first child is looked at, and anything but "DAQ" is ignored, which matches the single
  // child that Save adds.
  IChunkReader* daq = element->FirstChild();
  if (daq == nullptr) return;
  if (daq->IsName("DAQ")) LoadPacketActions(this, m_action, daq->FirstChild());
}

void CTestOutputStream::Save(IChunkWriter* element) {
  element->WriteWString("Name", m_name);
  m_action->Save(element->AddChild("DAQ"));
}

std::string CRecordAction::Ops() const {
  std::lock_guard lock(m_mutex);
  return m_ops;
}

std::vector<std::uint16_t> CRecordAction::Sequences() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::uint16_t> sequences;
  for (const Seen& seen : m_seen) sequences.push_back(seen.sequence);
  return sequences;
}

std::vector<CRecordAction::Bytes> CRecordAction::Of(char op) const {
  std::lock_guard lock(m_mutex);
  std::vector<Bytes> out;
  for (const Seen& seen : m_seen)
    if (seen.op == op) out.push_back(seen.bytes);
  return out;
}

std::vector<CRecordAction::Bytes> CRecordAction::Packets() const {
  std::lock_guard lock(m_mutex);
  std::vector<Bytes> out;
  for (const Seen& seen : m_seen) out.push_back(seen.bytes);
  return out;
}

// Empty when nothing was recorded, and also when the last packet was recorded without its bytes.
CRecordAction::Bytes CRecordAction::Last() const {
  std::lock_guard lock(m_mutex);
  return m_seen.empty() ? Bytes() : m_seen.back().bytes;
}

// The packet and overlap counters keep their values.
void CRecordAction::Clear() {
  std::lock_guard lock(m_mutex);
  m_ops.clear();
  m_seen.clear();
}

void CRecordAction::Note(char op, const CPacket& packet) {
  // The counter was 0 if no other call is inside; a second thread entering meanwhile finds 1 and
  // adds an overlap.
  if (m_inside.fetch_add(1) != 0) m_overlaps.fetch_add(1);
  std::unique_ptr<CPacket, PacketDeleter> copy(m_cloning ? ClonePacket(packet) : nullptr);
  const CPacket& seen = copy ? *copy : packet;
  if (record) {
    std::lock_guard lock(m_mutex);
    m_ops += op;
    // With keepBytes off, the operation and sequence are still recorded, with empty bytes.
    m_seen.push_back({op, seen.GetSequence(), keepBytes ? Bytes(seen.Bytes(), seen.Bytes() + std::min<std::size_t>(seen.GetLength(), kPacketSize)) : Bytes()});
  }
  m_count.fetch_add(1);
  m_inside.fetch_sub(1);
  // Runs outside the lock and after leaving the overlap count, so the callback may query this
  // action or send it another packet.
  if (during) during(packet);
}

// Adds a letter without a packet, whatever record says, so Ops can be longer than Packets.
void CRecordAction::Op(char op) {
  std::lock_guard lock(m_mutex);
  m_ops += op;
}

}  // namespace q7::testing
