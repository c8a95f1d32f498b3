/*
 * Builds the values image of a list of channel items, or patches the previous image in place while
 * stream, items, value counts and decimals stay the same. The image holds a time stamp, then the
 * numbers as double arrays, then the texts. Write tries Rewrite first and otherwise builds
 * everything, noting in m_slots, m_texts and m_positions where each piece lies; both in-place
 * paths depend on these notes. WriteItems takes just the changed items and, when it fails, needs a
 * Write after it. A successful patch leaves the merged written ranges in m_changed, while a full
 * build empties it and sets m_rebuilt.
 */
#include "server/pipeline/image_values.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace q7::mmap {

// The map's order becomes the record order. Only pointers are collected, and Rewrite compares them
// with those in the slots to see whether the same items come again.
bool CImageValues::Write(const std::uint8_t* streamId16, std::uint32_t timeStamp, const ChannelOutputItemMap& items) {
  m_order.clear();
  for (const auto& [id, item] : items) m_order.push_back(item.get());
  return Write(streamId16, timeStamp, m_order);
}

namespace {
// The time stamp's body: behind the image header and its own field header.
constexpr std::size_t kTimeStampOffset = kImageHeaderSize + sizeof(TagHeader);

// Whether the doubles stored at `at` have the values' bits (-0.0 and 0.0 apart): a loop the compiler
// inlines, where a call per channel would cost more than the compare.
bool SameBits(const std::uint8_t* at, const double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t stored;
    std::memcpy(&stored, at + i * sizeof(double), sizeof stored);
    if (stored != std::bit_cast<std::uint64_t>(values[i])) return false;
  }
  return true;
}
}  // namespace

namespace {
void AddToLength(std::uint8_t* header, std::ptrdiff_t delta) {
  std::uint16_t length;
  std::memcpy(&length, header, sizeof length);
  length = static_cast<std::uint16_t>(static_cast<std::ptrdiff_t>(length) + delta);
  std::memcpy(header, &length, sizeof length);
}
}  // namespace

// Gives one number's text another length without building the image anew; returns false before
// touching anything when the image would exceed 65,535 bytes. The lengths of the text field and of
// the three fields around it must all change, as must the offsets of the texts and records behind
// it.
bool CImageValues::ResizeText(std::size_t position, std::size_t index, const char* text, std::size_t length) {
  Slot& slot = m_slots[position];
  TextSlot& at = m_texts[slot.texts + index];
  const std::size_t size = Buffer().GetBytes().size();
  // Two bytes per code unit: a text going from 3 to 4 characters gives 2, so an image of 65,534
  // bytes would reach 65,536 and is refused.
  const std::ptrdiff_t delta = 2 * (static_cast<std::ptrdiff_t>(length) - static_cast<std::ptrdiff_t>(at.length));
  if (static_cast<std::ptrdiff_t>(size) + delta > static_cast<std::ptrdiff_t>(kMaxFieldLength)) return false;
  // The code units before the terminating NUL are replaced; everything behind them moves.
  Buffer().Splice(at.offset, 2 * at.length, 2 * length);
  std::uint8_t* bytes = Buffer().MutableBytes();
  PutAsciiAsWide(bytes + at.offset, text, length);
  const std::size_t field = at.offset - sizeof(TagHeader);
  AddToLength(bytes + field, delta);
  AddToLength(bytes + slot.record, delta);
  AddToLength(bytes + m_textValues, delta);
  AddToLength(bytes, delta);  // the image's own field
  m_header.field.length = static_cast<std::uint16_t>(static_cast<std::ptrdiff_t>(m_header.field.length) + delta);
  at.length = length;
  for (std::size_t t = slot.texts + index + 1; t < m_texts.size(); ++t)
    m_texts[t].offset = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_texts[t].offset) + delta);
  for (std::size_t p = position + 1; p < m_slots.size(); ++p)
    m_slots[p].record = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_slots[p].record) + delta);
  // The lengths changed, and every byte from this field on.
  Changed(0, sizeof(TagHeader), false);
  Changed(m_textValues, sizeof(TagHeader), true);
  Changed(slot.record, sizeof(TagHeader), true);
  Changed(field, Buffer().GetBytes().size() - field, true);
  return true;
}

void CImageValues::JoinChanged() {
  // Doubles and texts are recorded item by item, each kind in ascending order when the items are walked
  // in order: the two lists are merged, near ranges joined.
  if (!std::is_sorted(m_changed.begin(), m_changed.end())) std::sort(m_changed.begin(), m_changed.end());
  if (!std::is_sorted(m_changedTexts.begin(), m_changedTexts.end()))
    std::sort(m_changedTexts.begin(), m_changedTexts.end());
  m_merged.clear();
  auto add = [this](const ByteRange& range) {
    if (!m_merged.empty() && range.first <= m_merged.back().first + m_merged.back().second + kJoinGap) {
      ByteRange& last = m_merged.back();
      // A range may lie wholly inside the last one: (100, 50) followed by (110, 10) still ends at
      // 150, not 120, so the size stays 50.
      last.second = std::max(last.first + last.second, range.first + range.second) - last.first;
      return;
    }
    m_merged.push_back(range);
  };
  std::size_t n = 0, t = 0;
  while (n < m_changed.size() || t < m_changedTexts.size()) {
    const bool number = t == m_changedTexts.size() || (n < m_changed.size() && m_changed[n] < m_changedTexts[t]);
    add(number ? m_changed[n++] : m_changedTexts[t++]);
  }
  m_changed.swap(m_merged);
  m_changedTexts.clear();
}

// Items not listed keep what the image already holds for them. On false the caller has to pass the
// full list to Write, whether or not bytes were already written over.
bool CImageValues::WriteItems(const std::uint8_t* streamId16, std::uint32_t timeStamp,
                              const std::vector<const CChannelOutputItem*>& changed) {
  if (!m_laidOut || std::memcmp(m_header.streamId, streamId16, 16) != 0) return false;
  std::uint8_t* bytes = Buffer().MutableBytes();
  m_changed.clear();
  m_changedTexts.clear();
  std::memcpy(bytes + kTimeStampOffset, &timeStamp, sizeof timeStamp);
  Changed(kTimeStampOffset, sizeof timeStamp, false);
  for (const CChannelOutputItem* item : changed) {
    const auto found = m_positions.find(item);
    if (found == m_positions.end() || !RewriteItem(found->second, item)) {
      m_laidOut = false;  // partly written over: Write builds all of it anew
      return false;
    }
  }
  JoinChanged();
  m_rebuilt = false;
  return true;
}

// Brings one item's numbers and texts up to date in place. False means that the item no longer
// fits its slot, or a longer text the image, and that the image may be partly written over.
bool CImageValues::RewriteItem(std::size_t position, const CChannelOutputItem* item) {
  const Slot& slot = m_slots[position];
  const std::vector<double>& values = item->GetValues();
  if (item != slot.item || values.size() != slot.count || item->GetDisplay().GetDPS() != slot.decimals) return false;
  // The numbers lie before the texts: a text that changes its length moves none of them.
  std::uint8_t* numbers = Buffer().MutableBytes() + slot.numbers;
  if (SameBits(numbers, values.data(), values.size())) return true;  // texts follow the values alone
  if (item->IsEnum()) return false;  // a name's length is its own: built anew
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The stored numbers stay old until the loop is done, because this line compares against them.
    if (SameBits(numbers + i * sizeof(double), &values[i], 1)) continue;
    char text[kMaxFixedTextLength];
    const std::size_t length = FormatFixedAscii(values[i], slot.decimals, text);
    const TextSlot& at = m_texts[slot.texts + i];
    if (length != at.length) {
      if (!ResizeText(position, i, text, length)) return false;
      numbers = Buffer().MutableBytes() + slot.numbers;  // the room is kept, but never trust a moved buffer
      continue;
    }
    PutAsciiAsWide(Buffer().MutableBytes() + at.offset, text, length);
    Changed(at.offset, 2 * length, true);
  }
  std::memcpy(numbers, values.data(), values.size() * sizeof(double));
  Changed(slot.numbers, values.size() * sizeof(double), false);
  return true;
}

// Needs the same items in the same order as the last full build. On false m_laidOut can still be
// true with the image half written, so the caller has to rebuild at once, as Write does.
bool CImageValues::Rewrite(const std::uint8_t* streamId16, std::uint32_t timeStamp,
                           const std::vector<const CChannelOutputItem*>& items) {
  if (!m_laidOut || items.size() != m_slots.size() || std::memcmp(m_header.streamId, streamId16, 16) != 0) return false;
  std::uint8_t* bytes = Buffer().MutableBytes();
  m_changed.clear();
  m_changedTexts.clear();
  std::memcpy(bytes + kTimeStampOffset, &timeStamp, sizeof timeStamp);
  Changed(kTimeStampOffset, sizeof timeStamp, false);
  for (std::size_t position = 0; position < items.size(); ++position)
    if (!RewriteItem(position, items[position])) return false;
  JoinChanged();
  return true;
}

bool CImageValues::Write(const std::uint8_t* streamId16, std::uint32_t timeStamp,
                         const std::vector<const CChannelOutputItem*>& items) {
  if (Rewrite(streamId16, timeStamp, items)) {
    m_rebuilt = false;
    return true;
  }
  // Whatever Rewrite wrote before it gave up is built over here.
  m_rebuilt = true;
  m_changed.clear();
  m_changedTexts.clear();
  m_laidOut = false;
  m_slots.resize(items.size());
  m_texts.clear();
  m_positions.clear();
  BeginImage(kTypeValuesImage, streamId16);
  CImageBuffer& b = Buffer();
  WriteTag(kTypeInt32, 3, &timeStamp, sizeof timeStamp);

  TagHeader numeric{0, kTypeNumericValues, 1};
  b.BeginTag(numeric);
  for (std::size_t position = 0; position < items.size(); ++position) {
    const std::vector<double>& values = items[position]->GetValues();
    WriteTag(kTypeDoubleArray, 15, values.data(), values.size() * sizeof(double));
    Slot& slot = m_slots[position];
    slot.item = items[position];
    m_positions.emplace(items[position], position);
    slot.count = values.size();
    // The array was just appended, so its body ends where the buffer ends. After a first item with
    // one value the buffer has 25 + 8 + 4 + 12 = 49 bytes, and the numbers start at 41.
    slot.numbers = b.GetBytes().size() - values.size() * sizeof(double);
  }
  b.EndTag(numeric);

  TagHeader texts{0, kTypeTextValues, 1};
  // Taken before BeginTag, so it is the offset of the container's header, where ResizeText
  // corrects the length.
  m_textValues = b.GetBytes().size();
  b.BeginTag(texts);
  if (m_last.size() != items.size()) m_last.resize(items.size());
  for (std::size_t position = 0; position < items.size(); ++position) {
    const CChannelOutputItem* item = items[position];
    Slot& slot = m_slots[position];
    slot.texts = m_texts.size();
    slot.decimals = item->GetDisplay().GetDPS();
    slot.record = b.GetBytes().size();
    // Enum names are written one by one and get no entries in m_texts, so RewriteItem has nothing
    // to patch for them.
    if (item->IsEnum()) {
      TagHeader record{0, kTypeTextRecord, 1};
      b.BeginTag(record);
      for (double value : item->GetValues()) {
        item->FormatValueTo(value, m_text);
        WriteWideString(3, m_text);
      }
      b.EndTag(record);
      continue;
    }
    // Numbers are ASCII: formatted first, so that the record and its texts are written in one piece.
    m_numbers.clear();
    m_ends.clear();
    const int decimals = slot.decimals;
    LastText& last = m_last[position];
    for (double value : item->GetValues()) {
      const auto bits = std::bit_cast<std::uint64_t>(value);  // -0.0 and 0.0 read apart
      // The text depends on the bits and the decimals alone, so a kept one is right even when
      // another item now has this position.
      if (last.decimals != decimals || last.bits != bits) {
        char text[kMaxFixedTextLength];
        last.text.assign(text, FormatFixedAscii(value, decimals, text));
        last.bits = bits;
        last.decimals = decimals;
      }
      m_numbers.append(last.text);
      m_ends.push_back(m_numbers.size());
    }
    // For the texts 1.5 and 10.0, m_numbers is 1.510.0 and m_ends holds 3 and 7: the body is 2 x 6
    // + 2 x 7 = 26 bytes, one field of 12 and one of 14.
    std::uint8_t* out =
        b.AppendField(kTypeTextRecord, 1, m_ends.size() * (sizeof(TagHeader) + 2) + 2 * m_numbers.size());
    std::size_t start = 0;
    for (std::size_t end : m_ends) {
      const std::size_t length = end - start;
      const TagHeader field{static_cast<std::uint16_t>(sizeof(TagHeader) + 2 * length + 2), kTypeWideString, 3};
      std::memcpy(out, &field, sizeof field);
      // Kept as an offset, since the buffer can move later; out itself stays valid in this loop
      // because AppendField has already made all the room.
      m_texts.push_back(TextSlot{static_cast<std::size_t>(out + sizeof field - b.GetBytes().data()), length});
      out = PutAsciiAsWide(out + sizeof field, m_numbers.data() + start, length);
      start = end;
    }
  }
  b.EndTag(texts);
  // An image that is invalid or too long does not count as laid out, so the next call builds from
  // scratch instead of patching it.
  m_laidOut = EndImage();
  return m_laidOut;
}

}  // namespace q7::mmap
