#include "common/storage/xml_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <rapidxml_print.hpp>

#include "common/app/conversion.h"
#include "common/storage/text_util.h"
#include "common/storage/values.h"

namespace Storage {

namespace {

std::atomic<ParseErrorHandler> g_parseErrorHandler{nullptr};

// The parser recurses once per nesting level; deeper documents are refused
// before they can exhaust the stack.
constexpr int kMaxNesting = 1000;

bool IsElement(const XmlNode* node) { return node && node->type() == rapidxml::node_element; }

XmlNode* FirstElement(XmlNode* node) {
  while (node && !IsElement(node)) node = node->next_sibling();
  return node;
}

// An upper bound of the element nesting of the text: start tags open a level,
// end tags and "/>" close one; comments, CDATA, declarations and processing
// instructions are passed over.
int NestingBound(const char* p) {
  int depth = 0, worst = 0;
  auto skipPast = [&p](const char* marker) {
    const char* end = std::strstr(p, marker);
    p = end ? end + std::strlen(marker) : p + std::strlen(p);
  };
  while ((p = std::strchr(p, '<')) != nullptr) {
    if (std::strncmp(p, "<!--", 4) == 0) {
      skipPast("-->");
    } else if (std::strncmp(p, "<![CDATA[", 9) == 0) {
      skipPast("]]>");
    } else if (p[1] == '?' || p[1] == '!') {
      skipPast(">");
    } else if (p[1] == '/') {
      if (depth > 0) --depth;
      ++p;
    } else {
      // The start tag ends at the first '>' outside quoted attribute values.
      const char* q = p + 1;
      while (*q && *q != '>') {
        if (*q == '"' || *q == '\'') {
          const char* endQuote = std::strchr(q + 1, *q);
          if (!endQuote) return worst;
          q = endQuote;
        }
        ++q;
      }
      if (!*q) break;
      if (q[-1] != '/' && ++depth > worst) worst = depth;
      p = q + 1;
    }
  }
  return worst;
}

}  // namespace

void SetParseErrorHandler(ParseErrorHandler handler) { g_parseErrorHandler = handler; }
ParseErrorHandler GetParseErrorHandler() { return g_parseErrorHandler; }

const std::wstring& CXMLAttributeValue::wide() {
  if (!m_converted) {
    if (m_text) m_wide = Utf8ToWide(m_text);
    m_converted = true;
  }
  return m_wide;
}

namespace {

// A conversion of values:: on the text, or the fallback.
template <class T, class Parse>
T OrFallback(const char* text, T fallback, Parse parse) {
  T value = fallback;
  return text && parse(text, &value) ? value : fallback;
}

}  // namespace

std::int32_t CXMLAttributeValue::Int(std::int32_t fallback, int radix) const {
  return OrFallback(m_text, fallback, [radix](const char* t, std::int32_t* v) {
    return values::ParseInt(t, v, radix, values::Rules::kXml);
  });
}

std::uint32_t CXMLAttributeValue::UInt(std::uint32_t fallback, int radix) const {
  return OrFallback(m_text, fallback, [radix](const char* t, std::uint32_t* v) {
    return values::ParseUInt(t, v, radix, values::Rules::kXml);
  });
}

std::int64_t CXMLAttributeValue::Int64(std::int64_t fallback) const {
  return OrFallback(m_text, fallback, values::ParseInt64);
}

bool CXMLAttributeValue::Bool(bool fallback) const {
  return OrFallback(m_text, fallback, [](const char* t, bool* v) { return values::ParseBool(t, v, values::Rules::kXml); });
}

COLORREF CXMLAttributeValue::Colour(COLORREF fallback) const { return OrFallback(m_text, fallback, values::ParseColour); }
RECT CXMLAttributeValue::Rect(const RECT& fallback) const { return OrFallback(m_text, fallback, values::ParseRect); }
POINT CXMLAttributeValue::Point(const POINT& fallback) const { return OrFallback(m_text, fallback, values::ParsePoint); }
SIZE CXMLAttributeValue::Size(const SIZE& fallback) const { return OrFallback(m_text, fallback, values::ParseSize); }

double CXMLAttributeValue::Double(double fallback) const {
  return OrFallback(m_text, fallback, [](const char* t, double* v) { return std::sscanf(t, "%lf", v) == 1; });
}

float CXMLAttributeValue::Float(float fallback) const {
  return OrFallback(m_text, fallback, [](const char* t, float* v) { return std::sscanf(t, "%f", v) == 1; });
}

CChunkReaderXML::CChunkReaderXML(CChunkReaderXML* parent, XmlNode* element)
    : CChunkReader(1), m_parent(parent), m_element(element) {}

CChunkReaderXML::~CChunkReaderXML() = default;

const char* CChunkReaderXML::GetName() { return m_element->name(); }

IChunkReader* CChunkReaderXML::MoveCursor(XmlNode* element) {
  m_cursor = element;
  if (!element) return nullptr;
  auto& reader = m_children[element];
  if (!reader) reader = std::make_unique<CChunkReaderXMLChild>(this, element);
  return reader.get();
}

IChunkReader* CChunkReaderXML::FirstChild() { return MoveCursor(FirstElement(m_element->first_node())); }

IChunkReader* CChunkReaderXML::NextChild() {
  if (!m_cursor) return nullptr;
  return MoveCursor(FirstElement(m_cursor->next_sibling()));
}

locale_t CChunkReaderXML::GetLocale() { return m_parent->GetLocale(); }

CXMLAttributeValue CChunkReaderXML::Attribute(const char* name) const {
  if (!m_element || !name) return CXMLAttributeValue(nullptr);
  const auto* attr = m_element->first_attribute(name, 0, true);
  return CXMLAttributeValue(attr ? attr->value() : nullptr);
}

const char* CChunkReaderXML::GetAttributeName(std::uint64_t index) {
  if (!m_element) return nullptr;
  for (auto* a = m_element->first_attribute(); a; a = a->next_attribute())
    if (index-- == 0) return a->name();
  return nullptr;
}

std::uint64_t CChunkReaderXML::GetAttributeCount() {
  std::uint64_t n = 0;
  if (m_element)
    for (auto* a = m_element->first_attribute(); a; a = a->next_attribute()) ++n;
  return n;
}

bool CChunkReaderXML::ReadDouble(const char* name, double* value) {
  auto v = Attribute(name);
  return v.present() && values::ParseDouble(v.text(), value, GetLocale());
}

bool CChunkReaderXML::ReadFloat(const char* name, float* value) {
  auto v = Attribute(name);
  return v.present() && values::ParseFloat(v.text(), value, GetLocale());
}

bool CChunkReaderXML::ReadPoint(const char* name, POINT* value) {
  auto v = Attribute(name);
  return v.present() && values::ParsePoint(v.text(), value);
}

bool CChunkReaderXML::ReadSize(const char* name, SIZE* value) {
  auto v = Attribute(name);
  return v.present() && values::ParseSize(v.text(), value);
}

bool CChunkReaderXML::ReadFont(const char* name, LOGFONTW* value) {
  auto v = Attribute(name);
  return v.present() && values::ParseFont(v.text(), value);
}

bool CChunkReaderXML::ReadColour(const char* name, COLORREF* value) {
  auto v = Attribute(name);
  return v.present() && values::ParseColour(v.text(), value);
}

bool CChunkReaderXML::ReadRect(const char* name, RECT* value) {
  auto v = Attribute(name);
  return v.present() && values::ParseRect(v.text(), value);
}

bool CChunkReaderXML::ReadBool(const char* name, bool* value) {
  auto v = Attribute(name);
  return v.present() && values::ParseBool(v.text(), value, values::Rules::kXml);
}

bool CChunkReaderXML::ReadInt64(const char* name, std::int64_t* value) {
  auto v = Attribute(name);
  return v.present() && values::ParseInt64(v.text(), value);
}

bool CChunkReaderXML::ReadUInt(const char* name, std::uint32_t* value, int radix) {
  auto v = Attribute(name);
  return v.present() && values::ParseUInt(v.text(), value, radix, values::Rules::kXml);
}

bool CChunkReaderXML::ReadInt(const char* name, std::int32_t* value, int radix) {
  auto v = Attribute(name);
  return v.present() && values::ParseInt(v.text(), value, radix, values::Rules::kXml);
}

bool CChunkReaderXML::ReadString(const char* name, std::string* value, bool nonEmpty) {
  auto v = Attribute(name);
  if (!v.present()) return false;
  value->assign(v.text());
  return !nonEmpty || !value->empty();
}

bool CChunkReaderXML::ReadWString(const char* name, std::wstring* value, bool nonEmpty) {
  auto v = Attribute(name);
  if (!v.present()) return false;
  *value = v.wide();
  return !nonEmpty || !value->empty();
}

bool CChunkReaderXML::ReadContent(std::string* value, int mode) {
  value->clear();
  if (!m_element) return false;
  for (XmlNode* n = m_element->first_node(); n; n = n->next_sibling()) {
    if (mode == 1) {
      rapidxml::print(std::back_inserter(*value), *n);
    } else if (n->type() == rapidxml::node_data || n->type() == rapidxml::node_cdata) {
      value->append(n->value(), n->value_size());
    }
  }
  TrimXmlSpace(*value);
  return !value->empty();
}

bool CChunkReaderXML::ReadContent(std::wstring* value, int mode) {
  std::string narrow;
  bool ok = ReadContent(&narrow, mode);
  *value = Utf8ToWide(narrow);
  return ok;
}

CChunkReaderXMLRoot::CChunkReaderXMLRoot() : CChunkReaderXML(nullptr, nullptr), m_document(new XmlDocument) {}

CChunkReaderXMLRoot::~CChunkReaderXMLRoot() {
  m_children.clear();  // child readers point into the document
}

void CChunkReaderXMLRoot::ReadFile(const std::wstring& path) {
  m_text.clear();
  int fd = ::open(WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    m_text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < m_text.size()) {
      ssize_t n = ::read(fd, m_text.data() + got, m_text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) got = 0;  // an I/O error fails the read rather than parsing a cut document
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    m_text.resize(got);
    // Text mode: CR LF line ends read as LF.
    std::size_t out = 0;
    for (std::size_t i = 0; i < m_text.size(); ++i)
      if (!(m_text[i] == '\r' && i + 1 < m_text.size() && m_text[i + 1] == '\n')) m_text[out++] = m_text[i];
    m_text.resize(out);
  }
  if (fd >= 0) ::close(fd);
  if (m_text.empty()) {
    m_document.reset();
    return;
  }
  m_text.push_back('\0');
  Parse();
}

void CChunkReaderXMLRoot::ReadMemory(const void* data, std::size_t count) {
  const char* bytes = static_cast<const char*>(data);
  m_text.assign(bytes, bytes + (data ? count : 0));
  m_text.push_back('\0');
  Parse();
}

void CChunkReaderXMLRoot::Parse() {
  if (!m_document || m_text.size() <= 1) return;
  std::wstring error;
  if (NestingBound(m_text.data()) > kMaxNesting) {
    error = L"elements nest too deeply";
  } else {
    try {
      m_document->parse<rapidxml::parse_declaration_node | rapidxml::parse_doctype_node>(m_text.data());
    } catch (const rapidxml::parse_error& e) {
      error = Utf8ToWide(e.what());
    }
  }
  if (!error.empty()) {
    if (ParseErrorHandler handler = GetParseErrorHandler()) handler(this, fmt::format(L"XML Parse error: {}", error));
    m_document.reset();
    return;
  }
  if (IChunkReader* first = FirstChild()) {
    std::string name;
    if (first->ReadString("Locale", &name, true)) m_locale = std::make_unique<LocaleHolder>(name);
    if (first->ReadString("DefaultLocale", &name, true)) m_defaultLocale = std::make_unique<LocaleHolder>(name);
  }
  m_cursor = nullptr;
}

IChunkReader* CChunkReaderXMLRoot::FirstChild() {
  if (!m_document) return nullptr;
  for (XmlNode* n = FirstElement(m_document->first_node()); n; n = FirstElement(n->next_sibling()))
    if (AsciiEqualNoCase(n->name(), "Voren.Storage")) return MoveCursor(FirstElement(n->first_node()));
  return MoveCursor(FirstElement(m_document->first_node()));
}

locale_t CChunkReaderXMLRoot::GetLocale() {
  if (m_defaultLocale) return m_defaultLocale->get();
  if (m_locale) return m_locale->get();
  return DefaultLocale();
}

bool CreateXMLFileReader(const std::wstring& path, IChunkReader** out) {
  *out = nullptr;
  auto root = std::make_unique<CChunkReaderXMLRoot>();
  root->ReadFile(path);
  if (!root->IsValid()) return false;
  *out = root.release();
  return true;
}

bool CreateXMLMemoryReader(const void* data, std::size_t count, IChunkReader** out) {
  *out = nullptr;
  auto root = std::make_unique<CChunkReaderXMLRoot>();
  root->ReadMemory(data, count);
  if (!root->IsValid()) return false;
  *out = root.release();
  return true;
}

}  // namespace Storage
