/*
 * Builds and parses images made of nested tagged fields, each starting with a header that holds
 * its type, tag and length. When writing, BeginTag puts down a provisional header and EndTag fills
 * in the length once the content is known; BeginImage and EndImage do this for the field that
 * encloses the image. When reading, ReadTag enters a field and LeaveTag jumps to its end, however
 * much was read. Both directions share one position and one stack of open tags, so a reset must
 * come between them.
 */
#include "server/pipeline/image_base.h"

#include <algorithm>
#include <cstring>

#include "platform/base/unicode.h"

namespace q7::mmap {

void CImageBuffer::ResetForWrite() {
  m_open.clear();
  m_position = 0;
  m_bytes.clear();
  m_bytes.reserve(kImageReserve);
  m_tooLong = false;
}

void CImageBuffer::ResetForRead() {
  m_open.clear();
  m_position = 0;
}

void CImageBuffer::Assign(const std::uint8_t* data, std::size_t n) {
  m_bytes.assign(data, data + n);
  m_tooLong = false;
  ResetForRead();
}

// The start is noted before the header is written, so EndTag can find the header again. The end
// stays 0 because only reading uses it.
void CImageBuffer::BeginTag(const TagHeader& header) {
  m_open.push_back({m_position, 0});
  WriteBytes(&header, sizeof header);
}

// Inserts at the position and shifts what follows; nothing is overwritten. The source must not lie
// inside m_bytes, which may move.
void CImageBuffer::WriteBytes(const void* data, std::size_t n) {
  if (n == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  m_bytes.insert(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_position), p, p + n);
  m_position += n;
}

// The returned pointer to the zeroed gap holds only until the buffer next grows or is reset.
std::uint8_t* CImageBuffer::Insert(std::size_t n) {
  const std::size_t at = m_position;
  m_bytes.insert(m_bytes.begin() + static_cast<std::ptrdiff_t>(at), n, 0);
  m_position += n;
  return m_bytes.data() + at;
}

// Resizes a range and zeroes it. With at 10, removed 4 and inserted 6, two bytes go in at 14, the
// tail moves from 14 to 16, and bytes 10 to 15 become 0. The position ends up behind the last
// byte; starts of open tags are not adjusted.
void CImageBuffer::Splice(std::size_t at, std::size_t removed, std::size_t inserted) {
  const auto where = m_bytes.begin() + static_cast<std::ptrdiff_t>(at);
  if (inserted > removed)
    m_bytes.insert(where + static_cast<std::ptrdiff_t>(removed), inserted - removed, 0);
  else if (removed > inserted)
    m_bytes.erase(where + static_cast<std::ptrdiff_t>(inserted), where + static_cast<std::ptrdiff_t>(removed));
  std::fill_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(at), inserted, 0);
  m_position = m_bytes.size();
}

void CImageBuffer::EndTag(TagHeader& header) {
  if (m_open.empty()) return;
  const std::size_t start = m_open.back().start;
  const std::size_t length = m_position - start;
  // The length includes the header. The 16-bit cast would turn 65540 into 4, so the flag is what
  // tells EndImage that the image is unusable.
  if (length > kMaxFieldLength) m_tooLong = true;
  header.length = static_cast<std::uint16_t>(length);
  std::memcpy(m_bytes.data() + start, &header, sizeof header);
  m_open.pop_back();
}

// On false the position, the caller's header and the open tags are unchanged.
bool CImageBuffer::ReadTag(TagHeader& header) {
  const std::size_t limit = Limit();
  if (m_position + sizeof header > limit) return false;
  TagHeader h;
  std::memcpy(&h, m_bytes.data() + m_position, sizeof h);
  // A length below the header would step back or stand still on the next read.
  if (h.length < sizeof h || m_position + h.length > limit) return false;
  header = h;
  m_open.push_back({m_position, m_position + h.length});
  m_position += sizeof h;
  return true;
}

// All or nothing: a request beyond the remaining bytes copies nothing and does not move. A result
// of 0 is also right for n = 0, so callers compare it with n.
std::size_t CImageBuffer::ReadBytes(void* data, std::size_t n) {
  if (n > Remaining()) return 0;
  if (n != 0) std::memcpy(data, m_bytes.data() + m_position, n);
  m_position += n;
  return n;
}

void CImageBuffer::LeaveTag() {
  if (m_open.empty()) return;
  m_position = std::min(m_open.back().end, m_bytes.size());
  m_open.pop_back();
}

CImageBase::CImageBase() = default;
CImageBase::~CImageBase() = default;

bool CImageBase::Read(const std::vector<std::uint8_t>& bytes) {
  m_buffer.Assign(bytes.data(), bytes.size());
  return ReadHeader(GetHeader()) && IsValid();
}

bool CImageBase::IsValid() {
  const ImageHeader& h = GetHeader();
  return h.magic == kImageMagic && h.version == kImageVersion;
}

std::uint8_t CImageBase::GetVersion() { return GetHeader().version; }

std::string CImageBase::GetStreamId() {
  // Byte by byte, so readers outside the server need no digest code for it.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : GetHeader().streamId) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

void CImageBase::WriteTag(std::uint8_t type, std::uint8_t tag, const void* data, std::size_t n) {
  std::uint8_t* body = m_buffer.AppendField(type, tag, n);
  if (n != 0) std::memcpy(body, data, n);
}

// The terminator counts as content: "abc" gives a body of 4 bytes.
void CImageBase::WriteString(std::uint8_t tag, const std::string& text) {
  WriteTag(kTypeString, tag, text.c_str(), text.size() + 1);
}

void CImageBase::WriteWideString(std::uint8_t tag, const wchar_t* text, std::size_t length) {
  m_scratch.clear();
  auto unit = [this](std::uint32_t u) {
    m_scratch.push_back(static_cast<std::uint8_t>(u));
    m_scratch.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (std::size_t i = 0; i < length; ++i) {
    auto c = static_cast<std::uint32_t>(text[i]);
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c >= 0x10000) {
      // Code points above 0xFFFF become a surrogate pair: 0x1F600 leaves 0xF600, which gives
      // 0xD83D and 0xDE00, each stored low byte first.
      c -= 0x10000;
      unit(0xD800 | (c >> 10));
      unit(0xDC00 | (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  unit(0);
  WriteTag(kTypeWideString, tag, m_scratch.data(), m_scratch.size());
}

// Needs 2 * length + 2 bytes at out and returns the address behind the terminator. "Hi" becomes 48
// 00 69 00 00 00, so out + 6 is returned.
std::uint8_t* PutAsciiAsWide(std::uint8_t* out, const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(text[i]);
    out[2 * i + 1] = 0;
  }
  out[2 * length] = 0;
  out[2 * length + 1] = 0;
  return out + 2 * length + 2;
}

void CImageBase::WriteAsciiAsWideString(std::uint8_t tag, const char* text, std::size_t length) {
  PutAsciiAsWide(m_buffer.AppendField(kTypeWideString, tag, 2 * length + 2), text, length);
}

// True only means that a tag was read; a body that is too short is zeroed, and Read still asks
// IsValid. The cast relies on the other header fields following the TagHeader without a gap.
bool CImageBase::ReadHeader(ImageHeader& header) {
  m_buffer.ResetForRead();
  if (!m_buffer.ReadTag(header.field)) return false;
  auto* body = reinterpret_cast<std::uint8_t*>(&header) + sizeof(TagHeader);
  if (m_buffer.ReadBytes(body, kImageHeaderBody) == 0) std::memset(body, 0, kImageHeaderBody);  // no valid header
  m_buffer.LeaveTag();
  return true;
}

void CImageBase::ReadString(std::string& text, std::size_t bodyLength) {
  text.clear();
  if (bodyLength < 1) return;
  text.resize(bodyLength - 1);
  if (m_buffer.ReadBytes(text.data(), text.size()) != text.size()) text.clear();
}

// A body of 6 bytes is 3 units, so 4 bytes are read and the terminator stays for LeaveTag to skip.
// An odd last byte is ignored.
void CImageBase::ReadWideString(std::wstring& text, std::size_t bodyLength) {
  text.clear();
  const std::size_t units = bodyLength / 2;
  if (units < 1) return;
  m_scratch.resize((units - 1) * 2);
  if (m_buffer.ReadBytes(m_scratch.data(), m_scratch.size()) != m_scratch.size()) return;
  text = plat::Utf16LeToWide(m_scratch.data(), m_scratch.size());
}

bool CImageBase::ReadWideStringField(std::wstring& text) {
  TagHeader h;
  if (!m_buffer.ReadTag(h)) return false;
  // Whole code units ending in the terminator: another process may have written anything here.
  const std::size_t body = h.length - sizeof h;
  bool ok = h.type == kTypeWideString && h.tag == 3 && body >= 2 && body % 2 == 0;
  if (ok) {
    m_scratch.resize(body);
    ok = m_buffer.ReadBytes(m_scratch.data(), body) == body && m_scratch[body - 2] == 0 && m_scratch[body - 1] == 0;
    if (ok) text = plat::Utf16LeToWide(m_scratch.data(), body - 2);
  }
  // A refused field is left as well, so the next read starts behind it; text then keeps its old
  // value.
  m_buffer.LeaveTag();
  return ok;
}

// Needs 16 readable bytes at streamId16. The tag stays open on return, so the length set by
// EndImage also covers the fields written in between.
void CImageBase::BeginImage(std::uint8_t type, const std::uint8_t* streamId16) {
  ImageHeader& h = GetHeader();
  h.field = {0, type, 1};
  h.magic = kImageMagic;
  h.version = kImageVersion;
  std::memcpy(h.streamId, streamId16, sizeof h.streamId);
  m_buffer.ResetForWrite();
  m_buffer.BeginTag(h.field);
  m_buffer.WriteBytes(reinterpret_cast<const std::uint8_t*>(&h) + sizeof(TagHeader), kImageHeaderBody);
}

bool CImageBase::EndImage() {
  ImageHeader& h = GetHeader();
  m_buffer.EndTag(h.field);
  return IsValid() && !m_buffer.IsTooLong();
}

}  // namespace q7::mmap
