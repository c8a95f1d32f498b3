/*
 * Loads an XML document and serves its elements as chunk readers with typed access to attributes
 * and content. The root copies the input into m_text, checks the nesting depth, then lets rapidxml
 * parse that buffer in place, so names and values point into it and the buffer must stay untouched
 * while readers are in use. Child readers are made on demand, kept by their parent and found again
 * by element. Attribute text passes through CXMLAttributeValue to the parsers in values, with the
 * locale for floating point fetched from the root. A root must be loaded before its children are
 * visited.
 */
#include "common/storage/xml_reader.h"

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
#include "platform/base/unicode.h"
#include "platform/fs/file_system.h"

namespace Storage {

namespace {

// Shared by all readers. Parse loads it once per failure, so the pointer it tests is the one it
// calls even if another thread replaces the handler meanwhile.
std::atomic<ParseErrorHandler> g_parseErrorHandler{nullptr};

// The parser recurses once per nesting level (and the content printer does
// too); deeper documents are refused before they can exhaust the stack.
constexpr int kMaxNesting = 1000;

bool IsElement(const XmlNode* node) { return node && node->type() == rapidxml::node_element; }

// Returns the node itself when it is already an element, so callers that want to advance must pass
// the next sibling. Null gives null.
XmlNode* FirstElement(XmlNode* node) {
  while (node && !IsElement(node)) node = node->next_sibling();
  return node;
}

// The deepest element nesting the parser would reach in the text, found by
// reading the markup the way the parser does (the same rules for
// declarations, processing instructions, comments, CDATA, DOCTYPE with its
// bracketed subset, quoted attribute values, data and end tags), without
// recursion. Where the parser would stop with an error the scan stops too,
// so the depth it gives is never below the parser's. Stops early once the
// limit is passed.
class NestingScanner {
 public:
  explicit NestingScanner(const char* text) : p(text) {}

  // Returns the greatest number of elements open at once, or limit + 1 as soon as that is passed.
  // For "<a><b/><c>x</c></a>", a makes 1, b closes itself and adds nothing, and c makes 2, so the
  // result is 2.
  int Depth(int limit) {
    // The parser skips a UTF-8 byte order mark too; without this the scan would stop at once and
    // report 0.
    if (std::strncmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    int depth = 0, worst = 0;
    for (;;) {
      SkipSpace();
      if (depth == 0) {
        if (*p != '<') return worst;  // end of text, or the parser's "expected <"
        ++p;
        if (!Node(depth, worst, limit)) return worst;
        continue;
      }
      if (*p == '\0') return worst;
      if (*p != '<') {
        while (*p && *p != '<') ++p;  // data runs to the next '<'
        continue;
      }
      // The name in an end tag is not compared with the open element, as the parser is not asked
      // to validate it either. This branch is reached only with depth above 0, so depth cannot go
      // negative.
      if (p[1] == '/') {
        p += 2;
        SkipName();
        SkipSpace();
        if (*p != '>') return worst;
        ++p;
        --depth;
        continue;
      }
      ++p;
      if (!Node(depth, worst, limit)) return worst;
    }
  }

 private:
  static bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // The NUL test in both character classes keeps the skipping loops inside the text. A node name
  // may contain '<', '=' or '!', an attribute name may not.
  static bool NameChar(char c) { return c && !Space(c) && c != '/' && c != '>' && c != '?'; }
  static bool AttributeNameChar(char c) {
    return c && !Space(c) && c != '/' && c != '<' && c != '>' && c != '=' && c != '?' && c != '!';
  }
  void SkipSpace() {
    while (Space(*p)) ++p;
  }
  void SkipName() {
    while (NameChar(*p)) ++p;
  }
  // On failure p stays where it was, and the callers pass the false on to end the scan.
  bool SkipPast(const char* marker) {
    const char* end = std::strstr(p, marker);
    if (!end) return false;
    p = end + std::strlen(marker);
    return true;
  }
  // name="value" pairs; false where the parser would fail.
  bool Attributes() {
    while (AttributeNameChar(*p)) {
      while (AttributeNameChar(*p)) ++p;
      SkipSpace();
      if (*p != '=') return false;
      ++p;
      SkipSpace();
      const char quote = *p;
      if (quote != '"' && quote != '\'') return false;
      // The value is skipped up to its matching quote because it may hold '<' or '>': in a="<b>"
      // nothing opens.
      const char* end = std::strchr(p + 1, quote);
      if (!end) return false;
      p = end + 1;
      SkipSpace();
    }
    return true;
  }
  bool Doctype() {
    while (*p != '>') {
      if (*p == '\0') return false;
      if (*p == '[') {
        ++p;
        // A '>' inside the bracketed subset does not end the DOCTYPE. The loop's own increment
        // steps past the closing ']', so scanning resumes right after it.
        for (int nest = 1; nest > 0; ++p) {
          if (*p == '\0') return false;
          if (*p == '[') ++nest;
          if (*p == ']') --nest;
        }
        continue;
      }
      ++p;
    }
    ++p;
    return true;
  }
  // After '<': one node. An element that opens raises depth; false where the parser would fail.
  bool Node(int& depth, int& worst, int limit) {
    if (*p == '?') {
      ++p;
      // Only "xml" in any letter case followed by white space is a declaration, whose attributes
      // are scanned. "<?xml-stylesheet" fails the test at p[3] and is skipped up to "?>".
      if ((p[0] == 'x' || p[0] == 'X') && (p[1] == 'm' || p[1] == 'M') && (p[2] == 'l' || p[2] == 'L') &&
          Space(p[3])) {
        p += 4;
        SkipSpace();
        if (!Attributes() || p[0] != '?' || p[1] != '>') return false;
        p += 2;
        return true;
      }
      return SkipPast("?>");
    }
    if (*p == '!') {
      if (std::strncmp(p, "!--", 3) == 0) {
        p += 3;
        return SkipPast("-->");
      }
      if (std::strncmp(p, "![CDATA[", 8) == 0) {
        p += 8;
        return SkipPast("]]>");
      }
      if (std::strncmp(p, "!DOCTYPE", 8) == 0 && Space(p[8])) {
        p += 9;
        return Doctype();
      }
      // Any other "<!" markup runs to the next '>'.
      ++p;
      return SkipPast(">");
    }
    const char* name = p;
    SkipName();
    // An empty name also catches an end tag at the top level, where p stands on '/'.
    if (p == name) return false;
    SkipSpace();
    if (!Attributes()) return false;
    if (*p == '>') {
      ++p;
      // Only an element with a separate end tag raises depth; the matching decrement is in Depth.
      if (++depth > worst) worst = depth;
      return worst <= limit;
    }
    if (p[0] == '/' && p[1] == '>') {
      p += 2;
      return true;
    }
    return false;
  }

  const char* p;
};

int NestingDepth(const char* text, int limit) { return NestingScanner(text).Depth(limit); }

}  // namespace

void SetParseErrorHandler(ParseErrorHandler handler) { g_parseErrorHandler = handler; }
ParseErrorHandler GetParseErrorHandler() { return g_parseErrorHandler; }

const std::wstring& CXMLAttributeValue::wide() {
  // A flag, rather than an empty m_wide, marks the work as done, so empty or absent text is not
  // converted again. The returned reference lives only as long as this object.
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
  // Parsing goes into a copy because the integer parsers write even when they fail: with fallback
  // 7, "zz" stores 0 in value, yet 7 is returned. Empty text counts as 0 under the XML integer
  // rules and so does not give the fallback.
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
  // sscanf follows the C library's current locale, not GetLocale(), and fails on text without a
  // number. So "abc" gives the fallback here, while ReadDouble reports success with 0.
  return OrFallback(m_text, fallback, [](const char* t, double* v) { return std::sscanf(t, "%lf", v) == 1; });
}

float CXMLAttributeValue::Float(float fallback) const {
  return OrFallback(m_text, fallback, [](const char* t, float* v) { return std::sscanf(t, "%f", v) == 1; });
}

CChunkReaderXML::CChunkReaderXML(CChunkReaderXML* parent, XmlNode* element)
    : CChunkReader(1), m_parent(parent), m_element(element) {}

CChunkReaderXML::~CChunkReaderXML() = default;

const char* CChunkReaderXML::GetName() { return m_element->name(); }

// Each element gets one reader, so visiting it again returns the same pointer, valid as long as
// this parent lives. The cursor moves even when element is null, which ends the iteration.
IChunkReader* CChunkReaderXML::MoveCursor(XmlNode* element) {
  m_cursor = element;
  if (!element) return nullptr;
  auto& reader = m_children[element];
  if (!reader) reader = std::make_unique<CChunkReaderXMLChild>(this, element);
  return reader.get();
}

IChunkReader* CChunkReaderXML::FirstChild() { return MoveCursor(FirstElement(m_element->first_node())); }

IChunkReader* CChunkReaderXML::NextChild() {
  // Null before the first FirstChild call and after the last child; only FirstChild starts again.
  if (!m_cursor) return nullptr;
  return MoveCursor(FirstElement(m_cursor->next_sibling()));
}

// Climbs parent by parent until the root's own version answers, so every element reads floating
// point in the document's locale.
locale_t CChunkReaderXML::GetLocale() { return m_parent->GetLocale(); }

CXMLAttributeValue CChunkReaderXML::Attribute(const char* name) const {
  // Null text stands for an absent attribute, which present() tells apart from an empty one. Names
  // match case-sensitively, the 0 lets rapidxml measure the name, and the first of two equal names
  // wins.
  if (!m_element || !name) return CXMLAttributeValue(nullptr);
  const auto* attr = m_element->first_attribute(name, 0, true);
  return CXMLAttributeValue(attr ? attr->value() : nullptr);
}

const char* CChunkReaderXML::GetAttributeName(std::uint64_t index) {
  if (!m_element) return nullptr;
  // Counts index down to 0 along the list, so an index at or past the count gives null.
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
  // An absent attribute leaves *value alone; the other typed reads below share this pattern.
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
  // For both integer reads a false result may still have changed *value, so callers should set
  // their default after a failure, not before.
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
  // With nonEmpty set, an empty attribute clears *value and returns false, whereas an absent one
  // leaves it unchanged.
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
  // Mode 1 prints every child node back as markup. Other modes join only the direct text and
  // CDATA: " x<b>y</b><![CDATA[z ]]>" gives "xz", without the y inside b.
  for (XmlNode* n = m_element->first_node(); n; n = n->next_sibling()) {
    if (mode == 1) {
      rapidxml::print(std::back_inserter(*value), *n);
    } else if (n->type() == rapidxml::node_data || n->type() == rapidxml::node_cdata) {
      value->append(n->value(), n->value_size());
    }
  }
  TrimXmlSpace(*value);
  // Content of nothing but white space is trimmed away and counts as absent.
  return !value->empty();
}

bool CChunkReaderXML::ReadContent(std::wstring* value, int mode) {
  std::string narrow;
  bool ok = ReadContent(&narrow, mode);
  *value = Utf8ToWide(narrow);
  return ok;
}

CChunkReaderXMLRoot::CChunkReaderXMLRoot() : CChunkReaderXML(nullptr, nullptr), m_document(new XmlDocument) {}

// Members of this class are destroyed before those of the base, so without an explicit clear the
// document would go before the readers in m_children.
CChunkReaderXMLRoot::~CChunkReaderXMLRoot() {
  m_children.clear();  // child readers point into the document
}

void CChunkReaderXMLRoot::ReadFile(const std::wstring& path) {
  m_text.clear();
  // A FIFO or device is refused without blocking; the file is read to its end whatever its size says,
  // and an I/O error fails the read rather than parsing a cut document.
  std::string bytes;
  if (plat::ReadRegularFile(plat::WideToNativePath(path), bytes)) {
    // Text mode: CR LF line ends read as LF.
    m_text.reserve(bytes.size() + 1);
    // Only a CR directly before an LF is dropped: "a\r\nb" becomes "a\nb", and a lone CR stays.
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) m_text.push_back(bytes[i]);
  }
  // An empty file and a failed read end alike, with no document and no call to the error handler.
  if (m_text.empty()) {
    m_document.reset();
    return;
  }
  // The parser has no length argument and runs to the first NUL.
  m_text.push_back('\0');
  Parse();
}

void CChunkReaderXMLRoot::ReadMemory(const void* data, std::size_t count) {
  const char* bytes = static_cast<const char*>(data);
  // The input is copied because parsing writes into the buffer; the caller may free its data
  // afterwards. Null data counts as empty, and CR LF pairs are kept here.
  m_text.assign(bytes, bytes + (data ? count : 0));
  m_text.push_back('\0');
  Parse();
}

void CChunkReaderXMLRoot::Parse() {
  // A size of 1 is the terminator alone. A failed load drops m_document and nothing recreates it,
  // so a root serves one load.
  if (!m_document || m_text.size() <= 1) return;
  std::wstring error;
  // Has to run before the parse, which both recurses and alters the text.
  if (NestingDepth(m_text.data(), kMaxNesting) > kMaxNesting) {
    error = L"elements nest too deeply";
  } else {
    try {
      // Declaration and DOCTYPE nodes are kept in the tree; FirstElement steps over them. From
      // here on m_text must not be resized, since the nodes point into it.
      m_document->parse<rapidxml::parse_declaration_node | rapidxml::parse_doctype_node>(m_text.data());
    } catch (const rapidxml::parse_error& e) {
      // Where the parser stopped, as an editor counts: lines from 1, columns in bytes from 1.
      const char* where = e.where<char>();
      const char* begin = m_text.data();
      const char* end = begin + m_text.size();
      std::size_t line = 1, column = 1;
      if (where >= begin && where <= end)
        for (const char* p = begin; p < where; ++p) {
          if (*p == '\n') {
            ++line;
            column = 1;
          } else {
            ++column;
          }
        }
      error = fmt::format(L"{} at line {}, column {}", Utf8ToWide(e.what()), line, column);
    }
  }
  if (!error.empty()) {
    // The handler runs before the document is dropped and receives this root, which has no
    // document once Parse returns.
    if (ParseErrorHandler handler = GetParseErrorHandler()) handler(this, fmt::format(L"XML Parse error: {}", error));
    m_document.reset();
    return;
  }
  // The locale names are attributes of the first chunk, not of the element wrapped around it.
  // Empty names are ignored.
  if (IChunkReader* first = FirstChild()) {
    std::string name;
    if (first->ReadString("Locale", &name, true)) m_locale = std::make_unique<LocaleHolder>(name);
    if (first->ReadString("DefaultLocale", &name, true)) m_defaultLocale = std::make_unique<LocaleHolder>(name);
  }
  // FirstChild above moved the cursor; resetting it makes a caller's NextChild return null until
  // that caller has called FirstChild.
  m_cursor = nullptr;
}

IChunkReader* CChunkReaderXMLRoot::FirstChild() {
  if (!m_document) return nullptr;
  // A top-level Voren.Storage element, in any letter case, is a wrapper whose children are the
  // chunks; if it is empty the result is null. Without one, the top-level elements are themselves
  // the chunks.
  for (XmlNode* n = FirstElement(m_document->first_node()); n; n = FirstElement(n->next_sibling()))
    if (AsciiEqualNoCase(n->name(), "Voren.Storage")) return MoveCursor(FirstElement(n->first_node()));
  return MoveCursor(FirstElement(m_document->first_node()));
}

locale_t CChunkReaderXMLRoot::GetLocale() {
  // DefaultLocale wins over Locale when the document names both.
  if (m_defaultLocale) return m_defaultLocale->get();
  if (m_locale) return m_locale->get();
  return DefaultLocale();
}

bool CreateXMLFileReader(const std::wstring& path, IChunkReader** out) {
  *out = nullptr;
  // The unique_ptr frees the root when loading fails, leaving *out null. On success ownership
  // passes to the caller, and all child readers live only as long as this root.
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
