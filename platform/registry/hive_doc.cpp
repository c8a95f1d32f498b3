/*
 * Turns a tree of keys and values into hive text and back, and supplies the name comparison and
 * lookups the tree relies on. Serialize walks the tree depth first and writes one section per key.
 * Parse reads line by line, hands each value line to a small cursor-based reader and fills the
 * tree in file order. Lookup, sorting and duplicate detection share one case folding, so they
 * agree on which names are the same. The subkey lookups are binary searches and need sorted
 * siblings, which Parse establishes only as its last step.
 */
#include "platform/registry/hive_doc.h"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/base/unicode.h"
#include "platform/registry/registry.h"

namespace plat::reg_detail {

namespace {

constexpr std::string_view kHeader = "Q7 REGISTRY 1";
constexpr DWORD kSz = 1, kExpandSz = 2, kBinary = 3, kDword = 4;
constexpr std::size_t kHexPerLine = 25;

locale_t FoldLocale() {
  // Created once and kept for the life of the process. If the locale cannot be made this stays
  // null, and FoldChar then leaves non-ASCII characters as they are.
  static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// ---- writing ----

void AppendQuoted(std::wstring_view text, std::string& out) {
  out += '"';
  for (wchar_t c : text) {
    switch (c) {
      case L'\\': out += "\\\\"; break;
      case L'"': out += "\\\""; break;
      case L'\n': out += "\\n"; break;
      case L'\r': out += "\\r"; break;
      case L'\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else
          AppendWideAsUtf8(&c, 1, out);
    }
  }
  out += '"';
}

// The text of a string value when its bytes are exactly that text's UTF-16
// form with one terminating zero; otherwise the value is written as hex.
bool TextForm(const Value& v, std::wstring& text) {
  const std::string& d = v.data;
  // The bytes 41 00 00 00 pass as "A" with its terminator; 41 00 alone has no terminator and is
  // written as hex(1):41,00.
  if (d.size() < 2 || d.size() % 2 != 0 || d[d.size() - 1] != 0 || d[d.size() - 2] != 0) return false;
  text = Utf16LeToWide(d.data(), d.size() - 2);
  // A zero inside the text, such as a second terminator, sends the value to hex so that no byte is
  // lost.
  if (text.find(L'\0') != std::wstring::npos) return false;
  return WideToUtf16Le(text) == std::string_view(d).substr(0, d.size() - 2);
}

void AppendValue(const Value& v, std::string& out) {
  if (v.name.empty())
    out += '@';
  else
    AppendQuoted(v.name, out);
  out += '=';
  std::wstring text;
  if ((v.type == kSz || v.type == kExpandSz) && TextForm(v, text)) {
    if (v.type == kExpandSz) out += "expand:";
    AppendQuoted(text, out);
  } else if (v.type == kDword && v.data.size() == 4) {
    const auto* b = reinterpret_cast<const unsigned char*>(v.data.data());
    // The stored bytes are little-endian: b8 22 00 00 gives dword:000022b8. The top byte is
    // widened to unsigned first, because shifting a byte of 0x80 or more by 24 would overflow a
    // signed int.
    out += fmt::format("dword:{:08x}", b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24));
  } else {
    // The type in parentheses is hexadecimal too, so type 11 is written hex(b): and read back the
    // same way. A dword whose data is not four bytes also lands here, as hex(4):.
    out += v.type == kBinary ? std::string("hex:") : fmt::format("hex({:x}):", v.type);
    for (std::size_t i = 0; i < v.data.size(); ++i) {
      // The separator goes before each byte but the first. At index 25, 50 and so on it also ends
      // the line with a backslash, which Parse joins again after trimming the two-space indent.
      if (i) out += (i % kHexPerLine == 0) ? ",\\\n  " : ",";
      out += fmt::format("{:02x}", static_cast<unsigned char>(v.data[i]));
    }
  }
  out += '\n';
}

// path is one buffer that grows and shrinks with the depth, so deep trees cost no more than their longest path.
void AppendKey(const Key& k, std::wstring& path, bool isRoot, std::string& out) {
  // A key without values still gets its section, or it would vanish on the next read. The root
  // needs one only when it has values, and its empty path gives "[]".
  if (!isRoot || !k.values.empty()) {
    out += "\n[";
    // Names go out unescaped. A ']' inside a name reads back, since Parse takes only the line's
    // last one as the end, but a line break would split the section line; SplitPath in
    // registry.cpp refuses characters below 0x20.
    AppendWideAsUtf8(path.data(), path.size(), out);
    out += "]\n";
    for (const Value& v : k.values) AppendValue(v, out);
  }
  const std::size_t mark = path.size();
  for (const Key& sub : k.subkeys) {
    if (!isRoot) path += L'\\';
    path += sub.name;
    AppendKey(sub, path, false, out);
    path.resize(mark);
  }
}

// ---- reading ----

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  bool AtEnd() const { return i >= s.size(); }
  // Moves forward only on a full match, so a caller can try one prefix after another. i must not
  // pass s.size(), since substr would throw there.
  bool Eat(std::string_view t) {
    if (s.substr(i, t.size()) != t) return false;
    i += t.size();
    return true;
  }
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ReadQuoted(Cursor& c, std::wstring& out, std::string& error) {
  if (!c.Eat("\"")) return error = "expected '\"'", false;
  // Collects UTF-8 bytes and converts them once at the end, because a character outside ASCII
  // arrives here as several separate bytes.
  std::string raw;
  while (true) {
    if (c.AtEnd()) return error = "unterminated text", false;
    char ch = c.s[c.i++];
    if (ch == '"') break;
    if (ch != '\\') {
      raw += ch;
      continue;
    }
    if (c.AtEnd()) return error = "unterminated text", false;
    char e = c.s[c.i++];
    switch (e) {
      case '\\': raw += '\\'; break;
      case '"': raw += '"'; break;
      case 'n': raw += '\n'; break;
      case 'r': raw += '\r'; break;
      case 't': raw += '\t'; break;
      case 'u': {
        if (!c.Eat("{")) return error = "bad \\u escape", false;
        // At most eight digits are read, so cp cannot overflow before the range check; a ninth
        // digit fails where the closing brace is expected.
        std::uint32_t cp = 0;
        int digits = 0;
        while (!c.AtEnd() && HexDigit(c.s[c.i]) >= 0 && digits < 8) cp = cp * 16 + HexDigit(c.s[c.i++]), ++digits;
        if (digits == 0 || !c.Eat("}") || cp > 0x10FFFF) return error = "bad \\u escape", false;
        wchar_t w = static_cast<wchar_t>(cp);
        AppendWideAsUtf8(&w, 1, raw);
        break;
      }
      default: return error = fmt::format("unknown escape '\\{}'", e), false;
    }
  }
  out = Utf8ToWideString(raw);
  return true;
}

// Reads pairs of hex digits up to the end of the line. An empty list is valid and gives empty
// data, and a comma after the last byte is accepted.
bool ReadHexBytes(Cursor& c, std::string& out, std::string& error) {
  while (!c.AtEnd()) {
    while (!c.AtEnd() && (c.s[c.i] == ' ' || c.s[c.i] == '\t')) ++c.i;
    if (c.AtEnd()) break;
    if (c.i + 1 >= c.s.size() || HexDigit(c.s[c.i]) < 0 || HexDigit(c.s[c.i + 1]) < 0)
      return error = "bad hex byte", false;
    out += static_cast<char>(HexDigit(c.s[c.i]) * 16 + HexDigit(c.s[c.i + 1]));
    c.i += 2;
    while (!c.AtEnd() && (c.s[c.i] == ' ' || c.s[c.i] == '\t')) ++c.i;
    if (c.AtEnd()) break;
    if (!c.Eat(",")) return error = "expected ',' between hex bytes", false;
  }
  return true;
}

bool ParseValueLine(std::string_view line, Value& v, std::string& error) {
  Cursor c{line};
  if (c.Eat("@")) {
    v.name.clear();
  } else if (!ReadQuoted(c, v.name, error)) {
    return false;
  }
  if (!c.Eat("=")) return error = "expected '=' after the value name", false;
  if (c.Eat("dword:")) {
    // One to eight digits are accepted, so dword:a is 10; anything after them, even a space, is an
    // error.
    std::string_view digits = line.substr(c.i);
    if (digits.empty() || digits.size() > 8) return error = "bad dword", false;
    std::uint32_t n = 0;
    for (char ch : digits) {
      if (HexDigit(ch) < 0) return error = "bad dword", false;
      n = n * 16 + HexDigit(ch);
    }
    v.type = kDword;
    // Stored low byte first whatever the host's byte order, matching what AppendValue reads: 22b8
    // becomes b8 22 00 00.
    v.data.assign({char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)});
    return true;
  }
  if (c.Eat("hex")) {
    v.type = kBinary;
    if (c.Eat("(")) {
      std::uint32_t t = 0;
      int digits = 0;
      while (!c.AtEnd() && HexDigit(c.s[c.i]) >= 0 && digits < 8) t = t * 16 + HexDigit(c.s[c.i++]), ++digits;
      if (digits == 0 || !c.Eat(")")) return error = "bad hex(type)", false;
      v.type = t;
    }
    if (!c.Eat(":")) return error = "expected ':' after hex", false;
    v.data.clear();
    return ReadHexBytes(c, v.data, error);
  }
  v.type = c.Eat("expand:") ? kExpandSz : kSz;
  std::wstring text;
  if (!ReadQuoted(c, text, error)) return false;
  if (!c.AtEnd()) return error = "unexpected text after the value", false;
  v.data = WideToUtf16Le(text);
  // Puts back the terminating zero that TextForm left out, so an empty text is stored as two zero
  // bytes.
  v.data.append(2, '\0');
  return true;
}

bool SplitKeyPath(std::string_view inner, std::vector<std::wstring>& path) {
  path.clear();
  if (inner.empty()) return true;  // the hive's root
  std::wstring w = Utf8ToWideString(inner);
  std::size_t start = 0;
  while (true) {
    std::size_t end = w.find(L'\\', start);
    std::wstring part = w.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    // Rejects a leading, trailing or doubled backslash. The depth is checked before the push, so a
    // path of exactly kRegMaxKeyDepth names passes; the limit also bounds AppendKey's recursion
    // over a parsed tree.
    if (part.empty() || path.size() == kRegMaxKeyDepth) return false;
    path.push_back(std::move(part));
    if (end == std::wstring::npos) return true;
    start = end + 1;
  }
}

}  // namespace

// Folds to upper case, one character to one character, so a folded name keeps its length and
// NameEquals can reject on size alone.
wchar_t FoldChar(wchar_t c) {
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c;
  locale_t loc = FoldLocale();
  return loc ? static_cast<wchar_t>(::towupper_l(static_cast<wint_t>(c), loc)) : c;
}

bool NameEquals(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  return true;
}

// Compares folded characters, and a name that is a prefix of another comes first: "soft" before
// "SOFTWARE". Two names are unordered here exactly when NameEquals holds, which the binary search
// depends on.
bool NameLess(std::wstring_view a, std::wstring_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    wchar_t x = FoldChar(a[i]), y = FoldChar(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

namespace {
// Gives the first subkey not less than n, which is also where n would be inserted. It may be the
// end or a different name, so callers check with NameEquals.
template <class K>
auto LowerBound(K& subkeys, std::wstring_view n) {
  return std::lower_bound(subkeys.begin(), subkeys.end(), n,
                          [](const Key& k, std::wstring_view name) { return NameLess(k.name, name); });
}
}  // namespace

Key* Key::FindSubkey(std::wstring_view n) {
  auto it = LowerBound(subkeys, n);
  return (it != subkeys.end() && NameEquals(it->name, n)) ? &*it : nullptr;
}

const Key* Key::FindSubkey(std::wstring_view n) const { return const_cast<Key*>(this)->FindSubkey(n); }

// An existing key keeps its spelling. Subkeys live by value in a vector, so adding or removing a
// sibling can invalidate pointers and references obtained earlier.
Key& Key::AddSubkey(std::wstring_view n) {
  auto it = LowerBound(subkeys, n);
  if (it != subkeys.end() && NameEquals(it->name, n)) return *it;
  Key k;
  k.name = n;
  return *subkeys.insert(it, std::move(k));
}

bool Key::RemoveSubkey(std::wstring_view n) {
  auto it = LowerBound(subkeys, n);
  if (it == subkeys.end() || !NameEquals(it->name, n)) return false;
  subkeys.erase(it);
  return true;
}

// A linear search, since values keep their set order; an empty name finds the unnamed value.
Value* Key::FindValue(std::wstring_view n) {
  for (Value& v : values)
    if (NameEquals(v.name, n)) return &v;
  return nullptr;
}

const Value* Key::FindValue(std::wstring_view n) const { return const_cast<Key*>(this)->FindValue(n); }

// An empty path gives the root itself.
Key* FindPath(Key& root, const std::vector<std::wstring>& path) {
  Key* k = &root;
  for (const auto& part : path)
    if (!(k = k->FindSubkey(part))) return nullptr;
  return k;
}

const Key* FindPath(const Key& root, const std::vector<std::wstring>& path) {
  return FindPath(const_cast<Key&>(root), path);
}

std::string Serialize(const Key& root) {
  std::string out(kHeader);
  out += '\n';
  std::wstring path;
  AppendKey(root, path, true, out);
  return out;
}

namespace {
// Every key's subkeys in NameLess order, the tree walked without recursion.
void SortSubkeys(Key& root) {
  std::vector<Key*> todo{&root};
  while (!todo.empty()) {
    Key* k = todo.back();
    todo.pop_back();
    std::sort(k->subkeys.begin(), k->subkeys.end(), [](const Key& a, const Key& b) { return NameLess(a.name, b.name); });
    // Pointers to the children are taken only after their vector is sorted, as sorting moves keys
    // between slots. Later rounds reorder only the children's own subkeys.
    for (Key& sub : k->subkeys) todo.push_back(&sub);
  }
}

std::wstring Folded(std::wstring_view name) {
  std::wstring out(name);
  for (wchar_t& c : out) c = FoldChar(c);
  return out;
}
}  // namespace

bool Parse(std::string_view text, Key& root, std::string& error) {
  root = Key{};
  // Points into a vector of subkeys that may reallocate as keys are added, so each key line walks
  // again from the root; value lines add no keys and can keep using it.
  Key* current = nullptr;
  // Where each value of a key sits, by folded name, so a line costs the same
  // however many values came before it. Keys are found by their folded path:
  // a key may appear in more than one section.
  std::unordered_map<std::wstring, std::unordered_map<std::wstring, std::size_t>> valueIndex;
  // Stays valid while valueIndex grows, because an unordered_map does not move its elements when
  // it rehashes.
  std::unordered_map<std::wstring, std::size_t>* currentIndex = nullptr;
  // Subkeys are appended in the order the file names them, each found again by its folded path (its
  // place among its siblings), and sorted once at the end: a sorted insertion per key would move every
  // later sibling, and 100,000 siblings in reverse order would take hours.
  std::unordered_map<std::wstring, std::size_t> keyIndex;
  bool headerSeen = false;
  std::size_t pos = 0, lineNo = 0;
  auto nextLine = [&](std::string& line) {
    if (pos >= text.size()) return false;
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    line.assign(text.substr(pos, end - pos));
    pos = end + 1;
    ++lineNo;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    std::size_t lead = line.find_first_not_of(" \t");
    line.erase(0, lead == std::string::npos ? line.size() : lead);
    return true;
  };
  auto fail = [&](std::size_t at, const std::string& what) {
    error = fmt::format("line {}: {}", at, what);
    // Drops the partly built tree, so a failed parse leaves an empty root.
    root = Key{};
    return false;
  };
  std::string line;
  while (nextLine(line)) {
    if (line.empty() || line[0] == ';') continue;
    // Kept before continuation lines are read, so an error names the line where the value starts.
    std::size_t at = lineNo;
    if (!headerSeen) {
      if (line != kHeader) return fail(at, fmt::format("expected the header \"{}\"", kHeader));
      headerSeen = true;
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') return fail(at, "expected ']' at the end of the key line");
      std::vector<std::wstring> path;
      if (!SplitKeyPath(std::string_view(line).substr(1, line.size() - 2), path))
        return fail(at, fmt::format("empty key name in the path, or more than {} levels", kRegMaxKeyDepth));
      current = &root;
      std::wstring foldedPath;
      for (const auto& part : path) {
        foldedPath += Folded(part);
        foldedPath += L'\\';
        auto [slot, added] = keyIndex.try_emplace(foldedPath, current->subkeys.size());
        if (added) {
          current->subkeys.emplace_back();
          current->subkeys.back().name = part;
        }
        current = &current->subkeys[slot->second];
      }
      currentIndex = &valueIndex[foldedPath];
      continue;
    }
    if (line[0] != '"' && line[0] != '@') return fail(at, "expected a key line or a value line");
    if (!current) return fail(at, "value before the first key line");
    std::string more;
    // Joins "hex:01,\" and "02" into "hex:01,02". A continuation line is taken as it is, so one
    // starting with ";" is not skipped as a comment.
    while (!line.empty() && line.back() == '\\' && nextLine(more)) {
      line.pop_back();
      line += more;
    }
    Value v;
    std::string what;
    if (!ParseValueLine(line, v, what)) return fail(at, what);
    // A repeated name replaces the earlier value but keeps its place in the order.
    auto [slot, added] = currentIndex->try_emplace(Folded(v.name), current->values.size());
    if (added)
      current->values.push_back(std::move(v));
    else
      current->values[slot->second] = std::move(v);
  }
  // Must come last: the slots in keyIndex are append positions, which sorting makes stale.
  SortSubkeys(root);
  return true;
}

}  // namespace plat::reg_detail
