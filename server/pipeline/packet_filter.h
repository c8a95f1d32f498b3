// The "Filter" action: narrows the stream it receives to the DAQ packet groups that a server filter
// definition (looked up by the action's Name at every rebuild) allows. Its children see the allowed
// data packets renumbered from 0, a metadata document stripped of every other packet, of the groups
// holding one and of the channels only those carried, and stream information under an identity (the
// document's MD5) and metadata version of the filter's own. Other packet types pass untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/sync.h"
#include "server/pipeline/packet_action.h"

namespace q7 {

class CFilter;
class CMetaData;

class CPacketFilter : public CPacketAction {
 public:
  enum State : std::int32_t { kUnnamed = 0, kRebuild = 1, kFiltering = 2 };
  enum class RebuildResult { None = 0, Unchanged = 1, Changed = 2 };

  explicit CPacketFilter(IPacketAction* parent);
  ~CPacketFilter() override;

  void OnStreamInfo(const CStreamInfoPacket& packet) override;
  void OnData(const CDataPacket& packet) override;
  void Accept(IPacketActionVisitor& visitor) override;
  // Children of a filter see only the filtered stream: neither asks the parent.
  bool GetStreamId(std::uint8_t* streamId16) override;
  bool GetMetaData(std::vector<std::uint8_t>& document) override;
  // Ok while filtering, else error; the children's states do not count.
  int GetState() override;
  std::wstring GetName() override;
  void SetName(const std::wstring& name) override;
  void SaveSettings(IChunkWriter* writer) override;
  const char* GetTypeName() override { return "Filter"; }

  // Back to Rebuild (unless unnamed): the next stream information rebuilds with the current definition.
  void Reset();
  State GetFilterState();

 private:
  RebuildResult RebuildMetaData();
  bool ApplyDefinition();
  std::shared_ptr<CFilter> FindDefinition();
  void MakeStreamInfo(const CStreamInfoPacket& packet);
  bool IsDropped(const CDataPacket& packet) const;
  // Keeps the whole incoming packet (header and payload) as the own stream information.
  void KeepStreamInfo(const CStreamInfoPacket& packet);
  CStreamInfoPacket& Own();

  // Guards the metadata bytes, the working metadata and the own stream information. Taken after the
  // state lock, never before it.
  plat::CriticalSection m_metaLock;
  std::vector<std::uint8_t> m_metaData;
  std::unique_ptr<CMetaData> m_working;
  std::uint8_t m_lastStreamInfo[kPacketHeadSize] = {};
  // A whole packet buffer: children that keep it copy all of it.
  alignas(CPacket) std::uint8_t m_ownStreamInfo[kPacketSize] = {};
  // Guards the state, have stream information, the number map and the name.
  std::vector<std::int32_t> m_numberMap;
  bool m_haveStreamInfo = false;
  State m_state = kUnnamed;
  plat::CriticalSection m_stateLock;
};

// Resets every filter action of a tree; the server runs it after a configuration has been loaded and
// whenever a filter definition is added, replaced or removed.
class CFilterChangeActionVisitor final : public CPacketActionVisitor {
 public:
  void VisitFilter(CPacketFilter* action) override;
};

}  // namespace q7
