/*
 * Reads and writes chunk trees in two buffer encodings that share one layout and differ in how
 * values become bytes. A reader parses the whole tree from the buffer's cursor on first access and
 * then answers from memory; a writer collects its tree in memory and puts it into the buffer on
 * Commit or Destroy. The stream base classes handle the layout, the children and the attribute
 * table, while the Binary and UTF8 classes convert values and create children of their own kind.
 * The buffer is held by reference and used again in the destructors, so it must outlive the tree.
 */
#include "common/storage/chunk_stream.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/app/conversion.h"
#include "common/storage/locale_names.h"
#include "common/storage/values.h"
#include "platform/base/unicode.h"

namespace Storage {

namespace {

// Content is stored as an attribute of this name, so it needs no place of its own in the layout,
// and the attribute count and name listing include it.
constexpr const char* kContent = "__content";
// Deeper trees are cut here: the parser recurses once per level.
constexpr int kMaxDepth = 256;
constexpr std::size_t kFontBytes = plat::kLogFontBytes;

// A length or count from the buffer; what cannot be read is 0, negatives are 0.
std::size_t ReadLength(CChunkBuffer& buffer) {
  std::int32_t n = 0;
  buffer.ReadInt32(&n);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Bytes of a declared length. A length that runs past the end gives zero
// bytes (what a short read leaves), cut to what the buffer still held, and the
// cursor goes to the end.
template <class Bytes>
void ReadBlock(CChunkBuffer& buffer, Bytes& out) {
  // A declared length of 100 with 10 bytes left gives 10 zero bytes. Sizing by what remains keeps
  // a huge declared length from causing a huge allocation.
  std::size_t declared = ReadLength(buffer);
  out.assign(std::min(declared, buffer.Remaining()), 0);
  buffer.ReadBytes(declared, out.data());  // copies only when all declared bytes are there
}

// Passes over count nodes and everything below them without building them,
// by the same reading rules as Parse, so what follows is read from its own
// place. The stack holds one count per level, not one call.
void SkipNodes(CChunkBuffer& buffer, std::size_t count) {
  // Starting from {2}, a first node with 3 children turns the stack into {1, 3}; once the 3 has
  // counted down to 0 it is popped, and the second node is read under {1}.
  std::vector<std::size_t> pending{count};
  std::string scratch;
  while (!pending.empty() && buffer.Remaining() > 0) {
    if (pending.back() == 0) {
      pending.pop_back();
      continue;
    }
    // Counted before the children are pushed, because afterwards back() is their count.
    --pending.back();
    ReadBlock(buffer, scratch);  // the name
    std::size_t attributes = ReadLength(buffer);
    for (std::size_t i = 0; i < attributes && buffer.Remaining() > 0; ++i) {
      ReadBlock(buffer, scratch);
      ReadBlock(buffer, scratch);
    }
    if (std::size_t children = ReadLength(buffer)) pending.push_back(children);
  }
}

// Copies the object's memory as it stands, so T must be trivially copyable, and its size and field
// order become part of the stored format.
template <class T>
std::string RawBytes(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Fonts go through the platform's encoder instead of RawBytes, so the struct's layout in memory is
// not what gets stored.
std::string FontBytes(const LOGFONTW& f) {
  const plat::LogFontBytes bytes = plat::EncodeLogFont(f);
  return std::string(bytes.begin(), bytes.end());
}

// Reads a full LogFontBytes from p without a length check; ReadFont compares the size first.
void FontFromBytes(const std::uint8_t* p, LOGFONTW& f) {
  plat::LogFontBytes bytes;
  std::copy_n(p, bytes.size(), bytes.begin());
  f = plat::DecodeLogFont(bytes);
}

}  // namespace

// ---- readers ----

CChunkReaderStreamBase::CChunkReaderStreamBase(CChunkBuffer& buffer, std::int32_t version, int depth)
    : CChunkReader(version), m_buffer(buffer), m_depth(depth) {}

namespace {
// The attribute values of a tree over a wiping buffer are copies of its secrets.
void WipeValues(const CChunkBuffer& buffer, AttributeTable& attributes) {
  // Covers one node's table only; child nodes wipe theirs in their own destructors.
  if (!buffer.Wipes()) return;
  for (auto& [name, value] : attributes) WipeSecret(value);
}
}  // namespace

CChunkReaderStreamBase::~CChunkReaderStreamBase() { WipeValues(m_buffer, m_attributes); }

// Since parsing waits for the first access, the buffer's bytes and cursor must stay as they are
// between creating the reader and first using it. Afterwards the tree holds its own copies and no
// longer reads the buffer's bytes.
void CChunkReaderStreamBase::EnsureParsed() {
  if (!m_parsed) Parse();
}

// Nothing read here trusts the data: lengths are cut to the bytes that remain,
// attributes and children stop where the data ends, and nesting is bounded, so
// random bytes (a wrong password) give a small, shortened tree and no error.
void CChunkReaderStreamBase::Parse() {
  m_parsed = true;
  ReadBlock(m_buffer, m_name);
  std::size_t attributes = ReadLength(m_buffer);
  for (std::size_t i = 0; i < attributes && m_buffer.Remaining() > 0; ++i) {
    std::string name;
    ReadBlock(m_buffer, name);
    std::vector<std::uint8_t> value;
    ReadBlock(m_buffer, value);
    // A name that occurs twice keeps its last value. The earlier one is zeroed before the move
    // replaces it; for a new name the slot is empty and the wipe does nothing.
    auto& slot = m_attributes[name];
    if (m_buffer.Wipes()) WipeSecret(slot);
    slot = std::move(value);
  }
  std::size_t children = ReadLength(m_buffer);
  // A node at the limit keeps its name and attributes but gets no children.
  if (m_depth >= kMaxDepth) {
    // Only the part below the limit is lost; the siblings that follow still read.
    SkipNodes(m_buffer, children);
    children = 0;
  }
  for (std::size_t i = 0; i < children && m_buffer.Remaining() > 0; ++i) {
    m_children.push_back(CreateChild());
    // Parsed at once, not on access, because the next sibling begins where this subtree ends. A
    // child's own EnsureParsed therefore finds the work done and does not read from wherever the
    // cursor is by then.
    m_children.back()->Parse();
  }
  // This is the child position of FirstChild and NextChild, not the buffer's cursor.
  m_cursor = 0;
}

const char* CChunkReaderStreamBase::GetName() {
  EnsureParsed();
  return m_name.c_str();
}

IChunkReader* CChunkReaderStreamBase::FirstChild() {
  EnsureParsed();
  m_cursor = 0;
  return m_children.empty() ? nullptr : m_children[0].get();
}

// The position is kept in the node, so call FirstChild first: without it this starts at the second
// child. Two loops over the same node disturb each other. With two children the position runs 0,
// 1, 2 and stays at 2, where each further call gives null.
IChunkReader* CChunkReaderStreamBase::NextChild() {
  EnsureParsed();
  if (m_cursor < m_children.size()) ++m_cursor;
  return m_cursor < m_children.size() ? m_children[m_cursor].get() : nullptr;
}

locale_t CChunkReaderStreamBase::GetLocale() { return DefaultLocale(); }

// The index follows the table's iteration order, and null marks the end. A name repeated in the
// data is listed once.
const char* CChunkReaderStreamBase::GetAttributeName(std::uint64_t index) {
  EnsureParsed();
  if (index >= m_attributes.size()) return nullptr;
  return std::next(m_attributes.begin(), static_cast<std::ptrdiff_t>(index))->first.c_str();
}

std::uint64_t CChunkReaderStreamBase::GetAttributeCount() {
  EnsureParsed();
  return m_attributes.size();
}

// A null name means the empty name, matching WriteBinary. The result points into the table, so it
// is valid only while this reader lives.
const std::vector<std::uint8_t>* CChunkReaderStreamBase::Find(const char* name) {
  EnsureParsed();
  auto it = m_attributes.find(name ? name : "");
  return it == m_attributes.end() ? nullptr : &it->second;
}

// On any mismatch the destination is left untouched. Size 0 succeeds only for an attribute that is
// present and empty.
bool CChunkReaderStreamBase::ReadBinary(const char* name, std::int32_t size, void* value) {
  const auto* v = Find(name);
  if (!v || size < 0 || v->size() != static_cast<std::size_t>(size)) return false;
  if (size) std::memcpy(value, v->data(), v->size());
  return true;
}

bool CChunkReaderStreamBase::ReadString(const char* name, std::string* value, bool nonEmpty) {
  // Cleared before the lookup, so a default the caller put in the string does not survive a
  // missing attribute.
  value->clear();
  const auto* v = Find(name);
  if (!v) return false;
  // From the bytes themselves: the iterator form goes through a temporary copy left unwiped.
  value->assign(reinterpret_cast<const char*>(v->data()), v->size());
  return !nonEmpty || !value->empty();
}

bool CChunkReaderStreamBase::ReadContent(std::string* value, int) { return ReadString(kContent, value, true); }

// Binary values: the raw bytes of the type, which must match its size exactly.
bool CChunkReaderStreamBinary::ReadDouble(const char* n, double* v) { return ReadBinary(n, sizeof *v, v); }
// Values carry no type tag; only the size is checked. A float's 4 bytes are refused by ReadDouble,
// which wants 8, but ReadInt accepts them and delivers the bit pattern: 1.0f reads as 1065353216.
bool CChunkReaderStreamBinary::ReadFloat(const char* n, float* v) { return ReadBinary(n, sizeof *v, v); }
bool CChunkReaderStreamBinary::ReadPoint(const char* n, POINT* v) { return ReadBinary(n, sizeof *v, v); }
bool CChunkReaderStreamBinary::ReadSize(const char* n, SIZE* v) { return ReadBinary(n, sizeof *v, v); }
bool CChunkReaderStreamBinary::ReadRect(const char* n, RECT* v) { return ReadBinary(n, sizeof *v, v); }
bool CChunkReaderStreamBinary::ReadColour(const char* n, COLORREF* v) { return ReadBinary(n, sizeof *v, v); }
bool CChunkReaderStreamBinary::ReadInt64(const char* n, std::int64_t* v) { return ReadBinary(n, sizeof *v, v); }
// The radix has no meaning for raw bytes and is ignored, here and in ReadInt.
bool CChunkReaderStreamBinary::ReadUInt(const char* n, std::uint32_t* v, int) { return ReadBinary(n, sizeof *v, v); }
bool CChunkReaderStreamBinary::ReadInt(const char* n, std::int32_t* v, int) { return ReadBinary(n, sizeof *v, v); }

// Any nonzero byte counts as true; a value that is not exactly one byte long is refused.
bool CChunkReaderStreamBinary::ReadBool(const char* name, bool* value) {
  std::uint8_t b = 0;
  if (!ReadBinary(name, 1, &b)) return false;
  *value = b != 0;
  return true;
}

bool CChunkReaderStreamBinary::ReadFont(const char* name, LOGFONTW* value) {
  const auto* v = Find(name);
  if (!v || v->size() != kFontBytes) return false;
  FontFromBytes(v->data(), *value);
  return true;
}

// Expects the UTF-16 little-endian bytes that WriteWString stores. Text stored with WriteString
// has a different form and must be read with ReadString.
bool CChunkReaderStreamBinary::ReadWString(const char* name, std::wstring* value, bool nonEmpty) {
  value->clear();
  const auto* v = Find(name);
  if (!v) return false;
  *value = plat::Utf16LeToWide(v->data(), v->size());
  return !nonEmpty || !value->empty();
}

// Wide content is UTF-16 as well, so content must be read with the overload that matches the one
// it was written with.
bool CChunkReaderStreamBinary::ReadContent(std::wstring* value, int) { return ReadWString(kContent, value, true); }

// The extra level is what Parse compares with kMaxDepth.
std::unique_ptr<CChunkReaderStreamBase> CChunkReaderStreamBinary::CreateChild() {
  return std::make_unique<CChunkReaderStreamBinary>(m_buffer, m_depth + 1);
}

// UTF-8 values: text forms, parsed by the UTF-8 rules in the "C" locale.
bool CChunkReaderStreamUTF8::ReadDouble(const char* name, double* value) {
  std::string t;
  // When Text fails, the parser is not called and *value keeps what it had; the typed reads below
  // work the same way.
  return Text(name, t) && values::ParseDouble(t.c_str(), value, DefaultLocale());
}
bool CChunkReaderStreamUTF8::ReadFloat(const char* name, float* value) {
  std::string t;
  return Text(name, t) && values::ParseFloat(t.c_str(), value, DefaultLocale());
}
bool CChunkReaderStreamUTF8::ReadPoint(const char* name, POINT* value) {
  std::string t;
  return Text(name, t) && values::ParsePoint(t.c_str(), value);
}
bool CChunkReaderStreamUTF8::ReadSize(const char* name, SIZE* value) {
  std::string t;
  return Text(name, t) && values::ParseSize(t.c_str(), value);
}
bool CChunkReaderStreamUTF8::ReadRect(const char* name, RECT* value) {
  std::string t;
  return Text(name, t) && values::ParseRect(t.c_str(), value);
}
bool CChunkReaderStreamUTF8::ReadColour(const char* name, COLORREF* value) {
  std::string t;
  return Text(name, t) && values::ParseColour(t.c_str(), value);
}
bool CChunkReaderStreamUTF8::ReadFont(const char* name, LOGFONTW* value) {
  std::string t;
  return Text(name, t) && values::ParseFont(t.c_str(), value);
}
bool CChunkReaderStreamUTF8::ReadBool(const char* name, bool* value) {
  std::string t;
  return Text(name, t) && values::ParseBool(t.c_str(), value, values::Rules::kUtf8);
}
bool CChunkReaderStreamUTF8::ReadInt64(const char* name, std::int64_t* value) {
  std::string t;
  return Text(name, t) && values::ParseInt64(t.c_str(), value);
}
// WriteUInt stores decimal digits, so another radix suits only text that was stored in that radix,
// for example through WriteString. The value 31 is stored as "31", which in radix 16 would mean
// 49.
bool CChunkReaderStreamUTF8::ReadUInt(const char* name, std::uint32_t* value, int radix) {
  std::string t;
  return Text(name, t) && values::ParseUInt(t.c_str(), value, radix, values::Rules::kUtf8);
}
bool CChunkReaderStreamUTF8::ReadInt(const char* name, std::int32_t* value, int radix) {
  std::string t;
  return Text(name, t) && values::ParseInt(t.c_str(), value, radix, values::Rules::kUtf8);
}

// Narrow and wide text share one stored form here, so either read works on either write, unlike in
// the binary encoding.
bool CChunkReaderStreamUTF8::ReadWString(const char* name, std::wstring* value, bool nonEmpty) {
  std::string t;
  if (!ReadString(name, &t, nonEmpty)) return false;
  *value = Utf8ToWide(t);
  return true;
}

bool CChunkReaderStreamUTF8::ReadContent(std::wstring* value, int) { return ReadWString(kContent, value, true); }

std::unique_ptr<CChunkReaderStreamBase> CChunkReaderStreamUTF8::CreateChild() {
  return std::make_unique<CChunkReaderStreamUTF8>(m_buffer, m_depth + 1);
}

// ---- writers ----

CChunkWriterStreamBase::CChunkWriterStreamBase(const char* name, CChunkBuffer& buffer, std::int32_t version, bool root)
    : CChunkWriter(version), m_buffer(buffer), m_name(name ? name : ""), m_root(root) {}

CChunkWriterStreamBase::~CChunkWriterStreamBase() { WipeValues(m_buffer, m_attributes); }

// Works once, and on the root only. Values set after it do not reach the buffer, because the later
// call from Destroy stops at this test.
bool CChunkWriterStreamBase::Commit() {
  if (!m_root || m_committed) return false;
  m_committed = true;
  Serialise();
  return true;
}

// For a root, a false result from Commit here means that an earlier call has already written the
// tree, so it can be ignored.
void CChunkWriterStreamBase::Destroy() {
  Commit();
  delete this;
}

// Writes the name, the attribute count, each name and value, the child count and then the
// children, with a 4-byte length before each block. A root "ab" with nothing in it takes 4 + 2 + 4
// + 4 = 14 bytes; a binary int attribute "x" adds 4 + 1 + 4 + 4 = 13. Parse and SkipNodes read in
// this same order, so all three must change together.
void CChunkWriterStreamBase::Serialise() {
  auto writeBlock = [this](const void* data, std::size_t size) {
    m_buffer.WriteInt32(static_cast<std::int32_t>(size));
    m_buffer.WriteBytes(size, data);
  };
  writeBlock(m_name.data(), m_name.size());
  m_buffer.WriteInt32(static_cast<std::int32_t>(m_attributes.size()));
  for (const auto& [name, value] : m_attributes) {
    writeBlock(name.data(), name.size());
    writeBlock(value.data(), value.size());
  }
  m_buffer.WriteInt32(static_cast<std::int32_t>(m_children.size()));
  for (const auto& child : m_children) child->Serialise();
}

// Adds a new child even when one of that name exists. The returned pointer stays good as more are
// added, because the vector holds owning pointers, not the nodes themselves.
IChunkWriter* CChunkWriterStreamBase::AddChild(const char* name) {
  m_children.push_back(CreateChild(name));
  return m_children.back().get();
}

// Looks at direct children only and gives the first match in the order they were added, ignoring
// ASCII case.
IChunkWriter* CChunkWriterStreamBase::FindChild(const char* name) {
  for (auto& child : m_children)
    if (child->IsName(name)) return child.get();
  return nullptr;
}

// Writing a name again replaces its value. A null pointer or a size of 0 or less stores an empty
// value, and the attribute still exists for readers.
void CChunkWriterStreamBase::WriteBinary(const char* name, std::int32_t size, const void* data) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  auto& value = m_attributes[name ? name : ""];
  // Zeroed first because the new value may be shorter or move to another block, and either way old
  // bytes would stay in memory.
  if (m_buffer.Wipes()) WipeSecret(value);
  value.clear();
  if (size > 0 && p)
    value.assign(p, p + size);
  else
    value.clear();
}

void CChunkWriterStreamBase::WriteString(const char* name, const char* value) { Store(name, value ? value : ""); }
void CChunkWriterStreamBase::WriteContent(const std::string& value) { Store(kContent, value); }
void CChunkWriterStreamBase::WriteContent(const std::wstring& value) { Store(kContent, WideToUtf8(value)); }
// Numeric content is stored as text in both encodings, so even in a binary tree it is read back
// with the narrow ReadContent and not as raw bytes.
void CChunkWriterStreamBase::WriteContent(double value, bool fullPrecision) {
  Store(kContent, FormatDouble(value, fullPrecision));
}
void CChunkWriterStreamBase::WriteContent(float value, bool fullPrecision) {
  Store(kContent, FormatFloat(value, fullPrecision));
}

// The precision flag is ignored here and in WriteFloat, since the raw bytes already hold the exact
// value.
void CChunkWriterStreamBinary::WriteDouble(const char* n, double v, bool) { Store(n, RawBytes(v)); }
void CChunkWriterStreamBinary::WriteFloat(const char* n, float v, bool) { Store(n, RawBytes(v)); }
// The pointer is dereferenced unchecked, as in the size, rectangle and font writes, so it must not
// be null.
void CChunkWriterStreamBinary::WritePoint(const char* n, const POINT* v) { Store(n, RawBytes(*v)); }
void CChunkWriterStreamBinary::WriteSize(const char* n, const SIZE* v) { Store(n, RawBytes(*v)); }
void CChunkWriterStreamBinary::WriteRect(const char* n, const RECT* v) { Store(n, RawBytes(*v)); }
void CChunkWriterStreamBinary::WriteColour(const char* n, COLORREF v) { Store(n, RawBytes(v)); }
void CChunkWriterStreamBinary::WriteBool(const char* n, bool v) { Store(n, std::string(1, v ? '\1' : '\0')); }
void CChunkWriterStreamBinary::WriteInt64(const char* n, std::int64_t v) { Store(n, RawBytes(v)); }
void CChunkWriterStreamBinary::WriteUInt(const char* n, std::uint32_t v) { Store(n, RawBytes(v)); }
void CChunkWriterStreamBinary::WriteInt(const char* n, std::int32_t v) { Store(n, RawBytes(v)); }
void CChunkWriterStreamBinary::WriteFont(const char* n, const LOGFONTW* v) { Store(n, FontBytes(*v)); }
// Null is stored as empty text.
void CChunkWriterStreamBinary::WriteWString(const char* n, const wchar_t* v) {
  Store(n, plat::WideToUtf16Le(v ? v : L""));
}
// Replaces the base class's UTF-8 form, so that the binary ReadContent for wide strings gets the
// UTF-16 it expects.
void CChunkWriterStreamBinary::WriteContent(const std::wstring& value) { Store(kContent, plat::WideToUtf16Le(value)); }

// Passes no root flag; only the factories do, which leaves committing to the root they return.
std::unique_ptr<CChunkWriterStreamBase> CChunkWriterStreamBinary::CreateChild(const char* name) {
  return std::make_unique<CChunkWriterStreamBinary>(name, m_buffer);
}

// The number forms need no locale switch: they are made locale-independently.
void CChunkWriterStreamUTF8::WriteDouble(const char* n, double v, bool full) { Store(n, FormatDouble(v, full)); }
void CChunkWriterStreamUTF8::WriteFloat(const char* n, float v, bool full) { Store(n, FormatFloat(v, full)); }
void CChunkWriterStreamUTF8::WritePoint(const char* n, const POINT* v) { Store(n, values::FormatPoint(*v)); }
void CChunkWriterStreamUTF8::WriteSize(const char* n, const SIZE* v) { Store(n, values::FormatSize(*v)); }
void CChunkWriterStreamUTF8::WriteRect(const char* n, const RECT* v) { Store(n, values::FormatRect(*v)); }
void CChunkWriterStreamUTF8::WriteColour(const char* n, COLORREF v) { Store(n, values::FormatColour(v)); }
void CChunkWriterStreamUTF8::WriteFont(const char* n, const LOGFONTW* v) { Store(n, values::FormatFont(*v)); }
void CChunkWriterStreamUTF8::WriteBool(const char* n, bool v) { Store(n, values::FormatBool(v)); }
void CChunkWriterStreamUTF8::WriteInt64(const char* n, std::int64_t v) { Store(n, fmt::format("{:d}", v)); }
void CChunkWriterStreamUTF8::WriteUInt(const char* n, std::uint32_t v) { Store(n, fmt::format("{:d}", v)); }
void CChunkWriterStreamUTF8::WriteInt(const char* n, std::int32_t v) { Store(n, fmt::format("{:d}", v)); }
void CChunkWriterStreamUTF8::WriteWString(const char* n, const wchar_t* v) { Store(n, WideToUtf8(v)); }

// Children use the parent's encoding and buffer, so a tree never mixes the two value forms.
std::unique_ptr<CChunkWriterStreamBase> CChunkWriterStreamUTF8::CreateChild(const char* name) {
  return std::make_unique<CChunkWriterStreamUTF8>(name, m_buffer);
}

// ---- factories ----

bool CreateBinaryStreamReader(CChunkBuffer& buffer, IChunkReader** out, bool rewind) {
  // Nothing is parsed yet, so true says only that the reader exists and not that the data makes
  // sense. Without rewind, parsing starts at the cursor, which lets a tree be read from behind
  // other data.
  if (rewind) buffer.Rewind();
  *out = new CChunkReaderStreamBinary(buffer);
  return true;
}

bool CreateBinaryStreamWriter(const char* rootName, CChunkBuffer& buffer, IChunkWriter** out, bool reset) {
  // The buffer is emptied now, but the tree arrives only on Commit or Destroy. Without reset it is
  // written from wherever the cursor stands at that moment, over any bytes already there.
  if (reset) buffer.Reset();
  *out = new CChunkWriterStreamBinary(rootName, buffer, true);
  return true;
}

// The layout holds no mark of its encoding, so the caller must pick the reader that matches the
// writer used.
void CreateUTF8StreamReader(CChunkBuffer& buffer, IChunkReader** out, bool rewind) {
  if (rewind) buffer.Rewind();
  *out = new CChunkReaderStreamUTF8(buffer);
}

void CreateUTF8StreamWriter(const char* rootName, CChunkBuffer& buffer, IChunkWriter** out, bool reset) {
  if (reset) buffer.Reset();
  *out = new CChunkWriterStreamUTF8(rootName, buffer, true);
}

}  // namespace Storage
