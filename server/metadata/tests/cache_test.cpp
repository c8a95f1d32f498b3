/*
 * Runs the metadata cache against a real folder in a temporary home and checks the outcome on disk
 * as well as through Load. Documents come from Doc and their identities from Md5OfBuffer, so name
 * and content match unless a test breaks the match on purpose. The tests cover naming, replacing
 * wrong files, names that differ in case, deletion when the cache is destroyed, and a writer and a
 * reader on two threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/app/prefs_mgr.h"
#include "common/app/qm_prefs_mgr.h"
#include "server/metadata/metadata.h"
#include "server/metadata/metadata_cache.h"
#include "tests/command.h"
#include "tests/temp_home.h"

using namespace q7;
namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) { return Utf8ToWide(p.string()); }
std::string Text(const ByteBuffer& b) { return std::string(b.begin(), b.end()); }

// A real document that differs with n, and its identity.
ByteBuffer Doc(int n) {
  CMetaData m;
  auto d = std::make_shared<CMetaDetail>();
  d->SetName("Run");
  // The number makes each document different and the padding varies its size: n = 4 adds 1200
  // characters, n = 7 adds none.
  d->SetValue(std::to_wstring(n) + L" " + std::wstring(std::size_t(n % 7) * 300, L'x'));
  m.GetDetails().Add(d);
  ByteBuffer bytes;
  EXPECT_TRUE(m.SaveToBuffer(bytes));
  return bytes;
}

// md5sum prints the 32 hex digits first and the file name after them. Using the outside tool
// checks the digest independently of Md5OfBuffer.
std::string Md5Sum(const fs::path& file) {
  return q7test::RunCommand("md5sum " + q7test::ShellQuote(file.string())).substr(0, 32);
}

// The application context's preference manager for the test's lifetime.
class PrefsScope {
 public:
  // The destructor drops the whole application context, not only the manager, so each scope starts
  // the next one from a new context.
  explicit PrefsScope(IPrefsMgr* mgr) { GetAppContext()->SetPrefsMgr(mgr); }
  ~PrefsScope() { DestroyAppContext(); }
};

class MetaDataCacheTest : public ::testing::Test {
 protected:
  // The fixture does not create this folder, so a test that stores straight away also checks that
  // the cache makes it.
  fs::path Folder() const { return m_home / "MetaData"; }
  q7test::TempHome m_home;
};

CPrefsMgr* ServerPrefs(int deleteMetaFiles) {
  auto* mgr = com::CComObject<CQMPrefsMgr>::CreateInstance();
  // The defaults are registered first and the case's value is set after them, under the full name
  // including the root.
  mgr->RegisterDefaults();
  mgr->SetRootName("Voren.QM");
  mgr->SetInt("Voren.QM.Preferences.DeleteMetaFiles", deleteMetaFiles);
  return mgr;
}

}  // namespace

TEST_F(MetaDataCacheTest, FilesAreNamedByTheIdentityAndHoldTheDocument) {
  GUID id{};
  // Byte i becomes i * 0x11, so byte 1 is 11 and byte 15 is ff. The expected name lists the bytes
  // in memory order, without swapping the GUID's integer fields.
  for (int i = 0; i < 16; ++i) GuidBytes(id)[i] = std::uint8_t(i * 0x11);
  EXPECT_EQ(CMetaDataCache::GetFileName(id), L"00112233445566778899aabbccddeeff");

  CMetaDataCache cache(W(Folder()));
  EXPECT_EQ(cache.GetFolder(), W(Folder()));
  // These two bytes do not have this digest. Store writes them all the same: matching identity and
  // bytes is the caller's duty, and only Load compares them.
  cache.Store(id, ByteBuffer{'a', 'b'});
  EXPECT_EQ(q7test::ReadFile(Folder() / "00112233445566778899aabbccddeeff"), "ab") << "the folder is made on demand";

  std::vector<GUID> ids;
  for (int n = 0; n < 4; ++n) {
    ByteBuffer doc = Doc(n);
    GUID identity = Md5OfBuffer(doc);
    cache.Store(identity, doc);
    auto file = Folder() / WideToUtf8(CMetaDataCache::GetFileName(identity));
    EXPECT_EQ(Md5Sum(file), WideToUtf8(CMetaDataCache::GetFileName(identity)));
    ByteBuffer back;
    EXPECT_TRUE(cache.Load(identity, back));
    EXPECT_EQ(back, doc);
    CMetaData m;
    EXPECT_TRUE(m.LoadFromBuffer(back));
  }
}

TEST_F(MetaDataCacheTest, AStoredDocumentIsKeptAndAWrongFileIsReplaced) {
  CMetaDataCache cache(W(Folder()));
  ByteBuffer doc = Doc(1);
  GUID id = Md5OfBuffer(doc);
  auto file = Folder() / WideToUtf8(CMetaDataCache::GetFileName(id));

  cache.Store(id, doc);
  // Other bytes under the same identity: the file there already has the right digest, so Store
  // leaves it alone.
  cache.Store(id, Doc(2));
  EXPECT_EQ(q7test::ReadFile(file), Text(doc)) << "the second store keeps the first bytes";

  // Files that are absent, empty, cut short or hold other bytes load as absent.
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"cut short", Text(doc).substr(0, doc.size() / 2)},
      {"other document", Text(Doc(3))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    q7test::WriteFile(file, c.content);
    // The second name keeps pointing at the wrong file's data. Writing in place would change "old"
    // too, while a rename leaves it as it was.
    fs::create_hard_link(file, m_home / "old");
    // Starts non-empty so that the check below shows a failed Load clears the buffer.
    ByteBuffer out{'x'};
    EXPECT_FALSE(cache.Load(id, out));
    EXPECT_TRUE(out.empty());
    cache.Store(id, doc);
    EXPECT_EQ(q7test::ReadFile(file), Text(doc));
    EXPECT_EQ(q7test::ReadFile(m_home / "old"), c.content) << "replaced through a new file, never written in place";
    // Creating the link in the next round would throw if the name were still taken.
    fs::remove(m_home / "old");
    EXPECT_TRUE(cache.Load(id, out));
    EXPECT_EQ(out, doc);
  }

  // A folder under the identity's name is neither read as a document nor replaced: the document it
  // keeps from being written is served from memory.
  ByteBuffer other = Doc(4);
  GUID otherId = Md5OfBuffer(other);
  fs::create_directory(Folder() / WideToUtf8(CMetaDataCache::GetFileName(otherId)));
  cache.Store(otherId, other);
  ByteBuffer out;
  EXPECT_TRUE(cache.Load(otherId, out));
  EXPECT_EQ(out, other);
  EXPECT_TRUE(fs::is_directory(Folder() / WideToUtf8(CMetaDataCache::GetFileName(otherId))));
  GUID missing = Md5OfBuffer(Doc(5));
  EXPECT_FALSE(cache.Load(missing, out));
}

TEST_F(MetaDataCacheTest, FilesWhoseNamesDifferOnlyInCaseAreOtherFiles) {
  // Names are case-sensitive here: an upper-case twin (a copy dropped in by hand, another program's file)
  // neither hides the identity's own file nor stands in for it.
  CMetaDataCache cache(W(Folder()));
  ByteBuffer doc = Doc(6);
  GUID id = Md5OfBuffer(doc);
  std::string name = WideToUtf8(CMetaDataCache::GetFileName(id));
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A digest without any letter has no upper-case twin, and the test would then prove nothing.
  ASSERT_NE(upper, name);
  fs::create_directories(Folder());

  q7test::WriteFile(Folder() / upper, Text(doc));
  ByteBuffer out;
  EXPECT_FALSE(cache.Load(id, out)) << "only the lower-case name is the identity's file";
  cache.Store(id, doc);
  EXPECT_TRUE(cache.Load(id, out));
  EXPECT_EQ(out, doc);
  q7test::WriteFile(Folder() / upper, "junk");
  EXPECT_TRUE(cache.Load(id, out));
  EXPECT_EQ(out, doc);
  EXPECT_EQ(q7test::ReadFile(Folder() / upper), "junk");
}

TEST_F(MetaDataCacheTest, ShutdownDeletesOnlyThisRunsFilesWhenAsked) {
  struct Case {
    const char* what;
    // A factory rather than a pointer, so that a manager is created only when its case runs.
    std::function<IPrefsMgr*()> prefs;
    bool deletes;
  } cases[] = {
      {"DeleteMetaFiles 1", [] { return ServerPrefs(1); }, true},
      {"DeleteMetaFiles 0", [] { return ServerPrefs(0); }, false},
      {"registered default", [] {
         auto* mgr = com::CComObject<CQMPrefsMgr>::CreateInstance();
         mgr->RegisterDefaults();
         mgr->SetRootName("Voren.QM");
         return mgr;
       }, false},
      // A manager that does not know the name answers the fallback, which is 1.
      {"unknown preference", [] { return com::CComObject<CPrefsMgr>::CreateInstance(); }, true},
      {"no preference manager", [] { return nullptr; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Folder());
    // Three starting points: "before" is on disk with the right bytes, "mine" is absent, and
    // "replaced" has a broken file. Only the last two make Store write, so only they count as this
    // run's files.
    ByteBuffer before = Doc(10), mine = Doc(11), replaced = Doc(12);
    GUID beforeId = Md5OfBuffer(before), mineId = Md5OfBuffer(mine), replacedId = Md5OfBuffer(replaced);
    auto path = [&](const GUID& id) { return Folder() / WideToUtf8(CMetaDataCache::GetFileName(id)); };
    fs::create_directories(Folder());
    q7test::WriteFile(path(beforeId), Text(before));
    q7test::WriteFile(path(replacedId), "broken");
    {
      // The scope must be declared before the cache. Locals are destroyed in reverse order, so the
      // cache's destructor still finds the preference manager when it decides on deleting.
      PrefsScope scope(c.prefs());
      CMetaDataCache cache(W(Folder()));
      cache.Store(beforeId, before);
      cache.Store(mineId, mine);
      cache.Store(replacedId, replaced);
      fs::remove(path(mineId));
      cache.Store(mineId, mine);  // stored again after it vanished: still one entry of this run
    }
    EXPECT_TRUE(fs::exists(path(beforeId))) << "a file from before this run always stays";
    EXPECT_EQ(fs::exists(path(mineId)), !c.deletes);
    EXPECT_EQ(fs::exists(path(replacedId)), !c.deletes);
  }
}

TEST_F(MetaDataCacheTest, ConcurrentStoreAndLoadSeeNoFileOrTheWholeFile) {
  CMetaDataCache cache(W(Folder()));
  constexpr int kDocs = 40;
  std::vector<ByteBuffer> docs;
  std::vector<GUID> ids;
  for (int n = 0; n < kDocs; ++n) {
    docs.push_back(Doc(n + 100));
    ids.push_back(Md5OfBuffer(docs.back()));
  }
  std::atomic<int> stored{0};
  std::atomic<int> bad{0};
  std::thread writer([&] {
    for (int n = 0; n < kDocs; ++n) {
      cache.Store(ids[n], docs[n]);
      // Raised only after Store has returned, so a reader that sees n < stored may insist on
      // finding document n.
      stored = n + 1;
    }
  });
  std::thread reader([&] {
    // Runs until the writer is done and for at least two rounds, so a fast writer cannot leave the
    // reader without work.
    for (int round = 0; stored < kDocs || round < 2; ++round) {
      for (int n = 0; n < kDocs; ++n) {
        ByteBuffer out;
        // Must be read before Load. Read afterwards, a store that finished in between would make a
        // correct miss look like an error.
        bool known = n < stored;
        bool ok = cache.Load(ids[n], out);
        // Counts a hit with wrong bytes, a miss that left bytes in the buffer, and a miss of a
        // document already stored.
        if ((ok && out != docs[n]) || (!ok && !out.empty()) || (known && !ok)) ++bad;
      }
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(bad, 0);
  for (int n = 0; n < kDocs; ++n) {
    ByteBuffer out;
    EXPECT_TRUE(cache.Load(ids[n], out));
  }
}
