// Writers of the XML encoding: the tree is built as a RapidXml document (every
// value copied once into its pool, every distinct name stored once) and printed
// by the system's own printer when the root commits.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <rapidxml.hpp>

#include "common/storage/chunk.h"

namespace Storage {

using XmlNode = rapidxml::xml_node<char>;
using XmlDocument = rapidxml::xml_document<char>;

class CChunkWriterXML : public CChunkWriter {
 public:
  CChunkWriterXML(CChunkWriterXML* parent, XmlNode* element);
  ~CChunkWriterXML() override;

  void Destroy() override { delete this; }
  bool IsValid() override { return true; }
  const char* GetName() override;
  IChunkWriter* AddChild(const char* name) override;
  IChunkWriter* FindChild(const char* name) override;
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
  void WriteString(const char* name, const char* value) override;
  void WriteWString(const char* name, const wchar_t* value) override;
  void WriteBinary(const char*, std::int32_t, const void*) override {}
  void WriteContent(double value, bool fullPrecision) override;
  void WriteContent(float value, bool fullPrecision) override;
  void WriteContent(const std::string& value) override;
  void WriteContent(const std::wstring& value) override;
  bool Commit() override { return false; }
  using CChunkWriter::WriteString;
  using CChunkWriter::WriteWString;

  virtual XmlDocument* GetDocument() { return m_parent->GetDocument(); }
  virtual XmlNode* GetNode() { return m_element; }
  virtual const char* InternName(const char* name) { return m_parent->InternName(name); }

 protected:
  CChunkWriterXML* AppendChild(const char* name);
  void AppendAttribute(const char* name, const std::string& value);

  CChunkWriterXML* m_parent;
  XmlNode* m_element;
  std::vector<std::unique_ptr<CChunkWriterXML>> m_children;
};

class CChunkWriterXMLChild : public CChunkWriterXML {
 public:
  using CChunkWriterXML::CChunkWriterXML;
};

class CChunkWriterXMLRoot : public CChunkWriterXML {
 public:
  // Where the printed document goes; Write is called once, at commit.
  class CStreamer {
   public:
    virtual ~CStreamer() = default;
    virtual bool Write(XmlDocument* document) = 0;
  };

  explicit CChunkWriterXMLRoot(std::unique_ptr<CStreamer> sink);
  ~CChunkWriterXMLRoot() override;

  void Destroy() override;
  bool IsValid() override { return m_document != nullptr; }
  const char* GetName() override { return ""; }
  IChunkWriter* AddChild(const char* name) override;
  bool Commit() override;
  XmlDocument* GetDocument() override { return m_document.get(); }
  XmlNode* GetNode() override { return m_document.get(); }
  const char* InternName(const char* name) override;

 private:
  std::unique_ptr<CStreamer> m_sink;
  std::unique_ptr<XmlDocument> m_document;
  std::unordered_map<std::string, const char*> m_names;
  bool m_committed = false;
};

class CXMLFileStreamer : public CChunkWriterXMLRoot::CStreamer {
 public:
  explicit CXMLFileStreamer(std::wstring path) : m_path(std::move(path)) {}
  // Saves atomically (plat::WriteFileAtomically, temporaries ".<target><hex>.~ktwz"
  // beside the target; an existing target keeps its permissions); a failure is
  // logged and returned, and leaves the target unchanged.
  bool Write(XmlDocument* document) override;

 private:
  std::wstring m_path;
};

class CXMLStringStreamer : public CChunkWriterXMLRoot::CStreamer {
 public:
  explicit CXMLStringStreamer(std::string& target) : m_target(target) {}
  bool Write(XmlDocument* document) override;

 private:
  std::string& m_target;
};

namespace detail {
// Called with the temporary path once a file save's bytes are on disk, just before the rename.
void SetBeforeRenameHookForTests(void (*hook)(const std::string& tempPath));
}  // namespace detail

}  // namespace Storage
