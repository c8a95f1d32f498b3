/*
 * Publishes a stream's metadata and its latest channel values as two images in shared memory under
 * one named mutex, for other processes to read. Stream information drives the set-up:
 * CPacketDataAPI fetches the metadata document, builds a fresh CDataAPIPublisher under names it
 * keeps for life, and starts publishing once the metadata image is out. Data packets then pass
 * through the list of their packet id into shared channel items, from which the values image is
 * built or patched. A changed version or identifier sends the action back to waiting; damaged
 * shared objects are made anew under the same names.
 */
#include "server/pipeline/data_api.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/app/file_digest.h"
#include "common/app/guid_text.h"
#include "common/app/log_mgr.h"
#include "platform/base/unicode.h"
#include "platform/ipc/shared_object.h"
#include "server/runtime/server_context.h"
#include "server/pipeline/action_log.h"
#include "server/pipeline/host.h"
#include "server/pipeline/image_metadata.h"

namespace q7 {

namespace {

// Without a server context the answer is no aliases. Open asks this for the channel items and
// WriteMetaData asks again for the image flags.
bool UseAliases() {
  IServerContext* context = GetServerContext();
  return context != nullptr && context->UseAliases();
}

}  // namespace

CDataAPIPublisher::CDataAPIPublisher() : m_metadata(std::make_unique<CMetaData>()) {}

// m_ordered holds bare pointers to the items m_items owns, so it is emptied first. The names are
// not unlinked here: the action outlives its publishers and unlinks them itself.
CDataAPIPublisher::~CDataAPIPublisher() {
  m_ordered.clear();
  m_items.clear();
  m_valuesMemory.Close();
  m_metaDataMemory.Close();
}

// False means only that the shared objects could not be created. An unreadable document still
// gives true, but leaves a fresh publisher without items or packet lists, so WriteValues turns
// down every packet id.
bool CDataAPIPublisher::Open(const std::wstring& mutexName, const std::wstring& metaDataName,
                             const std::wstring& valuesName, const std::uint8_t* streamId16,
                             const std::vector<std::uint8_t>& document) {
  m_mutexName = mutexName;
  m_metaDataName = metaDataName;
  m_valuesName = valuesName;
  // Objects under our names that do not open (shrunk, or not ours to read) are made anew.
  if (!CreateMemories() && !Recreate()) return false;
  if (!m_metadata->LoadFromBuffer(document.data(), document.size())) {
    m_metadata = std::make_unique<CMetaData>();  // nothing half-read is published
    return true;
  }
  std::memcpy(m_streamId.data(), streamId16, kStreamIdSize);
  const double rate = m_metadata->GetDecode().GetPackets().GetRate();
  // A missing or zero rate keeps the value m_packetRate already has. This must come before
  // AddChannel, which hands the rate to each item.
  if (rate > 0) m_packetRate = rate;

  const bool useAliases = UseAliases();
  // Channels come before packets: AddPacketChannel looks its items up in m_items and skips an id
  // it does not find.
  m_metadata->GetDecode().GetChannels().ForEach([&](const CChannelDescriptor& c) { AddChannel(c, useAliases); });
  m_ordered.clear();
  for (const auto& [id, item] : m_items) m_ordered.push_back(item.get());
  m_lists.clear();
  m_lists.resize(kPacketListCount);
  m_metadata->GetDecode().GetPackets().ForEach([this](const CDAQPacketDescriptor& p) { AddPacket(p); });
  return true;
}

// The first descriptor of a channel id wins and later duplicates are ignored. Types other than
// Real, Int and Enum get no item and so do not appear among the published values.
void CDataAPIPublisher::AddChannel(const CChannelDescriptor& channel, bool useAliases) {
  if (m_items.count(channel.GetId()) != 0) return;
  std::unique_ptr<CChannelOutputItem> item;
  switch (channel.GetType()) {
    case ChannelType::Real:
    case ChannelType::Int:
      item = std::make_unique<CChannelOutputItem>(m_packetRate, channel, useAliases);
      break;
    case ChannelType::Enum: {
      // Enum items are made without aliases whatever the server's setting; their value names are
      // added from the enumeration, if the metadata has it.
      item = std::make_unique<CChannelOutputItem>(m_packetRate, channel, false);
      if (auto enumeration = m_metadata->GetDecode().GetEnumerations().Find(channel.GetEnumId())) {
        enumeration->ForEachValue([&](const CEnumValue& v) {
          item->AddEnumName(static_cast<std::uint16_t>(v.GetValue()), v.GetWideName());
        });
      }
      break;
    }
    default:
      return;
  }
  m_items.emplace(channel.GetId(), std::move(item));
}

void CDataAPIPublisher::AddPacket(const CDAQPacketDescriptor& packet) {
  if (packet.GetId() >= m_lists.size()) return;
  CChannelOutputItems& list = m_lists[packet.GetId()];
  list.Reserve(packet.GetChannelCount());
  packet.ForEachChannel([&](std::uint16_t id) { AddPacketChannel(list, id); });
}

// Lists borrow the items. A channel carried by two packets is one item in both lists, so whichever
// packet came last sets its value.
void CDataAPIPublisher::AddPacketChannel(CChannelOutputItems& list, std::uint16_t channelId) {
  auto it = m_items.find(channelId);
  if (it != m_items.end()) list.Add(it->second.get());
}

// Called for failed builds too, so that the length of an image that was too long is still there
// for ReportTooLong.
void CDataAPIPublisher::NoteImage(const mmap::CImageBase& image) {
  m_tooLong = image.IsTooLong();
  m_lastLength = image.GetBytes().size();
}

// Both memories are closed first, so that a retry starts from nothing. The values memory is not
// tried when the metadata memory fails, which is why the error is taken from the first one that
// did not open. EIO stands in for an error of 0, so m_createError is nonzero after every failure;
// OnData relies on that.
bool CDataAPIPublisher::CreateMemories() {
  m_metaDataMemory.Close();
  m_valuesMemory.Close();
  const bool created =
      m_metaDataMemory.Create(m_mutexName, m_metaDataName) && m_valuesMemory.Create(m_mutexName, m_valuesName);
  if (created) {
    m_createError = 0;
  } else {
    const int error = m_metaDataMemory.IsOpen() ? m_valuesMemory.LastCreateError() : m_metaDataMemory.LastCreateError();
    m_createError = error != 0 ? error : EIO;
  }
  return created;
}

// New objects start without the metadata image, and WriteMetaData runs only once per set-up, so
// the kept copy is written back here. During Open there is no copy yet and creating the objects is
// enough.
bool CDataAPIPublisher::Recreate() {
  m_metaDataMemory.Close();
  m_valuesMemory.Close();
  plat::UnlinkSharedObject(m_metaDataName);
  plat::UnlinkSharedObject(m_valuesName);
  plat::UnlinkSharedObject(m_mutexName);
  if (!CreateMemories()) return false;
  ++m_recreations;  // only objects that were made anew are reported so
  // Nobody but us has the new mutex yet: no wait.
  return m_metaDataImage.empty() || m_metaDataMemory.Write(m_metaDataImage, 0) == mmap::CSharedMemory::Outcome::kOk;
}

mmap::CSharedMemory::Outcome CDataAPIPublisher::Publish(mmap::CSharedMemory& memory,
                                                        const std::vector<std::uint8_t>& bytes,
                                                        const std::vector<mmap::CImageValues::ByteRange>* changed) {
  using Outcome = mmap::CSharedMemory::Outcome;
  // One stuck reader costs one wait, not one per packet: after a busy result the next tries do not
  // wait, until a write gets through and restores the normal wait.
  const std::uint32_t waitMs = m_lockBusy ? 0 : mmap::kLockWaitMs;
  Outcome outcome = changed ? memory.WriteChanged(bytes, *changed, mmap::kImageHeaderSize, waitMs)
                            : memory.Write(bytes, waitMs);
  // After Recreate the memory is new, so the whole image is written even if the caller passed only
  // changed ranges.
  if (outcome == Outcome::kDamaged) outcome = Recreate() ? memory.Write(bytes, 0) : Outcome::kDamaged;
  m_lockBusy = outcome == Outcome::kBusy;
  return outcome;
}

bool CDataAPIPublisher::WriteMetaData() {
  mmap::CImageMetaData image;
  const std::uint8_t flags = UseAliases() ? (mmap::kPublishAliasNames | mmap::kPublishAliasDisplays) : 0;
  const bool built = image.Write(m_streamId.data(), *m_metadata, flags);
  NoteImage(image);
  if (!built) return false;
  // Kept before publishing, because Recreate, which Publish may call, writes this copy back. It
  // also serves WriteValues when it checks the header in memory.
  m_metaDataImage = image.GetBytes();
  return Publish(m_metaDataMemory, m_metaDataImage) == mmap::CSharedMemory::Outcome::kOk;
}

// Decodes the packet into its list's items, then builds or patches the values image and publishes
// it. kSkipped means the lock was busy, kUndecodable that no image could be made from the packet,
// kFailed that the image could not be put in memory.
CDataAPIPublisher::ValuesUpdate CDataAPIPublisher::WriteValues(const CDataPacket& packet) {
  using Outcome = mmap::CSharedMemory::Outcome;
  const std::size_t id = packet.GetPacketId();
  if (id >= m_lists.size()) return ValuesUpdate::kUndecodable;
  // The value bytes as the packet states them, never past its buffer.
  const std::size_t count =
      std::min(packet.GetValuesLength(), kPacketSize - CDataPacket::kValuesOffset);
  if (!m_lists[id].Update(packet.Bytes() + CDataPacket::kValuesOffset, count)) {
    m_values.Forget();  // its items lost their values: the image must be built anew
    return ValuesUpdate::kUndecodable;
  }
  // Items whose values stayed since the last image are not looked at again, unless most of them changed.
  const std::vector<const CChannelOutputItem*>* changed = m_lists[id].GetChangedItems();
  // The cut is a quarter of all items, in whole numbers: of 200 items, 50 changed ones are
  // patched, while 51 lead to a full build. With 3 items the limit is 0, so a single change
  // already means a full build.
  if (changed && changed->size() > m_ordered.size() / 4) changed = nullptr;
  const bool built = (changed && m_values.WriteItems(m_streamId.data(), packet.GetTimeStamp(), *changed)) ||
                     m_values.Write(m_streamId.data(), packet.GetTimeStamp(), m_ordered);
  NoteImage(m_values);
  if (!built) {
    // The next image can no longer be described as a change to what readers see, so it must go out
    // whole.
    m_valuesInView = false;
    return ValuesUpdate::kUndecodable;
  }
  // The view holds the image before this one when the last write went through: only what changed goes.
  const bool inPlace = m_valuesInView && !m_values.WasRebuilt();
  const Outcome written = Publish(m_valuesMemory, m_values.GetBytes(), inPlace ? &m_values.GetChanged() : nullptr);
  // If packet 5 finds the lock busy, its changes never reach the view. Packet 6's ranges cover
  // only its own changes, so packet 6 must write the whole image.
  m_valuesInView = written == Outcome::kOk;
  switch (written) {
    case Outcome::kOk:
      break;
    case Outcome::kBusy:
      return ValuesUpdate::kSkipped;
    default:
      return ValuesUpdate::kFailed;
  }
  // The metadata image is written once per version: a header someone overwrote since, or a mapping
  // shrunk under it, is put right here (a busy lock leaves it to the next packet).
  if (!m_metaDataImage.empty() &&
      m_metaDataMemory.Verify(m_metaDataImage.data(), mmap::kImageHeaderSize, 0) == Outcome::kDamaged)
    Publish(m_metaDataMemory, m_metaDataImage);
  // The values are out by now, so the outcome of the metadata repair does not change the answer.
  return ValuesUpdate::kWritten;
}

CPacketDataAPI::CPacketDataAPI(IPacketAction* parent) : CPacketAction(parent) {
  m_metaDataName = GuidToString(CreateGuid());
  m_valuesName = GuidToString(CreateGuid());
  m_mutexName = L"Local\\" + GuidToString(CreateGuid());
}

// The publisher goes first, which closes its memories before their names are removed.
CPacketDataAPI::~CPacketDataAPI() {
  m_publisher.reset();
  plat::UnlinkSharedObject(m_metaDataName);
  plat::UnlinkSharedObject(m_valuesName);
  plat::UnlinkSharedObject(m_mutexName);
}

IPacketAction* CPacketDataAPI::Create(IPacketAction* parent) { return new CPacketDataAPI(parent); }

// Reads the big-endian version of the kept packet head: bytes 01 02 give 258. The head is filled
// when publishing starts, so callers test for kPublishing first.
std::uint16_t CPacketDataAPI::CopyVersion() const {
  return vrn::stream::LoadBe16(m_streamInfo + CStreamInfoPacket::kVersionOffset);
}

void CPacketDataAPI::OnStreamInfo(const CStreamInfoPacket& packet) {
  // Another identifier is other metadata even under the same version (a player sends version 0 for
  // every file).
  if (m_state == kPublishing &&
      (packet.GetMetaDataVersion() != CopyVersion() ||
       std::memcmp(packet.GetStreamId(), m_streamInfo + CStreamInfoPacket::kStreamIdOffset, kStreamIdSize) != 0))
    m_state = kWaiting;
  if (m_state == kWaiting) {
    std::vector<std::uint8_t> document;
    // Every early return leaves the state at kWaiting, so the next stream information tries the
    // whole set-up again. The children get no stream information until the metadata image is
    // published.
    if (!GetMetaData(document) || document.empty()) return;
    m_publisher.reset();
    m_publisher = std::make_unique<CDataAPIPublisher>();
    if (!m_publisher->Open(m_mutexName, m_metaDataName, m_valuesName, packet.GetStreamId(), document)) {
      ReportCreateError();
      return;
    }
    m_createFailed.store(false, std::memory_order_relaxed);
    const bool written = m_publisher->WriteMetaData();
    // Comes before the return below, so that a busy lock or remade objects are logged even when
    // the metadata could not be written.
    if (m_publisher->Recreations() != 0 || m_publisher->IsLockBusy()) ReportTrouble();
    if (!written) {
      if (m_publisher->ImageTooLong()) ReportTooLong(packet);
      return;
    }
    // The head is kept only after success; from here on it is what later packets are compared
    // with.
    CopyPacketHead(m_streamInfo, packet);
    m_state = kPublishing;
  }
  CPacketAction::OnStreamInfo(packet);
}

// The state stays at kWaiting after this failure, so each further stream information comes back
// here. The key of identifier and version keeps the log to one line per stream. Only the last key
// is remembered: streams A, B, A in turn are logged three times.
void CPacketDataAPI::ReportTooLong(const CStreamInfoPacket& packet) {
  std::array<std::uint8_t, kStreamIdSize + 2> key;
  std::memcpy(key.data(), packet.GetStreamId(), kStreamIdSize);
  vrn::stream::StoreBe16(key.data() + kStreamIdSize, packet.GetMetaDataVersion());
  if (m_hasReportedTooLong && key == m_reportedTooLong) return;
  m_reportedTooLong = key;
  m_hasReportedTooLong = true;
  GUID id;
  std::memcpy(&id, packet.GetStreamId(), sizeof id);
  LogActionMessage(kLogError, "{}",
                   fmt::format("Export: the metadata image of stream {} needs {} bytes, more than the 65535 an "
                               "image can hold; nothing is published for it",
                               GuidToHexText(id), m_publisher->LastImageLength()));
}

// The CRC is checked before any field of the packet is used, and encrypted packets are counted as
// errors because their values cannot be decoded here.
void CPacketDataAPI::OnData(const CDataPacket& packet) {
  if (packet.IsEncrypted() || !packet.IsCrcValid()) {
    m_statistics.AddError(2);
    return;
  }
  // Data of a new version may arrive before its stream information; the old packet layout must not
  // decode it. A new identifier under the same version is noticed in OnStreamInfo.
  if (m_state == kPublishing && packet.GetMetaDataVersion() != CopyVersion()) m_state = kWaiting;
  if (m_state == kWaiting) {
    m_statistics.AddError(7);
    return;
  }
  // Taken before the write, so that only objects remade by this packet count as new trouble below.
  const std::uint32_t recreations = m_publisher->Recreations();
  switch (m_publisher->WriteValues(packet)) {
    case CDataAPIPublisher::ValuesUpdate::kWritten:
      if (IOutputStream* stream = GetOutputStream()) stream->NotifyDataArrived();
      m_statistics.AddPacket(packet.GetLength());
      break;
    case CDataAPIPublisher::ValuesUpdate::kSkipped:
      m_statistics.AddError(kErrorLockBusy);
      break;
    default:
      m_statistics.AddError(3);
      break;
  }
  // Copied into an atomic so that GetState can read it without touching the publisher.
  m_lockBusy.store(m_publisher->IsLockBusy(), std::memory_order_relaxed);
  // Objects made anew for damage may fail to come back; each later packet tries again.
  if (m_publisher->CreateError() != 0)
    ReportCreateError();
  else if (m_createFailed.load(std::memory_order_relaxed))
    m_createFailed.store(false, std::memory_order_relaxed);  // a packet's path writes nothing the visitors read
  if (m_publisher->Recreations() != recreations || m_publisher->IsLockBusy()) ReportTrouble();
  // Data stops here: the children of an export get stream information only.
}

// Damage and a busy lock are each logged once. The flags belong to the action, so a new publisher
// does not bring the messages back.
void CPacketDataAPI::ReportTrouble() {
  if (m_publisher->Recreations() != 0 && !m_reportedDamage) {
    m_reportedDamage = true;
    LogActionMessage(kLogError, "{}",
                     fmt::format("Export: its shared objects ({}) were shrunk or overwritten by another process; "
                                 "they were made anew under the same names",
                                 plat::WideToUtf8String(m_mutexName)));
  }
  if (m_publisher->IsLockBusy() && !m_reportedBusy) {
    m_reportedBusy = true;
    LogActionMessage(kLogWarning, "{}",
                     fmt::format("Export: a reader holds the lock of its images ({}) for more than {} ms; value "
                                 "updates are skipped while it does",
                                 plat::WideToUtf8String(m_mutexName), mmap::kLockWaitMs));
  }
}

void CPacketDataAPI::ReportCreateError() {
  // The exchange logs only the first failure of a row. OnStreamInfo or OnData clears the flag once
  // the objects exist, so a later failure is logged again.
  if (m_createFailed.exchange(true, std::memory_order_relaxed)) return;
  LogActionMessage(kLogError, "{}",
                   fmt::format("Export: its shared objects ({}, {}, {}) could not be created ({}); nothing is "
                               "published until they can be",
                               plat::WideToUtf8String(m_mutexName), plat::WideToUtf8String(m_metaDataName),
                               plat::WideToUtf8String(m_valuesName), std::strerror(m_publisher->CreateError())));
}

// A failed creation outranks a busy lock, since then nothing is published at all; the base state
// counts only when neither holds.
int CPacketDataAPI::GetState() {
  if (m_createFailed.load(std::memory_order_relaxed)) return kActionError;
  if (m_lockBusy.load(std::memory_order_relaxed)) return kActionWarning;
  return CPacketAction::GetState();
}

void CPacketDataAPI::Accept(IPacketActionVisitor& visitor) {
  visitor.VisitExport(this);
  CPacketAction::Accept(visitor);
}

}  // namespace q7
