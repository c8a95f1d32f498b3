#include <gtest/gtest.h>

#include <map>
#include <string>

#include "typelib/gen/description.h"

namespace {

using q7::typelib::Direction;
using q7::typelib::ParseDescription;

const std::string kHead = "library L 11111111-2222-3333-4444-555555555555 1.0 \"L\"\n";
const std::string kIface = "interface I : IDispatch 11111111-2222-3333-4444-555555555556\n";

// Descriptions that other descriptions import from, by path.
q7::typelib::FileReader Files(std::map<std::string, std::string> files) {
  // The map is captured by value because the returned reader outlives the parameter. An unlisted
  // path returns false, which the parser reports as "cannot be read".
  return [files](const std::string& path, std::string& text) {
    auto it = files.find(path);
    if (it == files.end()) return false;
    text = it->second;
    return true;
  };
}

TEST(DescriptionKinds, FaultsNameTheirLine) {
  struct Case {
    std::string body, message;
  };
  const Case cases[] = {
      {kIface + "  method M(out long n)\nend\n", "t.tld:3: parameter \"n\" cannot be passed as written"},
      {kIface + "  method M(SAFEARRAY(I) a)\nend\n", "t.tld:3: an array of \"I\" is not an automation type"},
      {kIface + "  method M(optional long a, long b)\nend\n",
       "t.tld:3: parameter \"b\" follows an optional one and must be optional too"},
      {kIface + "  method M(long a = 1)\nend\n", "t.tld:3: only an optional parameter takes a default (\"a\")"},
      {kIface + "  method M(optional BSTR a = 1)\nend\n", "t.tld:3: parameter \"a\" cannot take a number for its default"},
      {kIface + "  method M(optional long a = \"x\")\nend\n", "t.tld:3: parameter \"a\" cannot take a text for its default"},
      {kIface + "  method M(E e)\nend\n", "t.tld:3: unknown type \"E\""},
      {kIface + "  get P(optional long a) -> long* p\n  put P(long a, long v)\nend\n",
       "t.tld:4: a get with a put takes no optional parameters"},
      {"enum E\nend\n", "t.tld:3: enumeration \"E\" has no values"},
      {"enum E\n  a = 1\n", "t.tld: enumeration \"E\" has no \"end\""},
      {"enum E\n  a = x\nend\n", "t.tld:3: bad value \"x\""},
      {"enum E\n  a = 1\nend\nenum F\n  a = 2\nend\n", "t.tld:6: type \"a\" defined twice"},
      {"coclass C : I 11111111-2222-3333-4444-555555555557\n",
       "t.tld:2: default interface \"I\" is not an interface above"},
      {kIface + "end\ncoclass C : I 11111111-2222-3333-4444-555555555556\n", "t.tld:4: identifier used twice"},
      {"import X from \"o.tld\"\n", "t.tld:2: \"o.tld\" cannot be read"},
      {"import X from \"c.tld\"\n", "t.tld:2: \"c.tld\" declares no interface or enumeration \"X\""},
      {"import B from \"c.tld\"\nimport B from \"c.tld\"\n", "t.tld:3: type \"B\" defined twice"},
      {"import J from \"c.tld\"\n", "t.tld:2: import \"J\"'s base \"B\" first"},
      {"import B from \"c.tld\"\nimport J from \"c.tld\"\n", "t.tld:3: unknown type \"M\""},
  };
  // J needs both its base B and the parameter type M. Importing J alone therefore fails on B, and
  // importing B first gets as far as M. Both faults carry the line of the import in t.tld, not a
  // line of c.tld.
  const std::string common =
      "library C 21111111-2222-3333-4444-555555555555 1.0 \"C\"\n"
      "interface B : IDispatch 21111111-2222-3333-4444-555555555556\n  get N() -> long* n\nend\n"
      "enum M\n  m0 = 0\nend\n"
      "interface J : B 21111111-2222-3333-4444-555555555557\n  method F(M m)\nend\n";
  for (const Case& c : cases) {
    try {
      ParseDescription(kHead + c.body, "t.tld", Files({{"c.tld", common}}));
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.body << " parsed";
    } catch (const q7::typelib::DescriptionError& e) {
      EXPECT_EQ(e.what(), c.message) << c.body;
    }
  }
}

TEST(DescriptionKinds, ImportsCopyTheOtherLibrarysTypesUnchangedInTheOrderGiven) {
  const std::string other =
      "library C 21111111-2222-3333-4444-555555555555 1.0 \"C\"\n"
      "enum M\n  m0 = 0\n  m1 = 5 \"five\"\nend\n"
      "interface B : IDispatch 21111111-2222-3333-4444-555555555556\n  get N() -> long* n\nend\n"
      "interface J : B 21111111-2222-3333-4444-555555555557\n  method F(M m, out BSTR* t) -> SAFEARRAY(BSTR)* r\nend\n";
  // The path is resolved against the folder of dir/t.tld, so "sub/c.tld" reaches the reader as
  // "dir/sub/c.tld", the only key it knows.
  auto lib = ParseDescription(kHead + "import M from \"sub/c.tld\"\nimport B from \"sub/c.tld\"\n" + kIface +
                                  "  method G(B* b)\nend\nimport J from \"sub/c.tld\"\n",
                              "dir/t.tld", Files({{"dir/sub/c.tld", other}}));
  ASSERT_EQ(lib.order.size(), 4u);
  EXPECT_EQ(lib.order[0].first, q7::typelib::TypeKind::Enumeration);
  EXPECT_EQ(lib.interfaces[0].name, "B");
  EXPECT_EQ(lib.interfaces[1].name, "I");
  const auto& j = lib.interfaces[2];
  EXPECT_EQ(j.importedFrom, "C");
  EXPECT_EQ(j.importHeader, "typelib/c.h");
  EXPECT_EQ(j.depth, 3);
  // 0x60000000 plus the depth 3 in the high word and position 0: an imported member gets the id it
  // has in its own library.
  EXPECT_EQ(j.members[0].id, 0x60030000);
  EXPECT_EQ(j.members[0].params[1].dir, Direction::Out);
  EXPECT_TRUE(j.members[0].result.type.array);
  EXPECT_EQ(lib.enums[0].values[1].help, "five");
  // The header includes the other library's and declares none of its types again.
  std::string header = q7::typelib::GenerateHeader(lib);
  EXPECT_NE(header.find("#include \"typelib/c.h\""), std::string::npos);
  EXPECT_EQ(header.find("struct J :"), std::string::npos);
  EXPECT_EQ(header.find("enum M"), std::string::npos);
  EXPECT_NE(header.find("struct I : IDispatch"), std::string::npos);
}

}  // namespace
