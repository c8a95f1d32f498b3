/*
 * Passes packets, visitors, start, stop and saving down a tree of actions, and combines the
 * children's states on the way back up. Questions about the root, the stream identifier and the
 * metadata climb the parent links instead, until a node answers them or the tree ends. Each action
 * also has counters that packet code raises and status code reads, from which a byte rate is
 * worked out on request.
 */
#include "server/pipeline/packet_action.h"

#include "common/storage/chunk.h"
#include "platform/base/clock.h"

namespace q7 {

// Starting the clock here makes the first rate cover the time since construction.
CActionStatistics::CActionStatistics() : m_rateTime(static_cast<std::uint32_t>(plat::Clock().NowMs())) {}

void CActionStatistics::AddError(int kind, std::uint32_t count) {
  if (kind >= 1 && kind <= kErrorKinds) m_errors[kind - 1].fetch_add(count, std::memory_order_relaxed);
}

std::uint32_t CActionStatistics::GetError(int kind) const {
  return kind >= 1 && kind <= kErrorKinds ? m_errors[kind - 1].load(std::memory_order_relaxed) : 0;
}

std::uint32_t CActionStatistics::GetErrorTotal() const { return static_cast<std::uint32_t>(FailureCount(0)); }

std::int32_t CActionStatistics::FailureCount(std::uint32_t leaveOut) const {
  // Bit n selects kind n: a mask of 0xFF with 0x06 left out gives 0xF9, which sums kinds 3 to 7.
  const std::uint32_t kinds = GetErrorMask() & ~leaveOut;
  std::uint32_t total = 0;
  for (int kind = 1; kind <= kErrorKinds; ++kind)
    if (kinds & (1u << kind)) total += GetError(kind);
  return static_cast<std::int32_t>(total);
}

double CActionStatistics::UpdateByteRate(std::uint32_t nowMs) {
  std::uint32_t last = m_rateTime.load(std::memory_order_relaxed);
  // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFF00 to 0x400 is
  // 1280 ms.
  const std::uint32_t elapsed = nowMs - last;
  if (elapsed < 1000) return GetByteRate();
  // Status reports of one action may run at once: the one that moves the rate time on takes the bytes,
  // the others show the last rate rather than the rate of the nothing left to them.
  if (!m_rateTime.compare_exchange_strong(last, nowMs, std::memory_order_relaxed)) return GetByteRate();
  // Bytes per second: 50000 bytes in 2000 ms give 25000.
  const double rate = static_cast<double>(TakeBytes()) * 1000.0 / elapsed;
  m_byteRate.store(rate, std::memory_order_relaxed);
  return rate;
}

CPacketAction::CPacketAction(IPacketAction* parent) {
  // Set directly because CComposite's AddChild only stores the pointer and leaves the parent link
  // alone.
  m_parent = parent;
  if (parent != nullptr) parent->AddChild(this);
}

CPacketActionRoot* CPacketAction::GetRoot() { return m_parent != nullptr ? m_parent->GetRoot() : nullptr; }

// Walks the live child list, so a child must not add or remove siblings during delivery. The same
// holds for the other handlers below.
void CPacketAction::OnPacket(const CPacket& packet) {
  for (IPacketAction* child : m_children) child->OnPacket(packet);
}
void CPacketAction::OnStreamInfo(const CStreamInfoPacket& packet) {
  for (IPacketAction* child : m_children) child->OnStreamInfo(packet);
}
void CPacketAction::OnData(const CDataPacket& packet) {
  for (IPacketAction* child : m_children) child->OnData(packet);
}
void CPacketAction::OnSilence(const CPacket& packet) {
  for (IPacketAction* child : m_children) child->OnSilence(packet);
}
void CPacketAction::OnType4(const CPacket& packet) {
  for (IPacketAction* child : m_children) child->OnType4(packet);
}
void CPacketAction::OnType7(const CPacket& packet) {
  for (IPacketAction* child : m_children) child->OnType7(packet);
}

void CPacketAction::AcceptChildren(IPacketActionVisitor& visitor) {
  for (IPacketAction* child : m_children) {
    visitor.EnterChild();
    child->Accept(visitor);
    visitor.LeaveChild();
  }
}

// Announces no node of its own; a concrete action has to override this to call its Visit
// operation.
void CPacketAction::Accept(IPacketActionVisitor& visitor) { AcceptChildren(visitor); }

bool CPacketAction::GetStreamId(std::uint8_t* streamId16) {
  return m_parent != nullptr && m_parent->GetStreamId(streamId16);
}

bool CPacketAction::GetMetaData(std::vector<std::uint8_t>& document) {
  return m_parent != nullptr && m_parent->GetMetaData(document);
}

void CPacketAction::Save(IChunkWriter* writer) {
  if (writer == nullptr) return;
  IChunkWriter* element = writer->AddChild(GetTypeName());
  // Without an element the whole subtree is left out, as the children are saved inside it.
  if (element == nullptr) return;
  SaveSettings(element);
  for (IPacketAction* child : m_children) child->Save(element);
}

int CPacketAction::GetState() {
  bool allOk = true;
  bool allError = true;
  for (IPacketAction* child : m_children) {
    const int s = child->GetState();
    allOk = allOk && s == kActionOk;
    allError = allError && s == kActionError;
  }
  // Tested first because both flags are still true without children: a leaf is ok. One ok and one
  // error child give a warning, as does a single warning child.
  if (allOk) return kActionOk;
  return allError ? kActionError : kActionWarning;
}

void CPacketAction::Start() {
  for (IPacketAction* child : m_children) child->Start();
}
void CPacketAction::Stop() {
  for (IPacketAction* child : m_children) child->Stop();
}

bool CPacketAction::LoadSettings(IChunkReader* reader) {
  std::wstring name;
  // A missing or empty name keeps the current one, and loading still succeeds.
  if (reader != nullptr && reader->ReadWString("Name", &name, true) && !name.empty()) SetName(name);
  return true;
}

void CPacketAction::SaveSettings(IChunkWriter* writer) {
  if (!m_name.empty()) writer->WriteWString("Name", m_name);
}

}  // namespace q7
