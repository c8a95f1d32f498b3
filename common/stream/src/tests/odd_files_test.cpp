// Item files given odd paths or odd files: special files, /proc, names holding
// NUL, names at NAME_MAX, and the leftovers of a killed save.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "common/stream/src/item.h"
#include "common/stream/src/stream.h"
#include "common/stream/src/value_items.h"
#include "platform/mmap/mapped_file.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"

using namespace vrn::stream;
namespace fs = std::filesystem;

namespace {

using q7test::InChild;

// Each test gets its own fixture object and so its own empty directory, while the item types are
// registered just once, before the first test of the suite.
class OddFiles : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterItemTypes(); }
  q7test::TempDir dir;
};

}  // namespace

TEST_F(OddFiles, SpecialFilesAreRefusedWithoutBlocking) {
  const fs::path fifo = dir / "items.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::function<bool(const std::wstring&)> open;
  } cases[] = {
      {"item load", [](const std::wstring& p) { return CStringItem().LoadFromFile(p); }},
      {"string import", [](const std::wstring& p) { return CStringItem().ImportFromFile(p); }},
      {"binary import", [](const std::wstring& p) { return CBinaryItem(0x42, 0).ImportFromFile(p); }},
      {"mapped stream", [](const std::wstring& p) { return CMemoryMapStream().Open(p); }},
      {"item from file",
       [](const std::wstring& p) {
         // A loaded item comes with a reference that the caller must release. Only whether loading
         // succeeded matters here.
         CItem* item = CItem::LoadItemFromFile(p);
         if (item) item->Release();
         return item != nullptr;
       }},
      // Every access a writer or reader opens a file stream with: a FIFO would block a read-only open.
      {"file stream, reading", [](const std::wstring& p) { return CFileStream().Open(p, kGenericRead, kOpenExisting); }},
      {"file stream, appending",
       [](const std::wstring& p) { return CFileStream().Open(p, kGenericRead | kGenericWrite, kOpenAlways); }},
      {"file stream, writing", [](const std::wstring& p) { return CFileStream().Open(p, kGenericWrite, kOpenExisting); }},
      {"mapping", [](const std::wstring& p) {
         plat::MappedFile f;
         return f.Open(fs::path(p).string());
       }},
  };
  for (const Case& c : cases) {
    for (const fs::path& p : {fifo, fs::path("/dev/zero")}) {
      // Each open runs in its own child process, because a call stuck on a FIFO without a writer
      // could not be abandoned from inside the test. /dev/zero is the opposite trap: it never
      // ends, so reading it to the end would not finish. The child returns 1 if the open
      // succeeded, so 0 means it was refused.
      EXPECT_EQ(InChild([&] { return c.open(p.wstring()) ? 1 : 0; }, 5), 0) << c.what << " " << p;
    }
  }
}

// Files in /proc report a size of 0 though they have content, so an import that trusted the
// reported size would come back empty.
TEST_F(OddFiles, ProcFilesImportWhole) {
  CStringItem text;
  ASSERT_TRUE(text.ImportFromFile(L"/proc/self/status"));
  EXPECT_NE(text.GetValue().find("Name:"), std::string::npos);
  CBinaryItem bytes(0x42, 0);
  ASSERT_TRUE(bytes.ImportFromFile(L"/proc/self/cmdline"));
  EXPECT_FALSE(bytes.Data().empty());
}

TEST_F(OddFiles, SavesRefuseNulAndReachNameMax) {
  q7test::WriteFile(dir / "victim", "precious");
  // The explicit length 2 keeps the NUL and the "x" after it. Passed on as a C string, this path
  // would end at the NUL and name the victim itself.
  const std::wstring cut = (dir / "victim").wstring() + std::wstring(L"\0x", 2);
  CStringItem item("saved");
  EXPECT_FALSE(item.SaveToFile(cut));
  EXPECT_FALSE(item.WriteToFile(cut));
  EXPECT_FALSE(item.ExportToFile(cut));
  EXPECT_FALSE(CBinaryItem(0x42, 0).ExportToFile(cut));
  CFileStream stream;
  EXPECT_FALSE(stream.Open(cut, kGenericWrite, kCreateAlways));  // would have emptied the victim
  EXPECT_EQ(q7test::ReadFile(dir / "victim"), "precious");

  // Linux allows 255 bytes in a name. The second name is exactly that long (251 + 4), and the
  // first leaves 5 bytes free, too few for the 14 of a suffix such as ".~00c0ffee.tmp". A save
  // therefore cannot simply append its temporary suffix to the target's name.
  for (const std::string& name : {std::string(250, 'i'), std::string(251, 't') + ".tmp"}) {
    const std::wstring path = (dir / name).wstring();
    ASSERT_TRUE(item.SaveToFile(path)) << name.size();
    ASSERT_TRUE(item.WriteToFile(path)) << name.size();
    CStringItem back;
    ASSERT_TRUE(back.LoadFromFile(path));
    EXPECT_EQ(back.GetValue(), "saved");
    ASSERT_TRUE(item.ExportToFile(path));
    // An export writes the bare text, so it must fully replace the item file that was saved under
    // this name just before.
    EXPECT_EQ(q7test::ReadFile(dir / name), "saved");
  }
}

TEST_F(OddFiles, ASaveRemovesTheLeftoverOfAKilledSaveOnceItIsADayOld) {
  const fs::path target = dir / "layout.item";
  const fs::path stale = dir / "layout.item.~00c0ffee.tmp", young = dir / "layout.item.~0000beef.tmp";
  q7test::WriteFile(stale, "cut");
  q7test::WriteFile(young, "in progress");
  // Sets access and modification time three days back (3 * 86400 seconds). The other leftover
  // keeps its current time and must stay, since a save still running could own it.
  timespec old[2] = {{std::time(nullptr) - 3 * 86400, 0}, {std::time(nullptr) - 3 * 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), old, 0), 0);
  ASSERT_TRUE(CStringItem("v").SaveToFile(target.wstring()));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(young));
}
