// The values image: the time stamp of the data packet that caused the write, then for every item,
// in ascending channel id (the order of the metadata image's records), its values as numbers and
// as display texts.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/pipeline/channel_output.h"
#include "server/pipeline/image_base.h"

namespace q7::mmap {

// ReadValues flags.
inline constexpr unsigned kReadNumeric = 1;
inline constexpr unsigned kReadText = 2;

class CImageValues : public CImageBase {
 public:
  // (offset, length) in GetBytes().
  using ByteRange = std::pair<std::size_t, std::size_t>;

  // Builds the image; false when it is not valid or does not fit 16-bit lengths.
  bool Write(const std::uint8_t* streamId16, std::uint32_t timeStamp, const ChannelOutputItemMap& items);
  // The same for items already in ascending channel id: no walk of the map per packet. While the stream,
  // the items, their value counts and decimals and the lengths of their texts stay as in the image before,
  // only the time stamp and what changed are written over it in place; GetChanged then names those bytes.
  bool Write(const std::uint8_t* streamId16, std::uint32_t timeStamp,
             const std::vector<const CChannelOutputItem*>& items);
  // When only the `changed` items' values changed since the last Write (none: only the time stamp is new),
  // of the same stream: the time stamp and those items are written over in place, as Write would. False
  // when that cannot be done so: Write then does it.
  bool WriteItems(const std::uint8_t* streamId16, std::uint32_t timeStamp,
                  const std::vector<const CChannelOutputItem*>& changed);
  // The items changed without a Write: the next one builds the image anew.
  void Forget() { m_laidOut = false; }
  // Whether the last Write built the whole image anew (every byte may differ from the image before).
  bool WasRebuilt() const { return m_rebuilt; }
  // The byte ranges the last Write changed when it did not rebuild, in ascending order.
  const std::vector<ByteRange>& GetChanged() const { return m_changed; }
  // After Read; true when the image's outer field could be read.
  bool ReadValues(std::uint32_t& timeStamp, std::vector<std::vector<double>>& numeric,
                  std::vector<std::vector<std::wstring>>& text, unsigned flags);

  ImageHeader& GetHeader() override { return m_header; }

 private:
  ImageHeader m_header{};
  std::wstring m_text;    // room for one enum value's name, kept between writes
  std::string m_numbers;            // one record's number texts, kept between writes
  std::vector<std::size_t> m_ends;  // where each of them ends
  std::vector<const CChannelOutputItem*> m_order;
  // Per position in the item list, the last number formatted there: its text depends only on the value's
  // bits and the decimals, so a value that stays (most channels of a stream, most of the time) is not
  // formatted again. Reused across writes.
  struct LastText {
    std::uint64_t bits = 0;
    int decimals = -1;  // none yet
    std::string text;
  };
  std::vector<LastText> m_last;

  // Where the last image built holds each item's values and texts, for the next write in place.
  bool Rewrite(const std::uint8_t* streamId16, std::uint32_t timeStamp,
               const std::vector<const CChannelOutputItem*>& items);
  // One item written over in place where its values changed; false when its layout would change (a text
  // of another length is moved into place, the bytes after it with it).
  bool RewriteItem(std::size_t position, const CChannelOutputItem* item);
  // The text of value `index` of the item at `position` becomes `text`, of another length than it had:
  // the bytes after it move, the lengths of its field, its record, the texts and the image follow.
  // False when the image would not fit its 16-bit length.
  bool ResizeText(std::size_t position, std::size_t index, const char* text, std::size_t length);
  // Records a changed range, joined at once to the last one of its kind when it follows within the gap:
  // items are walked in order, so a kind's ranges mostly come ascending and near, and a packet whose every
  // value changed leaves two ranges to join, not a thousand. Inline: twice per changed value.
  static constexpr std::size_t kJoinGap = 32;  // changed ranges closer than this are written as one
  void Changed(std::size_t offset, std::size_t length, bool text) {
    std::vector<ByteRange>& list = text ? m_changedTexts : m_changed;
    if (!list.empty()) {
      ByteRange& last = list.back();
      if (offset >= last.first && offset <= last.first + last.second + kJoinGap) {
        if (offset + length > last.first + last.second) last.second = offset + length - last.first;
        return;
      }
    }
    list.emplace_back(offset, length);
  }
  void JoinChanged();
  struct Slot {
    const CChannelOutputItem* item = nullptr;
    std::size_t count = 0;    // values
    std::size_t numbers = 0;  // offset of the values' doubles
    std::size_t texts = 0;    // index of its first text in m_texts; none for an enum
    std::size_t record = 0;   // offset of its text record's header
    int decimals = 0;
  };
  struct TextSlot {
    std::size_t offset = 0;  // of the wide string's code units
    std::size_t length = 0;  // in characters
  };
  std::vector<Slot> m_slots;
  std::unordered_map<const CChannelOutputItem*, std::size_t> m_positions;  // in m_slots
  std::vector<TextSlot> m_texts;
  std::size_t m_textValues = 0;  // offset of the texts' field header
  bool m_laidOut = false;  // the buffer holds a whole image built with m_slots
  bool m_rebuilt = true;
  std::vector<ByteRange> m_changed;       // the doubles' and the time stamp's ranges, then all of them joined
  std::vector<ByteRange> m_changedTexts;  // the texts' ranges until they are joined
  std::vector<ByteRange> m_merged;        // room for the join
};

}  // namespace q7::mmap
