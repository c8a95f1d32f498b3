/*
 * Builds an XML tree through nested chunk writers and passes it to a sink once, when the root
 * commits. Typed values become text, are copied into the RapidXml document's pool and hang on an
 * element as attributes or a CDATA node. Child writers reach the document and the shared name
 * table by climbing m_parent to the root, so they are usable only while the root lives. The root's
 * Destroy commits if that has not happened yet, then frees it.
 */
#include "common/storage/xml_writer.h"

#include <atomic>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "common/storage/locale_names.h"
#include "common/storage/values.h"
#include "common/storage/xml_printer.h"
#include "platform/base/unicode.h"
#include "platform/fs/file_system.h"

namespace Storage {

namespace {

std::atomic<void (*)(const std::string&)> g_beforeRename{nullptr};

// The count includes the terminator, so it is never zero, which allocate_string would take as a
// request to measure the text itself.
const char* CopyText(XmlDocument* doc, const std::string& text) {
  return doc->allocate_string(text.c_str(), text.size() + 1);
}

void LogError(int line, const std::string& text) {
  if (ILogMgr* log = GetAppContext()->GetLogMgr())
    log->Log(kLogError, fmt::format(L"{}({}): CXMLFileStreamer::Write - {}", L"xml_writer.cpp", line, Utf8ToWide(text)));
}

}  // namespace

CChunkWriterXML::CChunkWriterXML(CChunkWriterXML* parent, XmlNode* element)
    : CChunkWriter(1), m_parent(parent), m_element(element) {}

CChunkWriterXML::~CChunkWriterXML() = default;

const char* CChunkWriterXML::GetName() { return m_element->name(); }

CChunkWriterXML* CChunkWriterXML::AppendChild(const char* name) {
  XmlDocument* doc = GetDocument();
  XmlNode* element = doc->allocate_node(rapidxml::node_element, InternName(name));
  // GetNode() rather than m_element, because the root has no element and appends to the document
  // itself. The new writer is owned by m_children; the pointer returned is only borrowed.
  GetNode()->append_node(element);
  m_children.push_back(std::make_unique<CChunkWriterXMLChild>(this, element));
  return m_children.back().get();
}

IChunkWriter* CChunkWriterXML::AddChild(const char* name) { return AppendChild(name); }

IChunkWriter* CChunkWriterXML::FindChild(const char* name) {
  for (auto& child : m_children)
    if (child->IsName(name)) return child.get();
  return nullptr;
}

void CChunkWriterXML::AppendAttribute(const char* name, const std::string& value) {
  XmlDocument* doc = GetDocument();
  const char* copy = CopyText(doc, value);
  // A name size of 0 makes RapidXml measure the interned string. Nothing looks for an existing
  // attribute, so a caller must write each name once per element.
  GetNode()->append_attribute(doc->allocate_attribute(InternName(name), copy, 0, value.size()));
}

void CChunkWriterXML::WriteDouble(const char* name, double value, bool fullPrecision) {
  AppendAttribute(name, FormatDouble(value, fullPrecision));
}
void CChunkWriterXML::WriteFloat(const char* name, float value, bool fullPrecision) {
  AppendAttribute(name, FormatFloat(value, fullPrecision));
}
void CChunkWriterXML::WritePoint(const char* name, const POINT* value) { AppendAttribute(name, values::FormatPoint(*value)); }
void CChunkWriterXML::WriteSize(const char* name, const SIZE* value) { AppendAttribute(name, values::FormatSize(*value)); }
void CChunkWriterXML::WriteFont(const char* name, const LOGFONTW* value) { AppendAttribute(name, values::FormatFont(*value)); }
void CChunkWriterXML::WriteColour(const char* name, COLORREF value) { AppendAttribute(name, values::FormatColour(value)); }
void CChunkWriterXML::WriteRect(const char* name, const RECT* value) { AppendAttribute(name, values::FormatRect(*value)); }
void CChunkWriterXML::WriteBool(const char* name, bool value) { AppendAttribute(name, values::FormatBool(value)); }
void CChunkWriterXML::WriteInt64(const char* name, std::int64_t value) { AppendAttribute(name, fmt::format("{:d}", value)); }
void CChunkWriterXML::WriteUInt(const char* name, std::uint32_t value) { AppendAttribute(name, fmt::format("{:d}", value)); }
void CChunkWriterXML::WriteInt(const char* name, std::int32_t value) { AppendAttribute(name, fmt::format("{:d}", value)); }
void CChunkWriterXML::WriteString(const char* name, const char* value) { AppendAttribute(name, value ? value : ""); }
void CChunkWriterXML::WriteWString(const char* name, const wchar_t* value) { AppendAttribute(name, WideToUtf8(value)); }

void CChunkWriterXML::WriteContent(const std::string& value) {
  XmlDocument* doc = GetDocument();
  XmlNode* node = GetNode();
  XmlNode* cdata = node->first_node();
  while (cdata && cdata->type() != rapidxml::node_cdata) cdata = cdata->next_sibling();
  // A second call replaces the text instead of adding to it: writing "a" and then "b" leaves one
  // CDATA node holding "b".
  if (!cdata) {
    cdata = doc->allocate_node(rapidxml::node_cdata);
    node->append_node(cdata);
  }
  cdata->value(CopyText(doc, value), value.size());
}

void CChunkWriterXML::WriteContent(const std::wstring& value) { WriteContent(WideToUtf8(value)); }
void CChunkWriterXML::WriteContent(double value, bool fullPrecision) { WriteContent(FormatDouble(value, fullPrecision)); }
void CChunkWriterXML::WriteContent(float value, bool fullPrecision) { WriteContent(FormatFloat(value, fullPrecision)); }

// Both base pointers are null, so the root must override whatever would follow them: GetDocument,
// GetNode, InternName and GetName. The declaration is appended first so that it precedes the
// elements.
CChunkWriterXMLRoot::CChunkWriterXMLRoot(std::unique_ptr<CStreamer> sink)
    : CChunkWriterXML(nullptr, nullptr), m_sink(std::move(sink)), m_document(new XmlDocument) {
  XmlNode* decl = m_document->allocate_node(rapidxml::node_declaration);
  decl->append_attribute(m_document->allocate_attribute("version", "1.0"));
  m_document->append_node(decl);
}

// m_children belongs to the base and would otherwise be destroyed after m_document, leaving the
// child writers with pointers into freed nodes.
CChunkWriterXMLRoot::~CChunkWriterXMLRoot() { m_children.clear(); }

IChunkWriter* CChunkWriterXMLRoot::AddChild(const char* name) {
  CChunkWriterXML* child = AppendChild(name);
  child->WriteWString("Locale", GetLocaleName(LOCALE_USER_DEFAULT));
  child->WriteString("DefaultLocale", DefaultLocaleName());
  return child;
}

const char* CChunkWriterXMLRoot::InternName(const char* name) {
  std::string key(name ? name : "");
  auto it = m_names.find(key);
  if (it == m_names.end()) it = m_names.emplace(key, CopyText(m_document.get(), key)).first;
  return it->second;
}

bool CChunkWriterXMLRoot::Commit() {
  if (m_committed) return false;
  // Set before writing, so a failed save is not tried again by a second Commit or by Destroy.
  m_committed = true;
  return m_sink->Write(m_document.get());
}

void CChunkWriterXMLRoot::Destroy() {
  // The result is dropped here; a caller that must know whether the save worked calls Commit
  // first.
  if (!m_committed) Commit();
  delete this;
}

bool CXMLFileStreamer::Write(XmlDocument* document) {
  if (!document) return false;
  std::string text;
  PrintXmlDocument(*document, text);
  std::string error;
  plat::AtomicWriteOptions options;
  options.tempPrefix = ".";
  options.tempSuffix = ".~ktwz";
  options.error = &error;
  if (auto hook = g_beforeRename.load()) options.beforeRename = hook;
  if (plat::WriteFileAtomically(plat::WideToNativePath(m_path), text, options)) return true;
  LogError(__LINE__, error);
  return false;
}

bool CXMLStringStreamer::Write(XmlDocument* document) {
  m_target.clear();
  if (document) PrintXmlDocument(*document, m_target);
  return true;
}

bool CreateXMLFileWriter(const std::wstring& path, IChunkWriter** out) {
  *out = nullptr;
  if (path.empty() || !plat::UsablePath(plat::WideToNativePath(path))) return false;
  std::error_code ec;
  // Made absolute first, as a bare "out.xml" has no parent: with /data as the current directory it
  // becomes /data/out.xml and the folder /data.
  std::filesystem::path folder = std::filesystem::absolute(plat::WideToNativePath(path), ec).lexically_normal().parent_path();
  if (ec) return false;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    // Asks the disk again, because create_directories also returns false when the folder already
    // exists, for instance when another process has just made it.
    if (!std::filesystem::is_directory(folder, ec)) return false;
  }
  *out = new CChunkWriterXMLRoot(std::make_unique<CXMLFileStreamer>(path));
  return true;
}

// The sink keeps a reference to target, so the string must outlive the writer; it is filled only
// at commit.
bool CreateXMLStringWriter(std::string& target, IChunkWriter** out) {
  *out = new CChunkWriterXMLRoot(std::make_unique<CXMLStringStreamer>(target));
  return true;
}

namespace detail {
void SetBeforeRenameHookForTests(void (*hook)(const std::string& tempPath)) { g_beforeRename = hook; }
}  // namespace detail

}  // namespace Storage
