// Chunk trees: every settings file and settings buffer of the program is a tree
// of named chunks with typed attributes, an optional content text and ordered
// children. Code walks it through IChunkReader / IChunkWriter and never sees the
// encoding (XML documents, or the binary and UTF-8 buffer layouts).
//
// Ownership: a factory hands out the root, which the caller ends with Destroy.
// Every object FirstChild, NextChild, AddChild or FindChild returns belongs to
// its parent and lives until the root is destroyed. Destroying a root writer
// commits it; Commit does the same earlier and tells whether it worked.
#pragma once

#include <locale.h>

#include <cstdint>
#include <string>

#include "platform/base/logfont.h"
#include "platform/base/types.h"

struct IChunkReader {
  virtual void Destroy() = 0;
  virtual std::int32_t GetVersion() = 0;
  virtual bool IsValid() = 0;
  virtual bool IsName(const std::string& name) = 0;
  // Chunk names compare without regard to ASCII letter case.
  virtual bool IsName(const char* name) = 0;
  virtual const char* GetName() = 0;
  virtual IChunkReader* FirstChild() = 0;
  virtual IChunkReader* NextChild() = 0;
  // The locale floating-point values are parsed in; null means the thread's current one.
  virtual locale_t GetLocale() = 0;
  virtual const char* GetAttributeName(std::uint64_t index) = 0;
  // Attribute names match exactly (case-sensitive). Each read returns true when it delivered a value.
  virtual bool ReadDouble(const char* name, double* value) = 0;
  virtual bool ReadPoint(const char* name, POINT* value) = 0;
  virtual bool ReadSize(const char* name, SIZE* value) = 0;
  virtual bool ReadFont(const char* name, LOGFONTW* value) = 0;
  virtual bool ReadFloat(const char* name, float* value) = 0;
  virtual bool ReadColour(const char* name, COLORREF* value) = 0;
  virtual bool ReadRect(const char* name, RECT* value) = 0;
  virtual bool ReadBool(const char* name, bool* value) = 0;
  virtual bool ReadInt64(const char* name, std::int64_t* value) = 0;
  virtual bool ReadUInt(const char* name, std::uint32_t* value, int radix = 10) = 0;
  virtual bool ReadInt(const char* name, std::int32_t* value, int radix = 10) = 0;
  // With nonEmpty set an empty value counts as failure (the empty text is still stored).
  virtual bool ReadString(const char* name, std::string* value, bool nonEmpty = false) = 0;
  virtual bool ReadWString(const char* name, std::wstring* value, bool nonEmpty = false) = 0;
  // Copies the value when it has exactly size bytes (buffer encodings only).
  virtual bool ReadBinary(const char* name, std::int32_t size, void* value) = 0;
  // The chunk's content, trimmed; false when empty. Mode 1 (XML) gives the child markup.
  virtual bool ReadContent(std::string* value, int mode = 0) = 0;
  virtual bool ReadContent(std::wstring* value, int mode = 0) = 0;
  virtual std::uint64_t GetAttributeCount() = 0;

 protected:
  ~IChunkReader() = default;
};

struct IChunkWriter {
  virtual void Destroy() = 0;
  virtual std::int32_t GetVersion() = 0;
  virtual bool IsValid() = 0;
  virtual bool IsName(const char* name) = 0;
  virtual bool IsName(const std::string& name) = 0;
  virtual const char* GetName() = 0;
  virtual IChunkWriter* AddChild(const char* name) = 0;
  virtual IChunkWriter* FindChild(const char* name) = 0;
  virtual void WriteDouble(const char* name, double value, bool fullPrecision = false) = 0;
  virtual void WritePoint(const char* name, const POINT* value) = 0;
  virtual void WriteSize(const char* name, const SIZE* value) = 0;
  virtual void WriteFont(const char* name, const LOGFONTW* value) = 0;
  virtual void WriteFloat(const char* name, float value, bool fullPrecision = false) = 0;
  virtual void WriteColour(const char* name, COLORREF value) = 0;
  virtual void WriteRect(const char* name, const RECT* value) = 0;
  virtual void WriteBool(const char* name, bool value) = 0;
  virtual void WriteInt64(const char* name, std::int64_t value) = 0;
  virtual void WriteUInt(const char* name, std::uint32_t value) = 0;
  virtual void WriteInt(const char* name, std::int32_t value) = 0;
  virtual void WriteString(const char* name, const char* value) = 0;
  virtual void WriteString(const char* name, const std::string& value) = 0;
  virtual void WriteWString(const char* name, const wchar_t* value) = 0;
  virtual void WriteWString(const char* name, const std::wstring& value) = 0;
  virtual void WriteBinary(const char* name, std::int32_t size, const void* data) = 0;
  virtual void WriteContent(double value, bool fullPrecision = false) = 0;
  virtual void WriteContent(float value, bool fullPrecision = false) = 0;
  virtual void WriteContent(const std::string& value) = 0;
  virtual void WriteContent(const std::wstring& value) = 0;
  // Root only: saves, prints or serialises the tree now and tells whether that
  // worked; Destroy then commits nothing more. Children answer false.
  virtual bool Commit() = 0;

 protected:
  ~IChunkWriter() = default;
};

namespace Storage {

class CChunkBuffer;

template <class I>
class CChunkRWBase : public I {
 public:
  explicit CChunkRWBase(std::int32_t version) : m_version(version) {}
  virtual ~CChunkRWBase() = default;
  std::int32_t GetVersion() override { return m_version; }

 private:
  std::int32_t m_version;
};

class CChunkReader : public CChunkRWBase<IChunkReader> {
 public:
  using CChunkRWBase::CChunkRWBase;
  void Destroy() override { delete this; }
  bool IsName(const std::string& name) override { return IsName(name.c_str()); }
  bool IsName(const char* name) override;
};

class CChunkWriter : public CChunkRWBase<IChunkWriter> {
 public:
  using CChunkRWBase::CChunkRWBase;
  bool IsName(const char* name) override;
  bool IsName(const std::string& name) override { return IsName(name.c_str()); }
  void WriteString(const char* name, const std::string& value) override { WriteString(name, value.c_str()); }
  void WriteWString(const char* name, const std::wstring& value) override { WriteWString(name, value.c_str()); }
  using IChunkWriter::WriteString;
  using IChunkWriter::WriteWString;
};

// Factories; each sets its out argument, null on failure.
bool CreateXMLFileReader(const std::wstring& path, IChunkReader** out);
bool CreateXMLMemoryReader(const void* data, std::size_t count, IChunkReader** out);
bool CreateXMLFileWriter(const std::wstring& path, IChunkWriter** out);
bool CreateXMLStringWriter(std::string& target, IChunkWriter** out);
// Buffer encodings: with rewind the buffer's cursor goes to its start first, with reset the buffer is emptied.
bool CreateBinaryStreamReader(CChunkBuffer& buffer, IChunkReader** out, bool rewind);
bool CreateBinaryStreamWriter(const char* rootName, CChunkBuffer& buffer, IChunkWriter** out, bool reset);
void CreateUTF8StreamReader(CChunkBuffer& buffer, IChunkReader** out, bool rewind);
void CreateUTF8StreamWriter(const char* rootName, CChunkBuffer& buffer, IChunkWriter** out, bool reset);


// Called with the root reader and "XML Parse error: <parser message>" when a document fails to parse.
using ParseErrorHandler = void (*)(IChunkReader* root, const std::wstring& message);
void SetParseErrorHandler(ParseErrorHandler handler);
ParseErrorHandler GetParseErrorHandler();

}  // namespace Storage
