// The product's library against its published tables: every type in order, every member's kind,
// DISPID, parameters (direction, type, optional and default) and help text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/temp_home.h"
#include "typelib/gen/description.h"
#include "typelib/q7.h"

namespace {

using namespace q7::typelib;

// The array wrapper goes on before the pointer stars, so a pointer to an array reads as the
// published tables write it: name "char" with array set and pointers = 1 gives "SAFEARRAY(char)*".
// With pointers = 0 the star string is empty and only the name or the wrapped name remains.
std::string TypeText(const TypeRef& t) {
  std::string s = t.array ? "SAFEARRAY(" + t.name + ")" : t.name;
  return s + std::string(std::size_t(t.pointers), '*');
}

// One line per type and per member, in the library's order.
std::string Render(const Library& lib) {
  // The result is compared as one string with kPublished, so every space, separator and line end
  // written below is part of the expected format. A change here needs the same change in the
  // table.
  std::string out;
  // Each entry of the order list pairs a kind with an index into that kind's own vector.
  // Enumerations, interfaces and coclasses are stored apart, and only this list keeps how they
  // were interleaved, so looping over the three vectors instead would lose the order under test.
  for (const auto& [kind, index] : lib.order) {
    if (kind == TypeKind::Enumeration) {
      const Enumeration& e = lib.enums[index];
      out += "enum " + e.name + "\n";
      for (const Enumerator& v : e.values) out += "  " + v.name + " = " + std::to_string(v.value) + "\n";
      continue;
    }
    if (kind == TypeKind::CoClass) {
      const CoClass& c = lib.coclasses[index];
      // The source part appears only when a default source is set. Losing it therefore shortens
      // the coclass line, which the third edit of AChangedIdIsNoticed relies on.
      out += "coclass " + c.name + " : " + c.defaultInterface +
             (c.defaultSource.empty() ? "" : " source " + c.defaultSource) + "\n";
      continue;
    }
    // Whatever is neither an enumeration nor a coclass is taken as an interface, so a new TypeKind
    // needs its own branch above, or its index would be applied to the wrong vector.
    const Interface& i = lib.interfaces[index];
    // A dispatch-only interface is printed without its base, so the text comparison does not cover
    // the base of such a type.
    out += i.dispatchOnly ? "dispinterface " + i.name + "\n" : i.name + " : " + i.base + "\n";
    for (const Member& m : i.members) {
      const char* k = m.kind == MemberKind::Get ? "get" : m.kind == MemberKind::Put ? "put" : "method";
      char id[16];
      // The cast lets a negative DISPID print as its 32-bit pattern: -4 becomes FFFFFFFC, as in
      // the _NewEnum row. Eight digits and the terminator take 9 of the 16 bytes.
      std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(m.id));
      out += std::string("  ") + k + " " + m.name + " " + id + " (";
      for (std::size_t p = 0; p < m.params.size(); ++p) {
        const Param& a = m.params[p];
        // The separator is written before every parameter but the first, so an empty list comes
        // out as "()" and two parameters as "(a; b)".
        out += p ? "; " : "";
        out += a.dir == Direction::Out ? "out " : a.dir == Direction::InOut ? "inout " : "in ";
        out += a.optional ? "optional " : "";
        out += TypeText(a.type) + " " + a.name;
        // Text defaults are quoted so that an empty one stays visible: Unit prints as = "" while
        // the numeric Indicator prints as = 0. The test is on hasDefault and not on the text,
        // because an empty text is a valid default.
        if (a.hasDefault) out += a.defaultIsText ? " = \"" + a.defaultText + "\"" : " = " + a.defaultText;
      }
      out += ")";
      // The result is held apart from the parameters and follows the closing parenthesis, so a
      // returned pointer shows up as "-> BSTR* pName" and not as one more out parameter.
      if (m.hasResult) out += " -> " + TypeText(m.result.type) + " " + m.result.name;
      if (!m.help.empty()) out += " \"" + m.help + "\"";
      out += "\n";
    }
  }
  return out;
}

// Transcribed from the published tables; put values carry the description's own names.
const char* const kPublished = R"(IVrnApplication : IDispatch
  get Name 60020000 () -> BSTR* pName
  get Version 60020001 () -> BSTR* pVersion
  get PkgVersion 60020002 () -> BSTR* pPkgVersion
  method ShowHelp 60020003 ()
  method ShowHelpAbout 60020004 ()
  method HelpSendFeedback 60020005 ()
  get Visible 60020006 () -> VARIANT_BOOL* pVisible
  put Visible 60020006 (in VARIANT_BOOL value)
  method Exit 60020008 ()
IVrnCollection : IDispatch
  get Count 60020000 () -> long* pCount
  method _NewEnum FFFFFFFC () -> IUnknown** ppEnum
IVrnRecentFiles : IVrnCollection
  get Index 00000000 (in long nIndex) -> IVrnRecentFile** ppRecentFile "Recent file collection"
IVrnRecentFile : IDispatch
  get Name 60020000 () -> BSTR* pName
  get Path 60020001 () -> BSTR* pPath
  get LastUsed 60020002 () -> BSTR* pDateTime
  get Dir 60020003 () -> BSTR* pDir
  get Property 60020004 (in BSTR PropName) -> VARIANT* pValue
  put Property 60020004 (in BSTR PropName; in VARIANT value)
enum EComDataType
  tReal = 0
  tInt = 1
  tEnum = 2
enum EComEnumIndicator
  eNone = 0
  eInformation = 1
  eWarning = 2
  eFault = 3
dispinterface _IVrnQ7ApplicationEvents
  method OnConfigChanged 00000001 ()
  method OnItemDataArrived 00000002 (in BSTR ItemName; in BSTR OutputName)
IVrnQ7Application : IVrnApplication
  method ConfigNew 60030000 () "Create a new config"
  method ConfigOpen 60030001 () "Open an existing config"
  method ConfigLoad 60030002 (in BSTR File) "Load an existing config"
  get RecentConfigs 60030003 () -> IVrnRecentFiles** ppRecentConfigs "Return the list of recent configs"
  get Config 60030004 () -> IVrnConfig** ppConfig "Returns the currently open config"
  get Options 60030005 () -> IVrnProperties** ppOptions "Options"
  method ShowOptions 60030006 () "Show common options"
  method CheckForUpdates 60030007 () "Check for application updates"
  method RegisterVirtualFolder 60030008 (in BSTR Path; in IVrnQ7VirtualFolderHandler* pVirtualFolder) "Register virtual folder handler"
  method RevokeVirtualFolder 60030009 (in BSTR Path) "Revoke virtual folder handler"
IVrnConfig : IDispatch
  get Name 60020000 () -> BSTR* pName
  get Path 60020001 () -> BSTR* pPath
  get Items 60020002 () -> IVrnQ7Items** ppItems "Q7 Items"
IVrnQ7Items : IVrnCollection
  get Item 00000000 (in BSTR Name) -> IVrnQ7Item** ppItem
  get Index 60030001 (in long nIndex) -> IVrnQ7Item** ppItem
IVrnQ7Item : IDispatch
  get Name 60020000 () -> BSTR* pName
  get Input 60020001 () -> IVrnQ7Input** ppInput
  get Outputs 60020002 () -> IVrnQ7Outputs** ppOutputs
IVrnQ7Input : IDispatch
  get MetaData 60020000 () -> IVrnQ7MetaData** ppMetaData
  put MetaData 60020000 (in IVrnQ7MetaData* value)
  method CreateMetaData 60020002 () -> IVrnQ7MetaData** ppMetaData
  method SetRealTimeValues 60020003 (in SAFEARRAY(long) channelIds; in SAFEARRAY(VARIANT) channelValues)
  method Start 60020004 ()
  method Stop 60020005 ()
IVrnQ7MetaData : IDispatch
  get Identity 60020000 () -> BSTR* pId
  get Details 60020001 () -> IVrnQ7Details** ppDetails
  get Channels 60020002 () -> IVrnQ7Channels** ppChannels
  get Enumerations 60020003 () -> IVrnQ7Enumerations** ppEnumerations
IVrnQ7Details : IVrnCollection
  get Item 00000000 (in long nIndex) -> IVrnQ7Detail** ppDetail
  method Add 60030001 (in BSTR Name; in BSTR Value; in optional BSTR Unit = "") -> IVrnQ7Detail** ppDetail
  method Remove 60030002 (in BSTR Name)
IVrnQ7Detail : IDispatch
  get IsNumeric 60020000 () -> long* pNumeric
  get Name 60020001 () -> BSTR* pName
  put Name 60020001 (in BSTR value)
  get Value 60020003 () -> BSTR* pValue
  put Value 60020003 (in BSTR value)
  get Unit 60020005 () -> BSTR* pUnit
  put Unit 60020005 (in BSTR value)
IVrnQ7Channels : IVrnCollection
  get Item 00000000 (in BSTR Name) -> IVrnQ7Channel** ppChannel
  get Index 60030001 (in long nIndex) -> IVrnQ7Channel** ppChannel
  method Add 60030002 (in BSTR Name; in EComDataType DataType; in long SampleRate) -> IVrnQ7Channel** ppChannel
  method Remove 60030003 (in BSTR Name)
IVrnQ7Channel : IDispatch
  get Name 60020000 () -> BSTR* pName
  put Name 60020000 (in BSTR value)
  get DataType 60020002 () -> EComDataType* pDataType
  put DataType 60020002 (in EComDataType value)
  get Enumeration 60020004 () -> IVrnQ7Enumeration** ppEnum
  put Enumeration 60020004 (in IVrnQ7Enumeration* value)
  get SampleRate 60020006 () -> double* pRate
  put SampleRate 60020006 (in double value)
  get MasterChannelId 60020008 () -> short* pValue
  put MasterChannelId 60020008 (in short value)
  get Details 6002000A () -> IVrnQ7Details** ppDetails
  get RealTimeValueId 6002000B () -> long* pId
  get Display 6002000C () -> IVrnQ7ChannelDisplay** ppDisplay
  get Encoding 6002000D () -> IVrnQ7ChannelEncoding** ppEncoding
IVrnQ7Enumeration : IVrnCollection
  get Item 00000000 (in BSTR Name) -> IVrnQ7EnumerationValue** ppEnumValue
  get Index 60030001 (in long nIndex) -> IVrnQ7EnumerationValue** ppEnumValue
  method Add 60030002 (in BSTR Name; in short Value; in optional EComEnumIndicator Indicator = 0) -> IVrnQ7EnumerationValue** ppEnumValue
  method Remove 60030003 (in BSTR Name)
  get Name 60030004 () -> BSTR* pName
IVrnQ7EnumerationValue : IDispatch
  get Name 60020000 () -> BSTR* pName
  put Name 60020000 (in BSTR value)
  get Value 60020002 () -> short* pValue
  put Value 60020002 (in short value)
  get Indicator 60020004 () -> EComEnumIndicator* pIndicator
  put Indicator 60020004 (in EComEnumIndicator value)
IVrnQ7ChannelDisplay : IDispatch
  get Unit 60020000 () -> BSTR* pUnit
  put Unit 60020000 (in BSTR value)
  get ScaleMin 60020002 () -> double* pValue
  put ScaleMin 60020002 (in double value)
  get ScaleMax 60020004 () -> double* pValue
  put ScaleMax 60020004 (in double value)
  get DPS 60020006 () -> short* pValue
  put DPS 60020006 (in short value)
IVrnQ7ChannelEncoding : IDispatch
  get Mul 60020000 () -> double* pValue
  put Mul 60020000 (in double value)
  get Div 60020002 () -> double* pValue
  put Div 60020002 (in double value)
  get Offset 60020004 () -> double* pValue
  put Offset 60020004 (in double value)
IVrnQ7Enumerations : IVrnCollection
  get Item 00000000 (in BSTR Name) -> IVrnQ7Enumeration** ppEnum
  get Index 60030001 (in long nIndex) -> IVrnQ7Enumeration** ppEnum
  method Add 60030002 (in BSTR Name) -> IVrnQ7Enumeration** ppEnum
  method Remove 60030003 (in BSTR Name)
IVrnQ7Outputs : IVrnCollection
  get Item 00000000 (in BSTR Name) -> IVrnQ7Output** ppOutput
  get Index 60030001 (in long nIndex) -> IVrnQ7Output** ppOutput
IVrnQ7Output : IDispatch
  get Name 60020000 () -> BSTR* pName
  get MutexName 60020001 () -> BSTR* pName
  get MetaDataFileName 60020002 () -> BSTR* pName
  get RealTimeValuesFileName 60020003 () -> BSTR* pName
  get MetaData 60020004 () -> IVrnQ7MetaData** ppData
IVrnProperties : IVrnCollection
  get Item 00000000 (in BSTR Name) -> IVrnProperty** ppProperty
  get Index 60030001 (in long nIndex) -> IVrnProperty** ppProperty
  method Add 60030002 (in BSTR Name; in VARIANT Value) -> IVrnProperty** ppProperty "Adds a new property"
  method Remove 60030003 (in BSTR Name) "Removes an existing property"
IVrnProperty : IDispatch
  get Name 60020000 () -> BSTR* pName "Returns the property name"
  put Name 60020000 (in BSTR name) "Sets the property name"
  get Value 60020002 () -> VARIANT* pValue "Returns the property value"
  put Value 60020002 (in VARIANT value) "Sets the property value"
IVrnQ7VirtualFolderHandler : IDispatch
  method Get 60020000 (in BSTR File; out SAFEARRAY(char)* ppData)
  method GetDefault 60020001 (out SAFEARRAY(char)* ppData)
IVrnQ7UIBridge : IDispatch
  method HeartBeat 60020000 ()
  method ShowAddItemDlg 60020001 ()
  method ShowEditDlg 60020002 (in BSTR ItemName)
  method ShowEditInputDlg 60020003 (in BSTR ItemName)
  method ShowEditOutputDlg 60020004 (in BSTR ItemName; in BSTR OutputName)
  method SelectItem 60020005 (in BSTR Name)
coclass Q7 : IVrnQ7Application source _IVrnQ7ApplicationEvents
)";

// Parses the description from disk. The callback hands the parser the text of a file it asks for
// by path and reports an empty text as failure, so a file with no content counts as one that could
// not be read.
Library ReadQ7() {
  return ParseDescription(q7test::ReadFile(Q7_TEST_SOURCE_DIR "/typelib/q7.tld"), Q7_TEST_SOURCE_DIR "/typelib/q7.tld",
                          [](const std::string& path, std::string& text) {
                            text = q7test::ReadFile(path);
                            return !text.empty();
                          });
}

// Works in two stages: the parsed description is held against the published text, then the
// compiled dispatch tables are held against the parsed description. The second stage compares
// DISPIDs for the listed interfaces, and parameter types only at the few places picked out at the
// end.
TEST(Q7Library, HoldsThePublishedTablesInOrder) {
  const Library lib = ReadQ7();
  EXPECT_EQ(lib.name, "Q7");
  EXPECT_EQ(lib.help, "Voren Q7 1.0 Type Library");
  EXPECT_EQ(lib.major, 1);
  EXPECT_EQ(lib.minor, 0);
  EXPECT_EQ(lib.lcid, 1033u);
  EXPECT_EQ(Render(lib), kPublished);
  // What the program compiles agrees with the description: each own interface's dispatch table.
  const com::DispTable* tables[] = {&IVrnQ7Application::DispatchTable(), &IVrnQ7Items::DispatchTable(),
                                    &IVrnQ7Input::DispatchTable(), &IVrnQ7VirtualFolderHandler::DispatchTable(),
                                    &IVrnQ7UIBridge::DispatchTable(), &CVrnQ7ApplicationEventsSink::DispatchTable()};
  for (const com::DispTable* t : tables) {
    const Interface* i = nullptr;
    // Compiled table and description are paired by the 16 bytes of the interface id, not by name,
    // so an IID that differs between the two leaves the pointer null.
    for (const Interface& candidate : lib.interfaces)
      if (std::memcmp(t->iid, candidate.iid.data(), 16) == 0) i = &candidate;
    // Ends the test here, since the code below dereferences the pointer.
    ASSERT_NE(i, nullptr);
    std::vector<std::int32_t> ids, declared;
    for (std::size_t m = 0; m < t->count; ++m) ids.push_back(t->members[m].id);
    // Builds the list base first while walking from the derived interface up: members are taken
    // backwards and each is put at the front. For IVrnQ7Items its own 0 and 60030001 go in first,
    // then IVrnCollection's land before them, giving 60020000, FFFFFFFC, 0, 60030001. The walk
    // ends when FindInterface returns null for a base.
    for (const Interface* c = i; c; c = lib.FindInterface(c->base))
      for (auto m = c->members.rbegin(); m != c->members.rend(); ++m) declared.insert(declared.begin(), m->id);
    // Vector equality checks number and order as well as values. A get and a put of one property
    // share a DISPID but are separate members, so such an id has to appear twice in both lists.
    EXPECT_EQ(ids, declared) << i->name;
  }
  // Member 0 is Get and its parameter 1 is ppData. The table holds the array type alone, without a
  // by-reference flag, although the description declares a pointer.
  EXPECT_EQ(IVrnQ7VirtualFolderHandler::DispatchTable().members[0].params[1].type, VT_ARRAY | VT_I1);
  // Index 3 is SetRealTimeValues, because the get and put of MetaData take two entries ahead of
  // CreateMetaData.
  EXPECT_EQ(IVrnQ7Input::DispatchTable().members[3].params[0].type, VT_ARRAY | VT_I4);
  // The ids a source fires with are the sink's.
  EXPECT_EQ(_IVrnQ7ApplicationEvents::kDispidOnConfigChanged, 1);
  EXPECT_EQ(_IVrnQ7ApplicationEvents::kDispidOnItemDataArrived, 2);
  const com::DispTable& sink = CVrnQ7ApplicationEventsSink::DispatchTable();
  // Must stop the test on a mismatch, because the next lines index the second member.
  ASSERT_EQ(sink.count, 2u);
  EXPECT_EQ(sink.members[1].params[0].type, VT_BSTR);
  EXPECT_EQ(sink.members[1].params[0].dir, com::DispDir::kIn);
}

// A changed DISPID in the description is caught by the table above: two members swapped (so
// both ids change), an event's id, and the class's source.
TEST(Q7Library, AChangedIdIsNoticed) {
  const std::string original = q7test::ReadFile(Q7_TEST_SOURCE_DIR "/typelib/q7.tld");
  // The swapped lines carry no id of their own, so their numbers come from position: MutexName is
  // published as 60020001 and MetaDataFileName as 60020002, and swapping the lines exchanges them.
  // The other two edits change an explicit id and drop the coclass source.
  const struct {
    std::string from, to;
  } edits[] = {
      {"  get MutexName() -> BSTR* pName\n  get MetaDataFileName() -> BSTR* pName\n",
       "  get MetaDataFileName() -> BSTR* pName\n  get MutexName() -> BSTR* pName\n"},
      {"BSTR OutputName) id 2\n", "BSTR OutputName) id 3\n"},
      {" source _IVrnQ7ApplicationEvents ", " "},
  };
  for (const auto& edit : edits) {
    // Every edit starts from a fresh copy, so a difference found below comes from that edit alone.
    std::string text = original;
    const std::size_t at = text.find(edit.from);
    // An edit whose text no longer occurs in the description, for instance after a change in
    // indentation, stops the test here. Without this check, replace would throw on npos.
    ASSERT_NE(at, std::string::npos) << edit.from;
    text.replace(at, edit.from.size(), edit.to);
    // Only the main description is altered, in memory. Files the parser asks for through the
    // callback still come from disk unchanged.
    const Library changed = ParseDescription(text, Q7_TEST_SOURCE_DIR "/typelib/q7.tld", [](const std::string& path, std::string& out) {
      out = q7test::ReadFile(path);
      return !out.empty();
    });
    // For the second edit, the OnItemDataArrived row now reads 00000003 where the published one
    // has 00000002.
    EXPECT_NE(Render(changed), kPublished) << edit.from;
  }
}

}  // namespace
