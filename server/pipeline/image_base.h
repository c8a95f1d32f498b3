// The byte format of the output images in shared memory: nested tagged fields, each a 4-byte header
// (16-bit little-endian length including the header, type code, tag) and a body. An image is one
// outermost field whose first 21 body bytes are the magic, the version and the stream identifier.
// Lengths are 16 bits, so no field, and no image, may exceed 65,535 bytes: a writer that would need
// more marks its image too long and publishes nothing. Readers check every length against its
// parent and the bytes there are. Depends on nothing of the action tree.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace q7::mmap {

static_assert(std::endian::native == std::endian::little, "image records are laid out little-endian");

inline constexpr std::uint32_t kImageMagic = 0x71376D69;
inline constexpr std::uint8_t kImageVersion = 1;
inline constexpr std::size_t kMaxFieldLength = 0xFFFF;
inline constexpr std::size_t kImageReserve = 65536;
inline constexpr std::size_t kImageHeaderSize = 25;
inline constexpr std::size_t kImageHeaderBody = 21;  // magic, version, stream identifier

// Type codes.
enum : std::uint8_t {
  kTypeMetaDataImage = 1,
  kTypeValuesImage = 2,
  kTypeDetails = 3,
  kTypeTextDetail = 4,
  kTypeNumericDetail = 5,
  kTypeTextRecord = 6,
  kTypeString = 7,
  kTypeWideString = 8,
  kTypeDouble = 9,
  kTypeByte = 10,
  kTypeInt16 = 11,
  kTypeChannels = 12,
  kTypeChannel = 13,
  kTypeInt32 = 14,
  kTypeNumericValues = 15,
  kTypeTextValues = 16,
  kTypeDoubleArray = 17,
};

#pragma pack(push, 1)
struct TagHeader {
  std::uint16_t length;  // of the whole field, these 4 bytes included
  std::uint8_t type;
  std::uint8_t tag;
};

struct ImageHeader {
  TagHeader field;
  std::uint32_t magic;
  std::uint8_t version;
  std::uint8_t streamId[16];
};
#pragma pack(pop)
static_assert(sizeof(TagHeader) == 4 && sizeof(ImageHeader) == kImageHeaderSize);

// ASCII characters as UTF-16LE code units and a NUL unit (2 x length + 2 bytes) at out; the end.
std::uint8_t* PutAsciiAsWide(std::uint8_t* out, const char* text, std::size_t length);

// Bytes with a position and a stack of open fields: writers append fields, readers step into them.
class CImageBuffer {
 public:
  // Drops the open fields and the bytes; keeps room for an image of kImageReserve bytes.
  void ResetForWrite();
  // Drops the open fields and starts reading at 0.
  void ResetForRead();
  void Assign(const std::uint8_t* data, std::size_t n);

  // Appends the field's header and opens it.
  void BeginTag(const TagHeader& header);
  void WriteBytes(const void* data, std::size_t n);
  // Makes room for n bytes at the position and steps over them; the caller fills them. Inline: the
  // values image calls it twice per channel and packet.
  std::uint8_t* Extend(std::size_t n) {
    const std::size_t at = m_position;
    if (at != m_bytes.size()) return Insert(n);
    m_bytes.resize(at + n);
    m_position += n;
    return m_bytes.data() + at;
  }
  // A whole field whose body length is known: its header written, the room for the body returned
  // for the caller to fill. Marks the buffer too long as EndTag does.
  std::uint8_t* AppendField(std::uint8_t type, std::uint8_t tag, std::size_t bodyLength) {
    const std::size_t length = sizeof(TagHeader) + bodyLength;
    if (length > kMaxFieldLength) m_tooLong = true;
    const TagHeader header{static_cast<std::uint16_t>(length), type, tag};
    std::uint8_t* field = Extend(length);
    std::memcpy(field, &header, sizeof header);
    return field + sizeof header;
  }
  // Closes the innermost field: its length into header and into the bytes. A field above 65,535
  // bytes cannot carry its length: the buffer is marked too long.
  void EndTag(TagHeader& header);

  // Steps into the next field of the innermost open one (or of the bytes): false when its header or
  // its length does not fit there, or its length is below its own header.
  bool ReadTag(TagHeader& header);
  // n bytes of the open field; 0 and nothing read when fewer are left in it.
  std::size_t ReadBytes(void* data, std::size_t n);
  // Skips what is left of the innermost field and closes it.
  void LeaveTag();
  // Bytes left in the innermost open field (or in the bytes).
  std::size_t Remaining() const { return Limit() - m_position; }

  const std::vector<std::uint8_t>& GetBytes() const { return m_bytes; }
  // The bytes to write over in place, their layout kept (an image updated where it changed).
  std::uint8_t* MutableBytes() { return m_bytes.data(); }
  // Replaces `removed` bytes at `at` by `inserted` zero bytes, the rest moved; the position goes to the
  // end. The caller puts the lengths of the fields around them right.
  void Splice(std::size_t at, std::size_t removed, std::size_t inserted);
  bool IsTooLong() const { return m_tooLong; }

 private:
  struct Open {
    std::size_t start;
    std::size_t end;
  };
  std::uint8_t* Insert(std::size_t n);
  std::size_t Limit() const { return m_open.empty() ? m_bytes.size() : m_open.back().end; }

  std::vector<std::uint8_t> m_bytes;
  std::size_t m_position = 0;
  std::vector<Open> m_open;
  bool m_tooLong = false;
};

// One image: its header and the typed field writers and readers.
class CImageBase {
 public:
  CImageBase();
  virtual ~CImageBase();
  CImageBase(const CImageBase&) = delete;
  CImageBase& operator=(const CImageBase&) = delete;

  // Copies the bytes and reads the header; true when it is there and valid.
  virtual bool Read(const std::vector<std::uint8_t>& bytes);
  // The magic and the version; the type code plays no part.
  virtual bool IsValid();
  virtual std::uint8_t GetVersion();
  // The 16 identifier bytes as 32 lower-case hexadecimal digits.
  virtual std::string GetStreamId();
  virtual ImageHeader& GetHeader() = 0;

  const std::vector<std::uint8_t>& GetBytes() const { return m_buffer.GetBytes(); }
  // True when the last image written did not fit its 16-bit lengths.
  bool IsTooLong() const { return m_buffer.IsTooLong(); }

  void WriteTag(std::uint8_t type, std::uint8_t tag, const void* data, std::size_t n);
  void WriteString(std::uint8_t tag, const std::string& text);
  // UTF-16LE code units and a NUL code unit.
  void WriteWideString(std::uint8_t tag, const wchar_t* text, std::size_t length);
  void WriteWideString(std::uint8_t tag, const std::wstring& text) { WriteWideString(tag, text.data(), text.size()); }
  // The same for a text of ASCII characters, each byte one code unit: no conversion on the way.
  void WriteAsciiAsWideString(std::uint8_t tag, const char* text, std::size_t length);
  void WriteDouble(std::uint8_t tag, double value) { WriteTag(kTypeDouble, tag, &value, sizeof value); }
  void WriteByte(std::uint8_t tag, std::uint8_t value) { WriteTag(kTypeByte, tag, &value, 1); }

  bool ReadHeader(ImageHeader& header);
  // The body bytes in front of the terminating NUL.
  void ReadString(std::string& text, std::size_t bodyLength);
  void ReadWideString(std::wstring& text, std::size_t bodyLength);
  // A wide string field of tag 3; false (the field skipped) for anything else.
  bool ReadWideStringField(std::wstring& text);

  CImageBuffer& Buffer() { return m_buffer; }

 protected:
  // Header record, buffer reset, the image field opened with its 21 header bytes.
  void BeginImage(std::uint8_t type, const std::uint8_t* streamId16);
  // Closes the image field; true when valid and every length fitted.
  bool EndImage();

 private:
  CImageBuffer m_buffer;
  std::vector<std::uint8_t> m_scratch;
};

}  // namespace q7::mmap
