// "Export": publishes an output's stream to programs on the machine through two images in shared
// memory, the metadata image (written when the action takes on a metadata version) and the values
// image (rewritten after every data packet that decodes). The action makes its three names once and
// removes the named objects when it is destroyed; a new metadata version reopens them under the same
// names, so readers that hold them see the new images.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/metadata/metadata.h"
#include "server/pipeline/channel_output.h"
#include "server/pipeline/image_values.h"
#include "server/pipeline/packet_action.h"
#include "server/pipeline/shared_memory.h"

namespace q7 {

inline constexpr std::size_t kPacketListCount = 512;
inline constexpr double kDefaultPacketRate = 10.0;

// The state of one metadata version: its metadata, items, packet lists and the two mappings.
class CDataAPIPublisher {
 public:
  CDataAPIPublisher();
  ~CDataAPIPublisher();
  CDataAPIPublisher(const CDataAPIPublisher&) = delete;
  CDataAPIPublisher& operator=(const CDataAPIPublisher&) = delete;

  // True when both mappings are open. A document that does not load publishes no channels.
  bool Open(const std::wstring& mutexName, const std::wstring& metaDataName, const std::wstring& valuesName,
            const std::uint8_t* streamId16, const std::vector<std::uint8_t>& document);
  bool WriteMetaData();
  // Decodes the packet and writes the values image; true when both succeeded.
  bool UpdateValues(const CDataPacket& packet) { return WriteValues(packet) == ValuesUpdate::kWritten; }

  // What became of a data packet. kSkipped: it decoded, but a reader held the lock, so this image
  // update was left out (the next one carries its values).
  enum class ValuesUpdate { kWritten, kUndecodable, kSkipped, kFailed };
  ValuesUpdate WriteValues(const CDataPacket& packet);
  // While a reader holds the lock past one wait, writes only try it, so the item is never held up.
  bool IsLockBusy() const { return m_lockBusy; }
  // How often the named objects were found shrunk or overwritten and made anew.
  std::uint32_t Recreations() const { return m_recreations; }
  // Why the mappings could not be created the last time they were (an errno); 0 while they are open.
  int CreateError() const { return m_createError; }

  // Whether the last image built did not fit its 16-bit lengths, and how long it was.
  bool ImageTooLong() const { return m_tooLong; }
  std::size_t LastImageLength() const { return m_lastLength; }

  const CMetaData& GetMetaData() const { return *m_metadata; }
  const ChannelOutputItemMap& GetItems() const { return m_items; }
  const CChannelOutputItems* GetPacketList(std::size_t id) const { return id < m_lists.size() ? &m_lists[id] : nullptr; }
  double GetPacketRate() const { return m_packetRate; }

 private:
  void AddChannel(const CChannelDescriptor& channel, bool useAliases);
  void AddPacket(const CDAQPacketDescriptor& packet);
  void AddPacketChannel(CChannelOutputItems& list, std::uint16_t channelId);
  void NoteImage(const mmap::CImageBase& image);
  bool CreateMemories();
  // Writes the image with the wait the lock allows; damaged objects are made anew and written again.
  // With `changed`, an image written over in place: only those ranges are copied into the view.
  mmap::CSharedMemory::Outcome Publish(mmap::CSharedMemory& memory, const std::vector<std::uint8_t>& bytes,
                                       const std::vector<mmap::CImageValues::ByteRange>* changed = nullptr);
  // Unlinks the three names and creates them again, with the metadata image rewritten.
  bool Recreate();

  std::array<std::uint8_t, kStreamIdSize> m_streamId{};
  std::unique_ptr<CMetaData> m_metadata;
  ChannelOutputItemMap m_items;
  std::vector<const CChannelOutputItem*> m_ordered;  // m_items in channel id order, for the values image
  std::vector<CChannelOutputItems> m_lists;
  double m_packetRate = kDefaultPacketRate;
  mmap::CSharedMemory m_metaDataMemory;
  mmap::CSharedMemory m_valuesMemory;
  mmap::CImageValues m_values;  // written over in place where a packet changed it, else built anew
  bool m_valuesInView = false;  // the values view holds m_values as it was before its last Write
  bool m_tooLong = false;
  std::size_t m_lastLength = 0;
  std::wstring m_mutexName, m_metaDataName, m_valuesName;
  std::vector<std::uint8_t> m_metaDataImage;  // as last written, for checks and new objects
  bool m_lockBusy = false;
  std::uint32_t m_recreations = 0;
  int m_createError = 0;
};

class CPacketDataAPI : public CPacketAction {
 public:
  static constexpr int kWaiting = 1;
  static constexpr int kPublishing = 2;
  // The error counter of value updates skipped because a reader held the lock.
  static constexpr int kErrorLockBusy = 4;

  explicit CPacketDataAPI(IPacketAction* parent);
  ~CPacketDataAPI() override;
  // The factory's creator for "Export".
  static IPacketAction* Create(IPacketAction* parent);

  const std::wstring& GetMetaDataImageName() const { return m_metaDataName; }
  const std::wstring& GetValuesImageName() const { return m_valuesName; }
  const std::wstring& GetMutexName() const { return m_mutexName; }

  void OnStreamInfo(const CStreamInfoPacket& packet) override;
  void OnData(const CDataPacket& packet) override;
  void Accept(IPacketActionVisitor& visitor) override;
  const char* GetTypeName() override { return "Export"; }
  // An error while its shared objects cannot be created; a warning while readers keep the values
  // image locked, so updates are being skipped.
  int GetState() override;

  int GetPublishState() const { return m_state; }
  const CDataAPIPublisher* GetPublisher() const { return m_publisher.get(); }

 private:
  std::uint16_t CopyVersion() const;
  void ReportTooLong(const CStreamInfoPacket& packet);
  // Logs the first recreation of damaged objects and the first skipped update of this action.
  void ReportTrouble();
  // Logs, once until they open again, that the shared objects could not be created.
  void ReportCreateError();

  int m_state = kWaiting;
  std::uint8_t m_streamInfo[kPacketHeadSize] = {};
  std::wstring m_metaDataName;
  std::wstring m_valuesName;
  std::wstring m_mutexName;
  std::unique_ptr<CDataAPIPublisher> m_publisher;
  // The stream identifier and version whose metadata image was reported too long.
  std::array<std::uint8_t, kStreamIdSize + 2> m_reportedTooLong{};
  bool m_hasReportedTooLong = false;
  bool m_reportedDamage = false;
  bool m_reportedBusy = false;
  std::atomic<bool> m_lockBusy{false};  // read by the status visitors on other threads
  std::atomic<bool> m_createFailed{false};  // likewise: nothing can be published until they open
};

}  // namespace q7
