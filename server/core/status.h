// Status rules of items and outputs, and the item status tree of the web interface. The input check,
// the output check and the item level are used by the tree, the server's counters and the web pages
// alike, so an item has the same level and code everywhere.
#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "server/runtime/item_visitor.h"
#include "server/pipeline/packet_action.h"

namespace q7 {

class CInputStream;
class CItem;

inline constexpr std::int32_t kLevelError = 0;
inline constexpr std::int32_t kLevelOk = 1;
inline constexpr std::int32_t kLevelWarning = 2;

// Why an input or an output is not ok; the web interface holds the same table.
enum StatusCodes : std::int32_t {
  Ok = 0,
  NotConnected = 1,
  NotReceivingBytes = 2,
  NotReceivingPackets = 3,
  MissingMetaDataFile = 4,
  MissingSecurity = 5,
  MissingFilter = 6,
  MismatchedSecurity = 7,
  CRCError = 8,
  GeneralError = 9,
};

struct CStatus {
  std::int32_t level;
  std::int32_t code;
  bool operator==(const CStatus&) const = default;
};

// "error", "ok", "warning"; "unknown" for any other value.
const char* GetStatusLevelName(std::int32_t level);

// Checks an item's input; the device is never visited.
class CInputState : public CItemVisitor {
 public:
  bool VisitInputStream(CInputStream* input) override;

  std::int32_t level = kLevelError;
  std::int32_t code = GeneralError;
};

// The combined level of an output's actions. Unicast transmit, multicast receive, export, debug and the
// cipher base never change it.
class CActionState : public CPacketActionVisitor {
 public:
  void VisitTxFile(CPacketTxFile* action) override;
  void VisitTxMulticast(CPacketTxMC* action) override;
  void VisitFilter(CPacketFilter* action) override;
  void VisitFile(CPacketFile* action) override;
  void VisitDecrypt(CPacketDecrypt* action) override;
  void VisitEncrypt(CPacketEncrypt* action) override;

  std::int32_t level = kLevelOk;

 private:
  void Merge(IPacketAction* action);
};

// No input gives (error, GeneralError).
CStatus GetInputStatus(CInputStream* input);
// Error when the input is or when no output works; warning when the input warns or some outputs fail.
CStatus GetItemStatus(CItem& item);

using PropTree = boost::property_tree::ptree;

// Describes the items it visits as one member each of its tree.
class CPropTreeBuilder : public IItemVisitor {
 public:
  CPropTreeBuilder() = default;
  ~CPropTreeBuilder() override = default;

  PropTree& GetTree() { return m_tree; }

  bool VisitOutputStream(COutputStream* output) override;
  bool VisitLDFile(CLDFileTransport* transport) override;
  bool VisitImageFile(CImageFileTransport* transport) override;
  bool VisitDevice(CDevice* device) override;
  bool VisitInputStream(CInputStream* input) override;
  bool VisitItem(CItem* item) override;
  bool BeginOutputs() override;
  void EndVisit() override;

 private:
  PropTree& Top() { return *m_stack.back(); }
  // Sets "name" in the input's node and enters it again for the transport.
  bool NameTransport(const char* name);

  PropTree m_tree;
  std::vector<PropTree*> m_stack;  // nodes live in m_tree; appends never move existing nodes
};

// Fills the node of one output: an entry per action, its plain values, and the worst level seen.
class CActionVisitor : public CPacketActionVisitor {
 public:
  explicit CActionVisitor(PropTree& node) : m_node(node) {}

  void VisitTxUnicast(CPacketTxRawUC* action) override;
  void VisitTxFile(CPacketTxFile* action) override;
  void VisitTxMulticast(CPacketTxMC* action) override;
  void VisitExport(CPacketDataAPI* action) override;
  void VisitFilter(CPacketFilter* action) override;
  void VisitFile(CPacketFile* action) override;
  void VisitDecrypt(CPacketDecrypt* action) override;
  void VisitEncrypt(CPacketEncrypt* action) override;

  // Appends under the key a node with "name" and "state".
  void AddEntry(const char* key, const std::string& name, std::int32_t level);
  // "packets" alone, or "packets / failures" when any failure was counted.
  static std::string FormatMetrics(const CActionStatistics& statistics);
  // KiB per second with two decimals; reading resamples the action's byte window.
  static std::string FormatRate(CActionStatistics& statistics);
  // The last component of the path made absolute; "" when there is none or the path is too long to show.
  static std::string RecordingFileName(const std::wstring& path);

  std::int32_t level = kLevelOk;
  std::int32_t code = Ok;

 private:
  void Merge(std::int32_t state, std::int32_t mergeCode);
  // "metrics" and "rate" of the action's statistics, set in place.
  void SetTraffic(CPacketAction& action);

  PropTree& m_node;
};

// The tree as the web interface reads it: pretty JSON, every value a string.
std::string WriteJson(const PropTree& tree);

}  // namespace q7
