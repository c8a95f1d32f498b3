/*
 * Rewrites a stream so that the children see just the packets a filter definition allows. Stream
 * information drives it: a new identity or a reset leads to a rebuild, which turns the definition
 * into a number map, edits the parent's metadata with it and prepares the filter's own stream
 * information. Data packets are then dropped or renumbered through that map. The state lock covers
 * state and map, the metadata lock the document and own stream information. Nested calls take both
 * again on the same thread, so they must be re-entrant. Packets go to the children after the locks
 * are released.
 */
#include "server/pipeline/packet_filter.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/app/log_mgr.h"
#include "server/runtime/server_context.h"
#include "server/metadata/metadata.h"
#include "server/pipeline/action_log.h"
#include "server/pipeline/filter.h"
#include "server/pipeline/host.h"

namespace q7 {

namespace {

using Lock = std::lock_guard<plat::CriticalSection>;

// Version (bytes 11-12) and stream identifier (bytes 13-28): a change of either is a new stream.
constexpr std::size_t kIdentityOffset = CStreamInfoPacket::kVersionOffset;
constexpr std::size_t kIdentityLength = 2 + kStreamIdSize;

// std::set_difference needs sorted input, and a channel carried by several packets would otherwise
// be listed several times.
void SortUnique(std::vector<std::uint16_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

CPacketFilter::CPacketFilter(IPacketAction* parent) : CPacketAction(parent) {}

// Defined here because the header merely forward-declares CMetaData, and the unique_ptr member
// needs the complete type to delete it.
CPacketFilter::~CPacketFilter() = default;

CStreamInfoPacket& CPacketFilter::Own() {
  return *std::launder(reinterpret_cast<CStreamInfoPacket*>(m_ownStreamInfo));
}

void CPacketFilter::OnStreamInfo(const CStreamInfoPacket& packet) {
  std::unique_lock<plat::CriticalSection> state(m_stateLock);
  // Either no stream information is held since the last reset, or one of the 18 identity bytes (2
  // + 16) differs.
  if (!m_haveStreamInfo ||
      std::memcmp(m_lastStreamInfo + kIdentityOffset, packet.Bytes() + kIdentityOffset, kIdentityLength) != 0) {
    // Reset clears m_haveStreamInfo, so it must come before the flag is set; without the flag
    // RebuildMetaData returns None.
    Reset();
    CopyPacketHead(m_lastStreamInfo, packet);
    m_haveStreamInfo = true;
  }
  if (m_state == kRebuild) {
    switch (RebuildMetaData()) {
      // The state stays at kRebuild, so data is dropped meanwhile and the next stream information
      // tries again, even with the same identity.
      case RebuildResult::None: {
        state.unlock();
        if (packet.IsMetaDataUnavailable()) {
          CPacketAction::OnStreamInfo(packet);
          return;
        }
        // The incoming packet is const, so the flag goes into a copy, whose CRC must be recomputed
        // after the change.
        std::unique_ptr<CPacket, PacketDeleter> copy(ClonePacket(packet));
        CStreamInfoPacket& flagged = AsStreamInfo(*copy);
        flagged.SetMetaDataUnavailable(true);
        flagged.UpdateCrc();
        CPacketAction::OnStreamInfo(flagged);
        return;
      }
      case RebuildResult::Unchanged:
        KeepStreamInfo(packet);
        m_state = kFiltering;
        break;
      case RebuildResult::Changed:
        MakeStreamInfo(packet);
        m_state = kFiltering;
        break;
    }
  }
  if (m_state != kFiltering) return;  // unnamed: nothing passes
  state.unlock();
  {
    Lock meta(m_metaLock);
    CStreamInfoPacket& own = Own();
    // The own packet dates from the last rebuild, so a crypt field that has changed since is
    // carried over here without a rebuild; the CRC follows it.
    if (std::memcmp(own.GetCryptField(), packet.GetCryptField(), 4) != 0) {
      own.SetCryptField(packet.GetCryptField());
      own.UpdateCrc();
    }
  }
  // Only this strand writes the own stream information, so the children read it without the lock.
  CPacketAction::OnStreamInfo(Own());
}

void CPacketFilter::OnData(const CDataPacket& packet) {
  std::unique_ptr<CPacket, PacketDeleter> copy;
  {
    // The map and the own version are read under one lock, so a reset cannot come between the drop
    // test and the renumbering. IsDropped has also checked the bounds of the index used below.
    Lock state(m_stateLock);
    if (m_state != kFiltering || IsDropped(packet)) return;
    copy.reset(ClonePacket(packet));
    CDataPacket& data = AsData(*copy);
    data.SetMetaDataVersion(Own().GetMetaDataVersion());
    data.SetPacketId(static_cast<std::uint8_t>(m_numberMap[packet.GetPacketId()] & 0xFF));
  }
  CPacketAction::OnData(AsData(*copy));
}

bool CPacketFilter::IsDropped(const CDataPacket& packet) const {
  const std::size_t id = packet.GetPacketId();
  // The map is indexed by the parent's packet id and may be shorter than the id range: with a
  // highest known id of 9 it has 10 entries, and id 12 is dropped.
  return id >= m_numberMap.size() || m_numberMap[id] == -1;
}

void CPacketFilter::Accept(IPacketActionVisitor& visitor) {
  visitor.VisitFilter(this);
  AcceptChildren(visitor);
}

bool CPacketFilter::GetStreamId(std::uint8_t* streamId16) {
  Lock meta(m_metaLock);
  // A rebuild empties the document first and fills it only on success, so an empty one means there
  // is no filtered stream to identify. Reset leaves it alone: the previous answer stands until the
  // next rebuild.
  if (m_metaData.empty()) return false;
  std::memcpy(streamId16, Own().GetStreamId(), kStreamIdSize);
  return true;
}

bool CPacketFilter::GetMetaData(std::vector<std::uint8_t>& document) {
  Lock meta(m_metaLock);
  if (m_metaData.empty()) return false;
  document = m_metaData;
  return true;
}

int CPacketFilter::GetState() {
  Lock state(m_stateLock);
  return m_state == kFiltering ? kActionOk : kActionError;
}

CPacketFilter::State CPacketFilter::GetFilterState() {
  Lock state(m_stateLock);
  return m_state;
}

std::wstring CPacketFilter::GetName() {
  Lock state(m_stateLock);
  return m_name;
}

void CPacketFilter::SetName(const std::wstring& name) {
  Lock state(m_stateLock);  // a rebuild reads the name under this lock
  CPacketAction::SetName(name);
  // Must precede Reset, which does nothing while the state is kUnnamed.
  m_state = kRebuild;
  Reset();
}

void CPacketFilter::SaveSettings(IChunkWriter* writer) {
  Lock state(m_stateLock);
  CPacketAction::SaveSettings(writer);
}

void CPacketFilter::Reset() {
  Lock state(m_stateLock);
  if (m_state == kUnnamed) return;
  m_haveStreamInfo = false;
  m_state = kRebuild;
  m_numberMap.clear();
}

std::shared_ptr<CFilter> CPacketFilter::FindDefinition() {
  IItem* item = m_outputStream != nullptr ? m_outputStream->GetItem() : nullptr;
  IClient* client = item != nullptr ? item->GetClient() : nullptr;
  // The definition is reached through output stream, item and client; a missing link, or a client
  // that is not a server, counts as no definition.
  if (client == nullptr || !client->IsServer()) return nullptr;
  CFilterCollection* filters = client->GetFilters();
  return filters != nullptr ? filters->Find(m_name) : nullptr;
}

bool CPacketFilter::ApplyDefinition() {
  std::shared_ptr<CFilter> definition = FindDefinition();
  m_numberMap.clear();
  if (!definition) return false;
  CMetaDecode& decode = m_working->GetDecode();
  std::int32_t highest = -1;
  decode.GetPackets().ForEach(
      [&](const CDAQPacketDescriptor& d) { highest = std::max<std::int32_t>(highest, d.GetId()); });
  if (highest < 0) return false;
  // -1 marks a dropped packet, so whatever the groups below do not list stays dropped.
  m_numberMap.assign(static_cast<std::size_t>(highest) + 1, -1);

  LogActionMessage(kLogInfo, "Packet filter \"{}\"\n", WideToUtf8(definition->GetName()));
  std::int32_t counter = 0;
  std::string groups;
  definition->ForEachGroup([&](std::int32_t groupId) {
    std::shared_ptr<CDAQPacketGroup> group = decode.GetPacketGroups().Find(groupId);
    if (!group) return;
    if (!groups.empty()) groups += ", ";
    groups += WideToUtf8(group->GetName());
    group->ForEachEntry([&](std::uint16_t entry) {
      // Numbers follow the order of the definition's groups and their entries: entries 4 and 7
      // become 0 and 1. An entry met again takes the later number.
      if (entry < m_numberMap.size()) m_numberMap[entry] = counter++;
    });
  });
  if (groups.empty())
    LogActionMessage(kLogWarning, "Not allowing any groups! All packets will be dropped!\n", "");
  else
    LogActionMessage(kLogInfo, "Allowing the following group(s): {}\n", groups);
  // An empty selection is still a valid definition: the rebuild goes on and drops everything,
  // whereas false would make it return None.
  return true;
}

// Expects the caller to hold the state lock, since it reads the state and fills the number map.
// The order matters: the map is built from the parent's ids before any descriptor is renumbered.
CPacketFilter::RebuildResult CPacketFilter::RebuildMetaData() {
  if (m_state == kUnnamed || !m_haveStreamInfo || m_parent == nullptr) return RebuildResult::None;
  Lock meta(m_metaLock);
  // Cleared first so that each failure below leaves no stale document for the children.
  m_metaData.clear();
  std::vector<std::uint8_t> parentBytes;
  m_parent->GetMetaData(parentBytes);
  m_working = std::make_unique<CMetaData>();
  // Parent metadata that is missing or unreadable leaves no packets, which ApplyDefinition rejects.
  m_working->LoadFromBuffer(parentBytes.data(), parentBytes.size());
  if (!ApplyDefinition()) return RebuildResult::None;

  auto newId = [&](std::uint16_t id) -> std::int32_t { return id < m_numberMap.size() ? m_numberMap[id] : -1; };
  CMetaDecode& decode = m_working->GetDecode();
  CDAQPacketDescriptors& packets = decode.GetPackets();

  std::vector<std::uint16_t> dropped, droppedChannels, keptChannels;
  packets.ForEach([&](const CDAQPacketDescriptor& d) {
    const bool drop = newId(d.GetId()) == -1;
    if (drop) dropped.push_back(d.GetId());
    d.ForEachChannel([&](std::uint16_t channel) { (drop ? droppedChannels : keptChannels).push_back(channel); });
  });
  for (std::uint16_t id : dropped) packets.Remove(id);

  // Renumbering happens outside the container, as a new id may equal the old id of another packet
  // still in it. The shared pointers keep the descriptors alive across Clear.
  std::vector<std::shared_ptr<CDAQPacketDescriptor>> kept;
  packets.ForEach([&](const CDAQPacketDescriptor& d) { kept.push_back(packets.Find(d.GetId())); });
  packets.Clear();
  for (const auto& d : kept) {
    d->SetId(static_cast<std::uint16_t>(newId(d->GetId()) & 0xFFFF));
    packets.Add(d);
  }

  // Group ids do not change, so the group container's keys stay as they are.
  std::vector<std::int32_t> droppedGroups;
  // A group survives when all its entries have a new number, whether or not the definition names
  // it; one without entries survives too. Groups to drop are collected and removed after the
  // iteration.
  decode.GetPacketGroups().ForEach([&](CDAQPacketGroup& group) {
    std::vector<std::uint16_t> entries;
    bool allowed = true;
    group.ForEachEntry([&](std::uint16_t entry) {
      const std::int32_t id = newId(entry);
      allowed = allowed && id != -1;
      entries.push_back(static_cast<std::uint16_t>(id & 0xFFFF));
    });
    if (!allowed) {
      droppedGroups.push_back(group.GetId());
      return;
    }
    group.ClearEntries();
    for (std::uint16_t entry : entries) group.AddEntry(entry);
  });
  for (std::int32_t id : droppedGroups) decode.GetPacketGroups().Remove(id);

  SortUnique(droppedChannels);
  SortUnique(keptChannels);
  std::vector<std::uint16_t> removedChannels;
  // A channel also carried by a kept packet must stay: dropped {1, 2, 5} and kept {2, 3} give {1,
  // 5}.
  std::set_difference(droppedChannels.begin(), droppedChannels.end(), keptChannels.begin(), keptChannels.end(),
                      std::back_inserter(removedChannels));
  for (std::uint16_t channel : removedChannels) {
    decode.GetChannels().Remove(channel);
    packets.ForEach([&](CDAQPacketDescriptor& d) { d.RemoveChannel(channel); });
  }

  ByteBuffer filtered;
  // A document that cannot be written gives children nothing to describe the stream with.
  if (!m_working->SaveToBuffer(filtered) || filtered.empty()) return RebuildResult::None;
  // When filtering changes no byte, the stream can keep the parent's identity and version, so no
  // new ones are made.
  if (filtered == parentBytes) {
    m_metaData = std::move(parentBytes);
    return RebuildResult::Unchanged;
  }
  m_metaData = std::move(filtered);
  return RebuildResult::Changed;
}

void CPacketFilter::KeepStreamInfo(const CStreamInfoPacket& packet) {
  Lock meta(m_metaLock);
  const std::size_t length = std::min<std::size_t>(packet.GetLength(), kPacketSize);
  std::memcpy(m_ownStreamInfo, packet.Bytes(), length);
  // Clears the tail so that bytes of a longer, earlier packet do not remain in the buffer.
  std::memset(m_ownStreamInfo + length, 0, kPacketSize - length);
}

void CPacketFilter::MakeStreamInfo(const CStreamInfoPacket& packet) {
  Lock meta(m_metaLock);
  const GUID identity = Md5OfBuffer(m_metaData);
  // Overwrites the whole own packet, so version and identifier are set afterwards and the CRC
  // last. The identity hashes the document that RebuildMetaData has just stored, so equal
  // documents get equal identifiers.
  KeepStreamInfo(packet);
  CStreamInfoPacket& own = Own();
  ChangeMetaDataVersion(own);
  own.SetStreamId(GuidBytes(identity));
  own.UpdateCrc();
  if (IServerContext* context = GetServerContext())
    context->StoreMetaData(GuidBytes(identity), m_metaData.data(), m_metaData.size());
}

void CFilterChangeActionVisitor::VisitFilter(CPacketFilter* action) {
  if (action != nullptr) action->Reset();
}

}  // namespace q7
