// The records of a UI description stream ("UIFILE"): a tag byte and its
// operands, with no header, length or alignment. One reader serves the
// builder and the text compiler's dumper, so both agree on what a record is.
// The reader never reads past the length it is given: a record whose operands
// do not fit is reported as cut short, not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vrn::ui {

inline constexpr unsigned char kTagCreate = '[';    // name, 0, class name, 0
inline constexpr unsigned char kTagAdd = ']';       // add the current control to the parent
inline constexpr unsigned char kTagPush = 'p';      // the current control becomes the parent
inline constexpr unsigned char kTagPop = 'o';       // back to the previous parent
inline constexpr unsigned char kTagInt = 'i';       // id: uint32 LE, value: int32 LE
inline constexpr unsigned char kTagString = 's';    // id: uint32 LE, text, 0
inline constexpr unsigned char kTagEnd = 'q';

struct UIRecord {
  unsigned char tag = 0;
  std::size_t offset = 0;       // of the tag byte
  std::string_view name;        // '[': the control's name; 's': the text
  std::string_view className;   // '['
  std::uint32_t id = 0;         // 'i', 's'
  std::int32_t value = 0;       // 'i'
};

enum class UIReadResult {
  kRecord,      // a record of one of the seven tags (including 'q')
  kEndOfData,   // the position is at the length
  kUnknownTag,  // the byte at the position is no tag; record.tag and offset tell which
  kTruncated,   // the record's operands run past the length; record.tag and offset tell which
};

class CUIRecordReader {
 public:
  explicit CUIRecordReader(std::span<const unsigned char> bytes) : m_bytes(bytes) {}

  // Reads the record at the position and moves past it; on anything but kRecord the position stays.
  UIReadResult Next(UIRecord& record);
  std::size_t Position() const { return m_pos; }

 private:
  bool ReadText(std::size_t& pos, std::string_view& text) const;
  bool ReadU32(std::size_t& pos, std::uint32_t& value) const;

  std::span<const unsigned char> m_bytes;
  std::size_t m_pos = 0;
};

}  // namespace vrn::ui

// Deeper nesting than this ends a build: no real description comes near it, and the window tree's teardown
// recurses. The text compiler and its dumper refuse it too.
inline constexpr std::size_t kMaxUINesting = 256;
// The largest preferred width or height a description may give (the range of window coordinates).
inline constexpr std::int32_t kMaxUISize = 32767;

// Why an integer property record may not stand in a description (a layout cell or span past the layout's
// bound, a preferred size outside 0..kMaxUISize); empty when it may. The builder and the text compiler
// both refuse such a record.
std::string UIValueRefusal(std::uint32_t id, std::int32_t value);
