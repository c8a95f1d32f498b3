// The program's file carries the version block that the running program answers for itself, so
// that a client reads the same texts from the file without starting it, and the type library whose
// shared declarations the other two libraries carry unchanged.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/res/version.h"
#include "q7_version.h"
#include "tests/command.h"

namespace {

// Reads the version block straight from the program's file, without running it, and looks up each
// string by name; a missing block or a missing string ends the test, while a wrong text is
// reported and the loop goes on.
TEST(ProgramFile, CarriesTheProgramsOwnVersionBlock) {
  const plat::res::VersionResource* block = plat::res::FindVersionResource(Q7_PROGRAM);
  ASSERT_NE(block, nullptr);
  const std::pair<const wchar_t*, const wchar_t*> texts[] = {
      {L"CompanyName", Q7_COMPANY_NAME},         {L"FileDescription", Q7_FILE_DESCRIPTION},
      {L"FileVersion", Q7_FILE_VERSION},         {L"InternalName", Q7_INTERNAL_NAME},
      {L"LegalCopyright", Q7_COPYRIGHT},         {L"OriginalFilename", Q7_ORIGINAL_FILENAME},
      {L"ProductName", Q7_PRODUCT_NAME},         {L"ProductVersion", Q7_PRODUCT_VERSION}};
  for (const auto& [name, text] : texts) {
    // 040904B0 is the string table's key in hex: language 0409 (US English) and code page 04B0
    // (1200, Unicode). A full path is thus \StringFileInfo\040904B0\FileVersion.
    const std::wstring* got = block->Query(std::wstring(L"\\StringFileInfo\\040904B0\\") + name);
    // Narrowing each wchar_t to char loses nothing here, as the names in the table are plain
    // ASCII.
    ASSERT_NE(got, nullptr) << std::string(name, name + std::wcslen(name));
    EXPECT_EQ(*got, text);
  }
}

// One type's lines of a dump, "interface NAME ..." or "enum NAME" through "end".
std::string Section(const std::string& dump, const std::string& name) {
  // The newline in front keeps "dispinterface" lines out, and the space behind ends the name, so
  // that IVrnQ7Channel does not match IVrnQ7Channels or IVrnQ7ChannelDisplay.
  std::size_t start = dump.find("\ninterface " + name + " ");
  if (start == std::string::npos) start = dump.find("\nenum " + name + "\n");
  if (start == std::string::npos) return "(none)";
  // start is the newline before the section. With start at 10 and "\nend" at 50, the 43 characters
  // from 11 run through 53, the "d" of "end", without the newline after it.
  return dump.substr(start + 1, dump.find("\nend", start) + 3 - start);  // the last one ends the output
}

std::string Dump(const std::string& module) {
  return q7test::RunCommand("timeout 30 " + q7test::ShellQuote(Q7_TLBDUMP) + " " + q7test::ShellQuote(module));
}

TEST(ProgramFile, ItsLibraryListsItsTypesInOrder) {
  std::istringstream dump(Dump(Q7_PROGRAM));
  std::vector<std::string> types;
  for (std::string line; std::getline(dump, line);) {
    std::istringstream words(line);
    // Fresh strings for each line: a blank line leaves kind empty and is passed over, as are
    // member lines, whose first word is none of the four kinds.
    std::string kind, name;
    words >> kind >> name;
    if (kind == "interface" || kind == "dispinterface" || kind == "enum" || kind == "coclass")
      types.push_back(kind + " " + name);
  }
  // The vectors are compared element by element, so a type that is added, dropped or moved fails
  // the test.
  const std::vector<std::string> expected = {
      "interface IVrnApplication", "interface IVrnCollection", "interface IVrnRecentFiles",
      "interface IVrnRecentFile", "enum EComDataType", "enum EComEnumIndicator",
      "dispinterface _IVrnQ7ApplicationEvents", "interface IVrnQ7Application", "interface IVrnConfig",
      "interface IVrnQ7Items", "interface IVrnQ7Item", "interface IVrnQ7Input", "interface IVrnQ7MetaData",
      "interface IVrnQ7Details", "interface IVrnQ7Detail", "interface IVrnQ7Channels", "interface IVrnQ7Channel",
      "interface IVrnQ7Enumeration", "interface IVrnQ7EnumerationValue", "interface IVrnQ7ChannelDisplay",
      "interface IVrnQ7ChannelEncoding", "interface IVrnQ7Enumerations", "interface IVrnQ7Outputs",
      "interface IVrnQ7Output", "interface IVrnProperties", "interface IVrnProperty",
      "interface IVrnQ7VirtualFolderHandler", "interface IVrnQ7UIBridge", "coclass Q7"};
  EXPECT_EQ(types, expected);
}

// Compares the dumped text of each shared type, so a changed member or value shows up as well as a
// changed name. IVrnCollection is in both lists and so must agree in all three libraries.
TEST(ProgramFile, ItsLibraryDeclaresTheSharedTypesAsTheCommonAndReaderLibrariesDo) {
  const std::string q7 = Dump(Q7_PROGRAM), common = Dump(Q7_VOREN_COMMON), reader = Dump(Q7_MEMMAP_LIBRARY);
  // rfind from position 0 tests for a prefix. An empty or failed dump stops here, before every
  // section below is reported as different.
  ASSERT_EQ(q7.rfind("library Q7 {010DEF81-5D68-4523-B3C4-7163B98E4FAE} 1.0 ", 0), 0u) << q7;
  for (const char* name : {"IVrnApplication", "IVrnCollection", "IVrnRecentFiles", "IVrnRecentFile", "IVrnProperties",
                           "IVrnProperty"}) {
    // Needed beside the comparison: a type absent from both dumps would give "(none)" twice and
    // pass as equal.
    EXPECT_NE(Section(q7, name), "(none)") << name;
    EXPECT_EQ(Section(q7, name), Section(common, name)) << name;
  }
  for (const char* name : {"IVrnCollection", "IVrnQ7Output", "IVrnQ7MetaData", "IVrnQ7Details", "IVrnQ7Detail",
                           "IVrnQ7Channels", "IVrnQ7Channel", "IVrnQ7Enumerations", "IVrnQ7Enumeration",
                           "IVrnQ7EnumerationValue", "IVrnQ7ChannelDisplay", "IVrnQ7ChannelEncoding", "EComDataType",
                           "EComEnumIndicator"}) {
    EXPECT_NE(Section(q7, name), "(none)") << name;
    EXPECT_EQ(Section(q7, name), Section(reader, name)) << name;
  }
  // The sections are whole: a member's line and the closing line are in them.
  EXPECT_NE(Section(q7, "IVrnQ7Details").find("method Add(BSTR Name, BSTR Value, optional BSTR Unit = \"\")"),
            std::string::npos)
      << Section(q7, "IVrnQ7Details");
  EXPECT_EQ(Section(q7, "EComEnumIndicator"),
            "enum EComEnumIndicator\n  eNone = 0\n  eInformation = 1\n  eWarning = 2\n  eFault = 3\nend");
}

}  // namespace
