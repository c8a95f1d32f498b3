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
      } else if (std::string_view("()*,:").find(c) != std::string_view::npos) {
        m_tokens.push_back({Token::Punct, std::string(1, c)});
        ++i;
      } else {
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
               std::string_view("()*,:\"#").find(text[i]) == std::string_view::npos &&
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

bool IsBaseType(const std::string& n) {
  return n == "BSTR" || n == "long" || n == "double" || n == "VARIANT_BOOL" || n == "VARIANT" || n == "IUnknown" ||
         n == "IDispatch";
}
bool IsInterfaceName(const std::string& n) { return n == "IUnknown" || n == "IDispatch" || !IsBaseType(n); }

TypeRef ParseType(LineParser& p) {
  TypeRef t;
  t.name = p.Identifier("type");
  while (p.PeekPunct("*")) {
    p.Expect("*");
    ++t.pointers;
  }
  return t;
}

// An [in] parameter: a value type by value, an interface by one pointer, or
// an in/out VARIANT by pointer.
void CheckParam(LineParser& p, const Param& param) {
  const TypeRef& t = param.type;
  bool ok = param.inOut ? (t.name == "VARIANT" && t.pointers == 1)
                        : (IsInterfaceName(t.name) ? t.pointers == 1 : t.pointers == 0);
  if (!ok) p.Fail(fmt::format("parameter \"{}\" cannot be passed as written", param.name));
}

// The result: a pointer to what an [in] parameter of that type would be.
void CheckResult(LineParser& p, const Param& result) {
  const TypeRef& t = result.type;
  if (t.pointers != (IsInterfaceName(t.name) ? 2 : 1)) p.Fail(fmt::format("result \"{}\" must be an out pointer", result.name));
}

}  // namespace

Library ParseDescription(const std::string& text, const std::string& fileName) {
  Library lib;
  bool haveLibrary = false;
  Interface* current = nullptr;
  std::set<std::string> guids;
  std::istringstream in(text);
  std::string lineText;
  int lineNo = 0;
  std::vector<std::pair<int, std::string>> typeUses;  // interface names to resolve at the end

  while (std::getline(in, lineText)) {
    ++lineNo;
    if (!lineText.empty() && lineText.back() == '\r') lineText.pop_back();
    LineParser p(fileName, lineNo, lineText);
    if (p.AtEnd()) continue;
    if (p.PeekWord("library")) {
      p.Word("library");
      if (haveLibrary) p.Fail("a second library");
      if (current) p.Fail("library inside an interface");
      lib.name = p.Identifier("library name");
      if (!ParseUuid(p.Word("library identifier"), lib.libid, lib.libidText)) p.Fail("bad library identifier");
      guids.insert(lib.libidText);
      std::string version = p.Word("version");
      std::size_t dot = version.find('.');
      auto number = [&](const std::string& s) {
        if (s.empty() || s.size() > 4 || s.find_first_not_of("0123456789") != std::string::npos) p.Fail("bad version");
        return std::stoi(s);
      };
      if (dot == std::string::npos) p.Fail("bad version");
      lib.major = number(version.substr(0, dot));
      lib.minor = number(version.substr(dot + 1));
      if (lib.major > 0xFFFF || lib.minor > 0xFFFF) p.Fail("bad version");
      lib.help = p.String();
      p.ExpectEnd();
      haveLibrary = true;
    } else if (p.PeekWord("interface")) {
      p.Word("interface");
      if (!haveLibrary) p.Fail("interface before the library line");
      if (current) p.Fail("interface inside an interface (missing \"end\")");
      Interface iface;
      iface.name = p.Identifier("interface name");
      if (IsBaseType(iface.name)) p.Fail(fmt::format("\"{}\" cannot be redefined", iface.name));
      for (const Interface& other : lib.interfaces)
        if (other.name == iface.name) p.Fail(fmt::format("interface \"{}\" defined twice", iface.name));
      p.Expect(":");
      iface.base = p.Identifier("base interface");
      if (iface.base == "IDispatch") {
        iface.depth = 2;
      } else {
        const Interface* base = nullptr;
        for (const Interface& other : lib.interfaces)
          if (other.name == iface.base) base = &other;
        if (!base) p.Fail(fmt::format("base \"{}\" is neither IDispatch nor an interface above", iface.base));
        iface.depth = base->depth + 1;
      }
      if (!ParseUuid(p.Word("interface identifier"), iface.iid, iface.iidText)) p.Fail("bad interface identifier");
      if (!guids.insert(iface.iidText).second) p.Fail("identifier used twice");
      p.ExpectEnd();
      lib.interfaces.push_back(std::move(iface));
      current = &lib.interfaces.back();
    } else if (p.PeekWord("end")) {
      p.Word("end");
      p.ExpectEnd();
      if (!current) p.Fail("\"end\" outside an interface");
      current = nullptr;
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
      while (!p.PeekPunct(")")) {
        if (!m.params.empty()) p.Expect(",");
        Param param;
        if (p.PeekWord("inout")) {
          p.Word("inout");
          param.inOut = true;
        }
        param.type = ParseType(p);
        param.name = p.Identifier("parameter name");
        CheckParam(p, param);
        typeUses.emplace_back(lineNo, param.type.name);
        m.params.push_back(std::move(param));
      }
      p.Expect(")");
      if (p.PeekPunct("->")) {
        p.Expect("->");
        m.hasResult = true;
        m.result.type = ParseType(p);
        m.result.name = p.Identifier("result name");
        CheckResult(p, m.result);
        typeUses.emplace_back(lineNo, m.result.type.name);
      }
      bool fixedId = false;
      if (p.PeekWord("id")) {
        p.Word("id");
        std::string n = p.Word("member id");
        try {
          std::size_t used = 0;
          long long v = std::stoll(n, &used, 0);
          if (used != n.size() || v < INT32_MIN || v > INT32_MAX) throw std::out_of_range(n);
          m.id = std::int32_t(v);
        } catch (const std::exception&) {
          p.Fail(fmt::format("bad member id \"{}\"", n));
        }
        fixedId = true;
      }
      if (p.PeekString()) m.help = p.String();
      p.ExpectEnd();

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
          if (m.params[i].type.name != get.params[i].type.name || m.params[i].inOut != get.params[i].inOut)
            p.Fail("a put takes the get's parameters and the value");
        m.id = get.id;
      } else {
        if (m.kind == MemberKind::Get && !m.hasResult) p.Fail("a get needs a result");
        if (!fixedId) m.id = 0x60000000 + current->depth * 0x10000 + position;
        for (const Interface* i = current; i;) {
          for (const Member& other : i->members)
            if (other.id == m.id) p.Fail(fmt::format("member id {:#x} used twice", std::uint32_t(m.id)));
          const Interface* base = nullptr;
          for (const Interface& o : lib.interfaces)
            if (o.name == i->base) base = &o;
          i = base;
        }
        for (const Member& other : current->members)
          if (other.name == m.name) p.Fail(fmt::format("member \"{}\" declared twice", m.name));
      }
      current->members.push_back(std::move(m));
    }
  }
  if (!haveLibrary) throw DescriptionError(fmt::format("{}: no library line", fileName));
  if (current) throw DescriptionError(fmt::format("{}: interface \"{}\" has no \"end\"", fileName, current->name));
  for (const auto& [line, name] : typeUses) {
    if (IsBaseType(name)) continue;
    bool known = false;
    for (const Interface& i : lib.interfaces) known = known || i.name == name;
    if (!known) throw DescriptionError(fmt::format("{}:{}: unknown type \"{}\"", fileName, line, name));
  }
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

std::string CppType(const TypeRef& t) {
  std::string n = t.name == "long" ? "LONG" : t.name;
  return n + std::string(std::size_t(t.pointers), '*');
}

std::string GuidInitializer(const std::array<std::uint8_t, 16>& b) {
  auto d1 = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
  auto d2 = unsigned(b[4] | b[5] << 8);
  auto d3 = unsigned(b[6] | b[7] << 8);
  return fmt::format("0x{:08X}, 0x{:04X}, 0x{:04X}, 0x{:02X}, 0x{:02X}, 0x{:02X}, 0x{:02X}, 0x{:02X}, 0x{:02X}, 0x{:02X}, 0x{:02X}",
                     d1, d2, d3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

const char* VarType(const Param& p) {
  if (p.inOut) return "VT_VARIANT";
  const std::string& n = p.type.name;
  if (n == "BSTR") return "VT_BSTR";
  if (n == "long") return "VT_I4";
  if (n == "double") return "VT_R8";
  if (n == "VARIANT_BOOL") return "VT_BOOL";
  if (n == "VARIANT") return "VT_VARIANT";
  if (n == "IUnknown") return "VT_UNKNOWN";
  return "VT_DISPATCH";
}

// The expression that passes args[i] as the parameter, and any set-up it needs.
std::string PassArgument(const Param& p, std::size_t i, std::string& setup) {
  const std::string& n = p.type.name;
  if (p.inOut) return fmt::format("args[{}].pvarVal", i);
  if (n == "BSTR") return fmt::format("args[{}].bstrVal", i);
  if (n == "long") return fmt::format("args[{}].lVal", i);
  if (n == "double") return fmt::format("args[{}].dblVal", i);
  if (n == "VARIANT_BOOL") return fmt::format("args[{}].boolVal", i);
  if (n == "VARIANT") return fmt::format("args[{}]", i);
  if (n == "IUnknown") return fmt::format("args[{}].punkVal", i);
  if (n == "IDispatch") return fmt::format("args[{}].pdispVal", i);
  setup += fmt::format(
      "  CComPtr<{0}> a{1};\n"
      "  if (args[{1}].pdispVal && FAILED(args[{1}].pdispVal->QueryInterface(uuidof<{0}>(), reinterpret_cast<void**>(&a{1}))))\n"
      "    return DISP_E_TYPEMISMATCH;\n",
      n, i);
  return fmt::format("a{}.Get()", i);
}

// How the thunk declares the result, hands it out and frees it on failure.
struct ResultCode {
  std::string declare, store, discard;
};
ResultCode ResultHandling(const Param& r) {
  const std::string& n = r.type.name;
  if (n == "VARIANT") return {"  VARIANT r;\n  VariantInit(&r);\n", "*result = r;", "VariantClear(&r);"};
  if (n == "BSTR") return {"  BSTR r = nullptr;\n", "result->vt = VT_BSTR;\n    result->bstrVal = r;", "SysFreeString(r);"};
  if (n == "long") return {"  LONG r = 0;\n", "result->vt = VT_I4;\n    result->lVal = r;", ""};
  if (n == "double") return {"  double r = 0;\n", "result->vt = VT_R8;\n    result->dblVal = r;", ""};
  if (n == "VARIANT_BOOL") return {"  VARIANT_BOOL r = VARIANT_FALSE;\n", "result->vt = VT_BOOL;\n    result->boolVal = r;", ""};
  if (n == "IUnknown")
    return {"  IUnknown* r = nullptr;\n", "result->vt = VT_UNKNOWN;\n    result->punkVal = r;", "if (r) r->Release();"};
  return {fmt::format("  {}* r = nullptr;\n", n), "result->vt = VT_DISPATCH;\n    result->pdispVal = r;",
          "if (r) r->Release();"};
}

}  // namespace

std::string GenerateHeader(const Library& lib) {
  std::string out;
  out += fmt::format("// Generated from the {} interface description; do not edit.\n#pragma once\n\n", lib.name);
  out += "#include \"platform/com/dispatch_impl.h\"\n\n";
  out += fmt::format("// {}\ninline constexpr GUID LIBID_{}{{{}}};\n", lib.help, lib.name, GuidInitializer(lib.libid));
  out += fmt::format("// The key below HKEY_CLASSES_ROOT that holds the library while it is registered.\n");
  out += fmt::format("inline constexpr const wchar_t* k{}TypeLibKey = L\"TypeLib\\\\{{{}}}\\\\{:x}.{:x}\";\n\n",
                     lib.name, lib.libidText, lib.major, lib.minor);
  for (const Interface& i : lib.interfaces) out += fmt::format("struct {};\n", i.name);
  out += "\n";
  for (const Interface& i : lib.interfaces) {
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
  }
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
    for (std::size_t k = 0; k < i.members.size(); ++k) {
      const Member& m = i.members[k];
      std::string setup, call;
      for (std::size_t a = 0; a < m.params.size(); ++a) {
        if (!call.empty()) call += ", ";
        call += PassArgument(m.params[a], a, setup);
      }
      out += fmt::format("HRESULT Call_{}_{}(void* self, [[maybe_unused]] VARIANT* args, [[maybe_unused]] VARIANT* result) {{\n",
                         i.name, k);
      out += setup;
      if (m.hasResult) {
        ResultCode rc = ResultHandling(m.result);
        out += rc.declare;
        if (!call.empty()) call += ", ";
        call += "&r";
        out += fmt::format("  HRESULT hr = static_cast<{}*>(self)->{}({});\n", i.name, CppName(m), call);
        out += fmt::format("  if (SUCCEEDED(hr)) {{\n    {}\n  }}", rc.store);
        if (!rc.discard.empty()) out += fmt::format(" else {{\n    {}\n  }}", rc.discard);
        out += "\n  return hr;\n}\n";
      } else {
        out += fmt::format("  return static_cast<{}*>(self)->{}({});\n}}\n", i.name, CppName(m), call);
      }
      if (!m.params.empty()) {
        out += fmt::format("const com::DispParam kParams_{}_{}[] = {{", i.name, k);
        for (std::size_t a = 0; a < m.params.size(); ++a)
          out += fmt::format("{}{{L\"{}\", {}, {}}}", a ? ", " : "", m.params[a].name, VarType(m.params[a]),
                             m.params[a].inOut ? "true" : "false");
        out += "};\n";
      }
    }
    // Base members first: a late-bound call reaches every member of the virtual table.
    std::vector<const Interface*> chain;
    for (const Interface* c = &i; c;) {
      chain.insert(chain.begin(), c);
      const Interface* base = nullptr;
      for (const Interface& o : lib.interfaces)
        if (o.name == c->base) base = &o;
      c = base;
    }
    out += fmt::format("const com::DispMember kMembers_{}[] = {{\n", i.name);
    for (const Interface* c : chain) {
      for (std::size_t k = 0; k < c->members.size(); ++k) {
        const Member& m = c->members[k];
        const char* kind = m.kind == MemberKind::Get   ? "DISPATCH_PROPERTYGET"
                           : m.kind == MemberKind::Put ? "DISPATCH_PROPERTYPUT"
                                                       : "DISPATCH_METHOD";
        std::string params = m.params.empty() ? "nullptr" : fmt::format("kParams_{}_{}", c->name, k);
        // A base member's thunk casts to the base; the derived pointer is converted first.
        std::string thunk = c == &i ? fmt::format("&Call_{}_{}", c->name, k)
                                    : fmt::format("[](void* s, VARIANT* a, VARIANT* r) {{ return Call_{}_{}(static_cast<{}*>(static_cast<{}*>(s)), a, r); }}",
                                                  c->name, k, c->name, i.name);
        out += fmt::format("    {{L\"{}\", {}, {}, {}, {}, {}}},\n", m.name, m.id, kind, m.params.size(), params, thunk);
      }
    }
    out += "};\n\n";
  }
  out += "}  // namespace\n\n";
  for (const Interface& i : lib.interfaces) {
    out += fmt::format("const com::DispTable& {}::DispatchTable() {{\n", i.name);
    out += fmt::format("  static const com::DispTable table{{&kIID, &kLibrary, kMembers_{0}, std::size(kMembers_{0})}};\n",
                       i.name);
    out += "  return table;\n}\n\n";
  }
  return out;
}

}  // namespace q7::typelib
