/*
 * Turns a type library into bytes, reads it back and prints it as text. WriteBinary and ReadBinary
 * walk the same fields in the same order, so a layout change must be made in both, with a new
 * format number as long as older data is to stay readable. The order list gives the sequence of
 * types as pairs of kind and index into three separate vectors. Bases and a class's interfaces
 * must come earlier in that sequence, while parameter types are resolved once all types are read.
 * Faults found on the way are thrown as Corrupt and turned into a result inside ReadBinary.
 */
#include "typelib/gen/binary.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

namespace q7::typelib {

namespace {

using Writer = plat::res::ByteWriter;
using Reader = plat::res::ByteReader;
using Corrupt = plat::res::CorruptBytes;

// No range is checked on writing; ReadType refuses more than two pointers, so the library must
// already keep to that.
void WriteType(Writer& w, const TypeRef& t) {
  w.Str(t.name);
  w.U8(t.array ? 1 : 0);
  w.U8(std::uint8_t(t.pointers));
}

void WriteParam(Writer& w, const Param& p) {
  w.Str(p.name);
  w.U8(std::uint8_t(p.dir));
  // An optional parameter with a text default gives 1 + 2 + 4 = 7, with a plain default 3. Bit 2
  // also tells the reader whether a default string follows.
  w.U8(std::uint8_t((p.optional ? 1 : 0) | (p.hasDefault ? 2 : 0) | (p.defaultIsText ? 4 : 0)));
  if (p.hasDefault) w.Str(p.defaultText);
  WriteType(w, p.type);
}

// Accepts 1 to 255 characters, the first a letter or underscore, the rest letters, digits or
// underscores. The casts matter because a negative char is undefined input to isalpha and isalnum.
bool IsName(const std::string& s) {
  if (s.empty() || s.size() > 255 || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// Names pass through here on reading, so those DumpLibrary prints without quotes hold no spaces or
// line breaks.
std::string Name(Reader& r, const char* what) {
  std::string s = r.Str(what);
  if (!IsName(s)) throw Corrupt{fmt::format("bad {} name", what)};
  return s;
}

TypeRef ReadType(Reader& r) {
  TypeRef t;
  t.name = Name(r, "type");
  std::uint8_t array = r.U8("array flag");
  t.pointers = r.U8("pointers");
  if (array > 1 || t.pointers > 2) throw Corrupt{"bad type"};
  t.array = array == 1;
  return t;
}

Param ReadParam(Reader& r) {
  Param p;
  p.name = Name(r, "parameter");
  std::uint8_t dir = r.U8("direction");
  std::uint8_t flags = r.U8("flags");
  // A text default needs a default, and a default needs optional, which leaves 0, 1, 3 and 7 as
  // valid flags. The direction is bounded here before it is cast to the enumeration.
  if (dir > 2 || flags > 7 || ((flags & 4) && !(flags & 2)) || ((flags & 2) && !(flags & 1)))
    throw Corrupt{"bad parameter flags"};
  p.dir = Direction(dir);
  p.optional = flags & 1;
  p.hasDefault = flags & 2;
  p.defaultIsText = flags & 4;
  if (p.hasDefault) p.defaultText = r.Str("default");
  p.type = ReadType(r);
  return p;
}

// Null means the name is unknown, which is all ReadBinary asks. A library type's answer points
// into t.name, so it lives no longer than t.
const char* TypeName(const Library& lib, const TypeRef& t) {
  static const char* const kBuiltIn[] = {"BSTR", "long", "int", "short", "double", "DATE", "VARIANT_BOOL",
                                         "VARIANT", "IUnknown", "IDispatch"};
  for (const char* b : kBuiltIn)
    if (t.name == b) return b;
  if (t.name == "char" && t.array) return "char";  // an array's element only, as in the description
  if (lib.FindInterface(t.name) || lib.FindEnum(t.name)) return t.name.c_str();
  return nullptr;
}

// The first three groups are stored little-endian and so print reversed: bytes 00 to 0F give
// 03020100-0504-0706-0809-0A0B0C0D0E0F.
std::string GuidText(const std::array<std::uint8_t, 16>& b) {
  return fmt::format("{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

}  // namespace

std::vector<std::uint8_t> WriteBinary(const Library& lib) {
  Writer w;
  w.Raw("Q7TL", 4);
  w.U16(kFormatVersion);
  w.U16(0);
  w.Guid(lib.libid);
  w.U16(std::uint16_t(lib.major));
  w.U16(std::uint16_t(lib.minor));
  w.U32(lib.lcid);
  w.Str(lib.name);
  w.Str(lib.help);
  w.U32(std::uint32_t(lib.order.size()));
  // Written in this order rather than vector by vector, so that a base still precedes what derives
  // from it when read back.
  for (const auto& [kind, index] : lib.order) {
    if (kind == TypeKind::Interface) {
      const Interface& i = lib.interfaces[index];
      w.U8(i.dispatchOnly ? 4 : 1);
      w.Str(i.name);
      w.Guid(i.iid);
      w.Str(i.base);
      w.U32(std::uint32_t(i.members.size()));
      for (const Member& m : i.members) {
        // Negative ids survive the trip as two's complement: -4 is written as FFFFFFFC and cast
        // back to -4 by the reader.
        w.U32(std::uint32_t(m.id));
        w.U8(m.kind == MemberKind::Get ? 1 : m.kind == MemberKind::Put ? 2 : 3);
        w.Str(m.name);
        w.Str(m.help);
        // The count is a single byte, so a member must have no more than 255 parameters.
        w.U8(std::uint8_t(m.params.size()));
        for (const Param& p : m.params) WriteParam(w, p);
        w.U8(m.hasResult ? 1 : 0);
        if (m.hasResult) WriteParam(w, m.result);
      }
    } else if (kind == TypeKind::Enumeration) {
      const Enumeration& e = lib.enums[index];
      w.U8(2);
      w.Str(e.name);
      w.Str(e.help);
      w.U32(std::uint32_t(e.values.size()));
      for (const Enumerator& v : e.values) {
        w.Str(v.name);
        w.U32(std::uint32_t(v.value));
        w.Str(v.help);
      }
    } else {
      const CoClass& c = lib.coclasses[index];
      w.U8(3);
      w.Str(c.name);
      w.Guid(c.clsid);
      w.Str(c.defaultInterface);
      w.Str(c.defaultSource);
      w.Str(c.help);
    }
  }
  return w.Take();
}

ReadResult ReadBinary(std::span<const std::uint8_t> bytes, Library& out, std::string& error) {
  try {
    Reader r(bytes);
    // The comparison reads the span directly, not through the reader, so the four bytes must be
    // known to exist first; the U32 after it only steps over them.
    r.Need(4, "magic");
    if (std::memcmp(bytes.data(), "Q7TL", 4) != 0) throw Corrupt{"no type library"};
    (void)r.U32("magic");
    std::uint16_t format = r.U16("format");
    if (r.U16("reserved") != 0) throw Corrupt{"bad header"};
    // Decided before any later field is read, since a newer layout is unknown here. The caller
    // gets a result distinct from corruption.
    if (format > kFormatVersion) {
      error = fmt::format("format {} is newer than this reader's {}", format, kFormatVersion);
      return ReadResult::kNewerFormat;
    }
    if (format == 0) throw Corrupt{"bad format"};
    // Filled locally and moved to out at the very end, so a fault halfway leaves the caller's
    // library as it was.
    Library lib;
    r.Guid(lib.libid, "library identifier");
    lib.libidText = GuidText(lib.libid);
    lib.major = r.U16("version");
    lib.minor = r.U16("version");
    if (format >= 2) lib.lcid = r.U32("locale");
    lib.name = Name(r, "library");
    lib.help = r.Str("help text");
    std::uint32_t types = r.Count("types", 6);
    for (std::uint32_t t = 0; t < types; ++t) {
      std::uint8_t kind = r.U8("type kind");
      std::string name = Name(r, "type");
      // Bases and parameters refer to types by name, so a second interface or enumeration of the
      // same name would make a lookup ambiguous.
      if (lib.FindInterface(name) || lib.FindEnum(name)) throw Corrupt{fmt::format("type {} twice", name)};
      // Kind 4 in a format 1 library falls through to the last branch and is refused as a bad
      // kind.
      if (kind == 1 || (kind == 4 && format >= 2)) {
        Interface i;
        i.name = name;
        i.dispatchOnly = kind == 4;
        r.Guid(i.iid, "interface identifier");
        i.iidText = GuidText(i.iid);
        i.base = Name(r, "base");
        if (i.dispatchOnly && i.base != "IDispatch") throw Corrupt{fmt::format("dispatch-only {} with a base", name)};
        if (i.base != "IDispatch") {
          // The interface being read is not in the library yet, so it cannot be its own base, and
          // cycles cannot arise. Each derivation adds one to the base's depth.
          const Interface* base = lib.FindInterface(i.base);
          if (!base || base->dispatchOnly) throw Corrupt{fmt::format("{}'s base {} is not above it", name, i.base)};
          i.depth = base->depth + 1;
        }
        std::uint32_t members = r.Count("members", 16);
        for (std::uint32_t k = 0; k < members; ++k) {
          Member m;
          m.id = std::int32_t(r.U32("member id"));
          std::uint8_t mk = r.U8("member kind");
          if (mk < 1 || mk > 3) throw Corrupt{"bad member kind"};
          m.kind = mk == 1 ? MemberKind::Get : mk == 2 ? MemberKind::Put : MemberKind::Method;
          m.name = Name(r, "member");
          m.help = r.Str("help text");
          std::uint8_t params = r.U8("parameters");
          for (std::uint8_t p = 0; p < params; ++p) m.params.push_back(ReadParam(r));
          std::uint8_t result = r.U8("result flag");
          if (result > 1) throw Corrupt{"bad result flag"};
          m.hasResult = result == 1;
          if (m.hasResult) m.result = ReadParam(r);
          // A dispatch-only interface may hold nothing but methods without a result; this is
          // checked after the result is read because it depends on that flag.
          if (i.dispatchOnly && (m.kind != MemberKind::Method || m.hasResult))
            throw Corrupt{fmt::format("dispatch-only {} with a property or a result", name)};
          i.members.push_back(std::move(m));
        }
        // The size before the push is the index the interface is about to get: 0 for the first, 1
        // for the second. Swapping these two lines would point past the end.
        lib.order.emplace_back(TypeKind::Interface, lib.interfaces.size());
        lib.interfaces.push_back(std::move(i));
      } else if (kind == 2) {
        Enumeration e;
        e.name = name;
        e.help = r.Str("help text");
        std::uint32_t values = r.Count("values", 12);
        for (std::uint32_t v = 0; v < values; ++v) {
          Enumerator x;
          x.name = Name(r, "value");
          x.value = std::int32_t(r.U32("value"));
          x.help = r.Str("help text");
          e.values.push_back(std::move(x));
        }
        lib.order.emplace_back(TypeKind::Enumeration, lib.enums.size());
        lib.enums.push_back(std::move(e));
      } else if (kind == 3) {
        CoClass c;
        c.name = name;
        r.Guid(c.clsid, "class identifier");
        c.clsidText = GuidText(c.clsid);
        c.defaultInterface = Name(r, "default interface");
        if (format >= 2) {
          c.defaultSource = r.Str("default source");
          // An empty string stands for no source. A named one may be dispatch-only, unlike the
          // default interface checked below.
          if (!c.defaultSource.empty() && !lib.FindInterface(c.defaultSource))
            throw Corrupt{"a class's default source is missing"};
        }
        c.help = r.Str("help text");
        const Interface* byDefault = lib.FindInterface(c.defaultInterface);
        if (!byDefault || byDefault->dispatchOnly) throw Corrupt{"a class's default interface is missing"};
        lib.order.emplace_back(TypeKind::CoClass, lib.coclasses.size());
        lib.coclasses.push_back(std::move(c));
      } else {
        throw Corrupt{fmt::format("bad type kind {}", kind)};
      }
    }
    if (!r.AtEnd()) throw Corrupt{"bytes after the last type"};
    // Every named type is one of the library's own.
    for (const Interface& i : lib.interfaces)
      for (const Member& m : i.members) {
        // Checked only now because a parameter may name a type that comes later in the order, or
        // the very interface it belongs to.
        for (const Param& p : m.params)
          if (!TypeName(lib, p.type)) throw Corrupt{fmt::format("unknown type {}", p.type.name)};
        if (m.hasResult && !TypeName(lib, m.result.type)) throw Corrupt{fmt::format("unknown type {}", m.result.type.name)};
      }
    out = std::move(lib);
    return ReadResult::kOk;
  } catch (const Corrupt& c) {
    error = c.what;
    return ReadResult::kCorrupt;
  }
}

namespace {

// An array of BSTR with one pointer reads SAFEARRAY(BSTR)*: the stars apply to the whole array,
// not to its element.
std::string TypeText(const TypeRef& t) {
  std::string s = t.array ? "SAFEARRAY(" + t.name + ")" : t.name;
  return s + std::string(std::size_t(t.pointers), '*');
}

std::string ParamText(const Param& p) {
  // One prefix at most: a direction other than in wins over optional. An optional long named n
  // with default 5 prints as "optional long n = 5".
  std::string s = p.dir == Direction::InOut ? "inout " : p.dir == Direction::Out ? "out " : p.optional ? "optional " : "";
  s += TypeText(p.type) + " " + p.name;
  if (p.hasDefault) s += p.defaultIsText ? " = \"" + p.defaultText + "\"" : " = " + p.defaultText;
  return s;
}

// Brings its own leading space, so a line without help text ends with no stray blank.
std::string Quoted(const std::string& help) { return help.empty() ? "" : " \"" + help + "\""; }

}  // namespace

std::string DumpLibrary(const Library& lib) {
  // In fmt a doubled brace prints one, so the triple braces put the identifier in braces. A locale
  // of 0 is left out.
  std::string out = fmt::format("library {} {{{}}} {}.{}{}{}\n", lib.name, lib.libidText, lib.major, lib.minor,
                                Quoted(lib.help), lib.lcid ? fmt::format(" lcid {}", lib.lcid) : "");
  for (const auto& [kind, index] : lib.order) {
    if (kind == TypeKind::Interface) {
      const Interface& i = lib.interfaces[index];
      if (i.dispatchOnly)
        out += fmt::format("dispinterface {} {{{}}}\n", i.name, i.iidText);
      else
        out += fmt::format("interface {} : {} {{{}}} dual\n", i.name, i.base, i.iidText);
      for (const Member& m : i.members) {
        std::string params;
        for (const Param& p : m.params) params += (params.empty() ? "" : ", ") + ParamText(p);
        // Negative ids print in decimal, the others as 0x and eight digits: 17 becomes 0x00000011,
        // the width of 10 including the prefix.
        out += fmt::format("  {} {} {}({}){}{}\n", m.id < 0 ? std::to_string(m.id) : fmt::format("{:#010x}", m.id),
                           m.kind == MemberKind::Get ? "get" : m.kind == MemberKind::Put ? "put" : "method", m.name,
                           params, m.hasResult ? " -> " + TypeText(m.result.type) + " " + m.result.name : "",
                           Quoted(m.help));
      }
      out += "end\n";
    } else if (kind == TypeKind::Enumeration) {
      const Enumeration& e = lib.enums[index];
      out += fmt::format("enum {}{}\n", e.name, Quoted(e.help));
      for (const Enumerator& v : e.values) out += fmt::format("  {} = {}{}\n", v.name, v.value, Quoted(v.help));
      out += "end\n";
    } else {
      const CoClass& c = lib.coclasses[index];
      // The source part appears only when there is one, as in "coclass A : B source C" before the
      // identifier.
      out += fmt::format("coclass {} : {}{} {{{}}}{}\n", c.name, c.defaultInterface,
                         c.defaultSource.empty() ? "" : " source " + c.defaultSource, c.clsidText, Quoted(c.help));
    }
  }
  return out;
}

}  // namespace q7::typelib
