/*
 * Turns a UTF-8 document into a PageText. ParseHtml widens the bytes once and walks them with one
 * index: comments and declarations are jumped over, tags go through ParseTag to Builder::Open, and
 * characters and decoded entities go to Builder::Char. ParseTag and Entity advance the index
 * themselves. Builder carries the state between calls (skipped element, title, link, open line),
 * so calls must come in document order, with Finish last, before the page is moved out.
 * ParsePlainText needs no Builder and fills the lines directly.
 */
#include "platform/web/page_text.h"

#include <cstdint>
#include <cstdlib>

#include "platform/base/unicode.h"

namespace plat::web {
namespace {

// Equals the default of PageText's colours, so a failed parse reads as "not set". RGB() can't
// produce it, because its top byte is zero.
constexpr COLORREF kNoColor = 0xFFFFFFFF;

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f'; }

// Changes ASCII letters only and keeps the length, so an offset found in the result also fits the
// original string; StyleValue relies on that.
std::wstring LowerAscii(std::wstring s) {
  for (wchar_t& c : s)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return s;
}

// Expects a lower-case name. Table cells are absent on purpose: Open turns them into a space, not
// a line break.
bool IsBlock(const std::wstring& tag) {
  static const wchar_t* const kBlocks[] = {
      L"p",     L"div",     L"br",   L"h1",      L"h2",     L"h3",      L"h4",     L"h5",    L"h6",
      L"li",    L"tr",      L"table", L"ul",     L"ol",     L"hr",      L"pre",    L"blockquote",
      L"section", L"article", L"header", L"footer", L"nav", L"body",   L"html",   L"form",  L"dl",
      L"dt",    L"dd",      L"center", L"main",  L"address", L"caption", L"figure", L"title", L"head"};
  for (const wchar_t* b : kBlocks)
    if (tag == b) return true;
  return false;
}

// "#rrggbb" (or "rrggbb") as a COLORREF.
COLORREF ParseColor(std::wstring_view v) {
  while (!v.empty() && IsSpace(v.front())) v.remove_prefix(1);
  if (!v.empty() && v.front() == L'#') v.remove_prefix(1);
  // Short forms such as "#abc" and names such as "red" end here as no colour.
  if (v.size() < 6) return kNoColor;
  unsigned rgb = 0;
  for (int i = 0; i < 6; ++i) {
    const wchar_t c = v[static_cast<std::size_t>(i)];
    int d = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
    if (d < 0) return kNoColor;
    rgb = rgb * 16 + static_cast<unsigned>(d);
  }
  // COLORREF keeps red in the low byte: "#102030" gives rgb 0x102030 and the result 0x00302010.
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// The value of a "name: value" declaration in a style attribute.
std::wstring StyleValue(const std::wstring& style, const std::wstring& name) {
  const std::wstring lower = LowerAscii(style);
  std::size_t at = 0;
  while ((at = lower.find(name, at)) != std::wstring::npos) {
    // The name must start a declaration, so a match in the middle of a longer property name
    // doesn't count.
    const bool starts = at == 0 || lower[at - 1] == L';' || IsSpace(lower[at - 1]);
    std::size_t p = at + name.size();
    while (p < lower.size() && IsSpace(lower[p])) ++p;
    // Requiring the colon keeps "background" from matching "background-color: #102030", where '-'
    // follows the name.
    if (starts && p < lower.size() && lower[p] == L':') {
      const std::size_t end = lower.find(L';', p + 1);
      // Cut from the original, so the value keeps its case, and also any space after the colon,
      // which ParseColor skips.
      return style.substr(p + 1, end == std::wstring::npos ? std::wstring::npos : end - p - 1);
    }
    at = p;
  }
  return {};
}

struct Tag {
  std::wstring name;  // lower case, without '/'
  bool closing = false;
  std::vector<std::pair<std::wstring, std::wstring>> attributes;  // names lower case
  // The first of duplicate attributes wins. A missing attribute and an empty one both give an
  // empty string.
  std::wstring Attribute(const wchar_t* n) const {
    for (const auto& [k, v] : attributes)
      if (k == n) return v;
    return {};
  }
};

// Parses the tag whose '<' is at text[i]; i ends after its '>'.
Tag ParseTag(const std::wstring& text, std::size_t& i) {
  Tag tag;
  std::size_t p = i + 1;
  if (p < text.size() && text[p] == L'/') {
    tag.closing = true;
    ++p;
  }
  const std::size_t nameStart = p;
  while (p < text.size() && !IsSpace(text[p]) && text[p] != L'>' && text[p] != L'/') ++p;
  tag.name = LowerAscii(text.substr(nameStart, p - nameStart));
  while (p < text.size() && text[p] != L'>') {
    // Skipping '/' makes "<BR/>" a plain "br" with no attributes.
    if (IsSpace(text[p]) || text[p] == L'/') {
      ++p;
      continue;
    }
    const std::size_t k = p;
    while (p < text.size() && !IsSpace(text[p]) && text[p] != L'=' && text[p] != L'>') ++p;
    std::wstring key = LowerAscii(text.substr(k, p - k));
    std::wstring value;
    while (p < text.size() && IsSpace(text[p])) ++p;
    // Without '=' the attribute is kept with an empty value. A stray '=' leaves the key empty; its
    // value is still consumed, so the loop moves on, but nothing is stored.
    if (p < text.size() && text[p] == L'=') {
      ++p;
      while (p < text.size() && IsSpace(text[p])) ++p;
      if (p < text.size() && (text[p] == L'"' || text[p] == L'\'')) {
        const wchar_t quote = text[p++];
        const std::size_t v = p;
        while (p < text.size() && text[p] != quote) ++p;
        value = text.substr(v, p - v);
        if (p < text.size()) ++p;
      } else {
        const std::size_t v = p;
        while (p < text.size() && !IsSpace(text[p]) && text[p] != L'>') ++p;
        value = text.substr(v, p - v);
      }
    }
    if (!key.empty()) tag.attributes.emplace_back(std::move(key), std::move(value));
  }
  i = p < text.size() ? p + 1 : p;
  return tag;
}

// Decodes the entity at text[i] ('&'); i ends after it. A '&' that starts none stays.
wchar_t Entity(const std::wstring& text, std::size_t& i) {
  const std::size_t semi = text.find(L';', i);
  // The ';' may be at most 10 characters after the '&', so a name has up to 9; a farther one
  // belongs to later text.
  if (semi == std::wstring::npos || semi - i > 10) {
    // Only the '&' is consumed; the characters after it then come out as normal text, so
    // "&unknown;" appears unchanged.
    ++i;
    return L'&';
  }
  const std::wstring name = text.substr(i + 1, semi - i - 1);
  static const std::pair<const wchar_t*, wchar_t> kNamed[] = {
      {L"amp", L'&'}, {L"lt", L'<'}, {L"gt", L'>'}, {L"quot", L'"'}, {L"apos", L'\''}, {L"nbsp", L' '},
      {L"copy", 0xA9}, {L"reg", 0xAE}, {L"deg", 0xB0}, {L"middot", 0xB7}, {L"ndash", 0x2013}, {L"mdash", 0x2014}};
  for (const auto& [n, c] : kNamed)
    if (name == n) {
      i = semi + 1;
      return c;
    }
  if (name.size() > 1 && name[0] == L'#') {
    const bool hex = name[1] == L'x' || name[1] == L'X';
    const std::wstring digits = name.substr(hex ? 2 : 1);
    wchar_t* end = nullptr;
    const unsigned long v = digits.empty() ? 0 : std::wcstoul(digits.c_str(), &end, hex ? 16 : 10);
    // end stays null when there are no digits ("&#x;") and stops at the first bad one ("&#xZZ;").
    // Zero, surrogates and values above 0x10FFFF are refused too. "&#65;" gives 'A' and "&#x42;"
    // gives 'B'.
    if (end && *end == 0 && v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
      i = semi + 1;
      return static_cast<wchar_t>(v);
    }
  }
  ++i;
  return L'&';
}

class Builder {
 public:
  PageText page;

  void Char(wchar_t c) {
    if (m_skip > 0) return;
    if (m_inTitle) {
      if (IsSpace(c)) {
        // Leading and repeated spaces are dropped here. The space isn't checked against the limit,
        // but no second one can follow it, and TrimTitle removes it at the end.
        if (!page.title.empty() && page.title.back() != L' ') page.title.push_back(L' ');
      } else if (page.title.size() < kMaxLineChars) {
        page.title.push_back(c);
      }
      return;
    }
    if (m_pre && c == L'\n') {
      // In "x\n\nz" the first newline ends the line of x; the second finds no open line and adds
      // an empty one.
      Break(true);
      return;
    }
    if (IsSpace(c) && !m_pre) {
      // A space is only remembered until a visible character follows, so runs of spaces collapse
      // and those at the end of a line vanish.
      m_space = true;
      return;
    }
    // A space between a link and plain text belongs to the plain text.
    if (m_space && m_open && m_lineChars > 0) {
      // m_lineChars > 0 guarantees that the open line has a run to take here.
      TextRun& last = page.lines.back().runs.back();
      if (last.href.empty() && m_lineChars < kMaxLineChars) {
        last.text.push_back(L' ');
        ++m_lineChars;
      } else {
        Append(L' ');
      }
    }
    m_space = false;
    Append(c);
  }

  void Open(const Tag& tag) {
    const std::wstring& n = tag.name;
    if (n == L"script" || n == L"style" || n == L"template") {
      // Counted before the m_skip test below, since the closing tag must still get through while
      // text is being skipped. A stray closing tag is ignored.
      if (!tag.closing) ++m_skip;
      else if (m_skip > 0) --m_skip;
      return;
    }
    if (n == L"title") {
      m_inTitle = !tag.closing;
      if (tag.closing) TrimTitle();
      return;
    }
    if (m_skip > 0) return;
    if (n == L"body" && !tag.closing) {
      page.background = ParseColor(tag.Attribute(L"bgcolor"));
      // bgcolor wins, then background-color, then the shorthand; each is tried only if the one
      // before gave no colour.
      if (page.background == kNoColor) page.background = ParseColor(StyleValue(tag.Attribute(L"style"), L"background-color"));
      if (page.background == kNoColor) page.background = ParseColor(StyleValue(tag.Attribute(L"style"), L"background"));
      page.text = ParseColor(tag.Attribute(L"text"));
    }
    if (n == L"a") {
      // The link lasts until the next <a> or </a>. Break doesn't clear it, so a link running over
      // a <br> continues on the next line.
      m_href = tag.closing ? std::wstring() : tag.Attribute(L"href");
      m_newWindow = !tag.closing && LowerAscii(tag.Attribute(L"target")) == L"_blank";
      return;
    }
    if (n == L"pre") m_pre = !tag.closing;
    const bool heading = n.size() == 2 && n[0] == L'h' && n[1] >= L'1' && n[1] <= L'6';
    if (IsBlock(n)) {
      Break(false);
      // Only h1 to h6 change the flag, so both lines of "<h1>a<br>b</h1>" are headings.
      if (heading) m_heading = !tag.closing;
    } else if (n == L"td" || n == L"th") {
      // A pending space separates cells: "<td>a</td><td>b</td>" gives "a b". The first cell of a
      // row gets none, as its line is still empty.
      if (!tag.closing && m_lineChars > 0) m_space = true;
    } else if (n == L"img" && !tag.closing) {
      const std::wstring alt = tag.Attribute(L"alt");
      for (wchar_t c : alt) Char(c);
    }
  }

  void Finish() {
    // Also trims the title here, for a <title> that was never closed.
    Break(false);
    TrimTitle();
  }

 private:
  void TrimTitle() {
    while (!page.title.empty() && page.title.back() == L' ') page.title.pop_back();
  }
  void Append(wchar_t c) {
    if (page.lines.size() >= kMaxLines) return;
    // Lines are created by their first character, so a series of block tags leaves no empty lines.
    if (!m_open) {
      page.lines.emplace_back();
      page.lines.back().heading = m_heading;
      m_open = true;
    }
    if (m_lineChars >= kMaxLineChars) return;
    TextLine& line = page.lines.back();
    // A run ends where the link or its target changes; neighbouring links with equal href and
    // target share one.
    if (line.runs.empty() || line.runs.back().href != m_href || line.runs.back().newWindow != m_newWindow)
      line.runs.push_back(TextRun{std::wstring(), m_href, m_newWindow});
    line.runs.back().text.push_back(c);
    ++m_lineChars;
  }
  // Ends the line; an empty line stays only inside <pre>.
  void Break(bool keepEmpty) {
    if (!m_open && keepEmpty && page.lines.size() < kMaxLines) page.lines.emplace_back();
    m_open = false;
    m_lineChars = 0;
    m_space = false;
  }

  int m_skip = 0;
  bool m_inTitle = false;
  bool m_pre = false;
  bool m_heading = false;
  // True while the last element of page.lines still takes characters.
  bool m_open = false;
  bool m_space = false;
  std::size_t m_lineChars = 0;
  std::wstring m_href;
  bool m_newWindow = false;
};

}  // namespace

std::wstring PageText::LineText(const TextLine& line) {
  std::wstring s;
  for (const TextRun& r : line.runs) s += r.text;
  return s;
}

PageText ParseHtml(std::string_view html) {
  const std::wstring text = Utf8ToWideString(html);
  Builder b;
  std::size_t i = 0;
  while (i < text.size()) {
    const wchar_t c = text[i];
    if (c == L'<') {
      if (text.compare(i, 4, L"<!--") == 0) {
        // The search starts after "<!--", so its own dashes can't close the comment. An unclosed
        // comment swallows the rest.
        const std::size_t end = text.find(L"-->", i + 4);
        i = end == std::wstring::npos ? text.size() : end + 3;
        continue;
      }
      const wchar_t next = i + 1 < text.size() ? text[i + 1] : 0;
      if (next == L'!' || next == L'?') {
        const std::size_t end = text.find(L'>', i);
        i = end == std::wstring::npos ? text.size() : end + 1;
        continue;
      }
      // Any other '<', as in "1 < 2" or at the end of the text, is shown as a character.
      const bool tagStart = (next >= L'a' && next <= L'z') || (next >= L'A' && next <= L'Z') || next == L'/';
      if (tagStart) {
        b.Open(ParseTag(text, i));
        continue;
      }
      b.Char(c);
      ++i;
      continue;
    }
    if (c == L'&') {
      b.Char(Entity(text, i));
      continue;
    }
    b.Char(c);
    ++i;
  }
  b.Finish();
  // The move is explicit because a member of a local object would otherwise be copied on return.
  return std::move(b.page);
}

PageText ParsePlainText(std::string_view text) {
  PageText page;
  const std::wstring wide = Utf8ToWideString(text);
  std::size_t start = 0;
  // start may equal the size, so "a\n" gives "a" and an empty line, and empty input gives one
  // empty line.
  while (start <= wide.size() && page.lines.size() < kMaxLines) {
    std::size_t end = wide.find(L'\n', start);
    if (end == std::wstring::npos) end = wide.size();
    std::wstring line = wide.substr(start, std::min(end - start, kMaxLineChars));
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    TextLine l;
    l.runs.push_back(TextRun{std::move(line), {}, false});
    page.lines.push_back(std::move(l));
    if (end == wide.size()) break;
    start = end + 1;
  }
  return page;
}

}  // namespace plat::web
