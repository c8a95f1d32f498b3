// Readers of the XML encoding. The document is parsed in place by RapidXml;
// root chunks are the element children of a top-level "Voren.Storage" element
// when there is one, else the top-level elements themselves.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidxml.hpp>

#include "common/storage/chunk.h"
#include "common/storage/locale_names.h"

namespace Storage {

using XmlNode = rapidxml::xml_node<char>;
using XmlDocument = rapidxml::xml_document<char>;

// One attribute's value as the document holds it (null text: no such attribute),
// with its wide form made on first request.
class CXMLAttributeValue {
 public:
  explicit CXMLAttributeValue(const char* text) : m_text(text) {}
  bool present() const { return m_text != nullptr; }
  const char* text() const { return m_text; }
  const std::wstring& wide();

  // The value by the reading rules, or the default when it is missing or does not convert.
  std::int32_t Int(std::int32_t fallback, int radix = 10) const;
  std::uint32_t UInt(std::uint32_t fallback, int radix = 10) const;
  std::int64_t Int64(std::int64_t fallback) const;
  bool Bool(bool fallback) const;
  COLORREF Colour(COLORREF fallback) const;
  RECT Rect(const RECT& fallback) const;
  POINT Point(const POINT& fallback) const;
  SIZE Size(const SIZE& fallback) const;
  // Scanned as "%lf" / "%f" in the thread's current locale.
  double Double(double fallback) const;
  float Float(float fallback) const;

 private:
  const char* m_text;
  std::wstring m_wide;
  bool m_converted = false;
};

class CChunkReaderXML : public CChunkReader {
 public:
  CChunkReaderXML(CChunkReaderXML* parent, XmlNode* element);
  ~CChunkReaderXML() override;

  bool IsValid() override { return true; }
  const char* GetName() override;
  IChunkReader* FirstChild() override;
  IChunkReader* NextChild() override;
  locale_t GetLocale() override;
  const char* GetAttributeName(std::uint64_t index) override;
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
  bool ReadString(const char* name, std::string* value, bool nonEmpty) override;
  bool ReadWString(const char* name, std::wstring* value, bool nonEmpty) override;
  bool ReadBinary(const char*, std::int32_t, void*) override { return false; }
  bool ReadContent(std::string* value, int mode) override;
  bool ReadContent(std::wstring* value, int mode) override;
  std::uint64_t GetAttributeCount() override;

  virtual XmlDocument* GetDocument() { return m_parent->GetDocument(); }

 protected:
  // The cursor moves to element (or past the end when null) and its reader is returned.
  IChunkReader* MoveCursor(XmlNode* element);
  CXMLAttributeValue Attribute(const char* name) const;

  CChunkReaderXML* m_parent;
  XmlNode* m_element;
  XmlNode* m_cursor = nullptr;
  std::map<XmlNode*, std::unique_ptr<CChunkReaderXML>> m_children;  // one reader per element
};

class CChunkReaderXMLChild : public CChunkReaderXML {
 public:
  using CChunkReaderXML::CChunkReaderXML;
};

class CChunkReaderXMLRoot : public CChunkReaderXML {
 public:
  CChunkReaderXMLRoot();
  ~CChunkReaderXMLRoot() override;

  // Reads the file (CR LF arrives as LF) and parses it; an unreadable or empty file leaves no document.
  void ReadFile(const std::wstring& path);
  // Parses a copy of the bytes; zero bytes give an empty, valid document.
  void ReadMemory(const void* data, std::size_t count);

  bool IsValid() override { return m_document != nullptr; }
  const char* GetName() override { return ""; }
  IChunkReader* FirstChild() override;
  locale_t GetLocale() override;
  XmlDocument* GetDocument() override { return m_document.get(); }

 private:
  void Parse();

  std::unique_ptr<XmlDocument> m_document;
  std::vector<char> m_text;  // parsed in place, zero-terminated
  std::unique_ptr<LocaleHolder> m_locale;
  std::unique_ptr<LocaleHolder> m_defaultLocale;
};

}  // namespace Storage
