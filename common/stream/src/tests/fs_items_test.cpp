/*
 * Exercises the folder, file, data store and archive items: building and finding entries by path,
 * packing a file's data in place, committing a root folder, and sending whole trees through memory
 * and disk. Many checks compare the serialized bytes from Saved before and after a call, so a
 * refused operation is shown to have left the tree alone, not just to have returned null or false.
 * Items are reference counted: results kept in releasing pointers carry a reference of their own,
 * while raw pointers from lookups belong to the tree and are not released. Item types are
 * registered once before the tests run, and the loading tests depend on it.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "common/stream/src/envelope.h"
#include "common/stream/src/fs_items.h"
#include "common/stream/src/security_items.h"
#include "common/stream/src/tests/crypto_peer.h"
#include "common/stream/src/tests/item_helpers.h"
#include "common/stream/src/wrapper_items.h"
#include "tests/log_capture/log_capture.h"
#include "tests/temp_home.h"

using namespace vrn::stream;
using crypto_test::Of;
using stream_test::ItemPtr;
using stream_test::Releaser;
using stream_test::Saved;
using crypto_test::Pattern;

namespace {


// A new item starts with a count of zero, so the AddRef gives the pointer the one reference that
// Releaser later gives back.
template <class T>
std::unique_ptr<T, Releaser> New() {
  T* item = new T();
  item->AddRef();
  return std::unique_ptr<T, Releaser>(item);
}


// Accepts null and unnamed entries and returns a marker for both, so that a wrong tree shows up as
// a text mismatch instead of a crash.
std::wstring NameOf(const CFolderItemItem* entry) {
  std::wstring name;
  return entry && entry->GetName(name) ? name : L"<none>";
}

// Entries by path, depth first, with "/" after folders: the tree's shape in one text.
std::wstring Listing(const CFolderItem* folder) {
  std::wstring out;
  // Children that are neither folders nor files, such as property sets, are skipped. An empty
  // folder b still appears, as "[b/]".
  for (std::size_t i = 0; i < folder->GetChildCount(); ++i) {
    if (auto* sub = dynamic_cast<CFolderItem*>(folder->GetChild(i)))
      out += L"[" + NameOf(sub) + L"/" + Listing(sub) + L"]";
    else if (auto* file = dynamic_cast<CFileItem*>(folder->GetChild(i)))
      out += L"[" + NameOf(file) + L"]";
  }
  return out;
}

class FsItemsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterItemTypes(); }
};

}  // namespace

// Paths are resolved one segment at a time from the folder that is asked. An empty segment is a
// name like any other, which is what the cases with leading, doubled and trailing slashes rely on.
TEST_F(FsItemsTest, CreateFileMakesTheFoldersOnceAndLookupsFollowPaths) {
  auto root = New<CFolderItem>();
  CFileItem* file = root->CreateFile(L"a/b/c.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(Listing(root.get()), L"[a/[b/[c.txt]]]");
  const Bytes once = Saved(root.get());
  // The same pointer must come back: creating an existing path is a lookup, and the byte
  // comparison after it rules out a duplicate entry.
  EXPECT_EQ(root->CreateFile(L"a/b/c.txt"), file);
  EXPECT_EQ(Saved(root.get()), once) << "a second call creates nothing";
  EXPECT_EQ(NameOf(file), L"c.txt");
  CFolderItem* a = root->FindFolder(L"a");
  CFolderItem* b = root->FindFolder(L"a/b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(file->GetParentFolder(), b);
  EXPECT_EQ(b->GetParentFolder(), a);
  EXPECT_EQ(a->GetParentFolder(), root.get());
  EXPECT_EQ(root->GetParentFolder(), nullptr);
  // The path is relative to the folder called, so "b" asked of a is the folder that the root knows
  // as "a/b".
  EXPECT_EQ(a->CreateFolder(L"b"), b);

  b->CreateFolder(L"");      // the entry that "a/b/" names
  root->CreateFolder(L"");   // and the one that a leading slash starts at
  // The file goes into the child whose name is empty, not into the root itself. "/top" splits into
  // "" and "top" and so finds it, while "/" splits into "" and "" and finds nothing, because that
  // child has no empty-named entry of its own.
  root->FindFolder(L"")->CreateFile(L"top");
  // Differs from the first path only in case, so it builds a second tree beside "a"; "a/B" still
  // finds nothing.
  root->CreateFile(L"A/b/c.txt");
  // FindEntry accepts either kind of entry, while FindFolder and FindFile must return null for the
  // other kind. "a//b" finds nothing because a has no child with an empty name, but "a/b/" finds
  // the one made in b above.
  struct Case {
    const wchar_t* path;
    const char* found;  // "folder", "file" or "none" for FindEntry
    bool asFolder, asFile;
  } cases[] = {
      {L"a", "folder", true, false},        {L"a/b", "folder", true, false},
      {L"a/b/c.txt", "file", false, true},  {L"a/b/", "folder", true, false},
      {L"/top", "file", false, true},       {L"/", "none", false, false},
      {L"a/b/c.txt/x", "none", false, false}, {L"a/B", "none", false, false},
      {L"A/b/c.txt", "file", false, true},  {L"a//b", "none", false, false},
      {L"missing/c.txt", "none", false, false},
  };
  for (const Case& c : cases) {
    // Copying the wide characters one by one into a narrow string only works because these paths
    // are plain ASCII.
    SCOPED_TRACE(testing::Message() << std::string(c.path, c.path + wcslen(c.path)));
    CFolderItemItem* entry = root->FindEntry(c.path);
    const std::string found = !entry ? "none" : dynamic_cast<CFolderItem*>(entry) ? "folder" : "file";
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(root->FindFolder(c.path) != nullptr, c.asFolder);
    EXPECT_EQ(root->FindFile(c.path) != nullptr, c.asFile);
  }
  EXPECT_NE(root->FindFile(L"A/b/c.txt"), file) << "names differ in case";
}

TEST_F(FsItemsTest, EntriesOfTheWrongKindAreRefusedAndNothingIsAdded) {
  auto root = New<CFolderItem>();
  root->CreateFile(L"a/f");
  root->CreateFolder(L"a/d");
  // Taken once for the whole loop: each refused call must leave exactly these bytes, so a folder
  // made on the way to a failure would be noticed.
  const Bytes before = Saved(root.get());
  struct Case {
    const char* what;
    bool folder;
    const wchar_t* path;
  } cases[] = {
      {"folder through a file", true, L"a/f/g"},  {"folder where a file is", true, L"a/f"},
      {"file through a file", false, L"a/f/g"},   {"file where a folder is", false, L"a/d"},
      {"file where a folder is, top", false, L"a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The two calls return different pointer types; the cast to the base gives the conditional one
    // common type.
    CItem* made = c.folder ? static_cast<CItem*>(root->CreateFolder(c.path)) : root->CreateFile(c.path);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(Saved(root.get()), before);
  }
}

TEST_F(FsItemsTest, RemoveFileChangesOnlyWhatIsThere) {
  auto root = New<CFolderItem>();
  root->CreateFile(L"a/b/c.txt");
  root->CreateFile(L"top.txt");
  const Bytes before = Saved(root.get());
  // Each path fails for its own reason: a missing leaf, missing folders, a folder instead of a
  // file, a path through a file, and a difference in case. The folders x and y must not come into
  // being during the search.
  for (const wchar_t* path : {L"a/b/missing", L"x/y/c.txt", L"a/b", L"a/b/c.txt/z", L"A/b/c.txt"}) {
    EXPECT_FALSE(root->RemoveFile(path));
    EXPECT_EQ(Saved(root.get()), before) << "nothing made or removed";
  }
  EXPECT_TRUE(root->RemoveFile(L"a/b/c.txt"));
  EXPECT_TRUE(root->RemoveFile(L"top.txt"));
  // Removing the last file leaves its folders in place: b stays, now empty.
  EXPECT_EQ(Listing(root.get()), L"[a/[b/]]");
  EXPECT_FALSE(root->RemoveFile(L"a/b/c.txt"));

  // Both functions cut at the last slash. Without a slash each returns the whole text, so the
  // parent of "c" is "c" and not the empty string; only "/c" has an empty parent.
  struct Split {
    const wchar_t *path, *parent, *leaf;
  } splits[] = {{L"a/b/c", L"a/b", L"c"}, {L"c", L"c", L"c"}, {L"/c", L"", L"c"}, {L"a/", L"a", L""}, {L"", L"", L""}};
  for (const Split& s : splits) {
    EXPECT_EQ(CFolderItem::ParentPath(s.path), s.parent);
    EXPECT_EQ(CFolderItem::LeafName(s.path), s.leaf);
  }
  // At least two upper-case digits are produced, padded with a zero, and longer values are not
  // cut.
  EXPECT_EQ(HexName(0), L"00");
  EXPECT_EQ(HexName(0xAB), L"AB");
  EXPECT_EQ(HexName(0x1234F), L"1234F");
}

TEST_F(FsItemsTest, FileDataPacksAndUnpacksInPlace) {
  auto root = New<CFolderItem>();
  CFileItem* file = root->CreateFile(L"log.bin");
  // A newly created file already has a binary child of version 0, which is the data that the
  // packing calls work on.
  auto* data = dynamic_cast<CBinaryItem*>(file->FindChild(kBinaryItemType, 0));
  ASSERT_TRUE(data);
  data->SetData(Pattern(20000));
  const Bytes before = Saved(file);

  // The argument asks for the file's data child to be replaced by the result. The returned pointer
  // carries its own reference, apart from the one the file holds.
  ItemPtr packed(file->GetCompressedData(true));
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->GetKind(), kKindCompressed);
  // The envelope keeps the type code and version of what it wraps, so the same lookup finds the
  // data whether packed or plain.
  EXPECT_EQ(file->FindChild(kBinaryItemType, 0), packed.get());
  ItemPtr again(file->GetCompressedData(false));
  EXPECT_EQ(again.get(), packed.get()) << "an envelope already";
  EXPECT_LT(Saved(file).size(), before.size());

  ItemPtr peek(file->GetData(false));
  ASSERT_TRUE(peek);
  EXPECT_EQ(file->FindChild(kBinaryItemType, 0), packed.get()) << "without replace the file keeps the envelope";
  ItemPtr plain(file->GetData(true));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->GetKind(), kKindPlain);
  EXPECT_EQ(file->FindChild(kBinaryItemType, 0), plain.get());
  // Packing and unpacking must restore the file exactly, not just its data: the replacement may
  // not change the order or the headers of its children.
  EXPECT_EQ(Saved(file), before);
  ItemPtr same(file->GetData(true));
  EXPECT_EQ(same.get(), plain.get());

  // The releasing pointer keeps the item alive after its removal. With no data child left, both
  // calls return null even when asked to replace.
  file->RemoveChild(plain.get());
  EXPECT_EQ(file->GetData(true), nullptr);
  EXPECT_EQ(file->GetCompressedData(true), nullptr);
}

// The new store starts with a root folder, and a commit replaces that child. The log is captured
// from the start, so that the successful commits can be shown to write nothing.
TEST_F(FsItemsTest, CommitRootFolderStoresAnXzEnvelopeThatSurvivesAFile) {
  q7::testing::CLogCapture log;
  q7test::TempDir dir;
  auto store = New<CDataStoreItem>();
  auto folder = New<CFolderItem>();
  folder->CreateFile(L"setup/front.txt");
  folder->CreateFile(L"setup/rear.txt");
  const Bytes plainFolder = Saved(folder.get());
  ASSERT_TRUE(store->CommitRootFolder(folder.get()));
  // The search is by folder type although the child is now an envelope, because wrapping keeps the
  // type code.
  CItem* root = store->FindChild(kFolderItemType, 0);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->GetKind(), kKindCompressedXz);

  const std::wstring path = (dir / "store.item").wstring();
  ASSERT_TRUE(store->SaveToFile(path));
  bool ok = false;
  ItemPtr loaded(CItem::LoadItemFromFile(path, &ok));
  ASSERT_TRUE(ok);
  auto* read = dynamic_cast<CDataStoreItem*>(loaded.get());
  ASSERT_TRUE(read);
  CItem* readRoot = read->FindChild(kFolderItemType, 0);
  ASSERT_TRUE(readRoot);
  CItem* out = nullptr;
  // Unwrap hands out a reference that the caller must release, hence the releasing pointer on the
  // next line.
  ASSERT_TRUE(readRoot->Unwrap(out, true));
  ItemPtr unwrapped(out);
  EXPECT_EQ(Saved(unwrapped.get()), plainFolder);
  ASSERT_TRUE(dynamic_cast<CFolderItem*>(unwrapped.get()));
  EXPECT_TRUE(static_cast<CFolderItem*>(unwrapped.get())->FindFile(L"setup/rear.txt"));

  // An envelope goes in as it is.
  CItem* raw = nullptr;
  ASSERT_TRUE(folder->Compress(raw));
  ItemPtr zlib(raw);
  ASSERT_TRUE(store->CommitRootFolder(zlib.get()));
  // Comparing pointers shows that the very object passed in is stored, neither packed a second
  // time nor copied.
  EXPECT_EQ(store->FindChild(kFolderItemType, 0), zlib.get());
  EXPECT_TRUE(log.Lines().empty());

  // A null folder is refused without a log line; the single line counted below comes from the
  // second failure.
  EXPECT_FALSE(store->CommitRootFolder(nullptr));
  // With the folder child gone there is nothing to replace, which makes the next commit fail.
  store->RemoveChild(zlib.get());
  EXPECT_FALSE(store->CommitRootFolder(folder.get()));
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].level, 0);
  const std::wstring line = log.Lines()[0].text;
  // The prefix and the message are checked separately, so the text between the parentheses may
  // change freely.
  EXPECT_EQ(line.rfind(L"vrn_stream_items_fs(", 0), 0u) << std::string(line.begin(), line.end());
  EXPECT_NE(line.find(L"): CDataStoreItem::CommitRootFolder - ReplaceChild failed"), std::wstring::npos);
  // The message ends in "failed", so a final d shows that no line break was appended.
  EXPECT_EQ(line.back(), L'd');
}

TEST_F(FsItemsTest, ArchivePropertiesAndStoredVersion) {
  auto archive = New<CArchiveItem>();
  std::int32_t version = 0;
  ASSERT_TRUE(archive->GetVersion(version));
  EXPECT_EQ(version, 12);
  EXPECT_TRUE(archive->GetRootFolder());
  EXPECT_EQ(archive->GetRoot(), archive.get());
  std::wstring text;
  std::int32_t destination = 0;
  EXPECT_FALSE(archive->GetName(text));
  EXPECT_FALSE(archive->GetDestination(destination));
  EXPECT_TRUE(archive->SetName(L"Qualifying"));
  // The setter's result says whether something changed, so false here is not an error.
  EXPECT_FALSE(archive->SetName(L"Qualifying")) << "unchanged";
  EXPECT_TRUE(archive->SetDescription(L"Saturday"));
  EXPECT_TRUE(archive->SetDestination(3));
  EXPECT_TRUE(archive->SetVersion(9));
  archive->GetRootFolder()->CreateFile(L"runs/1.bin");

  const Bytes stored = Saved(archive.get());
  CMemoryReadStream stream(stored);
  bool ok = false;
  ItemPtr read(CItem::ReadItem(&stream, &ok));
  ASSERT_TRUE(ok);
  auto* back = dynamic_cast<CArchiveItem*>(read.get());
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->GetVersion(version));
  EXPECT_EQ(version, 9);
  EXPECT_TRUE(back->GetName(text));
  EXPECT_EQ(text, L"Qualifying");
  EXPECT_TRUE(back->GetDescription(text));
  EXPECT_EQ(text, L"Saturday");
  EXPECT_TRUE(back->GetDestination(destination));
  EXPECT_EQ(destination, 3);
  EXPECT_TRUE(back->GetRootFolder()->FindFile(L"runs/1.bin"));
  // A new archive brings its own property set and root folder. If loading added to them instead of
  // replacing them, there would be four children.
  EXPECT_EQ(back->GetChildCount(), 2u) << "the factory's children gave way to the stored ones";

  // The version lives in the property set. Without the set, reading fails, and writing fails too
  // instead of making a new one.
  back->RemoveChild(back->GetProperties());
  EXPECT_FALSE(back->GetVersion(version));
  EXPECT_FALSE(back->SetVersion(1));
}

TEST_F(FsItemsTest, EveryStandardCodeLoadsAsItsClassAndWritesBackByteForByte) {
  // Counts visits by class. Equal bytes alone would not prove the right classes were made, since
  // unknown type codes also survive a round trip unchanged.
  struct Counting : IItemVisitor {
    std::map<std::string, int> seen;
    bool Note(const char* what) { return ++seen[what], true; }
    bool VisitString(CStringItem*) override { return Note("string"); }
    bool VisitSignature(CSigItem*) override { return Note("sig"); }
    bool VisitSecurityEntityID(CSecurityEntityIDItem*) override { return Note("id"); }
    bool VisitProperty(CPropertyItem*) override { return Note("property"); }
    bool VisitProperties(CPropertiesItem*) override { return Note("properties"); }
    bool VisitNumeric(CNumericItem*) override { return Note("numeric"); }
    bool VisitFolder(CFolderItem*) override { return Note("folder"); }
    bool VisitFile(CFileItem*) override { return Note("file"); }
    bool VisitEncryptPasswordSeed(CEncryptPasswordSeedItem*) override { return Note("seed"); }
    bool VisitEncryptBlockKey(CEncryptBlockKeyItem*) override { return Note("blockkey"); }
    bool VisitDataStores(CDataStoresItem*) override { return Note("datastores"); }
    bool VisitDataStore(CDataStoreItem*) override { return Note("datastore"); }
    bool VisitCipherText(CCipherTextItem*) override { return Note("cipher"); }
    bool VisitByteCodeJumpTable(CByteCodeJumpTableItem*) override { return Note("jumptable"); }
    bool VisitByteCodeProgram(CByteCodeProgramItem*) override { return Note("program"); }
    bool VisitByteCodeData(CByteCodeDataItem*) override { return Note("bytecodedata"); }
    bool VisitByteCode(CByteCodeItem*) override { return Note("bytecode"); }
    bool VisitBinaryStream(CBinaryStreamItem*) override { return Note("binarystream"); }
    bool VisitBinary(CBinaryItem*) override { return Note("binary"); }
    bool VisitArchive(CArchiveItem*) override { return Note("archive"); }
  };
  // Every standard code made through the registry, hung under one folder.
  const std::uint32_t codes[] = {0x01000014, 0x00010007, 0x01010002, 0x01000013, 0x01000011, 0x01010012, 0x01000010,
                                 0x02010006, 0x01000001, 0x01000004, 0x01000003, 0x01000009, 0x0100000A, 0x00010000,
                                 0x01010008, 0x00010006, 0x00010005, 0x00010009, 0x00030004, 0x00010008};
  ASSERT_EQ(std::size(codes), 20u);
  auto top = New<CArchiveItem>();
  for (std::uint32_t code : codes) {
    ItemPtr item(CItem::CreateItem(code, true));
    ASSERT_TRUE(item) << std::hex << code;
    if (auto* binary = dynamic_cast<CBinaryItem*>(item.get())) binary->SetData(Of("body"));
    // The folder takes its own reference, so the item outlives the local pointer that is released
    // at the end of each pass.
    top->GetRootFolder()->AddChild(item.get());
  }
  // A binary stream item writes and reads its body through the root's events.
  struct StreamBody {
    void Write(CBinaryStreamEventArgs* a) {
      const std::uint8_t b[3] = {1, 2, 3};
      // The result field reports success to the item. Write and Read must agree on three bytes, or
      // the reread would not match.
      a->result = a->stream->Write(b, 3) == 3;
    }
    void Read(CBinaryStreamEventArgs* a) {
      std::uint8_t b[3];
      a->result = a->stream->Read(b, 3) == 3;
    }
    void Attach(CRootItem* root) {
      using H = vrn::CEventHandlerImplT<StreamBody, CBinaryStreamEventArgs>;
      root->BinaryStreamRead().Add(new H(this, &StreamBody::Read));
      root->BinaryStreamWrite().Add(new H(this, &StreamBody::Write));
    }
  } body;
  // Must come before anything is saved: a binary stream item without a root to call fails its
  // write.
  body.Attach(top.get());
  Counting made;
  top->Accept(&made);

  q7test::TempDir dir;
  const std::wstring path = (dir / "all.item").wstring();
  ASSERT_TRUE(top->WriteToFile(path));
  const Bytes file = crypto_test::Get(dir / "all.item");
  // WriteToFile puts no marker before the header, so the file equals the buffer exactly.
  EXPECT_EQ(file, Saved(top.get()));
  bool ok = false;
  // Reading a stream item's body needs a root with handlers before the read: read into one.
  auto reader = New<CArchiveItem>();
  body.Attach(reader.get());
  ok = reader->LoadFromFile(path);
  ASSERT_TRUE(ok);
  Counting loaded;
  reader->Accept(&loaded);
  EXPECT_EQ(loaded.seen, made.seen);
  // Equal maps could both lack a class, so each name is checked by itself. Indexing adds missing
  // names with zero, which is why this follows the map comparison.
  for (const char* each : {"archive", "binary", "binarystream", "bytecode", "bytecodedata", "program", "jumptable",
                           "datastore", "datastores", "folder", "file", "properties", "property", "string", "numeric",
                           "cipher", "blockkey", "seed", "id", "sig"})
    EXPECT_GE(loaded.seen[each], 1) << each;
  EXPECT_EQ(Saved(reader.get()), file);

  // The data store's contents are a body made of its children: the same bytes as a container's.
  auto store = New<CDataStoreItem>();
  const Bytes storeBytes = Saved(store.get());
  // With false, an unregistered code yields a generic item instead of null. This one differs from
  // the data store's code in a single byte and holds children.
  ItemPtr container(CItem::CreateItem(0x02000006, false));  // unregistered, children
  ItemPtr child(CItem::CreateItem(kFolderItemType, true));
  container->AddChild(child.get());
  Bytes expected = Saved(container.get());
  // The type code is stored high byte first in header bytes 4 to 7, so byte 5 is the only
  // difference between the two codes.
  expected[5] = 0x01;  // 0x02010006
  EXPECT_EQ(storeBytes, expected);
}
