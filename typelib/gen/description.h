// The interface description of a type library: its parser, with the member
// id rule applied, and the C++ it generates (declarations in virtual-table
// order and one dispatch table per interface of its own).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace q7::typelib {

struct TypeRef {
  // BSTR, long, int, short, double, DATE, VARIANT_BOOL, VARIANT, IUnknown,
  // IDispatch, an interface or an enumeration; with array the element type
  // of SAFEARRAY(name).
  std::string name;
  bool array = false;
  int pointers = 0;
};

enum class Direction { In, InOut, Out };

struct Param {
  TypeRef type;
  std::string name;
  Direction dir = Direction::In;
  bool optional = false;     // may be left out, or passed as VT_ERROR DISP_E_PARAMNOTFOUND
  bool hasDefault = false;   // what a left-out optional parameter takes
  bool defaultIsText = false;
  std::string defaultText;   // the text, or the number as written
};

enum class MemberKind { Get, Put, Method };

struct Member {
  MemberKind kind = MemberKind::Method;
  std::string name;
  std::vector<Param> params;  // [in], [in, out] and [out] parameters in declaration order
  bool hasResult = false;
  Param result;  // the [out, retval] value
  std::int32_t id = 0;
  std::string help;
  int line = 0;
};

struct Interface {
  std::string name;
  std::string base;  // "IDispatch" or an interface before this one
  std::array<std::uint8_t, 16> iid{};
  std::string iidText;  // as written, upper case
  int depth = 2;
  std::vector<Member> members;
  // Dispatch-only: no table of its own beyond IDispatch, reached by Invoke alone (event
  // interfaces that clients implement as sinks); its members carry their ids as written.
  bool dispatchOnly = false;
  // Copied from another library's description: declared there once, by the
  // header of that library (importHeader), and repeated unchanged here.
  std::string importedFrom;
  std::string importHeader;
};

struct Enumerator {
  std::string name;
  std::int32_t value = 0;
  std::string help;
};

struct Enumeration {
  std::string name;
  std::string help;
  std::vector<Enumerator> values;
  std::string importedFrom;
  std::string importHeader;
};

struct CoClass {
  std::string name;
  std::array<std::uint8_t, 16> clsid{};
  std::string clsidText;
  std::string defaultInterface;
  std::string defaultSource;  // the events it fires, empty for none
  std::string help;
};

enum class TypeKind { Interface, Enumeration, CoClass };

struct Library {
  std::string name;
  std::array<std::uint8_t, 16> libid{};
  std::string libidText;
  int major = 0;
  int minor = 0;
  std::uint32_t lcid = 0;  // the locale its names and texts are in; 0 neutral
  std::string help;
  std::vector<Interface> interfaces;
  std::vector<Enumeration> enums;
  std::vector<CoClass> coclasses;
  // Every type in the order of the description: its kind and its index in the list of that kind.
  std::vector<std::pair<TypeKind, std::size_t>> order;

  const Interface* FindInterface(const std::string& name) const;
  const Enumeration* FindEnum(const std::string& name) const;
};

// "<file>:<line>: <what>"
class DescriptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a description that another one imports from (its path as written,
// resolved against the importing file's folder); false when it cannot be read.
using FileReader = std::function<bool(const std::string& path, std::string& text)>;

// Parses a whole description; throws DescriptionError on the first fault.
// Without a reader, an import line is a fault.
Library ParseDescription(const std::string& text, const std::string& fileName, const FileReader& reader = {});

// The generated header (included as headerInclude by the source) and source.
std::string GenerateHeader(const Library& library);
std::string GenerateSource(const Library& library, const std::string& headerInclude);

}  // namespace q7::typelib
