// Decoding the samples of one channel out of data packets into engineering values in the unit of
// the channel's display, and their text form. Depends on nothing of the action tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/metadata/metadata.h"

class CUnitConverter;

namespace q7 {

// Most value bytes one data packet carries (1017 payload bytes less the 16 fixed ones).
inline constexpr std::size_t kMaxValueBytes = 1001;

// Raw type indices (besides 0-6, the integer and Real32 types in encoding order).
inline constexpr int kRawBeacon = 7;
inline constexpr int kRawReal64 = 8;
inline constexpr int kRawNone = -1;  // an encoding type nobody decodes

// The 32-bit raw sample as a double: indices 0-5 the low 8, 16 or 32 bits as signed or unsigned
// integers, 6 and 7 the bits of a binary32; any other index gives 0.
double RawToDouble(std::uint32_t raw, int rawTypeIndex);
// The value with a fixed number of decimal places ("{1:.{0}f}").
std::wstring FormatFixed(double value, int decimals);
// Room for the longest fixed-point text of a double: a sign, 309 digits, a point and 255 decimals.
inline constexpr std::size_t kMaxFixedTextLength = 600;
// The characters FormatFixed gives (decimals 0-255), in ASCII, written to out (room for kMaxFixedTextLength:
// the fast path writes 32 bytes whatever the length); their count.
std::size_t FormatFixedAscii(double value, int decimals, char* out);
// Any pattern taking the decimals as argument 0 and the value as argument 1.
std::wstring FormatFixedText(std::wstring_view pattern, int decimals, double value);

class CChannelOutputItem {
 public:
  // The display is the alias display when useAlias is set and that one is not empty. The channel
  // must outlive the item.
  CChannelOutputItem(double packetRate, const CChannelDescriptor& channel, bool useAlias);
  ~CChannelOutputItem();
  CChannelOutputItem(const CChannelOutputItem&) = delete;
  CChannelOutputItem& operator=(const CChannelOutputItem&) = delete;

  // A number that already has a name keeps its first one.
  void AddEnumName(std::uint16_t number, const std::wstring& name);
  void Clear() { m_values.clear(); }
  // The same for an update by that packet list, which it remembers.
  void Clear(const void* list) {
    m_values.clear();
    m_updatedBy = list;
  }
  const void* GetUpdatedBy() const { return m_updatedBy; }
  // Decodes one sample (big-endian) from the front of the bytes and appends its value: the bytes
  // used, or 0 when none could be read.
  std::size_t ReadSample(const std::uint8_t* bytes, std::size_t count);
  // Decodes one sample as ReadSample does into the value at `index` (one ReadSample appended before);
  // false when none could be read.
  bool ReplaceSample(std::size_t index, const std::uint8_t* bytes, std::size_t count);
  // A failed update leaves no values.
  void EndUpdate(bool succeeded) {
    if (!succeeded) m_values.clear();
  }
  const std::vector<double>& GetValues() const { return m_values; }
  // Enum channels: the name of the value's low 16 bits (empty when none); others: FormatFixed with
  // the display's decimals.
  std::wstring FormatValue(double value) const;
  // The same into text, reusing its room.
  void FormatValueTo(double value, std::wstring& text) const;
  bool IsEnum() const { return m_channel.GetType() == ChannelType::Enum; }

  const CChannelDescriptor& GetChannel() const { return m_channel; }
  const CDisplay& GetDisplay() const { return m_display; }
  int GetRawTypeIndex() const { return m_rawType; }
  std::size_t GetRawSize() const { return m_rawSize; }
  std::uint64_t GetExpectedSamples() const { return m_expected; }
  bool HasConverter() const { return m_converter != nullptr; }

 private:
  enum class Reader { kIdentity, kScaling, kBeacon };
  struct ConverterDeleter {
    void operator()(CUnitConverter* converter) const;
  };

  void AddValue(double value);

  Reader m_reader;
  const CChannelDescriptor& m_channel;
  const CDisplay& m_display;
  int m_rawType;
  std::size_t m_rawSize;
  std::map<std::uint16_t, std::wstring> m_names;
  std::unique_ptr<CUnitConverter, ConverterDeleter> m_converter;
  std::uint64_t m_expected;
  std::vector<double> m_values;
  const void* m_updatedBy = nullptr;  // the packet list that last decoded into it
};

// The items of one DAQ packet, one entry per channel entry of its descriptor (a channel the packet
// carries twice stands here twice).
class CChannelOutputItems {
 public:
  void Reserve(std::size_t count) { m_items.reserve(count); }
  void Add(CChannelOutputItem* item) { m_items.push_back(item); }
  std::size_t GetCount() const { return m_items.size(); }
  // Decodes one packet's value bytes into the items; true when they were consumed exactly. Otherwise
  // every item of the list ends without values.
  // A packet with the value bytes of the last one decoded leaves the items as they are (unless another
  // packet's list decoded into one of them since).
  // Of a packet as long as the last one, only the samples whose bytes differ are decoded again.
  bool Update(const std::uint8_t* bytes, std::size_t count);
  // After an Update that decoded only what changed: the items whose values it changed (an item may stand
  // more than once); null after one that decoded every sample.
  const std::vector<const CChannelOutputItem*>* GetChangedItems() const { return m_partial ? &m_changed : nullptr; }
  // Whether the last Update found its items' values as they were (the same bytes again).
  bool WasUnchanged() const { return m_partial && m_changed.empty(); }

 private:
  // Decodes again what changed since the last update; false when that cannot be done so.
  bool UpdateChanged(const std::uint8_t* bytes, std::size_t count);

  std::vector<CChannelOutputItem*> m_items;
  std::vector<std::uint8_t> m_last;  // the value bytes of the last update, when it succeeded
  std::vector<std::size_t> m_offsets;  // per entry, where its sample starts in them
  std::vector<std::size_t> m_samples;  // per entry, its place among its item's values
  bool m_lastOk = false;
  bool m_partial = false;  // the last update decoded only what changed, into m_changed
  std::vector<const CChannelOutputItem*> m_changed;
};

// The items of a metadata version by channel id.
using ChannelOutputItemMap = std::map<std::uint16_t, std::unique_ptr<CChannelOutputItem>>;

}  // namespace q7
