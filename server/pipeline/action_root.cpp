/*
 * Updates the root's own state from each incoming packet before the base class handles it. The
 * packet, data, type 4 and stream information handlers first end a running silence, while
 * OnSilence starts or measures one. The stream identifier and its flag share m_streamMutex, but
 * the silence state has no lock, so those handlers must not overlap.
 */
#include "server/pipeline/action_root.h"

#include <cstring>

#include "platform/base/clock.h"
#include "server/pipeline/host.h"

namespace q7 {

namespace {
std::uint32_t TickCount() { return static_cast<std::uint32_t>(plat::Clock().NowMs()); }
}  // namespace

CPacketActionRoot::CPacketActionRoot(IItem* item) : CPacketAction(nullptr), m_item(item) {}

void CPacketActionRoot::EndSilence() {
  if (m_silence.state != 0) {
    m_silence.state = 0;
    m_silence.start = 0;
  }
}

void CPacketActionRoot::OnPacket(const CPacket& packet) {
  EndSilence();
  CPacketAction::OnPacket(packet);
}

void CPacketActionRoot::OnData(const CDataPacket& packet) {
  EndSilence();
  CPacketAction::OnData(packet);
}

void CPacketActionRoot::OnType4(const CPacket& packet) {
  EndSilence();
  CPacketAction::OnType4(packet);
}

void CPacketActionRoot::OnStreamInfo(const CStreamInfoPacket& packet) {
  EndSilence();
  // A failed check keeps the previous identifier, though the silence has already ended.
  if (!packet.IsCrcValid()) return;
  std::array<std::uint8_t, kStreamIdSize> id;
  std::memcpy(id.data(), packet.GetStreamId(), kStreamIdSize);
  bool unavailable = packet.IsMetaDataUnavailable();
  {
    std::lock_guard<std::mutex> lock(m_streamMutex);
    m_streamId = id;
    m_metaDataUnavailable = unavailable;
  }
  // The item is called after the lock is released, so its code never runs under m_streamMutex.
  if (m_item != nullptr) {
    if (IItemInput* input = m_item->GetInput()) input->SetStreamId(id.data());
  }
  if (!unavailable) CPacketAction::OnStreamInfo(packet);
}

void CPacketActionRoot::OnSilence(const CPacket& packet) {
  const std::uint32_t count = vrn::stream::LoadBe32(packet.Bytes() + kPacketHeaderSize);
  if (m_silence.state == 0) {
    m_silence.state = 1;
    m_silence.start = TickCount();
    // This count stays fixed for the whole silence: after a start at 5, packets counting 6 and 7
    // each report the time since the start, and another 5 reports nothing.
    m_silence.count = count;
  } else if (count > m_silence.count) {
    // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFF00 to 0x100 gives 512.
    const std::uint32_t elapsed = TickCount() - m_silence.start;
    if (m_item != nullptr) m_item->ReportSilence(elapsed);
  }
  CPacketAction::OnSilence(packet);
}

bool CPacketActionRoot::GetStreamId(std::uint8_t* streamId16) {
  std::lock_guard<std::mutex> lock(m_streamMutex);
  if (!m_streamId) return false;
  std::memcpy(streamId16, m_streamId->data(), kStreamIdSize);
  return true;
}

// The buffer is filled even when the flag makes the answer false.
bool CPacketActionRoot::GetStreamIdIfPlain(std::uint8_t* streamId16) {
  std::lock_guard<std::mutex> lock(m_streamMutex);
  if (!m_streamId) return false;
  std::memcpy(streamId16, m_streamId->data(), kStreamIdSize);
  return !m_metaDataUnavailable;
}

bool CPacketActionRoot::GetMetaData(std::vector<std::uint8_t>& document) {
  document.clear();
  if (m_item == nullptr) return false;
  IItemInput* input = m_item->GetInput();
  if (input == nullptr) return false;
  input->GetMetaData(document);
  return !document.empty();
}

}  // namespace q7
