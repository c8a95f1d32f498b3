// The binary and UTF-8 encodings of chunk trees in a CChunkBuffer. One node
// layout (little-endian 32-bit lengths and counts):
//   name length, name bytes, attribute count,
//   per attribute in ascending byte order of names: name length, name, value length, value,
//   child count, children in order of creation.
// The binary encoding stores raw value bytes (wide text as UTF-16LE), the UTF-8
// encoding the text forms. Content is the attribute "__content".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/storage/chunk.h"
#include "common/storage/chunk_buffer.h"

namespace Storage {

using AttributeTable = std::map<std::string, std::vector<std::uint8_t>>;

// One node of a tree read from a CChunkBuffer, with the parsing shared by both encodings; the
// subclasses add the typed decoding and CreateChild. Nodes hold the buffer by reference and share
// its one cursor, so the buffer must outlive the whole tree and must not be moved or refilled
// while nodes may still parse.
class CChunkReaderStreamBase : public CChunkReader {
 public:
  ~CChunkReaderStreamBase() override;

  // Looks at the buffer, not at the parsed node, so truncated or malformed data still counts as
  // valid as long as there are bytes.
  bool IsValid() override { return !m_buffer.IsEmpty(); }
  const char* GetName() override;
  // The walk's position is kept in this node (m_cursor), so two loops over the same node's
  // children would disturb each other, while recursion into a child is fine. The node owns the
  // children through m_children; callers must not destroy them.
  IChunkReader* FirstChild() override;
  IChunkReader* NextChild() override;
  locale_t GetLocale() override;
  const char* GetAttributeName(std::uint64_t index) override;
  std::uint64_t GetAttributeCount() override;
  bool ReadBinary(const char* name, std::int32_t size, void* value) override;
  bool ReadString(const char* name, std::string* value, bool nonEmpty) override;
  bool ReadContent(std::string* value, int mode) override;

  // Lets the base build child nodes of its own encoding without knowing the subclass, since the
  // node layout is the same for both.
  virtual std::unique_ptr<CChunkReaderStreamBase> CreateChild() = 0;

 protected:
  // The version tells the encodings apart: the binary subclass passes 0 and the UTF-8 one 1, and
  // GetVersion reports it.
  CChunkReaderStreamBase(CChunkBuffer& buffer, std::int32_t version, int depth);
  void EnsureParsed();
  // The result belongs to the node's own table; callers must not free it or keep it beyond the
  // node.
  const std::vector<std::uint8_t>* Find(const char* name);

  CChunkBuffer& m_buffer;
  // Zero for a reader made with the default argument. The level matters because nesting comes from
  // the data: the stream tests expect chains of more than about 256 levels to be cut rather than
  // followed.
  int m_depth;

 private:
  void Parse();

  std::string m_name;
  std::vector<std::unique_ptr<CChunkReaderStreamBase>> m_children;
  // A map holds one value per name and keeps the names in byte order, so a name repeated in the
  // data cannot show up twice, and access by index has a stable order.
  AttributeTable m_attributes;
  std::size_t m_cursor = 0;
  // Set apart from the contents, because a node with an empty name, no attributes and no children
  // is a legal parse result.
  bool m_parsed = false;
};

// Decodes values from their raw bytes, so a size that does not fit the type makes the read fail: a
// 3-byte value read as a 32-bit integer returns false and leaves the output alone.
class CChunkReaderStreamBinary : public CChunkReaderStreamBase {
 public:
  explicit CChunkReaderStreamBinary(CChunkBuffer& buffer, int depth = 0) : CChunkReaderStreamBase(buffer, 0, depth) {}
  bool ReadDouble(const char* name, double* value) override;
  bool ReadPoint(const char* name, POINT* value) override;
  bool ReadSize(const char* name, SIZE* value) override;
  bool ReadFont(const char* name, LOGFONTW* value) override;
  bool ReadFloat(const char* name, float* value) override;
  bool ReadColour(const char* name, COLORREF* value) override;
  bool ReadRect(const char* name, RECT* value) override;
  bool ReadBool(const char* name, bool* value) override;
  bool ReadInt64(const char* name, std::int64_t* value) override;
  bool ReadUInt(const char* name, std::uint32_t* value, int radix) override;
  bool ReadInt(const char* name, std::int32_t* value, int radix) override;
  // A missing attribute empties the output here, while the UTF-8 reader leaves it as it was; the
  // stream tests pin both behaviours.
  bool ReadWString(const char* name, std::wstring* value, bool nonEmpty) override;
  // Declaring this overload hides the std::string one of the base, so the using-declaration below
  // is needed to keep both callable.
  bool ReadContent(std::wstring* value, int mode) override;
  using CChunkReaderStreamBase::ReadContent;
  std::unique_ptr<CChunkReaderStreamBase> CreateChild() override;
};

// Decodes values from their text form. Typed reads refuse an empty value, and the integer reads
// take hexadecimal by default, so "1F" gives 31.
class CChunkReaderStreamUTF8 : public CChunkReaderStreamBase {
 public:
  explicit CChunkReaderStreamUTF8(CChunkBuffer& buffer, int depth = 0) : CChunkReaderStreamBase(buffer, 1, depth) {}
  bool ReadDouble(const char* name, double* value) override;
  bool ReadPoint(const char* name, POINT* value) override;
  bool ReadSize(const char* name, SIZE* value) override;
  bool ReadFont(const char* name, LOGFONTW* value) override;
  bool ReadFloat(const char* name, float* value) override;
  bool ReadColour(const char* name, COLORREF* value) override;
  bool ReadRect(const char* name, RECT* value) override;
  bool ReadBool(const char* name, bool* value) override;
  bool ReadInt64(const char* name, std::int64_t* value) override;
  bool ReadUInt(const char* name, std::uint32_t* value, int radix) override;
  bool ReadInt(const char* name, std::int32_t* value, int radix) override;
  bool ReadWString(const char* name, std::wstring* value, bool nonEmpty) override;
  bool ReadContent(std::wstring* value, int mode) override;
  using CChunkReaderStreamBase::ReadContent;
  std::unique_ptr<CChunkReaderStreamBase> CreateChild() override;

 private:
  // The value as text that must not be empty.
  bool Text(const char* name, std::string& text) { return ReadString(name, &text, true); }
};

// Builds a tree in memory and writes it to the buffer in one go. It cannot be streamed as the
// calls come in, because the counts stand before the items they count and a later write to the
// same name replaces the earlier value.
class CChunkWriterStreamBase : public CChunkWriter {
 public:
  ~CChunkWriterStreamBase() override;

  // Destroying a root that was not committed still writes its tree; the stream tests rely on this
  // and read the buffer straight after Destroy.
  void Destroy() override;
  bool IsValid() override { return true; }
  const char* GetName() override { return m_name.c_str(); }
  IChunkWriter* AddChild(const char* name) override;
  // Upper and lower case do not matter: a child added as "K" is found as "k".
  IChunkWriter* FindChild(const char* name) override;
  // A size of 0 with null data is accepted and stores an empty value, which readers tell apart
  // from a missing one.
  void WriteBinary(const char* name, std::int32_t size, const void* data) override;
  void WriteString(const char* name, const char* value) override;
  void WriteContent(double value, bool fullPrecision) override;
  void WriteContent(float value, bool fullPrecision) override;
  void WriteContent(const std::string& value) override;
  void WriteContent(const std::wstring& value) override;
  // The root serialises its whole tree at the buffer's cursor (once).
  bool Commit() override;
  using CChunkWriter::WriteString;
  using CChunkWriter::WriteWString;

  virtual std::unique_ptr<CChunkWriterStreamBase> CreateChild(const char* name) = 0;

 protected:
  // The root flag marks the one node that serialises; children reach the buffer through it.
  CChunkWriterStreamBase(const char* name, CChunkBuffer& buffer, std::int32_t version, bool root);
  // A view, so a C string (a password) is not copied into a temporary on its way in.
  void Store(const char* name, std::string_view bytes) { WriteBinary(name, std::int32_t(bytes.size()), bytes.data()); }

  CChunkBuffer& m_buffer;

 private:
  void Serialise();

  std::string m_name;
  // Kept in the order of creation, which is the order written. Holding pointers keeps the writers
  // handed out by AddChild valid when the vector grows.
  std::vector<std::unique_ptr<CChunkWriterStreamBase>> m_children;
  AttributeTable m_attributes;
  bool m_root;
  // Keeps a Commit followed by Destroy from putting the tree into the buffer twice.
  bool m_committed = false;
};

// Stores numbers and structures as raw bytes, so an int takes 4 bytes whatever its value.
class CChunkWriterStreamBinary : public CChunkWriterStreamBase {
 public:
  CChunkWriterStreamBinary(const char* name, CChunkBuffer& buffer, bool root = false)
      : CChunkWriterStreamBase(name, buffer, 0, root) {}
  void WriteDouble(const char* name, double value, bool fullPrecision) override;
  void WritePoint(const char* name, const POINT* value) override;
  void WriteSize(const char* name, const SIZE* value) override;
  void WriteFont(const char* name, const LOGFONTW* value) override;
  void WriteFloat(const char* name, float value, bool fullPrecision) override;
  void WriteColour(const char* name, COLORREF value) override;
  void WriteRect(const char* name, const RECT* value) override;
  void WriteBool(const char* name, bool value) override;
  void WriteInt64(const char* name, std::int64_t value) override;
  void WriteUInt(const char* name, std::uint32_t value) override;
  void WriteInt(const char* name, std::int32_t value) override;
  void WriteWString(const char* name, const wchar_t* value) override;
  // Replaces the base's version because wide text is kept as UTF-16LE in this encoding: "ab" takes
  // the bytes 61 00 62 00.
  void WriteContent(const std::wstring& value) override;
  using CChunkWriterStreamBase::WriteContent;
  using CChunkWriterStreamBase::WriteWString;
  std::unique_ptr<CChunkWriterStreamBase> CreateChild(const char* name) override;
};

// Stores values as text. It has no wide WriteContent of its own, so the base's version serves
// here.
class CChunkWriterStreamUTF8 : public CChunkWriterStreamBase {
 public:
  CChunkWriterStreamUTF8(const char* name, CChunkBuffer& buffer, bool root = false)
      : CChunkWriterStreamBase(name, buffer, 1, root) {}
  void WriteDouble(const char* name, double value, bool fullPrecision) override;
  void WritePoint(const char* name, const POINT* value) override;
  void WriteSize(const char* name, const SIZE* value) override;
  void WriteFont(const char* name, const LOGFONTW* value) override;
  void WriteFloat(const char* name, float value, bool fullPrecision) override;
  void WriteColour(const char* name, COLORREF value) override;
  void WriteRect(const char* name, const RECT* value) override;
  void WriteBool(const char* name, bool value) override;
  void WriteInt64(const char* name, std::int64_t value) override;
  void WriteUInt(const char* name, std::uint32_t value) override;
  void WriteInt(const char* name, std::int32_t value) override;
  void WriteWString(const char* name, const wchar_t* value) override;
  using CChunkWriterStreamBase::WriteWString;
  std::unique_ptr<CChunkWriterStreamBase> CreateChild(const char* name) override;
};

}  // namespace Storage
