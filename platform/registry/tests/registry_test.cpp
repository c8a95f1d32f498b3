/*
 * Drives the registry's keys and batches, and the parser and serializer behind them, against real
 * hive files. Apart from the two tests that only parse or serialize text, each test starts with a
 * TempHome, so the hives it writes lie in a folder of its own. Expected results are checked from
 * two sides: through the key calls, and by reading the hive file's bytes directly. Tests that need
 * a second process or a private mount fork a child, which reports by exit status, since an
 * assertion that fails in the child would not reach the parent's results.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/unicode.h"
#include "platform/registry/hive_doc.h"
#include "platform/registry/registry.h"
#include "tests/temp_home.h"

using plat::RegAccess;
using plat::RegHive;
using plat::RegKey;

namespace {

// Goes to the file rather than through a key, so a check on this text sees what was really saved,
// not what the process holds in memory.
std::string UserHiveText() { return q7test::ReadFile(plat::RegHiveFile(RegHive::CurrentUser)); }

// Offers a buffer of exactly four bytes: a longer value fails with ERROR_MORE_DATA before its type
// is looked at, while one that fits but has another type becomes ERROR_UNSUPPORTED_TYPE. In that
// last case out has already been written, so callers must check the status first.
DWORD ReadDword(const RegKey& key, const wchar_t* name, DWORD& out) {
  DWORD type = 0, size = 4;
  DWORD rc = key.QueryValue(name, &type, &out, &size);
  return rc == ERROR_SUCCESS && type != REG_DWORD ? ERROR_UNSUPPORTED_TYPE : rc;
}

// Waits for a forked child and says whether it ended normally with status 0.
bool ChildSucceeded(pid_t pid) {
  int status = 0;
  // WEXITSTATUS means something only after WIFEXITED, so the order of these tests matters; a child
  // killed by a signal counts as failed.
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Checks where the hives lie with and without the override folder, then the exact text that four
// kinds of value take in the file.
TEST(Registry, HivesLiveInTheRegistryFolderAsReadableText) {
  q7test::TempHome home;
  EXPECT_EQ(plat::RegHiveFile(RegHive::CurrentUser), home / "registry" / "user.reg");
  EXPECT_EQ(plat::RegHiveFile(RegHive::LocalMachine), home / "registry" / "machine.reg");
  EXPECT_EQ(plat::RegHiveFile(RegHive::ClassesRoot), home / "registry" / "classes.reg");
  {
    // With the override unset, the user hive falls back to the configuration folder under the home
    // and the machine hive to a fixed system path.
    q7test::ScopedEnv noDir("VOREN_REGISTRY_DIR", std::nullopt);
    EXPECT_EQ(plat::RegHiveFile(RegHive::CurrentUser), home / ".config" / "voren" / "user.reg");
    EXPECT_EQ(plat::RegHiveFile(RegHive::LocalMachine), "/etc/voren/machine.reg");
  }

  RegKey key;
  ASSERT_EQ(key.Create(RegHive::CurrentUser, L"SOFTWARE\\Voren\\Q7\\1.1\\Preferences"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword(L"ControlPort", 9000), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString(L"Folder", L"C:\\x \"q\""), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString(L"Path", L"%APPDATA%/x", REG_EXPAND_SZ), ERROR_SUCCESS);
  const unsigned char blob[] = {1, 2, 0xff};
  ASSERT_EQ(key.SetValue(L"Blob", REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  const std::string text = UserHiveText();
  // The section is sought as one piece, so this also pins the order of the values and that nothing
  // stands between them. 9000 is 0x2328, padded to eight digits; backslashes and quotes inside a
  // text get a backslash before them.
  EXPECT_NE(text.find("[SOFTWARE\\Voren\\Q7\\1.1\\Preferences]\n"
                      "\"ControlPort\"=dword:00002328\n"
                      "\"Folder\"=\"C:\\\\x \\\"q\\\"\"\n"
                      "\"Path\"=expand:\"%APPDATA%/x\"\n"
                      "\"Blob\"=hex:01,02,ff\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(q7test::ReadFile(plat::RegHiveFile(RegHive::LocalMachine)), "");  // other hives untouched
}

TEST(Registry, UserHivesFollowTheConfigFolderAndNeedAHome) {
  q7test::TempHome home;
  // Both variables are cleared so that nothing set in the environment of the test run can decide
  // the path.
  q7test::ScopedEnv noDir("VOREN_REGISTRY_DIR", std::nullopt), noAppData("APPDATA", std::nullopt);
  {
    q7test::ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");  // only an absolute path counts
    EXPECT_EQ(plat::RegHiveFile(RegHive::ClassesRoot), home / ".config" / "voren" / "classes.reg");
  }
  // From here on there is neither a home nor a configuration folder, so the user and classes hives
  // have no file at all.
  q7test::ScopedEnv noHome("HOME", std::nullopt), noConfig("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_TRUE(plat::RegHiveFile(RegHive::CurrentUser).empty());
  EXPECT_TRUE(plat::RegHiveFile(RegHive::ClassesRoot).empty());
  // A path joined to an empty home would land here, and a run as root could really create it. The
  // folder counts as evidence only if it was not there before.
  const bool rootConfigExisted = std::filesystem::exists("/.config/voren");
  RegKey key;
  EXPECT_EQ(key.Create(RegHive::CurrentUser, L"SOFTWARE\\Voren"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(key.Open(RegHive::CurrentUser, L"", RegAccess::ReadWrite), ERROR_ACCESS_DENIED);
  // The root exists even in a hive without a file, so reading works where the two calls above,
  // which ask for writing, are refused.
  ASSERT_EQ(key.Open(RegHive::CurrentUser, L""), ERROR_SUCCESS);  // an empty hive to read
  std::wstring name;
  EXPECT_EQ(key.EnumKey(0, name), ERROR_NO_MORE_ITEMS);
  if (!rootConfigExisted) {
    EXPECT_FALSE(std::filesystem::exists("/.config/voren"));
  }
}

TEST(Registry, NamesIgnoreCaseAndKeepIt) {
  q7test::TempHome home;
  RegKey key;
  ASSERT_EQ(key.Create(RegHive::CurrentUser, L"SOFTWARE\\Voren\\Q7"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword(L"ControlPort", 1), ERROR_SUCCESS);
  RegKey other;
  // Create with other case finds the existing key instead of adding a second one beside it.
  ASSERT_EQ(other.Create(RegHive::CurrentUser, L"software\\VOREN\\q7"), ERROR_SUCCESS);
  ASSERT_EQ(other.SetDword(L"CONTROLPORT", 2), ERROR_SUCCESS);  // the same value, renamed nothing

  RegKey read;
  // One trailing backslash is accepted, unlike the leading and doubled ones that
  // OpenCreateAndBadPaths expects to be refused.
  ASSERT_EQ(read.Open(RegHive::CurrentUser, L"Software\\Voren\\Q7\\"), ERROR_SUCCESS);
  DWORD n = 0;
  ASSERT_EQ(ReadDword(read, L"controlport", n), ERROR_SUCCESS);
  EXPECT_EQ(n, 2u);
  std::wstring name;
  ASSERT_EQ(read.EnumValue(0, name, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(name, L"ControlPort");
  // Index 1 being past the end proves that the second SetDword replaced the value and did not add
  // one that differs only in case.
  EXPECT_EQ(read.EnumValue(1, name, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_NE(UserHiveText().find("[SOFTWARE\\Voren\\Q7]"), std::string::npos);
  // Non-ASCII letters fold too.
  ASSERT_EQ(key.Create(RegHive::CurrentUser, L"SOFTWARE\\Ärger"), ERROR_SUCCESS);
  EXPECT_EQ(read.Open(RegHive::CurrentUser, L"software\\ärger"), ERROR_SUCCESS);
}

TEST(Registry, OpenCreateAndBadPaths) {
  q7test::TempHome home;
  RegKey key;
  EXPECT_EQ(key.Open(RegHive::CurrentUser, L"SOFTWARE\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(key.IsOpen());
  // An empty component is refused, whether it comes from a doubled backslash or, as in the next
  // call, from a leading one. The third name has 256 characters, one more than kRegMaxKeyName.
  EXPECT_EQ(key.Create(RegHive::CurrentUser, L"A\\\\B"), ERROR_INVALID_NAME);
  EXPECT_EQ(key.Create(RegHive::CurrentUser, L"\\A"), ERROR_INVALID_NAME);
  EXPECT_EQ(key.Create(RegHive::CurrentUser, std::wstring(256, L'k')), ERROR_INVALID_NAME);
  // None of the failed calls left the key open, so using it gives ERROR_INVALID_HANDLE.
  EXPECT_EQ(key.SetDword(L"x", 1), ERROR_INVALID_HANDLE);

  ASSERT_EQ(key.Create(RegHive::CurrentUser, L"A\\B"), ERROR_SUCCESS);
  RegKey child;
  // The path is taken from the parent key, so this makes both A\B\C and A\B\C\D.
  ASSERT_EQ(child.Create(key, L"C\\D"), ERROR_SUCCESS);
  ASSERT_EQ(child.SetDword(L"v", 7), ERROR_SUCCESS);
  RegKey viaParent;
  ASSERT_EQ(viaParent.Open(key, L"c\\d"), ERROR_SUCCESS);
  DWORD n = 0;
  EXPECT_EQ(ReadDword(viaParent, L"V", n), ERROR_SUCCESS);
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(viaParent.SetDword(L"v", 8), ERROR_ACCESS_DENIED);  // opened for reading only

  RegKey root;
  ASSERT_EQ(root.Open(RegHive::CurrentUser, L""), ERROR_SUCCESS);
  std::wstring name;
  ASSERT_EQ(root.EnumKey(0, name), ERROR_SUCCESS);
  EXPECT_EQ(name, L"A");
}

TEST(Registry, QuerySizeProtocolAndTypedStrings) {
  q7test::TempHome home;
  RegKey key;
  ASSERT_EQ(key.Create(RegHive::CurrentUser, L"K"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString(L"s", L"hello"), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  ASSERT_EQ(key.QueryValue(L"s", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // Sizes count bytes: five letters and the zero are 6 units of 2 bytes, which gives 12.
  EXPECT_EQ(size, 12u);  // UTF-16 with its zero
  char small[4];
  // size goes in as the room available and comes out as the size needed, so it must be set again
  // before the next query: 4 becomes 12 here, and 32 becomes 12 below.
  size = sizeof small;
  EXPECT_EQ(key.QueryValue(L"s", &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  char big[32] = {};
  size = sizeof big;
  ASSERT_EQ(key.QueryValue(L"s", nullptr, big, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 12u);
  // The low byte of each unit comes first, and the last two bytes are the terminating zero.
  EXPECT_EQ(std::memcmp(big, "h\0e\0l\0l\0o\0\0\0", 12), 0);
  EXPECT_EQ(key.QueryValue(L"nope", &type, big, &size), ERROR_FILE_NOT_FOUND);

  // Byte shapes that break or stretch the rules for texts: 3 bytes, which is no whole number of
  // units; two units with no zero at the end; and one letter followed by two zeros. SetValue
  // stores them all, and only QueryString judges them.
  const char odd[] = {'a', 0, 0};
  const char unterminated[] = {'a', 0, 'b', 0};
  const char twoZeros[] = {'a', 0, 0, 0, 0, 0};
  ASSERT_EQ(key.SetValue(L"odd", REG_SZ, odd, sizeof odd), ERROR_SUCCESS);
  ASSERT_EQ(key.SetValue(L"open", REG_EXPAND_SZ, unterminated, sizeof unterminated), ERROR_SUCCESS);
  ASSERT_EQ(key.SetValue(L"zeros", REG_SZ, twoZeros, sizeof twoZeros), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword(L"n", 5), ERROR_SUCCESS);

  // The limit counts the terminating zero: "hello" fits in 6 characters but not in 5. "zeros"
  // holds 3 units and so passes a limit of 3, yet reads as just "a" because its trailing zeros are
  // dropped.
  struct Case {
    const wchar_t* name;
    std::size_t maxChars;
    DWORD rc;
    const wchar_t* text;
  } cases[] = {
      {L"s", 6, ERROR_SUCCESS, L"hello"},      {L"s", 5, ERROR_MORE_DATA, L""},
      {L"zeros", 3, ERROR_SUCCESS, L"a"},      {L"odd", 10, ERROR_INVALID_DATA, L""},
      {L"open", 10, ERROR_INVALID_DATA, L""},  {L"n", 10, ERROR_UNSUPPORTED_TYPE, L""},
      {L"nope", 10, ERROR_FILE_NOT_FOUND, L""},
  };
  for (const Case& c : cases) {
    // A fresh string for each case, so the failing ones show that out holds no text after an
    // error.
    std::wstring out;
    EXPECT_EQ(key.QueryString(c.name, out, c.maxChars), c.rc) << c.name;
    EXPECT_EQ(out, c.text) << c.name;
  }
  // Odd data cannot be a text in the file: it stays exact through hex.
  EXPECT_NE(UserHiveText().find("\"odd\"=hex(1):61,00,00\n"), std::string::npos);
  // One byte over the limit. The temporary string lives until the whole expression ends, so its
  // data stays valid during the call.
  EXPECT_EQ(key.SetValue(L"big", REG_BINARY, std::string(plat::kRegMaxValueBytes + 1, 'x').data(),
                         plat::kRegMaxValueBytes + 1),
            ERROR_INVALID_PARAMETER);
}

TEST(Registry, EnumerateDeleteValueAndTree) {
  q7test::TempHome home;
  RegKey key;
  ASSERT_EQ(key.Create(RegHive::CurrentUser, L"Top"), ERROR_SUCCESS);
  // Added out of order so that the enumeration has something to sort. The last path also creates
  // gamma on the way to deep.
  for (const wchar_t* sub : {L"beta", L"Alpha", L"gamma\\deep"}) {
    RegKey k;
    ASSERT_EQ(k.Create(key, sub), ERROR_SUCCESS);
  }
  ASSERT_EQ(key.SetDword(L"z", 1), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword(L"a", 2), ERROR_SUCCESS);
  std::wstring name;
  std::vector<std::wstring> keys;
  for (DWORD i = 0; key.EnumKey(i, name) == ERROR_SUCCESS; ++i) keys.push_back(name);
  // Only direct children are listed: deep lies below gamma and does not appear.
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"Alpha", L"beta", L"gamma"}));
  ASSERT_EQ(key.EnumValue(0, name, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(name, L"z");  // values keep the order they were set in

  EXPECT_EQ(key.DeleteValue(L"Z"), ERROR_SUCCESS);
  EXPECT_EQ(key.DeleteValue(L"z"), ERROR_FILE_NOT_FOUND);

  RegKey deep;
  // Opened before its parent is deleted, so that the calls below show what a key still held by the
  // program answers: ERROR_KEY_DELETED, for writing and for enumerating.
  ASSERT_EQ(deep.Open(RegHive::CurrentUser, L"Top\\gamma\\deep", RegAccess::ReadWrite), ERROR_SUCCESS);
  EXPECT_EQ(key.DeleteTree(L"GAMMA"), ERROR_SUCCESS);
  EXPECT_EQ(key.DeleteTree(L"gamma"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(deep.SetDword(L"x", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(deep.EnumKey(0, name), ERROR_KEY_DELETED);
  EXPECT_EQ(key.DeleteTree(L""), ERROR_SUCCESS);  // empties the key itself
  // ERROR_NO_MORE_ITEMS, not ERROR_KEY_DELETED: an empty subPath removes what is in the key but
  // leaves the key itself usable.
  EXPECT_EQ(key.EnumKey(0, name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(key.EnumValue(0, name, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

// A hive of 100,000 sibling keys written in reverse order (and one named twice, its sections merging) is read
// in time linear in its keys (each key once inserted in order moved every later sibling: 25,000 took 3.6 s,
// 100,000 never ended); the keys enumerate in order, each found with its value, and a key added later goes
// into its place.
TEST(Registry, AHiveOf100000SiblingsInReverseOrderReadsInLinearTime) {
  q7test::TempHome home;
  constexpr int kKeys = 100000;
  // Six digits with leading zeros make the order of names equal the order of numbers, so key i
  // must be found at index i.
  auto name = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, "K%06d", i);
    return std::string(text);
  };
  auto hex = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(i));
    return std::string(text);
  };
  std::string hive = "Q7 REGISTRY 1\n";
  for (int i = kKeys - 1; i >= 0; --i)
    hive += "[SOFTWARE\\Voren\\QM\\" + name(i) + "]\n\"N\"=dword:" + hex(i) + "\n";
  // Names K000007 a second time in other case. It must add M to that key without making a new
  // sibling, so the hive has 100,001 sections but 100,000 keys below QM.
  hive += "[software\\voren\\qm\\k000007]\n\"M\"=\"more\"\n";
  // Written straight to the file, so the keys come in through one read of the hive and not through
  // 100,000 saves.
  q7test::WriteFile(plat::RegHiveFile(RegHive::CurrentUser), hive);
  RegKey top;
  ASSERT_EQ(top.Open(RegHive::CurrentUser, L"SOFTWARE\\Voren\\QM", RegAccess::ReadWrite), ERROR_SUCCESS);
  std::wstring key;
  // Samples both ends, the middle and two places between them; a key out of order would show up as
  // a wrong name or a wrong number.
  for (int i : {0, 1, 4242, kKeys / 2, kKeys - 1}) {
    ASSERT_EQ(top.EnumKey(static_cast<DWORD>(i), key), ERROR_SUCCESS);
    EXPECT_EQ(key, plat::Utf8ToWideString(name(i)));
    RegKey sub;
    ASSERT_EQ(sub.Open(top, key.c_str(), RegAccess::Read), ERROR_SUCCESS);
    DWORD value = 0;
    ASSERT_EQ(ReadDword(sub, L"N", value), ERROR_SUCCESS);
    EXPECT_EQ(value, static_cast<DWORD>(i));
  }
  // The indexes run from 0 to kKeys - 1, so an item at kKeys would mean that the repeated section
  // had become a key of its own.
  EXPECT_EQ(top.EnumKey(kKeys, key), ERROR_NO_MORE_ITEMS);
  RegKey merged;
  ASSERT_EQ(merged.Open(top, L"K000007", RegAccess::Read), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  EXPECT_EQ(merged.QueryValue(L"M", &type, nullptr, &size), ERROR_SUCCESS);
  RegKey added;
  // Sorts right after K050000, which is at index 50000, and before K050001, so it must appear at
  // 50001.
  ASSERT_EQ(added.Create(top, L"K050000a"), ERROR_SUCCESS);
  ASSERT_EQ(top.EnumKey(kKeys / 2 + 1, key), ERROR_SUCCESS);
  EXPECT_EQ(key, L"K050000a");
}

// Builds a tree in memory, writes it as text, parses that text and compares the two, then writes
// it again.
TEST(Registry, FileFormatKeepsEveryValueExactly) {
  using namespace plat::reg_detail;
  Key root;
  // The brackets in the name test that the reader of a key line finds the right closing one.
  Key& k = root.AddSubkey(L"SOFTWARE").AddSubkey(L"Odd [name]");
  // Gives the bytes SetString would store: UTF-16 with the low byte first, then a two-byte zero.
  auto text = [](std::wstring_view t) {
    std::string d = plat::WideToUtf16Le(t);
    return d.append(2, '\0');
  };
  // Names, types and bytes must all come back unchanged, even where the data does not suit its
  // type: a dword of 2 bytes, a text of the single unit 'a' with no zero, the unit 0xD800 on its
  // own, and type 7, which registry.h gives no name. Lengths are passed explicitly because the
  // bytes contain zeros.
  const std::vector<Value> values = {
      {L"", REG_SZ, text(L"unnamed")},
      {L"quote\"back\\slash\ttab", REG_SZ, text(L"line\nbreak \x01 \x7f \"q\" \\ é \U0001F600")},
      {L"expand", REG_EXPAND_SZ, text(L"%VAR%")},
      {L"empty text", REG_SZ, text(L"")},
      {L"embedded zero", REG_SZ, std::string("a\0b\0\0\0", 6)},
      {L"lone surrogate", REG_SZ, std::string("\x00\xd8\0\0", 4)},
      {L"no terminator", REG_SZ, std::string("a\0", 2)},
      {L"short dword", REG_DWORD, std::string("\x01\x02", 2)},
      {L"dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
      {L"empty binary", REG_BINARY, ""},
      {L"long binary", REG_BINARY, std::string(300, '\xab')},
      {L"other type", 7, std::string("x\0\0\0", 4)},
  };
  k.values = values;
  root.AddSubkey(L"Empty");

  const std::string file = Serialize(root);
  // The stored bytes 78 56 34 12 have the lowest first, so the number reads 12345678.
  EXPECT_NE(file.find("\"dword\"=dword:12345678\n"), std::string::npos) << file;
  EXPECT_NE(file.find("@=\"unnamed\"\n"), std::string::npos) << file;
  // A key without values still needs its own section line, or it would be gone after the next
  // read.
  EXPECT_NE(file.find("\n[Empty]\n"), std::string::npos) << file;
  Key back;
  std::string error;
  ASSERT_TRUE(Parse(file, back, error)) << error << "\n" << file;
  // Looked up in other case on purpose; the name checked below must still be the one it was
  // created with.
  const Key* k2 = FindPath(back, {L"SOFTWARE", L"odd [NAME]"});
  ASSERT_NE(k2, nullptr) << file;
  EXPECT_EQ(k2->name, L"Odd [name]");
  ASSERT_EQ(k2->values.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(k2->values[i].name, values[i].name);
    EXPECT_EQ(k2->values[i].type, values[i].type) << i;
    EXPECT_EQ(k2->values[i].data, values[i].data) << i;
  }
  EXPECT_NE(FindPath(back, {L"EMPTY"}), nullptr);
  // Writing the parsed tree gives the same text again, so repeated saves do not alter a hive that
  // has not changed.
  EXPECT_EQ(Serialize(back), file);
}

TEST(Registry, ParseErrorsNameTheLine) {
  using namespace plat::reg_detail;
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[A]\n", "line 1: expected the header"},
      {"Q7 REGISTRY 1\n\"v\"=dword:1\n", "line 2: value before the first key line"},
      {"Q7 REGISTRY 1\n[A\n", "line 2: expected ']'"},
      {"Q7 REGISTRY 1\n[A\\\\B]\n", "line 2: empty key name"},
      {"Q7 REGISTRY 1\n; c\n[A]\n\"v\"=\"open\n", "line 4: unterminated text"},
      {"Q7 REGISTRY 1\n[A]\n\"v\"=hex:0g\n", "line 3: bad hex byte"},
      {"Q7 REGISTRY 1\n[A]\n\"v\"=dword:123456789\n", "line 3: bad dword"},
      {"Q7 REGISTRY 1\n[A]\n\"v\"=\"x\" trailing\n", "line 3: unexpected text"},
      {"Q7 REGISTRY 1\n[A]\nv=1\n", "line 3: expected a key line or a value line"},
  };
  for (const Case& c : cases) {
    Key root;
    std::string error;
    EXPECT_FALSE(Parse(c.text, root, error)) << c.text;
    // rfind with position 0 tests for a prefix, so a message may go on after the expected words.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
  }
  Key root;
  std::string error;
  // Empty text is a valid empty hive and needs no header.
  EXPECT_TRUE(Parse("", root, error));
  // Blank lines and comments may come before the header, lines may end in CR LF, and a backslash
  // at the end of a hex line carries the list on, which makes the two bytes 01 02.
  EXPECT_TRUE(Parse("\r\n; only a comment\r\nQ7 REGISTRY 1\r\n[A]\r\n\"v\"=hex:01,\\\r\n  02\r\n", root, error)) << error;
  ASSERT_NE(FindPath(root, {L"a"}), nullptr);
  EXPECT_EQ(FindPath(root, {L"a"})->FindValue(L"v")->data, std::string("\x01\x02", 2));
}

TEST(Registry, ACorruptHiveIsNeitherUsedNorOverwritten) {
  q7test::TempHome home;
  const auto file = plat::RegHiveFile(RegHive::CurrentUser);
  const std::string broken = "Q7 REGISTRY 1\n[A]\n\"v\"=dword:zz\n";
  q7test::WriteFile(file, broken);
  RegKey key;
  EXPECT_EQ(key.Open(RegHive::CurrentUser, L"A"), ERROR_BADDB);
  // Create must fail as well: starting from an empty tree here would replace the unreadable file
  // and lose what a person could still repair.
  EXPECT_EQ(key.Create(RegHive::CurrentUser, L"B"), ERROR_BADDB);
  EXPECT_EQ(q7test::ReadFile(file), broken);
  q7test::WriteFile(file, "Q7 REGISTRY 1\n[A]\n\"v\"=dword:0000002a\n");  // repaired by hand
  // The earlier failure is not held against the hive: the same process reads the replaced file and
  // finds 0x2a, which is 42.
  ASSERT_EQ(key.Open(RegHive::CurrentUser, L"A"), ERROR_SUCCESS);
  DWORD n = 0;
  EXPECT_EQ(ReadDword(key, L"v", n), ERROR_SUCCESS);
  EXPECT_EQ(n, 42u);
}

TEST(Registry, AHiveWhoseFolderCannotBeMadeRefusesWrites) {
  q7test::TempHome home;
  // A folder that cannot exist: its parent is a regular file.
  q7test::WriteFile(home / "plainfile", "x");
  q7test::ScopedEnv dir("VOREN_REGISTRY_DIR", (home / "plainfile" / "registry").string());
  RegKey key;
  EXPECT_EQ(key.Create(RegHive::LocalMachine, L"SOFTWARE\\Voren"), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(key.IsOpen());
  // For reading, a hive whose file cannot exist is just empty, so the key is not found and access
  // is not denied.
  EXPECT_EQ(key.Open(RegHive::LocalMachine, L"SOFTWARE"), ERROR_FILE_NOT_FOUND);
}

namespace {

// In a mount namespace of this process's own (a user namespace too when it is not root), makes the folder
// a read-only mount of itself: the hive cannot be written, whoever runs the test.
bool MountReadOnly(const std::filesystem::path& folder) {
  // A mount namespace alone needs privileges. Without them a user namespace is asked for in the
  // same call, which grants the rights needed inside it.
  if (::unshare(CLONE_NEWNS) != 0) {
    // Read before unshare: in a new user namespace without a mapping these calls no longer give
    // the real ids.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // The text may sit in the stream's buffer until fclose, so a refusal by the kernel can appear
    // only there; both results have to count.
    auto put = [](const char* file, const std::string& text) {
      FILE* f = std::fopen(file, "w");
      bool ok = f && std::fputs(text.c_str(), f) >= 0;
      if (f) ok = std::fclose(f) == 0 && ok;
      return ok;
    };
    // The kernel takes an unprivileged gid_map only after setgroups is denied, so this order is
    // required. Each map covers a single id: for user 1000 the line is "0 1000 1", which makes
    // that user root inside the namespace.
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return false;
  }
  // The order matters. Private propagation comes first, so the mounts do not spread to the rest of
  // the system; the bind then turns the folder into a mount point; and a separate remount makes it
  // read-only, since a first bind ignores that flag.
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

}  // namespace

TEST(Registry, AReadOnlyHiveRefusesWritesAndStillReads) {
  q7test::TempHome home;
  RegKey key;
  ASSERT_EQ(key.Create(RegHive::LocalMachine, L"SOFTWARE\\Voren"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword(L"v", 1), ERROR_SUCCESS);
  // The mount is made in a child so that the test's own process keeps a writable folder. The child
  // inherits key, already open for writing.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!MountReadOnly(home / "registry")) ::_exit(10);
    // One bit for each check, so the exit status can report several failures together; their sum
    // is at most 7 and cannot be mistaken for the 10 above.
    int failed = 0;
    if (key.SetDword(L"v", 2) != ERROR_ACCESS_DENIED) failed |= 1;
    RegKey rw;
    if (rw.Open(RegHive::LocalMachine, L"SOFTWARE\\Voren", RegAccess::ReadWrite) != ERROR_ACCESS_DENIED) failed |= 2;
    DWORD n = 0;
    if (rw.Open(RegHive::LocalMachine, L"SOFTWARE\\Voren") != ERROR_SUCCESS || ReadDword(rw, L"v", n) != ERROR_SUCCESS ||
        n != 1)
      failed |= 4;
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 10) << "cannot make a read-only mount";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a write passed, 2: opened for writing, 4: the value did not read";
  DWORD n = 0;
  // The parent reads again to confirm that the refused write left the value at 1.
  EXPECT_EQ(ReadDword(key, L"v", n), ERROR_SUCCESS);
  EXPECT_EQ(n, 1u);
}

TEST(Registry, WritersInTwoProcessesKeepEachOthersValues) {
  q7test::TempHome home;
  constexpr int kPerProcess = 15;
  // A starting gate: both children block reading the pipe until the last write end closes, when
  // read returns 0. Each child must therefore close its own copy of go[1], or that end would never
  // come.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = ::fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      ::close(go[1]);
      char c;
      if (::read(go[0], &c, 1) != 0) ::_exit(3);  // wait until the parent starts both at once
      RegKey key;
      bool ok = key.Create(RegHive::CurrentUser, L"SOFTWARE\\Shared") == ERROR_SUCCESS;
      // The names run from p0_0 to p1_14, so the two processes add 30 different values to one key,
      // and a save based on an old copy of the hive would drop some of the other's.
      for (int i = 0; ok && i < kPerProcess; ++i)
        ok = key.SetDword(L"p" + std::to_wstring(p) + L"_" + std::to_wstring(i), DWORD(i)) == ERROR_SUCCESS;
      ::_exit(ok ? 0 : 1);
    }
  }
  ::close(go[0]);
  ::close(go[1]);
  EXPECT_TRUE(ChildSucceeded(pids[0]));
  EXPECT_TRUE(ChildSucceeded(pids[1]));

  RegKey key;
  ASSERT_EQ(key.Open(RegHive::CurrentUser, L"SOFTWARE\\Shared"), ERROR_SUCCESS);
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kPerProcess; ++i) {
      DWORD n = 0;
      EXPECT_EQ(ReadDword(key, (L"p" + std::to_wstring(p) + L"_" + std::to_wstring(i)).c_str(), n), ERROR_SUCCESS);
      EXPECT_EQ(n, DWORD(i));
    }
}

namespace {
// Global because the hook is a plain function pointer without arguments.
int g_stopPipe = -1;
// Announces itself with one byte and then holds the process just before the rename. pause returns
// after a handled signal, hence the loop. If the byte cannot be sent the child exits, and the
// parent's read ends instead of waiting for ever.
void StopBeforeRename() {
  char c = 'w';
  if (::write(g_stopPipe, &c, 1) != 1) ::_exit(4);
  for (;;) ::pause();  // the parent kills us here
}
}  // namespace

TEST(Registry, AWriterKilledBeforeItsRenameLeavesTheHiveAsItWas) {
  q7test::TempHome home;
  RegKey key;
  ASSERT_EQ(key.Create(RegHive::CurrentUser, L"SOFTWARE\\Voren"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword(L"before", 1), ERROR_SUCCESS);
  const auto file = plat::RegHiveFile(RegHive::CurrentUser);
  const std::string before = q7test::ReadFile(file);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    g_stopPipe = fds[1];
    // Installed after the fork, so the parent's own saves are not stopped.
    plat::registry_testing::SetBeforeRenameHook(&StopBeforeRename);
    // The first save that reaches its rename stops in the hook. Exit status 5 is reached only if
    // none does, and then the parent reads no byte and fails.
    RegKey k;
    if (k.Create(RegHive::CurrentUser, L"SOFTWARE\\Voren") == ERROR_SUCCESS) k.SetDword(L"during", 2);
    ::_exit(5);
  }
  ::close(fds[1]);
  char c = 0;
  ASSERT_EQ(::read(fds[0], &c, 1), 1);  // the child has written and synced its temporary file
  ::close(fds[0]);
  bool tempExists = false;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
    tempExists |= e.path().filename().string().rfind("user.reg.tmp.", 0) == 0;
  EXPECT_TRUE(tempExists);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Ending by a signal shows that the child was still held in the hook and had not run on.
  EXPECT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(q7test::ReadFile(file), before);
  RegKey read;
  ASSERT_EQ(read.Open(RegHive::CurrentUser, L"SOFTWARE\\Voren"), ERROR_SUCCESS);
  DWORD n = 0;
  EXPECT_EQ(ReadDword(read, L"during", n), ERROR_FILE_NOT_FOUND);
  // The dead writer's lock went with it; the next save works and clears its leftover.
  ASSERT_EQ(key.SetDword(L"after", 3), ERROR_SUCCESS);
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename().string().rfind("user.reg.tmp.", 0), std::string::npos) << e.path();
  EXPECT_EQ(ReadDword(read, L"before", n), ERROR_SUCCESS);
}

TEST(Registry, ChangesByAnotherProcessAreSeenByOpenKeys) {
  q7test::TempHome home;
  RegKey key;
  ASSERT_EQ(key.Create(RegHive::CurrentUser, L"K"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword(L"v", 1), ERROR_SUCCESS);
  DWORD n = 0;
  // Read once before the fork, so that this process already knows the hive with the value 1 when
  // the child changes it.
  ASSERT_EQ(ReadDword(key, L"v", n), ERROR_SUCCESS);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    RegKey k;
    ::_exit(k.Create(RegHive::CurrentUser, L"K") == ERROR_SUCCESS && k.SetDword(L"v", 2) == ERROR_SUCCESS ? 0 : 1);
  }
  ASSERT_TRUE(ChildSucceeded(pid));
  ASSERT_EQ(ReadDword(key, L"v", n), ERROR_SUCCESS);
  EXPECT_EQ(n, 2u);
}

namespace {
// Joins the given number of one-letter names with backslashes: 3 gives k\k\k.
std::wstring DeepPath(std::size_t levels) {
  std::wstring path;
  for (std::size_t i = 0; i < levels; ++i) path += i ? L"\\k" : L"k";
  return path;
}
}  // namespace

TEST(Registry, KeyDepthIsBoundedInTheApiAndInTheFile) {
  q7test::TempHome home;
  const auto file = plat::RegHiveFile(RegHive::CurrentUser);
  // A hand-made hive far deeper than any key may be is refused, not followed.
  for (std::size_t levels : {std::size_t(plat::kRegMaxKeyDepth) + 1, std::size_t(300000)}) {
    const std::wstring deep = DeepPath(levels);
    // Copying the characters one by one into a narrow string is enough because the path is plain
    // ASCII.
    q7test::WriteFile(file, "Q7 REGISTRY 1\n[" + std::string(deep.begin(), deep.end()) + "]\n");
    RegKey key;
    EXPECT_EQ(key.Open(RegHive::CurrentUser, L"k"), ERROR_BADDB) << levels;
  }
  // Without this the refused file would still be there, and the Create calls below would answer
  // ERROR_BADDB.
  std::remove(file.c_str());

  RegKey key;
  EXPECT_EQ(key.Create(RegHive::CurrentUser, DeepPath(plat::kRegMaxKeyDepth + 1)), ERROR_INVALID_NAME);
  ASSERT_EQ(key.Create(RegHive::CurrentUser, DeepPath(plat::kRegMaxKeyDepth)), ERROR_SUCCESS);
  RegKey child;
  // The depth counts from the hive's root: one more name below a key at level 512 would be level
  // 513.
  EXPECT_EQ(child.Create(key, L"one"), ERROR_INVALID_NAME);
  ASSERT_EQ(key.SetDword(L"v", 1), ERROR_SUCCESS);
  // What was written reads back: the deepest allowed key stays usable by every process.
  plat::reg_detail::Key root;
  std::string error;
  EXPECT_TRUE(plat::reg_detail::Parse(q7test::ReadFile(file), root, error)) << error;
}

TEST(Registry, NamesTheFileCannotHoldAreRefused) {
  q7test::TempHome home;
  RegKey key;
  // Half of a surrogate pair has no UTF-8 form. A bad key name gives ERROR_INVALID_NAME, while a
  // bad value name below gives ERROR_INVALID_PARAMETER.
  EXPECT_EQ(key.Create(RegHive::CurrentUser, L"A\\b\xD800"), ERROR_INVALID_NAME);
  ASSERT_EQ(key.Create(RegHive::CurrentUser, L"A\\smile\U0001F600"), ERROR_SUCCESS);
  EXPECT_EQ(key.SetDword(L"v\xDC00", 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key.SetDword(L"w\xDBFF\xDC00", 1), ERROR_INVALID_PARAMETER);  // UTF-16 units are no wide text
  ASSERT_EQ(key.SetDword(L"v\U0001F600", 2), ERROR_SUCCESS);
  plat::reg_detail::Key root;
  std::string error;
  ASSERT_TRUE(plat::reg_detail::Parse(UserHiveText(), root, error)) << error;
  const plat::reg_detail::Key* k = plat::reg_detail::FindPath(root, {L"a", L"SMILE\U0001F600"});
  ASSERT_NE(k, nullptr);
  ASSERT_NE(k->FindValue(L"V\U0001F600"), nullptr);
  // Only the accepted value is there; the two refused names left nothing behind.
  EXPECT_EQ(k->values.size(), 1u);
}

TEST(Registry, ABatchWritesOnceOrNotAtAllAndAnInnerDiscardDropsTheOuterBatchToo) {
  q7test::TempHome home;
  RegKey key;
  ASSERT_EQ(key.Create(RegHive::ClassesRoot, L"Kept"), ERROR_SUCCESS);
  const auto file = plat::RegHiveFile(RegHive::ClassesRoot);
  // The file's text is the measure for the whole test: it must stay the same through both
  // discarded batches and change at the first save after them.
  const std::string before = q7test::ReadFile(file);
  {
    plat::RegBatch batch;
    RegKey a;
    ASSERT_EQ(a.Create(RegHive::ClassesRoot, L"A\\B"), ERROR_SUCCESS);
    ASSERT_EQ(a.SetDword(L"n", 1), ERROR_SUCCESS);
    EXPECT_EQ(q7test::ReadFile(file), before);  // nothing written while the batch is open
    batch.Discard();
  }
  EXPECT_EQ(q7test::ReadFile(file), before);
  RegKey read;
  EXPECT_EQ(read.Open(RegHive::ClassesRoot, L"A"), ERROR_FILE_NOT_FOUND);

  {
    plat::RegBatch outer;
    RegKey a;
    ASSERT_EQ(a.Create(RegHive::ClassesRoot, L"Outer"), ERROR_SUCCESS);
    {
      // An inner batch has no changes of its own to drop: discarding it takes the key Outer away
      // along with Inner.
      plat::RegBatch inner;
      ASSERT_EQ(a.Create(RegHive::ClassesRoot, L"Inner"), ERROR_SUCCESS);
      inner.Discard();
    }
    // The outer batch learns of the inner discard only here, through ERROR_CANCELLED, so its owner
    // must check this result to know that nothing was saved.
    EXPECT_EQ(outer.Commit(), ERROR_CANCELLED);
  }
  EXPECT_EQ(q7test::ReadFile(file), before);

  // After a discard the thread writes at once again, and a committed batch writes.
  ASSERT_EQ(key.SetDword(L"after", 2), ERROR_SUCCESS);
  EXPECT_NE(q7test::ReadFile(file), before);
  {
    plat::RegBatch batch;
    RegKey a;
    ASSERT_EQ(a.Create(RegHive::ClassesRoot, L"Committed"), ERROR_SUCCESS);
    // Called explicitly so the status can be checked, which the destructor gives no way to do.
    EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
  }
  EXPECT_EQ(read.Open(RegHive::ClassesRoot, L"Committed"), ERROR_SUCCESS);
}
