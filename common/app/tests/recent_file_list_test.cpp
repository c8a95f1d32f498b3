/*
 * Checks how CRecentFileList orders, filters, merges and stores its entries in the user registry.
 * Tests either write subkeys directly and call Load, or call Add and Save and then look at the
 * stored subkeys. Add saves at once, unless BeginUpdate is open; then the save and the Changed
 * event wait for the outermost EndUpdate. One test also has python3 read the hive file, so the
 * stored format is checked by a second reader that shares no code with the list.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cwctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/app/conversion.h"
#include "common/app/recent_file_list.h"
#include "platform/base/clock.h"
#include "platform/registry/registry.h"
#include "tests/temp_home.h"

using plat::RegHive;
using plat::RegKey;

namespace {

constexpr const wchar_t* kListKey = L"Software\\Voren\\Q7\\1.1\\RecentConfigs";

struct Counter {
  int changes = 0;
  // Receives the list's Changed event; the tests use the count to tell one event for a whole
  // operation from one per entry.
  void OnChanged(RecentFileListChange* change) {
    ++changes;
    EXPECT_NE(change->list, nullptr);
  }
};

// What python3 reads from the user hive file for the list's key: per entry subkey its
// "Name" and its "LastOpened" unpacked as a little-endian 64-bit number (struct '<q').
struct StoredEntry {
  std::string subkey;
  std::string name;
  // Empty when the subkey has no LastOpened value, which the script prints as a dash.
  std::optional<long long> lastOpened;
};

class RecentFileListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Load drops an entry whose path names no file, so the paths used by the tests must exist on
    // disk first.
    for (const char* f : {"a.q7cfg", "b.q7cfg", "c.q7cfg"}) q7test::WriteFile(m_home / f, "x");
  }

  // The joined path is not normalized: "sub/../c.q7cfg" reaches the registry exactly as written,
  // which the canonical path case relies on.
  std::wstring File(const std::string& name) { return Utf8ToWide((m_home / name).string()); }

  // Writes the values without going through the list, so a test can store entries that the list
  // would not write itself. An absent argument leaves the value out, which Load treats differently
  // from an empty string.
  static void PutEntry(const std::wstring& subkey, const std::optional<std::wstring>& name,
                       const std::optional<std::wstring>& path = std::nullopt, std::optional<long long> time = {}) {
    RegKey key;
    ASSERT_EQ(key.Create(RegHive::CurrentUser, std::wstring(kListKey) + L"\\" + subkey), ERROR_SUCCESS);
    if (name) {
      ASSERT_EQ(key.SetString(L"Name", *name), ERROR_SUCCESS);
    }
    if (path) {
      ASSERT_EQ(key.SetString(L"Path", *path), ERROR_SUCCESS);
    }
    if (time) {
      unsigned char b[8];
      // Byte i takes bits 8 * i and up, giving little-endian order on any host: 1700000000 is
      // 0x6553F100 and is stored as 00 F1 53 65 followed by four zero bytes.
      for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(static_cast<unsigned long long>(*time) >> (8 * i));
      ASSERT_EQ(key.SetValue(L"LastOpened", REG_BINARY, b, 8), ERROR_SUCCESS);
    }
  }

  static std::vector<std::wstring> Names(const CRecentFileList& list) {
    std::vector<std::wstring> names;
    for (std::size_t i = 0; i < list.GetCount(); ++i) names.push_back(list.GetEntry(i)->name);
    return names;
  }

  // A missing list key gives the same empty result as a key without subkeys, so an empty check
  // does not tell the two apart.
  static std::vector<std::wstring> StoredSubkeys() {
    RegKey key;
    std::vector<std::wstring> names;
    if (key.Open(RegHive::CurrentUser, kListKey) != ERROR_SUCCESS) return names;
    std::wstring n;
    for (DWORD i = 0; key.EnumKey(i, n) == ERROR_SUCCESS; ++i) names.push_back(n);
    return names;
  }

  // Reads the hive file itself with python3; nullopt when python3 cannot be run.
  std::optional<std::vector<StoredEntry>> ReadHiveFile() {
    // The raw string hands the backslashes to Python unchanged. The script joins lines that end in
    // a backslash, then follows only direct subkeys of the list's key, so values below
    // 0\Properties are not mistaken for those of entry 0. It prints subkey, name and time,
    // separated by tabs, one line for each entry.
    const std::string script = R"PY(
import re, struct, sys
prefix = '[' + sys.argv[2].lower() + '\\'
entries, current, pending = {}, None, ''
for raw in open(sys.argv[1], encoding='utf-8').read().split('\n'):
    line = pending + raw.strip()
    if line.endswith('\\'):
        pending = line[:-1]
        continue
    pending = ''
    if line.startswith('['):
        inner = line.lower()
        current = None
        if inner.startswith(prefix) and '\\' not in inner[len(prefix):-1]:
            current = line[len(prefix):-1]
            entries.setdefault(current, {})
        continue
    if current is None:
        continue
    m = re.match(r'"Name"="(.*)"$', line)
    if m:
        entries[current]['name'] = m.group(1)
    m = re.match(r'"LastOpened"=hex:(.*)$', line)
    if m:
        data = bytes(int(x, 16) for x in m.group(1).split(',') if x)
        entries[current]['time'] = struct.unpack('<q', data)[0] if len(data) == 8 else 'size%d' % len(data)
for k in sorted(entries):
    e = entries[k]
    print(k + '\t' + e.get('name', '') + '\t' + str(e.get('time', '-')))
)PY";
    q7test::WriteFile(m_home / "read_hive.py", script);
    // The single quotes keep the shell from touching the backslashes of the key, and 2>&1 brings
    // Python's error text into the captured output.
    std::string cmd = "python3 '" + (m_home / "read_hive.py").string() + "' '" + (m_home / "registry" / "user.reg").string() +
                      "' '" + WideToUtf8(kListKey) + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // pclose waits for the script and returns its exit status; if that is not zero, the collected
    // output becomes the failure message.
    if (pclose(p) != 0) {
      ADD_FAILURE() << out;
      return std::nullopt;
    }
    std::vector<StoredEntry> entries;
    std::size_t pos = 0;
    while (pos < out.size()) {
      std::size_t end = out.find('\n', pos);
      std::string line = out.substr(pos, end - pos);
      // A last line without a newline still counts: end is then npos, substr takes the rest, and
      // pos moves to the end of the text to stop the loop.
      pos = end == std::string::npos ? out.size() : end + 1;
      std::size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
      // For "0", tab, "New", tab and a time, t1 is 1 and t2 is 5, so the name is the 3 characters
      // from position 2.
      StoredEntry e{line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1), std::nullopt};
      std::string time = line.substr(t2 + 1);
      // Data of another length is printed as text such as size4, which stoll rejects with an
      // exception instead of passing it on as a time.
      if (time != "-") e.lastOpened = std::stoll(time);
      entries.push_back(e);
    }
    return entries;
  }

  // Each test gets a new fixture and with it a new home, so no files or registry keys carry over
  // from one test to the next.
  q7test::TempHome m_home;
};

}  // namespace

TEST_F(RecentFileListTest, LoadsSubkeysByNumberAndOthersLast) {
  // Written from 11 down to 0, so that the expected order cannot come from the order of creation.
  for (int i = 11; i >= 0; --i) PutEntry(std::to_wstring(i), L"n" + std::to_wstring(i));
  PutEntry(L"x", L"odd");  // parses in neither base
  PutEntry(L"A", L"hex");  // 10 in base 16
  PutEntry(L"zz", L"odd2");
  CRecentFileList list(kListKey, 20);
  Counter counter;
  list.Changed.Add(new vrn::CEventHandlerImplT<Counter, RecentFileListChange>(&counter, &Counter::OnChanged));
  EXPECT_EQ(list.Load(), 15u);
  // Subkeys are read as decimal first, which puts 10 between 9 and 11. A is valid only in base 16
  // and also counts as 10, so it lands next to n10. Names that are no number follow at the end.
  EXPECT_EQ(Names(list), (std::vector<std::wstring>{L"n0", L"n1", L"n2", L"n3", L"n4", L"n5", L"n6", L"n7", L"n8",
                                                   L"n9", L"n10", L"hex", L"n11", L"odd", L"odd2"}));
  // One event covers the whole load, not one for each of the 15 entries.
  EXPECT_EQ(counter.changes, 1);
  EXPECT_EQ(list.GetEntry(0)->flags, RecentFileEntry::kValid);  // no path, no time: kept as they are

  CRecentFileList small(kListKey, 3);
  EXPECT_EQ(small.Load(), 3u);  // cut to the maximum
  // The entries with the lowest numbers stay, not the three that were written first.
  EXPECT_EQ(Names(small), (std::vector<std::wstring>{L"n0", L"n1", L"n2"}));
}

TEST_F(RecentFileListTest, LoadChecksEveryValue) {
  // The limit for names and paths is 500 characters; with its slash path501 is one over it.
  const std::wstring name501(501, L'N'), name500(500, L'N'), path501 = L"/" + std::wstring(500, L'p');
  PutEntry(L"0", L"kept", File("a.q7cfg"), 1700000000);
  PutEntry(L"1", L"gone", File("missing.q7cfg"));
  PutEntry(L"2", L"no path");
  // A path that is present but empty drops the entry, while subkey 2, which has no Path value,
  // stays.
  PutEntry(L"3", L"empty path", L"");
  PutEntry(L"4", name501);
  PutEntry(L"5", name500, File("b.q7cfg"));
  PutEntry(L"6", L"long path", path501);
  PutEntry(L"7", L"");               // an empty name skips the subkey
  PutEntry(L"8", std::nullopt);      // so does a missing one
  PutEntry(L"9", L"canonical", File("sub/../c.q7cfg"));
  {
    RegKey k;
    ASSERT_EQ(k.Create(RegHive::CurrentUser, std::wstring(kListKey) + L"\\10"), ERROR_SUCCESS);
    k.SetString(L"Name", L"short time");
    unsigned char four[4] = {1, 2, 3, 4};
    k.SetValue(L"LastOpened", REG_BINARY, four, 4);  // not 8 bytes: no time
    RegKey e;
    ASSERT_EQ(e.Create(RegHive::CurrentUser, std::wstring(kListKey) + L"\\11"), ERROR_SUCCESS);
    e.SetString(L"Name", L"expandable", REG_EXPAND_SZ);  // read as a string, not expanded
    e.SetString(L"Path", L"%HOME%", REG_EXPAND_SZ);      // names no file: dropped
    RegKey d;
    ASSERT_EQ(d.Create(RegHive::CurrentUser, std::wstring(kListKey) + L"\\12"), ERROR_SUCCESS);
    d.SetDword(L"Name", 5);  // not a string
  }
  CRecentFileList list(kListKey, 20);
  // Of the thirteen subkeys, 0, 2, 5, 6, 9 and 10 remain. An overlong name drops the entry,
  // whereas an overlong path or a time of the wrong size costs only that value.
  ASSERT_EQ(list.Load(), 6u);
  EXPECT_EQ(Names(list), (std::vector<std::wstring>{L"kept", L"no path", name500, L"long path", L"canonical",
                                                   L"short time"}));
  const RecentFileEntry& kept = *list.GetEntry(0);
  EXPECT_EQ(kept.flags, RecentFileEntry::kValid | RecentFileEntry::kHasPath | RecentFileEntry::kHasTime);
  EXPECT_EQ(kept.path, File("a.q7cfg"));
  EXPECT_EQ(kept.lastOpened, 1700000000);
  EXPECT_FALSE(list.GetEntry(3)->HasPath());  // a 501-character path loads as none
  // The fixture makes no directory "sub", so the ".." has to be resolved in the text before the
  // file is looked for.
  EXPECT_EQ(list.GetEntry(4)->path, File("c.q7cfg"));
  EXPECT_FALSE(list.GetEntry(5)->HasTime());
}

TEST_F(RecentFileListTest, PropertiesLoadOnlyAsTextsAndRoundTrip) {
  PutEntry(L"0", L"with props", File("a.q7cfg"));
  {
    RegKey props;
    ASSERT_EQ(props.Create(RegHive::CurrentUser, std::wstring(kListKey) + L"\\0\\Properties"), ERROR_SUCCESS);
    props.SetString(L"Track", L"North Loop");
    props.SetString(L"Expand", L"%HOME%", REG_EXPAND_SZ);
    props.SetDword(L"Number", 7);
    props.SetString(L"Huge", std::wstring(1500, L'h'));  // 3002 bytes: beyond the 2048 read
    props.SetString(L"Car", L"7");
    props.SetString(std::wstring(513, L'k'), L"long name");
  }
  CRecentFileList list(kListKey, 10);
  ASSERT_EQ(list.Load(), 1u);
  const RecentFileEntry& e = *list.GetEntry(0);
  // Only the two plain strings come through; the expandable string, the number, the oversized text
  // and the 513-character name are left out without failing the entry.
  EXPECT_EQ(e.properties, (RecentFileProperties{{L"Car", L"7"}, {L"Track", L"North Loop"}}));
  std::wstring text;
  EXPECT_TRUE(e.GetProperty(L"Track", text));
  EXPECT_EQ(text, L"North Loop");
  EXPECT_FALSE(e.GetProperty(L"track", text));  // property names are exact

  list.Save();
  // A second list reads what the first one saved, so the comparison tests the stored form and not
  // the first list's memory.
  CRecentFileList again(kListKey, 10);
  ASSERT_EQ(again.Load(), 1u);
  EXPECT_EQ(again.GetEntry(0)->properties, e.properties);
}

TEST_F(RecentFileListTest, AddMovesAndDropsEntries) {
  CRecentFileList list(kListKey, 10);
  list.Add(L"A", File("a.q7cfg"));
  RecentFileInfo b{L"B", File("b.q7cfg"), {{L"Keep", L"1"}, {L"Over", L"old"}}};
  list.Add(b);
  list.Add(L"C", File("c.q7cfg"));
  ASSERT_EQ(Names(list), (std::vector<std::wstring>{L"C", L"B", L"A"}));

  // A name in other letters is the same entry: it moves to the front and keeps what info does not replace.
  RecentFileInfo b2{L"b", File("b.q7cfg"), {{L"Over", L"new"}}};
  list.Add(b2);
  // The entry keeps its first spelling "B" although it was added again as "b". Its properties are
  // merged: Over is replaced, and Keep survives because the new info does not mention it.
  EXPECT_EQ(Names(list), (std::vector<std::wstring>{L"B", L"C", L"A"}));
  EXPECT_EQ(list.GetEntry(0)->properties, (RecentFileProperties{{L"Keep", L"1"}, {L"Over", L"new"}}));

  // A new name for a path already listed (in other letters) leaves only the new entry with it.
  std::wstring upper = File("a.q7cfg");
  for (wchar_t& ch : upper) ch = static_cast<wchar_t>(std::towupper(ch));
  list.Add(L"D", upper);
  // D takes over A's path, so A disappears and the count stays at three.
  EXPECT_EQ(Names(list), (std::vector<std::wstring>{L"D", L"B", L"C"}));

  list.RemovePath(File("C.Q7CFG"));  // ignoring case
  EXPECT_EQ(Names(list), (std::vector<std::wstring>{L"D", L"B"}));
  // RemovePath saves nothing: the registry still holds the last Add.
  CRecentFileList stored(kListKey, 10);
  EXPECT_EQ(stored.Load(), 2u);  // D's path names no file (upper case), so it drops on load
  EXPECT_EQ(Names(stored), (std::vector<std::wstring>{L"B", L"C"}));
}

TEST_F(RecentFileListTest, AddToAFullListSavesTenSubkeysWithTheirTimes) {
  CRecentFileList list(kListKey, 10);
  // The update gathers the ten additions into one save, before the rewrites are counted.
  list.BeginUpdate();
  for (int i = 0; i < 10; ++i) {
    std::string f = "f" + std::to_string(i) + ".q7cfg";
    q7test::WriteFile(m_home / f, "x");
    list.Add(L"F" + std::to_wstring(i), File(f));
  }
  list.EndUpdate();
  ASSERT_EQ(list.GetCount(), 10u);

  long long before = plat::UnixTimeNow();
  // The hook is a lambda without captures, so the counter has to be static; it is set to zero
  // separately because a static keeps its value if the test runs again in the same process.
  static int rewrites;
  rewrites = 0;
  plat::registry_testing::SetBeforeRenameHook([] { ++rewrites; });
  EXPECT_EQ(list.Add(L"New", File("a.q7cfg")), nullptr);  // saved at once outside an update
  // Cleared right after Add, so that later registry work cannot raise the count or call the hook.
  plat::registry_testing::SetBeforeRenameHook(nullptr);
  EXPECT_EQ(rewrites, 1) << "one rewrite of the hive for the whole list";
  long long after = plat::UnixTimeNow();
  ASSERT_EQ(list.GetCount(), 10u);
  EXPECT_EQ(list.GetEntry(0)->name, L"New");
  EXPECT_EQ(list.GetEntry(9)->name, L"F1");  // F0, the oldest, is gone

  std::set<std::wstring> subkeys;
  for (auto& s : StoredSubkeys()) subkeys.insert(s);
  // Exactly ten subkeys: the dropped entry leaves no subkey 10 behind.
  EXPECT_EQ(subkeys, (std::set<std::wstring>{L"0", L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9"}));

  auto stored = ReadHiveFile();
  if (!stored) GTEST_SKIP() << "python3 is not available";
  ASSERT_EQ(stored->size(), 10u);
  for (const StoredEntry& e : *stored) {
    SCOPED_TRACE(e.subkey);
    ASSERT_TRUE(e.lastOpened.has_value());
    int index = std::stoi(e.subkey);
    // Subkey numbers follow list order, newest first: 0 is New, 1 is F9 and 9 is F1.
    EXPECT_EQ(e.name, index == 0 ? "New" : "F" + std::to_string(10 - index));
    if (index == 0) {
      // Add takes the time itself, so the stored value must lie between the clock readings made
      // before and after the call.
      EXPECT_GE(*e.lastOpened, before);
      EXPECT_LE(*e.lastOpened, after);
    }
  }
}

TEST_F(RecentFileListTest, AnUpdateSavesOnceAtItsEnd) {
  CRecentFileList list(kListKey, 10);
  Counter counter;
  list.Changed.Add(new vrn::CEventHandlerImplT<Counter, RecentFileListChange>(&counter, &Counter::OnChanged));
  list.BeginUpdate();
  // Updates nest, so two BeginUpdate calls need two EndUpdate calls before anything is stored.
  list.BeginUpdate();
  RecentFileEntry* a = list.Add(L"A", File("a.q7cfg"));
  ASSERT_NE(a, nullptr);  // inside an update the entry comes back
  EXPECT_EQ(a->name, L"A");
  EXPECT_NE(list.Add(L"B", File("b.q7cfg")), nullptr);
  list.EndUpdate();  // still one level open
  EXPECT_TRUE(StoredSubkeys().empty());
  EXPECT_EQ(counter.changes, 0);
  list.EndUpdate();
  EXPECT_EQ(StoredSubkeys(), (std::vector<std::wstring>{L"0", L"1"}));
  EXPECT_EQ(counter.changes, 1);

  // An update without an Add saves nothing: a subkey removed meanwhile stays removed.
  {
    // Removes B's subkey behind the list's back. The list still holds B in memory, so a needless
    // save would bring the subkey back and give itself away.
    RegKey key;
    ASSERT_EQ(key.Open(RegHive::CurrentUser, kListKey, plat::RegAccess::ReadWrite), ERROR_SUCCESS);
    ASSERT_EQ(key.DeleteTree(L"1"), ERROR_SUCCESS);
  }
  list.BeginUpdate();
  list.EndUpdate();
  EXPECT_EQ(StoredSubkeys(), (std::vector<std::wstring>{L"0"}));
  EXPECT_EQ(counter.changes, 1);

  // A disabled event is not raised, while the save still happens.
  list.Changed.Enable(false);
  // This Add saves the whole list again, so B's deleted subkey returns and three are stored.
  list.Add(L"C", File("c.q7cfg"));
  EXPECT_EQ(counter.changes, 1);
  EXPECT_EQ(StoredSubkeys().size(), 3u);
}

TEST_F(RecentFileListTest, SavingAnEmptyListLeavesNoSubkeys) {
  PutEntry(L"0", L"a", File("a.q7cfg"));
  PutEntry(L"stray", L"b");
  {
    RegKey deep;
    ASSERT_EQ(deep.Create(RegHive::CurrentUser, std::wstring(kListKey) + L"\\0\\Properties"), ERROR_SUCCESS);
    deep.SetString(L"p", L"v");
  }
  // This list is not loaded, so it is empty, and Save must clear subkeys it has not seen,
  // including one with a non-numeric name and one with a nested key.
  CRecentFileList list(kListKey, 10);
  list.WriteContentVersion(1, 0);
  list.Save();
  EXPECT_TRUE(StoredSubkeys().empty());
  std::int32_t major = -1, minor = -1;
  EXPECT_TRUE(list.ReadContentVersion(&major, &minor));  // the list's own values stay
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 0);
}

TEST_F(RecentFileListTest, ContentVersion) {
  CRecentFileList list(kListKey, 10);
  std::int32_t major = -1, minor = -1;
  EXPECT_FALSE(list.ReadContentVersion(&major, &minor));  // no key yet
  list.WriteContentVersion(1, 0);
  RegKey key;
  ASSERT_EQ(key.Open(RegHive::CurrentUser, kListKey), ERROR_SUCCESS);
  std::wstring text;
  ASSERT_EQ(key.QueryString(L"ContentVersion", text, 64), ERROR_SUCCESS);
  // Both parts are padded to at least two digits; longer numbers such as 345 are written in full.
  EXPECT_EQ(text, L"01.00");
  list.WriteContentVersion(12, 345);
  EXPECT_TRUE(list.ReadContentVersion(&major, &minor));
  EXPECT_EQ(major, 12);
  EXPECT_EQ(minor, 345);

  RegKey w;
  ASSERT_EQ(w.Open(RegHive::CurrentUser, kListKey, plat::RegAccess::ReadWrite), ERROR_SUCCESS);
  // None of these has the form number, dot, number, so each must be refused.
  for (const wchar_t* bad : {L"", L"7", L"v1.0", L"1-0"}) {
    w.SetString(L"ContentVersion", bad);
    major = minor = -1;
    EXPECT_FALSE(list.ReadContentVersion(&major, &minor)) << bad;
  }
}
