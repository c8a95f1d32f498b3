// The root of an item's action tree: keeps the current stream identifier (only from stream information
// whose check value holds), holds back stream information whose sender had no metadata, and times
// silences of the input for the item.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "server/pipeline/packet_action.h"

namespace q7 {

class IItem;

class CPacketActionRoot : public CPacketAction {
 public:
  // A root without an item (the factory's) still delivers to its children but reports to nobody.
  explicit CPacketActionRoot(IItem* item);

  CPacketActionRoot* GetRoot() override { return this; }
  void OnPacket(const CPacket& packet) override;
  void OnStreamInfo(const CStreamInfoPacket& packet) override;
  void OnData(const CDataPacket& packet) override;
  void OnSilence(const CPacket& packet) override;
  void OnType4(const CPacket& packet) override;
  bool GetStreamId(std::uint8_t* streamId16) override;
  bool GetMetaData(std::vector<std::uint8_t>& document) override;
  const char* GetTypeName() override { return "root"; }

  // The identifier only when the last stored stream information did not carry the metadata-unavailable flag.
  bool GetStreamIdIfPlain(std::uint8_t* streamId16);
  IItem* GetItem() const { return m_item; }

 private:
  void EndSilence();

  struct Silence {
    std::uint32_t state = 0;  // 0 none, 1 in silence
    std::uint32_t count = 0;  // the count of the packet that started it
    std::uint32_t start = 0;  // tick count at its start
  };

  IItem* m_item;
  std::mutex m_streamMutex;
  std::optional<std::array<std::uint8_t, kStreamIdSize>> m_streamId;
  bool m_metaDataUnavailable = false;
  Silence m_silence;
};

}  // namespace q7
