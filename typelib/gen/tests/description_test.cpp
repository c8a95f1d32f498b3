#include <gtest/gtest.h>

#include <string>

#include "typelib/gen/description.h"

using namespace q7::typelib;

namespace {

const char* kHead = "library L 11111111-2222-3333-4444-555555555555 1.0 \"L 1.0\"\n";

// Passes no reader, so an import line in the body would be a fault here.
Library Parse(const std::string& body) { return ParseDescription(kHead + body, "t.tld"); }

TEST(Description, MemberIdsFollowDepthAndPosition) {
  // An id left out is 0x60000000 + depth * 0x10000 + position, where an interface directly on
  // IDispatch has depth 2. In IMid, at depth 3, Item is at position 0, Value's get at 1, its put
  // at 2 and Convert at 3.
  Library lib = Parse(
      "interface IBase : IDispatch 00000000-0000-0000-0000-000000000001\n"
      "  get Count() -> long* p\n"
      "  method _NewEnum() -> IUnknown** e id -4\n"
      "end\n"
      "interface IMid : IBase 00000000-0000-0000-0000-000000000002  # a comment\n"
      "  get Item(BSTR n) -> IMid** r id 0\n"
      "  get Value() -> VARIANT* v \"Help, with \\\"quotes\\\"\"\n"
      "  put Value(VARIANT v)\n"
      "  method Convert(inout VARIANT* v)\n"
      "end\n"
      "interface ILeaf : IMid 00000000-0000-0000-0000-000000000003\n"
      "  method Go(double x, VARIANT_BOOL b, IBase* other)\n"
      "end\n");
  // Stops the test here on a wrong count, since the lines below index the list.
  ASSERT_EQ(lib.interfaces.size(), 3u);
  EXPECT_EQ(lib.name, "L");
  EXPECT_EQ(lib.major, 1);
  EXPECT_EQ(lib.minor, 0);
  const auto& base = lib.interfaces[0].members;
  EXPECT_EQ(base[0].id, 0x60020000);
  EXPECT_EQ(base[1].id, -4);
  const auto& mid = lib.interfaces[1].members;
  EXPECT_EQ(mid[0].id, 0);
  // Item has an explicit id yet uses up position 0, so Value gets 1.
  EXPECT_EQ(mid[1].id, 0x60030001);
  EXPECT_EQ(mid[1].help, "Help, with \"quotes\"");
  EXPECT_EQ(mid[2].id, 0x60030001);  // a put shares its get's id
  EXPECT_EQ(mid[3].id, 0x60030003);  // and still takes a position
  EXPECT_EQ(mid[3].params[0].dir, q7::typelib::Direction::InOut);
  EXPECT_EQ(lib.interfaces[2].depth, 4);
  EXPECT_EQ(lib.interfaces[2].members[0].id, 0x60040000);
  // Data1..Data3 are little-endian in memory.
  EXPECT_EQ(lib.libid[0], 0x11);
  EXPECT_EQ(lib.libid[3], 0x11);
  // The five groups of the text fill bytes 0-3, 4-5, 6-7, 8-9 and 10-15, so index 4 opens the
  // second group and index 8 the fourth.
  EXPECT_EQ(lib.libid[4], 0x22);
  EXPECT_EQ(lib.libid[8], 0x44);
  EXPECT_EQ(lib.libid[15], 0x55);

  std::string header = GenerateHeader(lib);
  // Declarations in virtual-table order, each accessor its own function.
  auto at = [&](const char* s) { return header.find(s); };
  // The result after "->" becomes the last parameter of the C++ function.
  ASSERT_NE(at("virtual HRESULT get_Item(BSTR n, IMid** r) = 0;"), std::string::npos);
  // A text that is not found gives npos, the largest position, and so fails on the left of a
  // less-than check.
  EXPECT_LT(at("get_Item("), at("get_Value(VARIANT* v)"));
  EXPECT_LT(at("get_Value(VARIANT* v)"), at("put_Value(VARIANT v)"));
  EXPECT_LT(at("put_Value(VARIANT v)"), at("Convert(VARIANT* v)"));
  EXPECT_NE(at("struct ILeaf : IMid {"), std::string::npos);
  EXPECT_NE(at("Go(double x, VARIANT_BOOL b, IBase* other)"), std::string::npos);
  // The header holds this path as a wide string literal with doubled backslashes, and each is
  // escaped once more here.
  EXPECT_NE(at("L\"TypeLib\\\\{11111111-2222-3333-4444-555555555555}\\\\1.0\""), std::string::npos);
  std::string source = GenerateSource(lib, "x/l.h");
  EXPECT_NE(source.find("#include \"x/l.h\""), std::string::npos);
  // A derived table reaches the members of its bases too.
  auto leafTable = source.find("kMembers_ILeaf[]");
  ASSERT_NE(leafTable, std::string::npos);
  // Count comes from IBase and Convert from IMid. Searching from the start of ILeaf's table keeps
  // matches in earlier text from counting.
  EXPECT_NE(source.find("L\"Count\"", leafTable), std::string::npos);
  EXPECT_NE(source.find("L\"Convert\"", leafTable), std::string::npos);
}

TEST(Description, FaultsAreReportedWithTheirLine) {
  const std::string ok = "interface I : IDispatch 00000000-0000-0000-0000-000000000001\n";
  const std::string ev = "dispinterface _IEv 00000000-0000-0000-0000-000000000002\n";
  struct Case {
    std::string text;
    const char* where;  // "t.tld:<line>" or the file alone
    const char* what;
  };
  const Case cases[] = {
      {ok + "  get A() -> long* p\n", "t.tld", "has no \"end\""},
      {ok + "  get A() -> long p\nend\n", "t.tld:3", "out pointer"},
      {ok + "  get A()\nend\n", "t.tld:3", "needs a result"},
      {ok + "  put A(long v)\nend\n", "t.tld:3", "must follow its get"},
      {ok + "  get A() -> long* p\n  put B(long v)\nend\n", "t.tld:4", "must follow its get"},
      {ok + "  get A() -> long* p\n  put A(long v) -> long* q\nend\n", "t.tld:4", "no result"},
      {ok + "  get A(BSTR n) -> long* p\n  put A(long v)\nend\n", "t.tld:4", "the get's parameters"},
      {ok + "  get A() -> long* p id 0\n  method B() id 0\nend\n", "t.tld:4", "used twice"},
      {ok + "  get A() -> long* p\n  get A() -> long* p\nend\n", "t.tld:4", "declared twice"},
      {ok + "  method A(Nothing* x)\nend\n", "t.tld:3", "unknown type"},
      {ok + "  method A(long* x)\nend\n", "t.tld:3", "cannot be passed"},
      {ok + "  method A(inout long* x)\nend\n", "t.tld:3", "cannot be passed"},
      {ok + "  method A(IDispatch x)\nend\n", "t.tld:3", "cannot be passed"},
      {ok + "  method A() id zero\nend\n", "t.tld:3", "bad member id"},
      {ok + "  method A(long a long b)\nend\n", "t.tld:3", "expected \",\""},
      {ok + "  method A() \"open\nend\n", "t.tld:3", "unterminated"},
      {ok + "  fly A()\nend\n", "t.tld:3", "unknown line"},
      {ok + "end\nend\n", "t.tld:4", "outside an interface"},
      {"  get A() -> long* p\n", "t.tld:2", "outside an interface"},
      {ok + "end\n" + ok + "end\n", "t.tld:4", "defined twice"},
      {"interface J : INowhere 00000000-0000-0000-0000-000000000009\nend\n", "t.tld:2", "neither IDispatch"},
      {"interface J : IDispatch 11111111-2222-3333-4444-555555555555\nend\n", "t.tld:2", "used twice"},
      {"interface J : IDispatch 0000000-0000-0000-0000-0000000000001\nend\n", "t.tld:2", "bad interface identifier"},
      {"interface VARIANT : IDispatch 00000000-0000-0000-0000-000000000001\nend\n", "t.tld:2", "cannot be redefined"},
      {kHead, "t.tld:2", "a second library"},
      // Dispatch-only interfaces: methods with plain inputs and their ids; no base, no class default.
      {ev + "  method A()\nend\n", "t.tld:3", "needs its id"},
      {ev + "  get A() -> long* p id 1\nend\n", "t.tld:3", "methods only"},
      {ev + "  method A() -> long* p id 1\nend\n", "t.tld:3", "no result"},
      {ev + "  method A(out BSTR* p) id 1\nend\n", "t.tld:3", "plain input"},
      {ev + "  method A(optional long n) id 1\nend\n", "t.tld:3", "plain input"},
      {ev + "  method A() id 1\n  method B() id 1\nend\n", "t.tld:4", "used twice"},
      {ev + "end\ninterface J : _IEv 00000000-0000-0000-0000-000000000009\nend\n", "t.tld:4", "is dispatch-only"},
      {ev + "end\ncoclass C : _IEv 00000000-0000-0000-0000-000000000009\n", "t.tld:4", "is dispatch-only"},
      {ok + "end\ncoclass C : I source _INone 00000000-0000-0000-0000-000000000009\n", "t.tld:4", "source interface"},
  };
  for (const Case& c : cases) {
    try {
      Parse(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const DescriptionError& e) {
      std::string what = e.what();
      EXPECT_EQ(what.rfind(std::string(c.where) + ":", 0), 0u) << what;
      // Only a fragment is compared, so the wording around it may change without breaking a case.
      EXPECT_NE(what.find(c.what), std::string::npos) << what;
    }
  }
  // These bypass Parse, whose valid library line would hide the fault: no library line at all, a
  // malformed identifier, a version without its minor part, a missing help text, and a locale
  // above 65535.
  EXPECT_THROW(ParseDescription("# nothing\n", "t.tld"), DescriptionError);
  EXPECT_THROW(ParseDescription("library L 1-2 1.0 \"x\"\n", "t.tld"), DescriptionError);
  EXPECT_THROW(ParseDescription("library L 11111111-2222-3333-4444-555555555555 1 \"x\"\n", "t.tld"), DescriptionError);
  EXPECT_THROW(ParseDescription("library L 11111111-2222-3333-4444-555555555555 1.0\n", "t.tld"), DescriptionError);
  EXPECT_THROW(ParseDescription("library L 11111111-2222-3333-4444-555555555555 1.0 \"x\" lcid 70000\n", "t.tld"),
               DescriptionError);
  // The locale may be written in hexadecimal: 0x409 is 4 * 256 + 9 = 1033.
  EXPECT_EQ(ParseDescription("library L 11111111-2222-3333-4444-555555555555 1.0 \"x\" lcid 0x409\n", "t.tld").lcid, 1033u);
}

}  // namespace
