/*
 * Judges the health of inputs, outputs and items, and writes it with their counters into a
 * property tree that becomes JSON. GetItemStatus joins the CInputState verdict on the input with a
 * CActionState verdict for each started output. CPropTreeBuilder keeps a stack of open nodes: an
 * item must be visited before its input or outputs, and each visit pushes one entry for EndVisit
 * to pop. For an output, a CActionVisitor fills the node and leaves the level and code for the
 * builder to write.
 */
#include "server/core/status.h"

#include <algorithm>
#include <boost/property_tree/json_parser.hpp>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <sstream>

#include "common/app/file_digest.h"
#include "common/app/variables.h"
#include "platform/base/unicode.h"
#include "server/core/input_stream.h"
#include "server/core/item.h"
#include "server/core/output_stream.h"
#include "server/core/paths.h"
#include "server/metadata/metadata.h"
#include "server/pipeline/crypt_actions.h"
#include "server/pipeline/data_api.h"
#include "server/pipeline/file_action.h"
#include "server/pipeline/packet_filter.h"
#include "server/pipeline/tx_file_action.h"
#include "server/pipeline/tx_multicast.h"
#include "server/pipeline/tx_unicast.h"
#include "server/transports/stat_counter.h"

namespace q7 {

namespace {

// An input whose last byte is older than this is in error whatever its last rate sample says.
constexpr double kIdleSeconds = 2.0;

// Expands to five lines, which VisitInputStream hands in order to its five kKeys; a line added,
// removed or moved here needs the same change there.
constexpr const wchar_t* kCaptionTemplate =
    L"$(Event) $(Venue)\n$(Driver)\n$(Vehicle Id)\n$(Session)\n$(Device Type) $(Device Serial)";

std::string Utf8(const std::wstring& text) { return plat::WideToUtf8String(text); }

// 32 lower-case hex digits, or empty for an identifier of 16 zero bytes.
std::string StreamIdText(const std::uint8_t* id16) {
  if (std::all_of(id16, id16 + 16, [](std::uint8_t b) { return b == 0; })) return {};
  GUID id;
  static_assert(sizeof(id) == 16);
  std::memcpy(&id, id16, sizeof(id));
  return GuidToHexText(id);
}

// Severity for merging: ok below warning below anything else.
int Severity(std::int32_t state) { return state == kLevelOk ? 0 : state == kLevelWarning ? 1 : 2; }

}  // namespace

const char* GetStatusLevelName(std::int32_t level) {
  switch (level) {
    case kLevelError: return "error";
    case kLevelOk: return "ok";
    case kLevelWarning: return "warning";
    default: return "unknown";
  }
}

// The rates and the metadata give a code first; the age of the last byte then gives the level and
// may overrule that code.
bool CInputState::VisitInputStream(CInputStream* input) {
  if (!input->IsStarted()) {
    code = NotConnected;
    level = kLevelError;
    return false;
  }
  CDeviceStatus& status = *input->GetStatus();
  const double byteRate = status.RxBytes.Rate();
  const double packetRate = status.Packets.Rate();
  // Bytes up to the RxBytesAtStop mark do not count: with a total of 5000 and a mark of 5000,
  // received is 0 and the input is in error.
  const std::uint64_t received = status.RxBytes.GetTotal() - status.RxBytesAtStop.load(std::memory_order_relaxed);

  if (byteRate == 0.0 || received == 0)
    code = NotReceivingBytes;
  else if (packetRate == 0.0)
    code = NotReceivingPackets;
  else
    code = Ok;

  if (code == Ok) {
    std::uint8_t id[16];
    if (input->GetCurrentMetaData().expired() || !input->GetPlainStreamId(id)) code = MissingMetaDataFile;
  }

  // The unsigned 32-bit difference survives a wrap: a last byte at 0xFFFFFF00 and a present time
  // of 0x100 give 512 ms. An age of exactly 2000 ms still passes, 2001 ms is an error, and an
  // error keeps the code found above.
  const std::uint32_t idleMs = CStatCounter::Now() - status.RxBytes.GetLastTime();
  if (idleMs / 1000.0 > kIdleSeconds || received == 0) {
    level = kLevelError;
  } else if (code == MissingMetaDataFile) {
    level = kLevelWarning;
  } else {
    level = kLevelOk;
    // A recent byte outweighs a zero rate sample: if the last one came 500 ms ago,
    // NotReceivingBytes or NotReceivingPackets is dropped here.
    code = Ok;
  }
  return false;
}

void CActionState::Merge(IPacketAction* action) {
  // An error is final, so a later warning cannot lower it. States other than error and warning
  // leave the level alone.
  if (level == kLevelError) return;
  const int state = action->GetState();
  if (state == kLevelError || state == kLevelWarning) level = state;
}

void CActionState::VisitTxFile(CPacketTxFile* action) { Merge(action); }
void CActionState::VisitTxMulticast(CPacketTxMC* action) { Merge(action); }
void CActionState::VisitFilter(CPacketFilter* action) { Merge(action); }
void CActionState::VisitFile(CPacketFile* action) { Merge(action); }
void CActionState::VisitDecrypt(CPacketDecrypt* action) { Merge(action); }
void CActionState::VisitEncrypt(CPacketEncrypt* action) { Merge(action); }

CStatus GetInputStatus(CInputStream* input) {
  CInputState state;
  if (input != nullptr) input->Accept(state);
  return {state.level, state.code};
}

// The code is the input's even when the outputs set the level: a good input whose outputs all fail
// gives (error, Ok).
CStatus GetItemStatus(CItem& item) {
  CStatus status = GetInputStatus(item.GetInputStream());
  if (status.level == kLevelError) return status;
  std::size_t outputs = 0, errors = 0, warnings = 0;
  item.GetOutputs().ForEach([&](const std::shared_ptr<COutputStream>& output) {
    ++outputs;
    if (!output->IsStarted()) {
      ++errors;
      return;
    }
    CActionState state;
    output->WithActions([&](COutputStreamAction& root) { root.Accept(state); });
    if (state.level == kLevelError)
      ++errors;
    else if (state.level == kLevelWarning)
      ++warnings;
  });
  // Without outputs both counts are 0, so the item is in error. Of three outputs, one failed and
  // one warning give a warning, three failed an error. If none fails or warns, the input's level
  // stays, be it ok or warning.
  if (errors == outputs)
    status.level = kLevelError;
  else if (errors > 0 || warnings > 0)
    status.level = kLevelWarning;
  return status;
}

// Item members -------------------------------------------------------------------------------------------

bool CPropTreeBuilder::VisitItem(CItem* item) {
  const CStatus status = GetItemStatus(*item);
  // push_back takes the key whole and keeps equal keys side by side; put would split it at dots
  // and overwrite an earlier node.
  PropTree& node = m_tree.push_back({MakeWebId(Utf8(item->GetName())), PropTree()})->second;
  node.put("name", Utf8(item->GetName()));
  node.put("team", Utf8(item->GetTeam()));
  node.put("desc", Utf8(item->GetDescription()));
  node.put("garage", std::to_string(static_cast<std::int32_t>(item->GetGarage())));
  node.put("state", GetStatusLevelName(status.level));
  node.put("status_code", std::to_string(status.code));
  m_stack.push_back(&node);
  return true;
}

bool CPropTreeBuilder::VisitInputStream(CInputStream* input) {
  PropTree& node = Top().push_back({"Input", PropTree()})->second;
  CDeviceStatus& counters = *input->GetStatus();
  const double rate = counters.RxBytes.Rate() / 1024.0;
  const CStatus status = GetInputStatus(input);

  node.put("type", Utf8(input->GetKind()));
  node.put("details", Utf8(input->GetDescription()));
  node.put("rate", fmt::format("{:.2f}", rate));
  node.put("packets", std::to_string(counters.Packets.GetTotal()));
  node.put("dropped", std::to_string(counters.DroppedPackets.GetTotal()));
  // Apart from "dropped": those datagrams also show there, as the sequence's gaps, once later ones come.
  if (counters.CountsKernelDrops.load(std::memory_order_relaxed))
    node.put("kernel_dropped", std::to_string(counters.KernelDrops.GetTotal()));
  node.put("sequence", std::to_string(counters.SequenceErrors.GetTotal()));
  node.put("recording", input->IsRecording() ? "true" : "false");
  std::uint8_t id[16];
  if (input->GetStreamId(id)) {
    const std::string md5 = StreamIdText(id);
    if (!md5.empty()) node.put("md5", md5);
  }
  node.put("state", GetStatusLevelName(status.level));
  node.put("status_code", std::to_string(status.code));
  std::wstring url;
  if (input->GetRemoteItemUrl(url)) node.put("url", Utf8(url));

  if (std::shared_ptr<CMetaData> metadata = input->GetCurrentMetaData().lock()) {
    CSimpleVariableMgr variables;
    metadata->GetDetails().ForEach([&](const CMetaDetail& detail) {
      variables.SetValue(plat::Utf8ToWideString(detail.GetName()), detail.GetValue(), true);
    });
    std::wstring caption;
    if (ExpandVariables(VariableExpander(&variables), kCaptionTemplate, caption) && !caption.empty()) {
      static constexpr const char* kKeys[] = {"event", "driver", "vehicleid", "session", "devicetype"};
      std::size_t start = 0;
      for (const char* key : kKeys) {
        // For a caption of "A B", line feed, "C", line feed, the passes store event "A B" and
        // driver "C"; start is then 6, the caption's length, and the loop ends without a
        // vehicleid. An empty line in the middle still sets its key, to an empty value.
        if (start > 0 && start == caption.size()) break;  // nothing follows a final line feed
        const std::size_t end = caption.find(L'\n', start);
        node.put(key, Utf8(caption.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start)));
        if (end == std::wstring::npos) break;
        start = end + 1;
      }
    }
  }
  m_stack.push_back(&node);
  return true;
}

bool CPropTreeBuilder::VisitDevice(CDevice*) {
  // A device has no node of its own. The input's node goes on the stack a second time, so that the
  // matching EndVisit does not close the input itself.
  m_stack.push_back(&Top());
  return true;
}

bool CPropTreeBuilder::NameTransport(const char* name) {
  Top().put("name", name);
  m_stack.push_back(&Top());
  return true;
}

bool CPropTreeBuilder::VisitLDFile(CLDFileTransport*) { return NameTransport("LD File"); }
bool CPropTreeBuilder::VisitImageFile(CImageFileTransport*) { return NameTransport("Telemetry Image"); }

bool CPropTreeBuilder::BeginOutputs() {
  // If no output follows, this node stays childless and write_json writes it as an empty string,
  // not as an object.
  m_stack.push_back(&Top().push_back({"Outputs", PropTree()})->second);
  return true;
}

bool CPropTreeBuilder::VisitOutputStream(COutputStream* output) {
  PropTree& node = Top().push_back({MakeWebId(Utf8(output->GetName())), PropTree()})->second;
  node.put("connected", output->IsStarted() ? "true" : "false");
  node.put("name", Utf8(output->GetName()));
  CActionVisitor actions(node);
  // The level and code are complete only after this call, so they are written below it. They come
  // from the actions alone; a stopped output shows in "connected".
  output->WithActions([&](COutputStreamAction& root) { root.Accept(actions); });
  node.put("state", GetStatusLevelName(actions.level));
  node.put("status_code", std::to_string(actions.code));
  std::uint8_t id[16];
  if (output->GetStreamId(id)) node.put("md5", StreamIdText(id));
  // Pushed although the visit returns false, so that EndVisit has this output's entry to pop and
  // not the one of "Outputs".
  m_stack.push_back(&node);
  return false;
}

void CPropTreeBuilder::EndVisit() {
  if (!m_stack.empty()) m_stack.pop_back();
}

// Output entries -----------------------------------------------------------------------------------------

void CActionVisitor::AddEntry(const char* key, const std::string& name, std::int32_t entryLevel) {
  // Appended because several actions may use the same key, such as "type", and each must keep its
  // entry. Plain values such as "details" and "rate" are put on the output's node instead, so the
  // last action visited wins.
  PropTree& entry = m_node.push_back({key, PropTree()})->second;
  entry.put("name", name);
  entry.put("state", GetStatusLevelName(entryLevel));
}

std::string CActionVisitor::FormatMetrics(const CActionStatistics& statistics) {
  const std::int32_t failures = statistics.FailureCount(0);
  if (failures != 0)
    return fmt::format("{} / {}", static_cast<std::int32_t>(statistics.GetPackets()), failures);
  return std::to_string(statistics.GetPackets());
}

std::string CActionVisitor::FormatRate(CActionStatistics& statistics) {
  return fmt::format("{:.2f}", statistics.UpdateByteRate(CStatCounter::Now()) / 1024.0);
}

void CActionVisitor::SetTraffic(CPacketAction& action) {
  m_node.put("metrics", FormatMetrics(action.GetStatistics()));
  m_node.put("rate", FormatRate(action.GetStatistics()));
}

// Only a strictly worse state replaces the level, so the code is that of the first action to reach
// it: a filter's warning gives MissingFilter, a later multicast error NotConnected, and further
// errors change nothing. A state outside the three known levels ranks with error but is stored as
// it is and reads "unknown".
void CActionVisitor::Merge(std::int32_t state, std::int32_t mergeCode) {
  if (Severity(state) > Severity(level)) {
    level = state;
    code = mergeCode;
  }
}

namespace {
// The adapter a transmit action sends on, as the web page names it.
std::string InterfaceText(const std::wstring& name) { return name.empty() ? "All interfaces" : Utf8(name); }
}  // namespace

void CActionVisitor::VisitTxFile(CPacketTxFile* action) {
  const int state = action->GetState();
  AddEntry("type", "Network", state);
  m_node.put("details", InterfaceText(action->GetInterface()));
  m_node.put("metrics", FormatMetrics(action->GetStatistics()));
  m_node.put("recording", "true");
  m_node.put("rate", FormatRate(action->GetStatistics()));
  Merge(state, NotReceivingPackets);
}

void CActionVisitor::VisitTxMulticast(CPacketTxMC* action) {
  const int state = action->GetState();
  AddEntry("type", "Network", state);
  m_node.put("details", InterfaceText(action->GetInterface()));
  SetTraffic(*action);
  Merge(state, NotConnected);
}

void CActionVisitor::VisitExport(CPacketDataAPI* action) {
  // The entry says "ok" however the exported values fare; the output's level takes the real state.
  AddEntry("type", "API", kLevelOk);
  SetTraffic(*action);
  Merge(action->GetState(), GeneralError);
}

void CActionVisitor::VisitFilter(CPacketFilter* action) {
  const int state = action->GetState();
  AddEntry("filter", Utf8(action->GetName()), state);
  Merge(state, MissingFilter);
}

void CActionVisitor::VisitDecrypt(CPacketDecrypt* action) {
  const int state = action->GetState();
  AddEntry("decryption", action->GetCredentialName(), state);
  Merge(state, action->GetStatusReason());
}

void CActionVisitor::VisitEncrypt(CPacketEncrypt* action) {
  const int state = action->GetState();
  AddEntry("encryption", action->GetCredentialName(), state);
  Merge(state, action->GetStatusReason());
}

std::string CActionVisitor::RecordingFileName(const std::wstring& path) {
  // The web page shows the name of a path the system could open; a longer one names no file.
  constexpr std::size_t kMaxShownPath = 260;
  std::error_code error;
  // A relative path gets the current directory in front, which counts towards the limit: 259
  // characters are still shown, 260 give "". This overload reports failure through error, not by
  // throwing a filesystem_error.
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
  if (error || absolute.wstring().size() >= kMaxShownPath) return {};
  return Utf8(absolute.filename().wstring());
}

void CActionVisitor::VisitFile(CPacketFile* action) {
  const int state = action->GetState();
  AddEntry("type", "TelemetryImage", state);
  m_node.put("details", RecordingFileName(action->GetRecordingPath()));
  SetTraffic(*action);
  Merge(state, NotReceivingPackets);
}

// Unicast and export count towards the output's level here, while CActionState leaves them out:
// their failure shows in the output's state but not in the item's.
void CActionVisitor::VisitTxUnicast(CPacketTxRawUC* action) {
  const int state = action->GetState();
  AddEntry("type", "Network", state);
  // The address as it is written, an IPv6 one without brackets.
  m_node.put("details", fmt::format("{}:{}", action->GetAddress(), action->GetPort()));
  SetTraffic(*action);
  Merge(state, NotConnected);
}

// write_json throws for a node that has both a value and children, so a key given a text with put
// must not get children as well.
std::string WriteJson(const PropTree& tree) {
  std::ostringstream out;
  boost::property_tree::write_json(out, tree, true);
  return out.str();
}

}  // namespace q7
