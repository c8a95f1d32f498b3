/*
 * Follows a type library from its text description through the resource section of a module file
 * into the registry and back. The expected library is parsed from the .tld source, and whole
 * libraries are compared by their dump text. Modules with damaged, older or different libraries
 * are copies of the test module with the section replaced, so objcopy has to be installed. The
 * registration tests set up a temporary home before they touch a key, then let two libraries
 * declare the same interface to see which one its key names after each step.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/com/guid_text.h"
#include "platform/registry/registry.h"
#include "platform/res/version.h"
#include "tests/command.h"
#include "tests/temp_home.h"
#include "typelib/gen/binary.h"
#include "typelib/registration.h"
#include "typelib/test_interfaces.h"
#include "typelib/type_library.h"

namespace {

using q7::typelib::Library;

const std::string kModule = Q7_TYPELIB_TEST_MODULE;

// Builds the expected side of the comparisons straight from the description, without the binary
// format; the callback supplies the text of imported files.
Library Described(const std::string& path) {
  return q7::typelib::ParseDescription(q7test::ReadFile(path), path, [](const std::string& p, std::string& text) {
    text = q7test::ReadFile(p);
    return true;
  });
}

// A copy of the test module whose resource section holds the given bytes instead.
std::filesystem::path ModuleWithSection(const q7test::TempDir& dir, const std::string& name,
                                        const std::vector<std::uint8_t>& section) {
  const auto bin = dir / (name + ".bin");
  const auto out = dir / name;
  // The bytes are taken as the complete section, so a caller that wants a valid one has to include
  // the record header.
  q7test::WriteFile(bin, std::string(section.begin(), section.end()));
  // objcopy writes to a separate file, which leaves the shared test module unchanged for the other
  // tests. Any output counts as a failure. ASSERT cannot be used here, because its bare return
  // does not compile in a function that returns a value.
  EXPECT_EQ(q7test::RunCommand("objcopy --update-section .q7res=" + q7test::ShellQuote(bin.string()) + " " +
                               q7test::ShellQuote(kModule) + " " + q7test::ShellQuote(out.string())),
            "");
  return out;
}

// Takes a module path or a library identifier in braces. The timeout turns a hanging tool into a
// failed comparison after 10 seconds. Callers add a newline to the result before comparing it with
// DumpLibrary.
std::string Dump(const std::string& what) {
  return q7test::RunCommand("timeout 10 " + q7test::ShellQuote(Q7_TLBDUMP) + " " + q7test::ShellQuote(what));
}

TEST(TypeLibrary, AModuleFileCarriesItsLibraryAndVersionBlockReadWithoutLoadingIt) {
  Library lib;
  ASSERT_EQ(q7::typelib::LoadTypeLib(kModule, lib), S_OK);
  const Library described = Described(Q7_TEST_SOURCE_DIR "/typelib/tests/test_interfaces.tld");
  // Two independent routes to one library, the module's binary section and the parsed text, have
  // to give the same dump.
  EXPECT_EQ(q7::typelib::DumpLibrary(lib), q7::typelib::DumpLibrary(described));
  EXPECT_EQ(Dump(kModule) + "\n", q7::typelib::DumpLibrary(described));
  ASSERT_EQ(lib.coclasses.size(), 2u);
  EXPECT_EQ(lib.coclasses[0].clsidText, "2D6F7C3A-1B8E-4F10-9A2B-3C4D5E6F7086");
  EXPECT_EQ(lib.coclasses[1].defaultSource, "_ITestEvents");
  ASSERT_NE(lib.FindInterface("_ITestEvents"), nullptr);
  EXPECT_TRUE(lib.FindInterface("_ITestEvents")->dispatchOnly);
  EXPECT_EQ(lib.interfaces.back().depth, 3);
  std::map<std::string, std::string> texts;
  ASSERT_TRUE(q7::typelib::ReadVersionTexts(kModule, texts));
  EXPECT_EQ(texts, (std::map<std::string, std::string>{{"FileDescription", "Test module"}, {"FileVersion", "1.2.3.4"}}));
  EXPECT_EQ(q7test::RunCommand(std::string(Q7_TLBDUMP) + " --version " + q7test::ShellQuote(kModule)),
            "FileDescription = Test module\nFileVersion = 1.2.3.4");
  // The platform's version-block lookup reads the same block from the file.
  const plat::res::VersionResource* block = plat::res::FindVersionResource(kModule);
  ASSERT_NE(block, nullptr);
  ASSERT_NE(block->Query(L"\\StringFileInfo\\040904B0\\FileVersion"), nullptr);
  EXPECT_EQ(*block->Query(L"\\StringFileInfo\\040904B0\\FileVersion"), L"1.2.3.4");
  // The same kind of path in lower case must still match, so the lookup ignores case.
  EXPECT_EQ(*block->Query(L"\\stringfileinfo\\040904b0\\filedescription"), L"Test module");
  EXPECT_EQ(plat::res::FindVersionResource(Q7_TLBDUMP), nullptr);
  // The library is the module's own: a program that was never linked with it carries none.
  EXPECT_EQ(q7::typelib::LoadTypeLib(Q7_TLBDUMP, lib), TYPE_E_CANTLOADLIBRARY);
}

TEST(TypeLibrary, CorruptFilesAndSectionsAreRefusedWithTheirReason) {
  q7test::TempDir dir;
  Library lib;
  EXPECT_EQ(q7::typelib::LoadTypeLib(dir / "missing.so", lib), TYPE_E_CANTLOADLIBRARY);
  q7test::WriteFile(dir / "text.so", "not a module at all");
  // A file that exists but is no module gives the same result as a missing one.
  EXPECT_EQ(q7::typelib::LoadTypeLib(dir / "text.so", lib), TYPE_E_CANTLOADLIBRARY);

  // The bare library bytes, without a record header; the cases below damage a copy and leave this
  // one intact.
  const std::vector<std::uint8_t> good = q7::typelib::WriteBinary(Described(Q7_TEST_SOURCE_DIR "/typelib/tests/test_interfaces.tld"));
  // Puts a fresh header in front of the payload, so damage made before this call lies in the
  // library and not in the record around it.
  auto record = [](std::vector<std::uint8_t> payload) {
    return q7::typelib::MakeRecord(q7::typelib::kRecordTypeLib, 1, payload);
  };
  // Through real module files: a newer format, a payload cut short, a record longer than its section.
  std::vector<std::uint8_t> newer = good;
  // Byte 4 follows the four letters "Q7TL" and is the low byte of the format number, so this turns
  // format 2 into 3.
  newer[4] = 3;
  std::string why;
  EXPECT_EQ(q7::typelib::LoadTypeLib(ModuleWithSection(dir, "newer.so", record(newer)), lib, &why), TYPE_E_UNSUPFORMAT);
  EXPECT_EQ(why, "format 3 is newer than this reader's 2");
  // A library of the first format (no locale, no dispatch-only interface, no class source) still reads.
  const std::string first = q7test::ReadFile(Q7_TEST_SOURCE_DIR "/typelib/fuzz/seeds/test_module_section.bin");
  // The check below needs bytes 16 to 21, that is, at least 22 bytes.
  ASSERT_GT(first.size(), 21u);
  // The payload starts after a 16-byte record header. The explicit length 6 keeps the final zero
  // byte, at which a plain C string would end.
  ASSERT_EQ(first.substr(16, 6), std::string("Q7TL\x01\x00", 6));
  // The seed is a whole section with its own header, so it is not passed through record().
  ASSERT_EQ(q7::typelib::LoadTypeLib(ModuleWithSection(dir, "first.so", std::vector<std::uint8_t>(first.begin(), first.end())),
                                     lib, &why),
            S_OK)
      << why;
  // What the first format cannot express has to come out as a neutral value: locale 0 here, and an
  // empty default source below.
  EXPECT_EQ(lib.lcid, 0u);
  EXPECT_NE(lib.FindInterface("ITestCalc"), nullptr);
  ASSERT_EQ(lib.coclasses.size(), 1u);
  EXPECT_EQ(lib.coclasses[0].defaultSource, "");
  // Three bytes are missing, but record() describes the shorter payload correctly. The section is
  // therefore well formed, and it is the library reader that must report the damage.
  std::vector<std::uint8_t> cut(good.begin(), good.end() - 3);
  EXPECT_EQ(q7::typelib::LoadTypeLib(ModuleWithSection(dir, "cut.so", record(cut)), lib, &why), TYPE_E_INVDATAREAD);
  std::vector<std::uint8_t> longer = record(good);
  // These bytes belong to the length in the record header. Here the library is whole and the
  // framing is wrong, hence a different error from the cut payload.
  longer[8] = 0xFF;
  longer[9] = 0xFF;
  EXPECT_EQ(q7::typelib::LoadTypeLib(ModuleWithSection(dir, "long.so", longer), lib, &why), TYPE_E_CANTLOADLIBRARY);
  EXPECT_NE(why.find("runs past the section"), std::string::npos) << why;
  // Records of other kinds and padding before it are passed over.
  std::vector<std::uint8_t> mixed = q7::typelib::MakeRecord(q7::typelib::kRecordVersion, 1, std::vector<std::uint8_t>(5, 1));
  // The zero bytes stand between the version record and the library's, so the search has to step
  // over both to reach it.
  mixed.resize(mixed.size() + 16, 0);
  auto own = record(good);
  mixed.insert(mixed.end(), own.begin(), own.end());
  EXPECT_EQ(q7::typelib::LoadTypeLib(ModuleWithSection(dir, "mixed.so", mixed), lib), S_OK);

  // Every prefix and every single-byte change of the library is read safely (and never accepted cut).
  for (std::size_t n = 0; n < good.size(); ++n)
    EXPECT_EQ(q7::typelib::ReadBinary(std::span(good.data(), n), lib, why), q7::typelib::ReadResult::kCorrupt) << n;
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::vector<std::uint8_t> bad = good;
    // XOR with a nonzero value changes every byte it is applied to. The result is ignored, since a
    // changed letter in a name, for example, can still leave a readable library; the point is that
    // the read returns.
    bad[i] ^= 0xA5;
    (void)q7::typelib::ReadBinary(bad, lib, why);
  }
  // A huge count is refused before anything is allocated for it.
  std::vector<std::uint8_t> counted(good.begin(), good.begin() + 28);
  // Eight zero bytes, then FF FF FF 7F, which is 0x7FFFFFFF in little-endian order: over two
  // billion entries claimed with no data behind them.
  for (std::uint8_t b : {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}) counted.push_back(b);
  EXPECT_EQ(q7::typelib::ReadBinary(counted, lib, why), q7::typelib::ReadResult::kCorrupt);
}

GUID Libid(const Library& lib) {
  GUID g;
  // The library keeps its identifier as 16 bytes in the memory layout of a GUID, so a plain copy
  // is enough.
  std::memcpy(&g, lib.libid.data(), 16);
  return g;
}

// Reads one value under ClassesRoot as text. A missing key gives "(none)" and a key without the
// value "(no value)", so a check for "(none)" proves that the key itself is gone.
std::wstring Default(const std::wstring& path, const wchar_t* name = L"") {
  plat::RegKey key;
  std::wstring text;
  if (key.Open(plat::RegHive::ClassesRoot, path) != ERROR_SUCCESS) return L"(none)";
  if (key.QueryString(name, text, 1000) != ERROR_SUCCESS) return L"(no value)";
  return text;
}

TEST(TypeLibrary, RegisteringWritesTheLibraryAndItsInterfacesAndUnregisteringKeepsWhatAnotherDeclares) {
  q7test::TempHome home;
  q7test::TempDir dir;
  Library test;
  ASSERT_EQ(q7::typelib::LoadTypeLib(kModule, test), S_OK);
  // Both lookups must fail first; otherwise the successes after registering would prove nothing.
  EXPECT_EQ(q7::typelib::CheckRegistered(kTestLibTypeLibKey), TYPE_E_LIBNOTREGISTERED);
  Library found;
  EXPECT_EQ(q7::typelib::LoadRegTypeLib(Libid(test), 1, 0, found), TYPE_E_LIBNOTREGISTERED);
  ASSERT_EQ(q7::typelib::RegisterTypeLib(test, kModule), S_OK);
  EXPECT_EQ(q7::typelib::CheckRegistered(kTestLibTypeLibKey), S_OK);
  const std::wstring key = L"TypeLib\\{2D6F7C3A-1B8E-4F10-9A2B-3C4D5E6F7081}\\1.0";
  EXPECT_EQ(Default(key), L"Test Library");
  // The 0 in the path is the library's locale; the module's path is stored beneath it.
  EXPECT_EQ(Default(key + L"\\0\\linux"), std::filesystem::path(kModule).wstring());
  EXPECT_EQ(Default(key + L"\\FLAGS"), L"0");
  const std::wstring collection = L"Interface\\{0C58F54C-F82A-485A-BC6C-B7106352150B}";
  EXPECT_EQ(Default(collection), L"IVrnCollection");
  EXPECT_EQ(Default(collection + L"\\TypeLib"), L"{2D6F7C3A-1B8E-4F10-9A2B-3C4D5E6F7081}");
  EXPECT_EQ(Default(collection + L"\\TypeLib", L"Version"), L"1.0");
  ASSERT_EQ(q7::typelib::LoadRegTypeLib(Libid(test), 1, 0, found), S_OK);
  EXPECT_EQ(q7::typelib::DumpLibrary(found), q7::typelib::DumpLibrary(test));
  // The tool runs as a separate process and gets the identifier in lower case, so it can find the
  // library only through the registered keys.
  EXPECT_EQ(Dump("{2d6f7c3a-1b8e-4f10-9a2b-3c4d5e6f7081}") + "\n", q7::typelib::DumpLibrary(test));

  // A second library in its own module file that also carries IVrnCollection.
  Library other = q7::typelib::ParseDescription(
      "library Other 3D6F7C3A-1B8E-4F10-9A2B-3C4D5E6F7081 2.1 \"Other\"\n"
      "import IVrnCollection from \"common.tld\"\n"
      "interface IOther : IDispatch 3D6F7C3A-1B8E-4F10-9A2B-3C4D5E6F7082\n  get N() -> long* n\nend\n",
      Q7_TEST_SOURCE_DIR "/typelib/other.tld", [](const std::string& p, std::string& text) {
        // The library's own text is given inline; only the imported description is read from disk.
        text = q7test::ReadFile(p);
        return true;
      });
  const auto otherFile = ModuleWithSection(
      dir, "other.so", q7::typelib::MakeRecord(q7::typelib::kRecordTypeLib, 1, q7::typelib::WriteBinary(other)));
  ASSERT_EQ(q7::typelib::RegisterModuleTypeLib(otherFile.wstring(), true), S_OK);
  // The library registered last takes over the shared interface key, version included: 1.0 becomes
  // 2.1.
  EXPECT_EQ(Default(collection + L"\\TypeLib"), L"{3D6F7C3A-1B8E-4F10-9A2B-3C4D5E6F7081}");
  EXPECT_EQ(Default(collection + L"\\TypeLib", L"Version"), L"2.1");

  // Unregistering the other keeps the shared key, pointed back at the test library; its own goes.
  ASSERT_EQ(q7::typelib::RegisterModuleTypeLib(otherFile.wstring(), false), S_OK);
  EXPECT_EQ(Default(collection + L"\\TypeLib"), L"{2D6F7C3A-1B8E-4F10-9A2B-3C4D5E6F7081}");
  // Only the other library declared this interface, so no declarer is left to keep its key.
  EXPECT_EQ(Default(L"Interface\\{3D6F7C3A-1B8E-4F10-9A2B-3C4D5E6F7082}"), L"(none)");
  EXPECT_EQ(Default(L"TypeLib\\{3D6F7C3A-1B8E-4F10-9A2B-3C4D5E6F7081}"), L"(none)");
  EXPECT_EQ(q7::typelib::RegisterModuleTypeLib(otherFile.wstring(), false), S_OK);  // nothing left to remove
  // The last one takes every key with it.
  ASSERT_EQ(q7::typelib::UnRegisterTypeLib(Libid(test), 1, 0), S_OK);
  EXPECT_EQ(Default(collection), L"(none)");
  EXPECT_EQ(Default(L"Interface\\{2D6F7C3A-1B8E-4F10-9A2B-3C4D5E6F7083}"), L"(none)");
  EXPECT_EQ(Default(L"TypeLib\\{2D6F7C3A-1B8E-4F10-9A2B-3C4D5E6F7081}"), L"(none)");
  EXPECT_EQ(q7::typelib::CheckRegistered(kTestLibTypeLibKey), TYPE_E_LIBNOTREGISTERED);
  // Removing an absent library by identifier is an error, whereas the module route above answers
  // S_OK for the same situation.
  EXPECT_EQ(q7::typelib::UnRegisterTypeLib(Libid(test), 1, 0), TYPE_E_LIBNOTREGISTERED);
}

// A library is registered under its own locale, in hexadecimal, and found there again: by its
// identifier, and as another declarer of a shared interface when a library that shares it goes.
TEST(TypeLibrary, ALibraryRegistersUnderItsOwnLocale) {
  // The description takes the locale in decimal and the key shows it in hexadecimal without prefix
  // or leading zeros: 1033 is 409, and 0x0807 goes in as 2055 and comes out as 807.
  const struct {
    std::uint32_t lcid;
    const wchar_t* key;
  } cases[] = {{0, L"0"}, {1033, L"409"}, {0x0807, L"807"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lcid);
    // Made anew for each case, so that keys of the previous locale cannot satisfy a lookup.
    q7test::TempHome home;
    q7test::TempDir dir;
    Library local = q7::typelib::ParseDescription(
        "library Local 4D6F7C3A-1B8E-4F10-9A2B-3C4D5E6F7081 1.0 \"Local\" lcid " + std::to_string(c.lcid) +
            "\nimport IVrnCollection from \"common.tld\"\n",
        Q7_TEST_SOURCE_DIR "/typelib/local.tld", [](const std::string& p, std::string& text) {
          text = q7test::ReadFile(p);
          return true;
        });
    ASSERT_EQ(local.lcid, c.lcid);
    const auto file = ModuleWithSection(
        dir, "local.so", q7::typelib::MakeRecord(q7::typelib::kRecordTypeLib, 1, q7::typelib::WriteBinary(local)));
    Library test;
    ASSERT_EQ(q7::typelib::LoadTypeLib(kModule, test), S_OK);
    ASSERT_EQ(q7::typelib::RegisterTypeLib(test, kModule), S_OK);
    ASSERT_EQ(q7::typelib::RegisterModuleTypeLib(file.wstring(), true), S_OK);
    const std::wstring key = L"TypeLib\\{4D6F7C3A-1B8E-4F10-9A2B-3C4D5E6F7081}\\1.0";
    EXPECT_EQ(Default(key + L"\\" + c.key + L"\\linux"), file.wstring());
    // For locale 0 this key is the library's own and must exist, so its absence is checked only
    // for the others.
    if (c.lcid != 0) {
      EXPECT_EQ(Default(key + L"\\0"), L"(none)");
    }
    Library found;
    // The call names an identifier and a version but no locale, so the lookup has to find the
    // locale's key by itself.
    ASSERT_EQ(q7::typelib::LoadRegTypeLib(Libid(local), 1, 0, found), S_OK);
    EXPECT_EQ(found.lcid, c.lcid);
    EXPECT_EQ(q7::typelib::DumpLibrary(found), q7::typelib::DumpLibrary(local));

    // The test library goes: the shared interface stays, pointed at the other declarer.
    const std::wstring collection = L"Interface\\{0C58F54C-F82A-485A-BC6C-B7106352150B}";
    // Registering the local library moved the shared key to it. Without this step the key would
    // already name that library, and the check after unregistering would pass even if nothing had
    // been pointed back.
    ASSERT_EQ(q7::typelib::RegisterTypeLib(test, kModule), S_OK);  // the key points at the test library again
    EXPECT_EQ(Default(collection + L"\\TypeLib"), L"{2D6F7C3A-1B8E-4F10-9A2B-3C4D5E6F7081}");
    ASSERT_EQ(q7::typelib::UnRegisterTypeLib(Libid(test), 1, 0), S_OK);
    // The remaining declarer has to be found under its own locale key; a search that looked only
    // under 0 would miss it for 409 and 807.
    EXPECT_EQ(Default(collection + L"\\TypeLib"), L"{4D6F7C3A-1B8E-4F10-9A2B-3C4D5E6F7081}");
    ASSERT_EQ(q7::typelib::RegisterModuleTypeLib(file.wstring(), false), S_OK);
    EXPECT_EQ(Default(L"TypeLib\\{4D6F7C3A-1B8E-4F10-9A2B-3C4D5E6F7081}"), L"(none)");
    EXPECT_EQ(q7::typelib::LoadRegTypeLib(Libid(local), 1, 0, found), TYPE_E_LIBNOTREGISTERED);
  }
}

}  // namespace
