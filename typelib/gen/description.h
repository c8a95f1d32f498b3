// The interface description of a type library: its parser, with the member
// id rule applied, and the C++ it generates (declarations in virtual-table
// order and one dispatch table per interface).
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace q7::typelib {

struct TypeRef {
  std::string name;  // BSTR, long, double, VARIANT_BOOL, VARIANT, IUnknown, IDispatch or an interface
  int pointers = 0;
};

struct Param {
  TypeRef type;
  std::string name;
  bool inOut = false;
};

enum class MemberKind { Get, Put, Method };

struct Member {
  MemberKind kind = MemberKind::Method;
  std::string name;
  std::vector<Param> params;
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
};

struct Library {
  std::string name;
  std::array<std::uint8_t, 16> libid{};
  std::string libidText;
  int major = 0;
  int minor = 0;
  std::string help;
  std::vector<Interface> interfaces;
};

// "<file>:<line>: <what>"
class DescriptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses a whole description; throws DescriptionError on the first fault.
Library ParseDescription(const std::string& text, const std::string& fileName);

// The generated header (included as headerInclude by the source) and source.
std::string GenerateHeader(const Library& library);
std::string GenerateSource(const Library& library, const std::string& headerInclude);

}  // namespace q7::typelib
