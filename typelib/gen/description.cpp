#include "typelib/gen/description.h"

#include <fmt/format.h>

#include <cctype>
#include <map>
#include <set>
#include <sstream>

namespace q7::typelib {

namespace {

struct Token {
  enum Kind { Word, String, Punct } kind;
  std::string text;
};

class LineParser {
 public:
  LineParser(const std::string& file, int line, const std::string& text) : m_file(file), m_line(line) {
    Scan(text);
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw DescriptionError(fmt::format("{}:{}: {}", m_file, m_line, what));
  }
  bool AtEnd() const { return m_pos >= m_tokens.size(); }
  bool PeekPunct(const char* p) const {
    return !AtEnd() && m_tokens[m_pos].kind == Token::Punct && m_tokens[m_pos].text == p;
  }
  bool PeekWord(const char* w) const {
    return !AtEnd() && m_tokens[m_pos].kind == Token::Word && m_tokens[m_pos].text == w;
  }
  std::string PeekText() const { return AtEnd() ? std::string() : m_tokens[m_pos].text; }
  bool PeekString() const { return !AtEnd() && m_tokens[m_pos].kind == Token::String; }
  std::string Word(const char* what) {
    if (AtEnd() || m_tokens[m_pos].kind != Token::Word) Fail(fmt::format("expected {}", what));
    return m_tokens[m_pos++].text;
  }
  std::string Identifier(const char* what) {
    std::string w = Word(what);
    if (!(std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) Fail(fmt::format("bad {} \"{}\"", what, w));
    for (char c : w)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) Fail(fmt::format("bad {} \"{}\"", what, w));
    return w;
  }
  std::string String() {
    if (!PeekString()) Fail("expected a quoted text");
    return m_tokens[m_pos++].text;
  }
  void Expect(const char* p) {
    if (!PeekPunct(p)) Fail(fmt::format("expected \"{}\"", p));
    ++m_pos;
  }
  void ExpectEnd() const {
    if (!AtEnd()) Fail(fmt::format("unexpected \"{}\"", m_tokens[m_pos].text));
  }
  int Line() const { return m_line; }

 private:
  void Scan(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
      char c = text[i];
      if (c == '#') break;
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (c == '"') {
        std::string s;
        ++i;
        for (;;) {
          if (i >= text.size()) Fail("unterminated text");
          if (text[i] == '"') break;
          if (text[i] == '\\' && i + 1 < text.size()) ++i;
          s += text[i++];
        }
        ++i;
        m_tokens.push_back({Token::String, s});
      } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '>') {
        m_tokens.push_back({Token::Punct, "->"});
        i += 2;
      } else if (std::string_view("()*,:=").find(c) != std::string_view::npos) {
        m_tokens.push_back({Token::Punct, std::string(1, c)});
        ++i;
      } else {
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
               std::string_view("()*,:=\"#").find(text[i]) == std::string_view::npos &&
               !(text[i] == '-' && i + 1 < text.size() && text[i + 1] == '>'))
          ++i;
        m_tokens.push_back({Token::Word, text.substr(start, i - start)});
      }
    }
  }

  std::string m_file;
  int m_line;
  std::vector<Token> m_tokens;
  std::size_t m_pos = 0;
};

// 8-4-4-4-12 hexadecimal digits into the 16 bytes of a GUID as it sits in memory.
bool ParseUuid(const std::string& text, std::array<std::uint8_t, 16>& out, std::string& upper) {
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  std::string digits;
  std::size_t pos = 0;
  for (int g = 0; g < 5; ++g) {
    for (int i = 0; i < kGroups[g]; ++i, ++pos) {
      if (pos >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[pos]))) return false;
      digits += char(std::toupper(static_cast<unsigned char>(text[pos])));
    }
    if (g < 4 && (pos >= text.size() || text[pos++] != '-')) return false;
  }
  if (pos != text.size()) return false;
  std::uint8_t b[16];
  for (int i = 0; i < 16; ++i) b[i] = std::uint8_t(std::stoi(digits.substr(std::size_t(i) * 2, 2), nullptr, 16));
  // Data1..Data3 are little-endian integers in memory.
  static constexpr int kOrder[] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) out[i] = b[kOrder[i]];
  upper.clear();
  for (char c : text) upper += char(std::toupper(static_cast<unsigned char>(c)));
  return true;
}

bool IsValueType(const std::string& n) {
  return n == "BSTR" || n == "long" || n == "int" || n == "short" || n == "double" || n == "DATE" ||
         n == "VARIANT_BOOL" || n == "VARIANT";
}
bool IsBuiltIn(const std::string& n) { return IsValueType(n) || n == "char" || n == "IUnknown" || n == "IDispatch" || n == "SAFEARRAY"; }

// What a type stands for once the library's own and imported types are known.
enum class Shape { Value, Interface, Enum, Unknown };

Shape ShapeOf(const Library& lib, const std::string& n) {
  if (IsValueType(n) || n == "char") return Shape::Value;  // char: array elements only
  if (n == "IUnknown" || n == "IDispatch" || lib.FindInterface(n)) return Shape::Interface;
  if (lib.FindEnum(n)) return Shape::Enum;
  return Shape::Unknown;
}

TypeRef ParseType(LineParser& p) {
  TypeRef t;
  t.name = p.Identifier("type");
  if (t.name == "SAFEARRAY") {
    p.Expect("(");
    t.name = p.Identifier("element type");
    p.Expect(")");
    t.array = true;
  }
  while (p.PeekPunct("*")) {
    p.Expect("*");
    ++t.pointers;
  }
  return t;
}

// How many pointers an [in] value of the type takes: an interface one, any other none.
int InPointers(const Library& lib, const TypeRef& t) {
  return !t.array && ShapeOf(lib, t.name) == Shape::Interface ? 1 : 0;
}

// An [in] parameter: a value, an array or an enumeration by value, an
// interface by one pointer; in/out a VARIANT by pointer; [out] and the result
// a pointer to what an [in] parameter of the type would be. Arrays hold
// values only. Checked once every type is known.
void CheckUse(const Library& lib, const std::string& file, int line, const Param& param, bool result) {
  auto fail = [&](const std::string& what) { throw DescriptionError(fmt::format("{}:{}: {}", file, line, what)); };
  const TypeRef& t = param.type;
  Shape shape = ShapeOf(lib, t.name);
  if (shape == Shape::Unknown) fail(fmt::format("unknown type \"{}\"", t.name));
  if (t.name == "char" && !t.array) fail("\"char\" stands only as the element of SAFEARRAY(char)");
  if (t.array && shape != Shape::Value) fail(fmt::format("an array of \"{}\" is not an automation type", t.name));
  int in = InPointers(lib, t);
  bool ok = result || param.dir == Direction::Out ? t.pointers == in + 1
            : param.dir == Direction::InOut       ? (!t.array && t.name == "VARIANT" && t.pointers == 1)
                                                  : t.pointers == in;
  if (!ok && result) fail(fmt::format("result \"{}\" must be an out pointer", param.name));
  if (!ok) fail(fmt::format("parameter \"{}\" cannot be passed as written", param.name));
  if (param.hasDefault && !param.defaultIsText && (t.array || t.name == "BSTR" || shape == Shape::Interface))
    fail(fmt::format("parameter \"{}\" cannot take a number for its default", param.name));
  if (param.hasDefault && param.defaultIsText && !(t.name == "BSTR" || t.name == "VARIANT"))
    fail(fmt::format("parameter \"{}\" cannot take a text for its default", param.name));
}

std::string StemOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::int32_t ParseInt32(LineParser& p, const std::string& n, const char* what) {
  try {
    std::size_t used = 0;
    long long v = std::stoll(n, &used, 0);
    if (used != n.size() || v < INT32_MIN || v > INT32_MAX) throw std::out_of_range(n);
    return std::int32_t(v);
  } catch (const std::exception&) {
    p.Fail(fmt::format("bad {} \"{}\"", what, n));
  }
}

}  // namespace

const Interface* Library::FindInterface(const std::string& n) const {
  for (const Interface& i : interfaces)
    if (i.name == n) return &i;
  return nullptr;
}

const Enumeration* Library::FindEnum(const std::string& n) const {
  for (const Enumeration& e : enums)
    if (e.name == n) return &e;
  return nullptr;
}

Library ParseDescription(const std::string& text, const std::string& fileName, const FileReader& reader) {
  Library lib;
  bool haveLibrary = false;
  Interface* current = nullptr;
  Enumeration* currentEnum = nullptr;
  std::set<std::string> guids;
  std::set<std::string> typeNames;
  std::map<std::string, Library> imported;  // by path as written
  std::istringstream in(text);
  std::string lineText;
  int lineNo = 0;
  struct Use {
    int line;
    Param param;
    bool result;
  };
  std::vector<Use> uses;  // checked at the end, when every type is known

  auto addTypeName = [&](LineParser& p, const std::string& name) {
    if (IsBuiltIn(name)) p.Fail(fmt::format("\"{}\" cannot be redefined", name));
    if (!typeNames.insert(name).second) p.Fail(fmt::format("type \"{}\" defined twice", name));
  };
  auto addGuid = [&](LineParser& p, const std::string& text) {
    if (!guids.insert(text).second) p.Fail("identifier used twice");
  };
  // The end of an interface's or dispinterface's first line: its IID, then it takes the members below.
  auto addInterface = [&](LineParser& p, Interface iface) {
    if (!ParseUuid(p.Word("interface identifier"), iface.iid, iface.iidText)) p.Fail("bad interface identifier");
    addGuid(p, iface.iidText);
    p.ExpectEnd();
    lib.order.emplace_back(TypeKind::Interface, lib.interfaces.size());
    lib.interfaces.push_back(std::move(iface));
    current = &lib.interfaces.back();
  };

  while (std::getline(in, lineText)) {
    ++lineNo;
    if (!lineText.empty() && lineText.back() == '\r') lineText.pop_back();
    LineParser p(fileName, lineNo, lineText);
    if (p.AtEnd()) continue;
    if (currentEnum) {
      if (p.PeekWord("end")) {
        p.Word("end");
        p.ExpectEnd();
        if (currentEnum->values.empty()) p.Fail(fmt::format("enumeration \"{}\" has no values", currentEnum->name));
        currentEnum = nullptr;
        continue;
      }
      Enumerator e;
      e.name = p.Identifier("enumerator name");
      addTypeName(p, e.name);  // enumerators share the name space of the header's types
      p.Expect("=");
      e.value = ParseInt32(p, p.Word("value"), "value");
      if (p.PeekString()) e.help = p.String();
      p.ExpectEnd();
      currentEnum->values.push_back(std::move(e));
      continue;
    }
    if (p.PeekWord("library")) {
      p.Word("library");
      if (haveLibrary) p.Fail("a second library");
      if (current) p.Fail("library inside an interface");
      lib.name = p.Identifier("library name");
      if (!ParseUuid(p.Word("library identifier"), lib.libid, lib.libidText)) p.Fail("bad library identifier");
      addGuid(p, lib.libidText);
      std::string version = p.Word("version");
      std::size_t dot = version.find('.');
      auto number = [&](const std::string& s) {
        if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) p.Fail("bad version");
        return std::stoi(s);
      };
      if (dot == std::string::npos) p.Fail("bad version");
      lib.major = number(version.substr(0, dot));
      lib.minor = number(version.substr(dot + 1));
      if (lib.major > 0xFFFF || lib.minor > 0xFFFF) p.Fail("bad version");
      lib.help = p.String();
      if (p.PeekWord("lcid")) {
        p.Word("lcid");
        const std::int32_t lcid = ParseInt32(p, p.Word("locale"), "locale");
        if (lcid < 0 || lcid > 0xFFFF) p.Fail("bad locale");
        lib.lcid = std::uint32_t(lcid);
      }
      p.ExpectEnd();
      haveLibrary = true;
      continue;
    }
    if (p.PeekWord("end")) {
      p.Word("end");
      p.ExpectEnd();
      if (!current) p.Fail("\"end\" outside an interface");
      current = nullptr;
      continue;
    }
    if (p.PeekWord("interface") || p.PeekWord("dispinterface") || p.PeekWord("enum") || p.PeekWord("coclass") ||
        p.PeekWord("import")) {
      std::string what = p.PeekText();
      if (!haveLibrary) p.Fail(fmt::format("{} before the library line", what));
      if (current) p.Fail(fmt::format("{} inside an interface (missing \"end\")", what));
    }
    if (p.PeekWord("import")) {
      // import <Name> from "<description>": that library's interface or enumeration, unchanged.
      p.Word("import");
      std::string name = p.Identifier("imported name");
      if (p.Word("\"from\"") != "from") p.Fail("expected \"from\"");
      std::string path = p.String();
      p.ExpectEnd();
      if (!reader) p.Fail("imports cannot be read here");
      auto it = imported.find(path);
      if (it == imported.end()) {
        std::string full = path.empty() || path[0] == '/' ? path : FolderOf(fileName) + path;
        std::string other;
        if (!reader(full, other)) p.Fail(fmt::format("\"{}\" cannot be read", path));
        it = imported.emplace(path, ParseDescription(other, full, reader)).first;
      }
      const Library& from = it->second;
      std::string header = "typelib/" + StemOf(path) + ".h";
      addTypeName(p, name);
      if (const Interface* i = from.FindInterface(name)) {
        if (i->base != "IDispatch" && !lib.FindInterface(i->base))
          p.Fail(fmt::format("import \"{}\"'s base \"{}\" first", name, i->base));
        Interface copy = *i;
        if (copy.importedFrom.empty()) {
          copy.importedFrom = from.name;
          copy.importHeader = header;
        }
        addGuid(p, copy.iidText);
        for (const Member& m : copy.members) {
          for (const Param& a : m.params) uses.push_back({lineNo, a, false});
          if (m.hasResult) uses.push_back({lineNo, m.result, true});
        }
        lib.order.emplace_back(TypeKind::Interface, lib.interfaces.size());
        lib.interfaces.push_back(std::move(copy));
      } else if (const Enumeration* e = from.FindEnum(name)) {
        Enumeration copy = *e;
        if (copy.importedFrom.empty()) {
          copy.importedFrom = from.name;
          copy.importHeader = header;
        }
        for (const Enumerator& v : copy.values) typeNames.insert(v.name);
        lib.order.emplace_back(TypeKind::Enumeration, lib.enums.size());
        lib.enums.push_back(std::move(copy));
      } else {
        p.Fail(fmt::format("\"{}\" declares no interface or enumeration \"{}\"", path, name));
      }
    } else if (p.PeekWord("enum")) {
      // enum <Name> ["<help text>"], then <name> = <value> ["<help text>"] lines up to "end".
      p.Word("enum");
      Enumeration e;
      e.name = p.Identifier("enumeration name");
      addTypeName(p, e.name);
      if (p.PeekString()) e.help = p.String();
      p.ExpectEnd();
      lib.order.emplace_back(TypeKind::Enumeration, lib.enums.size());
      lib.enums.push_back(std::move(e));
      currentEnum = &lib.enums.back();
    } else if (p.PeekWord("coclass")) {
      // coclass <Name> : <default interface> [source <events>] <CLSID> ["<help text>"]
      p.Word("coclass");
      CoClass c;
      c.name = p.Identifier("class name");
      addTypeName(p, c.name);
      p.Expect(":");
      c.defaultInterface = p.Identifier("default interface");
      const Interface* byDefault = lib.FindInterface(c.defaultInterface);
      if (!byDefault) p.Fail(fmt::format("default interface \"{}\" is not an interface above", c.defaultInterface));
      if (byDefault->dispatchOnly) p.Fail(fmt::format("default interface \"{}\" is dispatch-only", c.defaultInterface));
      if (p.PeekWord("source")) {
        p.Word("source");
        c.defaultSource = p.Identifier("source interface");
        if (!lib.FindInterface(c.defaultSource))
          p.Fail(fmt::format("source interface \"{}\" is not an interface above", c.defaultSource));
      }
      if (!ParseUuid(p.Word("class identifier"), c.clsid, c.clsidText)) p.Fail("bad class identifier");
      addGuid(p, c.clsidText);
      if (p.PeekString()) c.help = p.String();
      p.ExpectEnd();
      lib.order.emplace_back(TypeKind::CoClass, lib.coclasses.size());
      lib.coclasses.push_back(std::move(c));
    } else if (p.PeekWord("dispinterface")) {
      // dispinterface <Name> <IID>, then its methods, each with its id, up to "end".
      p.Word("dispinterface");
      Interface iface;
      iface.name = p.Identifier("interface name");
      addTypeName(p, iface.name);
      iface.base = "IDispatch";
      iface.dispatchOnly = true;
      addInterface(p, std::move(iface));
    } else if (p.PeekWord("interface")) {
      p.Word("interface");
      Interface iface;
      iface.name = p.Identifier("interface name");
      addTypeName(p, iface.name);
      p.Expect(":");
      iface.base = p.Identifier("base interface");
      if (iface.base == "IDispatch") {
        iface.depth = 2;
      } else {
        const Interface* base = lib.FindInterface(iface.base);
        if (!base) p.Fail(fmt::format("base \"{}\" is neither IDispatch nor an interface above", iface.base));
        if (base->dispatchOnly) p.Fail(fmt::format("base \"{}\" is dispatch-only", iface.base));
        iface.depth = base->depth + 1;
      }
      addInterface(p, std::move(iface));
    } else {
      if (!current) p.Fail("member outside an interface");
      Member m;
      m.line = lineNo;
      std::string kind = p.Word("get, put or method");
      if (kind == "get")
        m.kind = MemberKind::Get;
      else if (kind == "put")
        m.kind = MemberKind::Put;
      else if (kind == "method")
        m.kind = MemberKind::Method;
      else
        p.Fail(fmt::format("unknown line \"{}\"", kind));
      m.name = p.Identifier("member name");
      p.Expect("(");
      bool optionalSeen = false;
      while (!p.PeekPunct(")")) {
        if (!m.params.empty()) p.Expect(",");
        Param param;
        if (p.PeekWord("inout")) {
          p.Word("inout");
          param.dir = Direction::InOut;
        } else if (p.PeekWord("out")) {
          p.Word("out");
          param.dir = Direction::Out;
        } else if (p.PeekWord("optional")) {
          p.Word("optional");
          param.optional = true;
        }
        param.type = ParseType(p);
        param.name = p.Identifier("parameter name");
        if (p.PeekPunct("=")) {
          p.Expect("=");
          if (!param.optional) p.Fail(fmt::format("only an optional parameter takes a default (\"{}\")", param.name));
          param.hasDefault = true;
          if (p.PeekString()) {
            param.defaultIsText = true;
            param.defaultText = p.String();
          } else {
            param.defaultText = p.Word("default value");
            std::size_t used = 0;
            try {
              (void)std::stod(param.defaultText, &used);
            } catch (const std::exception&) {
              used = 0;
            }
            if (used != param.defaultText.size()) p.Fail(fmt::format("bad default \"{}\"", param.defaultText));
          }
        }
        if (optionalSeen && !param.optional)
          p.Fail(fmt::format("parameter \"{}\" follows an optional one and must be optional too", param.name));
        optionalSeen = optionalSeen || param.optional;
        for (const Param& other : m.params)
          if (other.name == param.name) p.Fail(fmt::format("parameter \"{}\" declared twice", param.name));
        uses.push_back({lineNo, param, false});
        m.params.push_back(std::move(param));
      }
      p.Expect(")");
      if (p.PeekPunct("->")) {
        p.Expect("->");
        m.hasResult = true;
        m.result.type = ParseType(p);
        m.result.name = p.Identifier("result name");
        m.result.dir = Direction::Out;
        uses.push_back({lineNo, m.result, true});
      }
      bool fixedId = false;
      if (p.PeekWord("id")) {
        p.Word("id");
        m.id = ParseInt32(p, p.Word("member id"), "member id");
        fixedId = true;
      }
      if (p.PeekString()) m.help = p.String();
      p.ExpectEnd();
      if (current->dispatchOnly) {
        // What a source passes to its sinks: inputs only, nothing back, under the id it was given.
        if (m.kind != MemberKind::Method) p.Fail("a dispatch-only interface declares methods only");
        if (!fixedId) p.Fail(fmt::format("method \"{}\" of a dispatch-only interface needs its id", m.name));
        if (m.hasResult) p.Fail("a method of a dispatch-only interface has no result");
        for (const Param& a : m.params)
          if (a.dir != Direction::In || a.optional) p.Fail(fmt::format("parameter \"{}\" must be a plain input", a.name));
      }

      int position = int(current->members.size());
      if (m.kind == MemberKind::Put) {
        if (current->members.empty() || current->members.back().kind != MemberKind::Get ||
            current->members.back().name != m.name)
          p.Fail(fmt::format("put \"{}\" must follow its get", m.name));
        const Member& get = current->members.back();
        if (fixedId) p.Fail("a put takes the id of its get");
        if (m.hasResult) p.Fail("a put has no result");
        if (m.params.size() != get.params.size() + 1) p.Fail("a put takes the get's parameters and the value");
        for (std::size_t i = 0; i < get.params.size(); ++i)
          if (m.params[i].type.name != get.params[i].type.name || m.params[i].dir != get.params[i].dir)
            p.Fail("a put takes the get's parameters and the value");
        for (const Param& a : m.params)
          if (a.optional || a.dir != Direction::In) p.Fail("a put takes [in] parameters that are not optional");
        for (const Param& a : get.params)
          if (a.optional) p.Fail("a get with a put takes no optional parameters");
        m.id = get.id;
      } else {
        if (m.kind == MemberKind::Get && !m.hasResult) p.Fail("a get needs a result");
        if (!fixedId) m.id = 0x60000000 + current->depth * 0x10000 + position;
        for (const Interface* i = current; i; i = lib.FindInterface(i->base))
          for (const Member& other : i->members)
            if (other.id == m.id) p.Fail(fmt::format("member id {:#x} used twice", std::uint32_t(m.id)));
        for (const Member& other : current->members)
          if (other.name == m.name) p.Fail(fmt::format("member \"{}\" declared twice", m.name));
      }
      current->members.push_back(std::move(m));
    }
  }
  if (!haveLibrary) throw DescriptionError(fmt::format("{}: no library line", fileName));
  if (current) throw DescriptionError(fmt::format("{}: interface \"{}\" has no \"end\"", fileName, current->name));
  if (currentEnum)
    throw DescriptionError(fmt::format("{}: enumeration \"{}\" has no \"end\"", fileName, currentEnum->name));
  for (const Use& u : uses) CheckUse(lib, fileName, u.line, u.param, u.result);
  return lib;
}

namespace {

std::string CppName(const Member& m) {
  switch (m.kind) {
    case MemberKind::Get: return "get_" + m.name;
    case MemberKind::Put: return "put_" + m.name;
    default: return m.name;
  }
}

std::string CppBase(const std::string& n) {
  if (n == "long") return "LONG";
  if (n == "int") return "INT";
  if (n == "short") return "std::int16_t";
  return n;
}

std::string CppType(const TypeRef& t) {
  std::string n = t.array ? "SAFEARRAY*" : CppBase(t.name);
  return n + std::string(std::size_t(t.pointers), '*');
}

// The type with one pointer fewer: what an [out] parameter's local holds.
std::string CppPointee(const TypeRef& t) {
  TypeRef v = t;
  --v.pointers;
  return CppType(v);
}

std::string GuidInitializer(const std::array<std::uint8_t, 16>& b) {
  auto d1 = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
  auto d2 = unsigned(b[4] | b[5] << 8);
  auto d3 = unsigned(b[6] | b[7] << 8);
  return fmt::format("0x{:08X}, 0x{:04X}, 0x{:04X}, 0x{:02X}, 0x{:02X}, 0x{:02X}, 0x{:02X}, 0x{:02X}, 0x{:02X}, 0x{:02X}, 0x{:02X}",
                     d1, d2, d3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

// How a value of the type sits in a VARIANT: its type and the union member.
struct VariantSlot {
  std::string vt, member;
};
VariantSlot SlotOf(const Library& lib, const TypeRef& t) {
  const std::string& n = t.name;
  if (t.array) return {"VT_ARRAY | " + SlotOf(lib, TypeRef{n, false, 0}).vt, "parray"};
  if (n == "BSTR") return {"VT_BSTR", "bstrVal"};
  if (n == "long") return {"VT_I4", "lVal"};
  if (n == "int") return {"VT_INT", "intVal"};
  if (n == "short") return {"VT_I2", "iVal"};
  if (n == "char") return {"VT_I1", "cVal"};
  if (n == "double") return {"VT_R8", "dblVal"};
  if (n == "DATE") return {"VT_DATE", "date"};
  if (n == "VARIANT_BOOL") return {"VT_BOOL", "boolVal"};
  if (n == "VARIANT") return {"VT_VARIANT", ""};
  if (n == "IUnknown") return {"VT_UNKNOWN", "punkVal"};
  if (lib.FindEnum(n)) return {"VT_I4", "lVal"};
  return {"VT_DISPATCH", "pdispVal"};
}

std::string DirectionName(Direction d) {
  return d == Direction::InOut ? "com::DispDir::kInOut" : d == Direction::Out ? "com::DispDir::kOut" : "com::DispDir::kIn";
}

// The expression that passes args[i] as the parameter, and any set-up it needs.
std::string PassArgument(const Library& lib, const Param& p, std::size_t i, std::string& setup) {
  const std::string& n = p.type.name;
  if (p.dir == Direction::InOut) return fmt::format("args[{}].pvarVal", i);
  if (p.dir == Direction::Out) {
    if (!p.type.array && n == "VARIANT")
      setup += fmt::format("  VARIANT o{};\n  VariantInit(&o{});\n", i, i);
    else
      setup += fmt::format("  {} o{}{{}};\n", CppPointee(p.type), i);
    return fmt::format("&o{}", i);
  }
  if (!p.type.array && n == "VARIANT") return fmt::format("args[{}]", i);
  if (!p.type.array && lib.FindEnum(n)) return fmt::format("static_cast<{}>(args[{}].lVal)", n, i);
  VariantSlot slot = SlotOf(lib, p.type);
  if (p.type.array || n == "IUnknown" || n == "IDispatch" || IsValueType(n))
    return fmt::format("args[{}].{}", i, slot.member);
  setup += fmt::format(
      "  CComPtr<{0}> a{1};\n"
      "  if (args[{1}].punkVal && FAILED(args[{1}].punkVal->QueryInterface(uuidof<{0}>(), reinterpret_cast<void**>(&a{1}))))\n"
      "    return DISP_E_TYPEMISMATCH;\n",
      n, i);
  return fmt::format("a{}.Get()", i);
}

// Statements that move local into the VARIANT target (a pointer expression).
std::string StoreInto(const Library& lib, const TypeRef& pointer, const std::string& local, const std::string& target) {
  TypeRef t = pointer;
  --t.pointers;
  if (!t.array && t.name == "VARIANT") return fmt::format("*{} = {};", target, local);
  VariantSlot slot = SlotOf(lib, t);
  std::string store = fmt::format("{0}->vt = {1};\n    {0}->{2} = {3};", target, slot.vt, slot.member, local);
  if (t.array) return fmt::format("if ({}) {{\n    {}\n    }}", local, store);  // no array: nothing to hand over
  if (slot.vt == "VT_DISPATCH" && t.name != "IDispatch")
    return fmt::format("{0}->vt = VT_DISPATCH;\n    {0}->pdispVal = {1};", target, local);
  return store;
}

// The statement that frees a local the caller does not get.
std::string Discard(const Library& lib, const TypeRef& pointer, const std::string& local) {
  TypeRef t = pointer;
  --t.pointers;
  if (t.array) return fmt::format("SafeArrayDestroy({});", local);
  if (t.name == "VARIANT") return fmt::format("VariantClear(&{});", local);
  if (t.name == "BSTR") return fmt::format("SysFreeString({});", local);
  Shape shape = ShapeOf(lib, t.name);
  if (shape == Shape::Interface) return fmt::format("if ({0}) {0}->Release();", local);
  return "";
}

std::string CEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The generated helpers of a dispatch-only interface: "_IVrnEvents" gives "CVrnEventsSink" and
// "CVrnEventsSource".
std::string HelperStem(const Interface& i) {
  std::string stem = i.name;
  while (!stem.empty() && stem[0] == '_') stem.erase(0, 1);
  if (stem.size() > 1 && stem[0] == 'I' && std::isupper(static_cast<unsigned char>(stem[1]))) stem.erase(0, 1);
  return "C" + stem;
}
std::string SinkName(const Interface& i) { return HelperStem(i) + "Sink"; }
std::string SourceName(const Interface& i) { return HelperStem(i) + "Source"; }

// The class a member's thunk calls: the interface, or for a dispatch-only one its sink.
std::string ImplementerOf(const Interface& i) { return i.dispatchOnly ? SinkName(i) : i.name; }

std::string MemberParams(const Member& m) {
  std::string params;
  for (const Param& p : m.params) params += (params.empty() ? "" : ", ") + CppType(p.type) + " " + p.name;
  return params;
}

// A dispatch-only interface: the identity a sink answers, the ids of its members, the sink a
// client derives from and the source that fires the members at every advised sink.
std::string DeclareDispatchOnly(const Library& lib, const Interface& i) {
  std::string out;
  const std::string sink = SinkName(i), source = SourceName(i);
  out += "// Dispatch-only: sinks answer it as IDispatch, reached by Invoke alone.\n";
  out += fmt::format("struct {} : IDispatch {{\n  Q7_INTERFACE_ID({});\n", i.name, GuidInitializer(i.iid));
  for (const Member& m : i.members)
    out += fmt::format("  static constexpr DISPID kDispid{} = {:#010x};\n", m.name, std::uint32_t(m.id));
  out += fmt::format("\n protected:\n  ~{}() = default;\n}};\n\n", i.name);
  out += fmt::format("// A client's sink of {0}: com::IDispatchImpl<{1}> answers Invoke by calling the members\n"
                     "// (while the library is registered, as every late-bound call).\n", i.name, sink);
  out += fmt::format("struct {} : {} {{\n  static const com::DispTable& DispatchTable();\n\n", sink, i.name);
  for (const Member& m : i.members) {
    if (!m.help.empty()) out += fmt::format("  // {}\n", m.help);
    out += fmt::format("  virtual HRESULT {}({}) = 0;  // id {:#010x}\n", m.name, MemberParams(m), std::uint32_t(m.id));
  }
  out += fmt::format("\n protected:\n  ~{}() = default;\n}};\n\n", sink);
  out += fmt::format("// The connection point of {0} on a source object T, with one Fire<member> per member: each\n"
                     "// calls Invoke on every advised sink (com::CConnectionList::FireEvent).\n", i.name);
  out += fmt::format("template <class T>\nclass {0} : public com::IConnectionPointImpl<T, &{1}::kIID> {{\n public:\n", source,
                     i.name);
  for (const Member& m : i.members) {
    out += fmt::format("  HRESULT Fire{}({}) {{\n", m.name, MemberParams(m));
    if (m.params.empty()) {
      out += fmt::format("    return this->FireEvent({}::kDispid{}, nullptr, 0);\n  }}\n", i.name, m.name);
      continue;
    }
    out += fmt::format("    VARIANT args[{}];  // borrowed for the calls\n", m.params.size());
    for (std::size_t k = 0; k < m.params.size(); ++k) {
      const Param& p = m.params[k];
      if (!p.type.array && p.type.name == "VARIANT") {
        out += fmt::format("    args[{}] = {};\n", k, p.name);
        continue;
      }
      VariantSlot slot = SlotOf(lib, p.type);
      out += fmt::format("    VariantInit(&args[{0}]);\n    args[{0}].vt = {1};\n    args[{0}].{2} = {3};\n", k, slot.vt,
                         slot.member, p.name);
    }
    out += fmt::format("    return this->FireEvent({}::kDispid{}, args, {});\n  }}\n", i.name, m.name, m.params.size());
  }
  out += "\n protected:\n  ~" + source + "() = default;\n};\n\n";
  return out;
}

std::string DeclareInterface(const Interface& i) {
  std::string out;
  out += fmt::format("struct {} : {} {{\n  Q7_INTERFACE_ID({});\n", i.name, i.base, GuidInitializer(i.iid));
  out += "  static const com::DispTable& DispatchTable();\n\n";
  for (const Member& m : i.members) {
    if (!m.help.empty()) out += fmt::format("  // {}\n", m.help);
    std::string params;
    for (const Param& p : m.params) {
      if (!params.empty()) params += ", ";
      params += CppType(p.type) + " " + p.name;
    }
    if (m.hasResult) {
      if (!params.empty()) params += ", ";
      params += CppType(m.result.type) + " " + m.result.name;
    }
    out += fmt::format("  virtual HRESULT {}({}) = 0;  // id {:#010x}\n", CppName(m), params, std::uint32_t(m.id));
  }
  out += fmt::format("\n protected:\n  ~{}() = default;\n}};\n\n", i.name);
  return out;
}

// The proxy's body of one member: the arguments as VARIANTs in declaration
// order, one Invoke, the result into the caller's out variable.
std::string ProxyMember(const Library& lib, const Member& m) {
  std::string params, body;
  std::size_t n = m.params.size();
  for (const Param& p : m.params) params += (params.empty() ? "" : ", ") + CppType(p.type) + " " + p.name;
  if (m.hasResult) params += (params.empty() ? "" : ", ") + CppType(m.result.type) + " " + m.result.name;
  std::string out = fmt::format("  HRESULT {}({}) override {{\n", CppName(m), params);
  std::string after;  // what the outs need once the call returned
  for (const Param& p : m.params)
    if (p.dir != Direction::In) out += fmt::format("    if (!{}) return E_POINTER;\n", p.name);
  if (m.hasResult) out += fmt::format("    if (!{}) return E_POINTER;\n", m.result.name);
  if (n) out += fmt::format("    VARIANT args[{}];\n", n);
  for (std::size_t i = 0; i < n; ++i) {
    const Param& p = m.params[i];
    const std::string& name = p.name;
    out += fmt::format("    VariantInit(&args[{}]);\n", i);
    TypeRef value = p.type;
    if (p.dir == Direction::Out) --value.pointers;
    bool variant = !value.array && value.name == "VARIANT";
    if (p.dir == Direction::InOut) {
      out += fmt::format("    args[{0}].vt = VT_BYREF | VT_VARIANT;\n    args[{0}].pvarVal = {1};\n", i, name);
    } else if (p.dir == Direction::Out) {
      if (variant) {
        out += fmt::format("    VariantInit({0});\n    args[{1}].vt = VT_BYREF | VT_VARIANT;\n    args[{1}].pvarVal = {0};\n", name, i);
      } else if (!value.array && ShapeOf(lib, value.name) == Shape::Interface) {
        // Through a VARIANT: the object that comes back is asked for the interface (a transport's
        // stand-in for it is an IDispatch whose table is not the interface's).
        out += fmt::format("    VARIANT o{1};\n    VariantInit(&o{1});\n    *{0} = nullptr;\n"
                           "    args[{1}].vt = VT_BYREF | VT_VARIANT;\n    args[{1}].pvarVal = &o{1};\n", name, i);
        after += fmt::format("    {{\n      const HRESULT got = com::DispResultTo(hr, o{0}, VT_DISPATCH, {1}, &uuidof<{2}>());\n"
                             "      if (SUCCEEDED(hr) && FAILED(got)) hr = got;\n    }}\n", i, name, value.name);
      } else
        out += fmt::format("    *{0} = {{}};\n    args[{1}].vt = VT_BYREF | {2};\n    args[{1}].byref = {0};\n", name, i,
                           SlotOf(lib, value).vt);
    } else if (variant) {
      out += fmt::format("    args[{}] = {};  // borrowed for the call\n", i, name);
    } else {
      VariantSlot slot = SlotOf(lib, value);
      out += fmt::format("    args[{0}].vt = {1};\n    args[{0}].{2} = {3};\n", i, slot.vt, slot.member, name);
    }
  }
  const char* flags = m.kind == MemberKind::Get   ? "DISPATCH_PROPERTYGET"
                      : m.kind == MemberKind::Put ? "DISPATCH_PROPERTYPUT"
                                                  : "DISPATCH_METHOD";
  out += "    VARIANT r;\n    VariantInit(&r);\n";
  out += fmt::format("    HRESULT hr = m_base.CallMember({}, {}, {}, {}, &r);\n", m.id, flags, n ? "args" : "nullptr", n);
  out += after;
  if (m.hasResult) {
    TypeRef value = m.result.type;
    --value.pointers;
    std::string vt = !value.array && value.name == "VARIANT" ? "VT_VARIANT" : SlotOf(lib, value).vt;
    std::string iid = !value.array && ShapeOf(lib, value.name) == Shape::Interface
                          ? fmt::format("&uuidof<{}>()", value.name)
                          : "nullptr";
    out += fmt::format("    return com::DispResultTo(hr, r, {}, {}, {});\n", vt, m.result.name, iid);
  } else {
    out += "    VariantClear(&r);\n    return hr;\n";
  }
  (void)body;
  return out + "  }\n";
}

}  // namespace

std::string GenerateHeader(const Library& lib) {
  std::string out;
  out += fmt::format("// Generated from the {} interface description; do not edit.\n#pragma once\n\n", lib.name);
  out += "#include <cstdint>\n\n#include \"platform/com/disp_proxy.h\"\n#include \"platform/com/dispatch_impl.h\"\n"
         "#include \"platform/com/safearray.h\"\n";
  for (const Interface& i : lib.interfaces)
    if (i.dispatchOnly && i.importHeader.empty()) {
      out += "#include \"platform/com/connection_point.h\"\n";
      break;
    }
  std::set<std::string> headers;
  for (const Interface& i : lib.interfaces)
    if (!i.importHeader.empty()) headers.insert(i.importHeader);
  for (const Enumeration& e : lib.enums)
    if (!e.importHeader.empty()) headers.insert(e.importHeader);
  for (const std::string& h : headers) out += fmt::format("#include \"{}\"\n", h);
  out += "\n";
  out += fmt::format("// {}\ninline constexpr GUID LIBID_{}{{{}}};\n", lib.help, lib.name, GuidInitializer(lib.libid));
  out += fmt::format("// The key below HKEY_CLASSES_ROOT that holds the library while it is registered.\n");
  out += fmt::format("inline constexpr const wchar_t* k{}TypeLibKey = L\"TypeLib\\\\{{{}}}\\\\{:x}.{:x}\";\n\n",
                     lib.name, lib.libidText, lib.major, lib.minor);
  for (const Interface& i : lib.interfaces)
    if (i.importHeader.empty()) out += fmt::format("struct {};\n", i.name);
  out += "\n";
  for (const auto& [kind, index] : lib.order) {
    if (kind == TypeKind::Enumeration) {
      const Enumeration& e = lib.enums[index];
      if (!e.importHeader.empty()) continue;
      if (!e.help.empty()) out += fmt::format("// {}\n", e.help);
      out += fmt::format("enum {} : LONG {{\n", e.name);
      for (const Enumerator& v : e.values)
        out += fmt::format("  {} = {},{}\n", v.name, v.value, v.help.empty() ? "" : "  // " + v.help);
      out += "};\n\n";
    } else if (kind == TypeKind::CoClass) {
      const CoClass& c = lib.coclasses[index];
      out += fmt::format("// {}{}(default interface {}{})\ninline constexpr CLSID CLSID_{}{{{}}};\n\n", c.help,
                         c.help.empty() ? "" : " ", c.defaultInterface,
                         c.defaultSource.empty() ? "" : ", default source " + c.defaultSource, c.name,
                         GuidInitializer(c.clsid));
    } else if (lib.interfaces[index].importHeader.empty()) {
      const Interface& i = lib.interfaces[index];
      out += i.dispatchOnly ? DeclareDispatchOnly(lib, i) : DeclareInterface(i);
    }
  }
  std::string proxies;
  for (const Interface& i : lib.interfaces)
    if (i.importHeader.empty()) proxies += fmt::format("template <>\n{0}* CreateDispProxy<{0}>(IDispatch* target);\n", i.name);
  if (!proxies.empty()) out += "namespace com {\n\n" + proxies + "\n}  // namespace com\n";
  return out;
}

std::string GenerateSource(const Library& lib, const std::string& headerInclude) {
  std::string out;
  out += fmt::format("// Generated from the {} interface description; do not edit.\n", lib.name);
  out += fmt::format("#include \"{}\"\n\n#include <iterator>\n\n#include \"typelib/registration.h\"\n\nnamespace {{\n\n", headerInclude);
  out += fmt::format("HRESULT Check{0}() {{ return q7::typelib::CheckRegistered(k{0}TypeLibKey); }}\n", lib.name);
  out += fmt::format("const com::TypeLibRef kLibrary{{&LIBID_{}, {}, {}, &Check{}}};\n\n", lib.name, lib.major,
                     lib.minor, lib.name);
  for (const Interface& i : lib.interfaces) {
    if (!i.importHeader.empty()) continue;
    for (std::size_t k = 0; k < i.members.size(); ++k) {
      const Member& m = i.members[k];
      std::string setup, call;
      for (std::size_t a = 0; a < m.params.size(); ++a) {
        if (!call.empty()) call += ", ";
        call += PassArgument(lib, m.params[a], a, setup);
      }
      out += fmt::format("HRESULT Call_{}_{}(void* self, [[maybe_unused]] VARIANT* args, [[maybe_unused]] VARIANT* result) {{\n",
                         i.name, k);
      out += setup;
      std::string keep, drop;
      if (m.hasResult) {
        if (!m.result.type.array && m.result.type.name == "VARIANT")
          out += "  VARIANT r;\n  VariantInit(&r);\n";
        else
          out += fmt::format("  {} r{{}};\n", CppPointee(m.result.type));
        if (!call.empty()) call += ", ";
        call += "&r";
      }
      out += fmt::format("  HRESULT hr = static_cast<{}*>(self)->{}({});\n", ImplementerOf(i), CppName(m), call);
      // By-reference outs reach the caller on S_OK only: S_FALSE means the member gave nothing.
      for (std::size_t a = 0; a < m.params.size(); ++a) {
        const Param& p = m.params[a];
        if (p.dir != Direction::Out) continue;
        TypeRef value = p.type;
        --value.pointers;
        VariantSlot slot = SlotOf(lib, value);
        std::string local = fmt::format("o{}", a);
        if (!value.array && value.name == "VARIANT")
          keep += fmt::format("    com::DispStoreOut(args[{}], {});\n", a, local);
        else
          keep += fmt::format("    {{\n      VARIANT v;\n      VariantInit(&v);\n      v.vt = {};\n      v.{} = {};\n"
                              "      com::DispStoreOut(args[{}], v);\n    }}\n",
                              slot.vt, slot.member, local, a);
        std::string d = Discard(lib, p.type, local);
        if (!d.empty()) drop += "    " + d + "\n";
      }
      if (!keep.empty()) out += fmt::format("  if (hr == S_OK) {{\n{}  }}", keep);
      if (!drop.empty()) out += fmt::format("{}{{\n{}  }}", keep.empty() ? "  if (hr != S_OK) " : " else ", drop);
      if (!keep.empty() || !drop.empty()) out += "\n";
      if (m.hasResult) {
        out += fmt::format("  if (SUCCEEDED(hr)) {{\n    {}\n  }}", StoreInto(lib, m.result.type, "r", "result"));
        std::string d = Discard(lib, m.result.type, "r");
        if (!d.empty()) out += fmt::format(" else {{\n    {}\n  }}", d);
        out += "\n";
      }
      out += "  return hr;\n}\n";
      if (!m.params.empty()) {
        out += fmt::format("const com::DispParam kParams_{}_{}[] = {{\n", i.name, k);
        for (const Param& a : m.params) {
          TypeRef value = a.type;
          if (a.dir == Direction::Out) --value.pointers;
          std::string vt = a.dir == Direction::InOut ? "VT_VARIANT" : SlotOf(lib, value).vt;
          std::string text = a.hasDefault && a.defaultIsText ? fmt::format("L\"{}\"", CEscape(a.defaultText)) : "nullptr";
          std::string number = a.hasDefault && !a.defaultIsText ? a.defaultText : "0";
          out += fmt::format("    {{L\"{}\", {}, {}, {}, {}, {}, {}}},\n", a.name, vt, DirectionName(a.dir),
                             a.optional ? "true" : "false", a.hasDefault ? "true" : "false", text, number);
        }
        out += "};\n";
      }
    }
    // Base members first: a late-bound call reaches every member of the virtual table.
    std::vector<const Interface*> chain;
    for (const Interface* c = &i; c; c = lib.FindInterface(c->base)) chain.insert(chain.begin(), c);
    out += fmt::format("const com::DispMember kMembers_{}[] = {{\n", i.name);
    for (const Interface* c : chain) {
      for (std::size_t k = 0; k < c->members.size(); ++k) {
        const Member& m = c->members[k];
        const char* kind = m.kind == MemberKind::Get   ? "DISPATCH_PROPERTYGET"
                           : m.kind == MemberKind::Put ? "DISPATCH_PROPERTYPUT"
                                                       : "DISPATCH_METHOD";
        std::string params = m.params.empty() ? "nullptr" : fmt::format("kParams_{}_{}", c->name, k);
        // A base member's thunk casts to the base; the derived pointer is converted first.
        std::string thunk;
        if (c == &i) {
          thunk = fmt::format("&Call_{}_{}", c->name, k);
        } else if (!c->importHeader.empty()) {
          // Declared by another library: its table (which lists the base's own bases first) has the thunk.
          std::size_t index = k;
          for (const Interface* b = lib.FindInterface(c->base); b; b = lib.FindInterface(b->base))
            index += b->members.size();
          std::string entry = fmt::format("{}::DispatchTable().members[{}]", c->name, index);
          if (!m.params.empty()) params = entry + ".params";
          thunk = fmt::format("[](void* s, VARIANT* a, VARIANT* r) {{ return {}.call(static_cast<{}*>(static_cast<{}*>(s)), a, r); }}",
                              entry, c->name, i.name);
        } else {
          thunk = fmt::format("[](void* s, VARIANT* a, VARIANT* r) {{ return Call_{}_{}(static_cast<{}*>(static_cast<{}*>(s)), a, r); }}",
                              c->name, k, c->name, i.name);
        }
        out += fmt::format("    {{L\"{}\", {}, {}, {}, {}, {}}},\n", m.name, m.id, kind, m.params.size(), params, thunk);
      }
    }
    out += "};\n\n";
  }
  // One proxy per interface: its virtual table, bases' members included, made of late-bound calls.
  for (const Interface& i : lib.interfaces) {
    if (!i.importHeader.empty()) continue;
    std::vector<const Interface*> chain;
    for (const Interface* c = &i; c; c = lib.FindInterface(c->base)) chain.insert(chain.begin(), c);
    out += fmt::format("const IID* const kIids_{}[] = {{", i.name);
    for (std::size_t k = chain.size(); k-- > 0;) out += fmt::format("&uuidof<{}>(){}", chain[k]->name, k ? ", " : "");
    out += "};\n";
    out += fmt::format("class Proxy_{0} final : public com::CDispProxy<{0}> {{\n public:\n", i.name);
    out += fmt::format("  explicit Proxy_{0}(IDispatch* target) : CDispProxy(target, kIids_{0}) {{}}\n", i.name);
    // A dispatch-only interface's proxy is its IDispatch alone.
    if (!i.dispatchOnly)
      for (const Interface* c : chain)
        for (const Member& m : c->members) out += ProxyMember(lib, m);
    out += "};\n\n";
  }
  out += "}  // namespace\n\n";
  for (const Interface& i : lib.interfaces) {
    if (!i.importHeader.empty()) continue;
    out += fmt::format("template <>\n{0}* com::CreateDispProxy<{0}>(IDispatch* target) {{\n", i.name);
    out += fmt::format("  return target ? new Proxy_{}(target) : nullptr;\n}}\n\n", i.name);
    out += fmt::format("const com::DispTable& {}::DispatchTable() {{\n", ImplementerOf(i));
    out += fmt::format("  static const com::DispTable table{{&kIID, &kLibrary, kMembers_{0}, std::size(kMembers_{0})}};\n",
                       i.name);
    out += "  return table;\n}\n\n";
  }
  // The transport finds a typed proxy for each interface by its IID.
  std::string entries;
  for (const Interface& i : lib.interfaces)
    if (i.importHeader.empty())
      entries += fmt::format("  com::RegisterDispProxy(uuidof<{0}>(), [](IDispatch* t) -> IDispatch* {{ return com::CreateDispProxy<{0}>(t); }});\n",
                             i.name);
  if (!entries.empty())
    out += fmt::format("namespace {{\n\n[[maybe_unused]] const bool kProxiesEntered = [] {{\n{}  return true;\n}}();\n\n}}  // namespace\n", entries);
  return out;
}

}  // namespace q7::typelib
