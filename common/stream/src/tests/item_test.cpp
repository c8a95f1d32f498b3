/*
 * Checks the stored form of items and the rules of the item tree: a 12-byte header is followed by
 * a body or by child items, and children start at multiples of four. The small builders assemble
 * input from headers and raw bytes, which lets tests cut it short, overstate a length or nest it
 * too deeply before ReadAll passes it to the loader. The loader reports its item and its success
 * separately, so many tests check both what was kept and whether the read was complete. Other
 * tests cover parents and reference counts, copying, visitors, key sources and the factory
 * registry. Registration runs once before the tests, because a type code loads as its own class
 * only when registered.
 */
#include <gtest/gtest.h>

#include "tests/hex.h"
#include "tests/sanitizers.h"

#include <string>

#include "common/stream/src/item.h"
#include "common/stream/src/tests/item_helpers.h"
#include "common/stream/src/value_items.h"
#include "common/stream/src/wrapper_items.h"
#include "tests/temp_home.h"

using namespace vrn::stream;

namespace {

constexpr std::uint32_t kContainer = 0x01000009;  // properties: a registered container

using q7test::FromHex;

// The stored length counts the contents alone, without the header or any padding. One content byte
// gives length 1 and 13 bytes in all.
Bytes Item(std::uint8_t kind, std::uint32_t type, const Bytes& contents, std::uint8_t version = 0) {
  CItemHeader h;
  h.SetKind(kind);
  h.SetType(type);
  h.SetVersion(version);
  h.SetLength(static_cast<std::uint32_t>(contents.size()));
  Bytes out(h.bytes, h.bytes + kItemHeaderSize);
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// Rounds up to a multiple of four with zeros: 13 bytes become 16, and 16 stay 16. The item's
// stored length is untouched, so the gap lies outside it.
Bytes Padded(Bytes b) {
  b.resize((b.size() + 3) / 4 * 4, 0);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

using stream_test::ItemPtr;

// A non-null result does not mean success: after a partial read the item holds what was read and
// ok is false.
ItemPtr ReadAll(const Bytes& bytes, bool* ok) {
  CMemoryReadStream stream(bytes);
  return ItemPtr(CItem::LoadItemFromStream(&stream, ok));
}

class ItemTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterItemTypes(); }
};

}  // namespace

TEST_F(ItemTest, StringSavesToTheGoldenBytesInBufferAndFiles) {
  CStringItem s("abc");
  Bytes bytes;
  EXPECT_EQ(s.SaveToBuffer(bytes), 16u);
  // Bytes 4 to 7 are the type code and 8 to 11 the length, both high byte first. The length is 3
  // although the last byte pads the total to 16.
  const Bytes golden = FromHex("56 6F 00 00 00 01 00 00 00 00 00 03 61 62 63 00");
  EXPECT_EQ(bytes, golden);

  q7test::TempDir dir;
  ASSERT_TRUE(s.WriteToFile((dir / "plain.q7img").wstring()));
  ASSERT_TRUE(s.SaveToFile((dir / "marked.q7img").wstring()));
  std::string plain = q7test::ReadFile(dir / "plain.q7img"), marked = q7test::ReadFile(dir / "marked.q7img");
  EXPECT_EQ(Bytes(plain.begin(), plain.end()), golden);
  // SaveToFile puts four marker bytes before the item, while WriteToFile stores the item alone.
  EXPECT_EQ(Bytes(marked.begin(), marked.end()), Cat({FromHex("FF FF 00 00"), golden}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // no temporary left

  // LoadItemFromFile accepts both forms and returns an item with one reference, owned by the
  // caller.
  for (const char* name : {"plain.q7img", "marked.q7img"}) {
    bool ok = false;
    ItemPtr item(CItem::LoadItemFromFile((dir / name).wstring(), &ok));
    auto* str = dynamic_cast<CStringItem*>(item.get());
    ASSERT_TRUE(str && ok) << name;
    EXPECT_EQ(str->GetValue(), "abc");
    EXPECT_EQ(item->GetRefCount(), 1);
  }
  CStringItem back;
  EXPECT_TRUE(back.LoadFromFile((dir / "plain.q7img").wstring()));
  EXPECT_FALSE(back.LoadFromFile((dir / "marked.q7img").wstring()));  // must start with the header
  // The refused load leaves the value from the successful one before it.
  EXPECT_EQ(back.GetValue(), "abc");
}

TEST_F(ItemTest, ChildrenStartAlignedAndTheContainerCountsTheGaps) {
  CPropertiesItem box;
  auto* first = new CBinaryItem(0x00010007, 0);
  first->Fill(1, 0xEE);  // header at 12, body ends at 25
  box.AddChild(first);
  box.AddChild(new CStringItem("x"));
  Bytes bytes;
  box.SaveToBuffer(bytes);
  // The container's header takes bytes 0 to 11 and the first child 12 to 24. Its gap runs to 27,
  // the second header from 28 to 39, the x is at 40, and padding ends at 44.
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(Bytes(bytes.begin() + 25, bytes.begin() + 28), Bytes(3, 0));
  EXPECT_EQ(bytes[28], 0x56);
  EXPECT_EQ(bytes[11], 44 - 12);  // the gap after the last child counts too
  // The position is that of the child's body, after its header, not the start of the child at 12.
  EXPECT_EQ(first->GetPosition(), 24u);
}

// For kind 0 the type code decides: 0x01010008 has the 0x00010000 bit and a body, 0x01000009 lacks
// it and has children. The other kinds tried here override the type: 30, 31 and 50 have a body
// even without that bit, 10 and 20 have children even with it.
TEST_F(ItemTest, KindAndTypeCodeDecideBodyOrChildren) {
  struct Case {
    std::uint8_t kind;
    std::uint32_t type;
    bool body;
  } cases[] = {{0, 0x01000009, false}, {0, 0x01010008, true}, {30, 0x01000009, true}, {31, 0x03000000, true},
               {50, 0x01000004, true},  {10, 0x00010000, false}, {20, 0x00010000, false}};
  for (const Case& c : cases) {
    CItemHeader h;
    h.SetKind(c.kind);
    h.SetType(c.type);
    EXPECT_EQ(h.HasBody(), c.body) << int(c.kind) << " " << c.type;
  }
  // A kind-30 wrapper keeps its 4-byte field and its bytes; kind 40 is refused.
  Bytes wrapped = Item(30, 0x01000009, FromHex("00 00 00 10 01 02 03"));
  bool ok = false;
  ItemPtr item = ReadAll(wrapped, &ok);
  auto* packed = dynamic_cast<CCompressedDataItem*>(item.get());
  ASSERT_TRUE(ok && packed);
  EXPECT_EQ(packed->GetField(), 0x10u);
  EXPECT_EQ(packed->Data(), FromHex("01 02 03"));
  Bytes again;
  item->SaveToBuffer(again);
  EXPECT_EQ(again, Padded(wrapped));
  CItem* none = nullptr;
  EXPECT_FALSE(item->Unwrap(none, false));  // nothing here can open it
  EXPECT_EQ(none, nullptr);

  // At the top level a refused kind gives null. Inside a container the container is still
  // returned, but without that child and with ok false.
  EXPECT_EQ(ReadAll(Item(40, 0x00010000, FromHex("61")), &ok), nullptr);
  ItemPtr parent = ReadAll(Item(0, kContainer, Item(40, 0x00010000, FromHex("61"))), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(parent->GetChildCount(), 0u);
}

TEST_F(ItemTest, UnregisteredTypeCodesRoundTripByteForByte) {
  // One unknown data item and one unknown container holding a string.
  Bytes file = Cat({FromHex("FF FF 00 00"),
                    Item(0, 0x7E000001, Cat({Padded(Item(0, 0x7E010002, FromHex("01 02 03 04 05"), 3)),
                                             Padded(Item(0, 0x00010000, FromHex("68 69")))}), 7)});
  // The children take 17 and 14 bytes, padded to 20 and 16, so the outer length is 36. With the
  // marker and the outer header that makes 52 bytes, already a multiple of four.
  file = Padded(file);
  q7test::TempDir dir;
  q7test::WriteFile(dir / "in.q7img", std::string(file.begin(), file.end()));
  bool ok = false;
  ItemPtr item(CItem::LoadItemFromFile((dir / "in.q7img").wstring(), &ok));
  ASSERT_TRUE(item && ok);
  // Unknown codes load as CBinaryItem even when they hold children, keeping the code and version
  // needed to write them back.
  EXPECT_NE(dynamic_cast<CBinaryItem*>(item.get()), nullptr);
  EXPECT_EQ(item->GetVersion(), 7);
  ASSERT_EQ(item->GetChildCount(), 2u);
  auto* unknown = dynamic_cast<CBinaryItem*>(item->GetChild(0));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->GetType(), 0x7E010002u);
  EXPECT_EQ(unknown->GetVersion(), 3);
  ASSERT_TRUE(item->SaveToFile((dir / "out.q7img").wstring()));
  EXPECT_EQ(q7test::ReadFile(dir / "out.q7img"), std::string(file.begin(), file.end()));
  // With true, CreateItem refuses an unregistered code, unlike the loader, which falls back to the
  // generic item.
  EXPECT_EQ(CItem::CreateItem(0x7E000001, true), nullptr);
}

TEST_F(ItemTest, CutFilesFailInsideABodyAndEndTheContainerAtAHeader) {
  Bytes child1 = Padded(Item(0, 0x00010000, FromHex("61 62 63 64 65")));
  Bytes child2 = Item(0, 0x00010000, FromHex("78 79 7A"));
  Bytes full = Item(0, kContainer, Cat({child1, child2}));
  bool ok = false;
  ItemPtr item = ReadAll(full, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(item->GetChildCount(), 2u);

  // The first child takes 20 bytes with its gap, so the second header starts at 32. Running out at
  // or within a child header counts as the end of the list, although the container's length
  // promises more. Running out within a body is a failure, and that child is not added.
  struct Case {
    std::size_t cut;
    bool ok;
    std::size_t children;
  } cases[] = {
      {12 + child1.size(), true, 1},       // at the second child's header
      {12 + child1.size() + 5, true, 1},   // inside that header
      {12 + child1.size() + 13, false, 1}, // inside its body
      {12 + 14, false, 0},                 // inside the first body
      {12, true, 0},
  };
  for (const Case& c : cases) {
    Bytes cut(full.begin(), full.begin() + c.cut);
    ItemPtr part = ReadAll(cut, &ok);
    ASSERT_TRUE(part) << c.cut;
    EXPECT_EQ(ok, c.ok) << c.cut;
    EXPECT_EQ(part->GetChildCount(), c.children) << c.cut;
  }
}

TEST_F(ItemTest, HugeStoredLengthFailsWithoutAllocatingIt) {
  Bytes bytes = Item(0, 0x00010007, FromHex("01 02 03"));
  // Byte 8 is the highest byte of the length, so the item claims about 4 GB while three bytes
  // follow.
  bytes[8] = 0xFF;  // length 0xFF000003
  bool ok = true;
  ItemPtr item = ReadAll(bytes, &ok);
  auto* bin = dynamic_cast<CBinaryItem*>(item.get());
  ASSERT_TRUE(bin);
  EXPECT_FALSE(ok);
  EXPECT_EQ(bin->Data(), FromHex("01 02 03"));  // what was there, nothing invented
}

TEST_F(ItemTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  Q7_SKIP_UNDER_TSAN("nested property sets hold one lock per level, beyond its 64-lock tracker");
  // Builds containers that each hold only the next one. Each length covers all headers still to
  // come: depth 3 gives lengths 24, 12 and 0.
  auto nested = [](int depth) {
    Bytes out;
    for (int i = 0; i < depth; ++i) {
      CItemHeader h;
      h.SetType(kContainer);
      h.SetLength(static_cast<std::uint32_t>((depth - 1 - i) * kItemHeaderSize));
      out.insert(out.end(), h.bytes, h.bytes + kItemHeaderSize);
    }
    return out;
  };
  bool ok = true;
  ItemPtr deep = ReadAll(nested(100000), &ok);
  ASSERT_TRUE(deep);
  EXPECT_FALSE(ok);
  CPropertiesItem target;
  // Loading into an existing item goes through another entry point and must respect the same
  // limit.
  EXPECT_FALSE(target.LoadFromBuffer(nested(100000)));

  // The outermost container counts as a level: exactly kMaxItemDepth headers load, and one more
  // fails.
  ItemPtr limit = ReadAll(nested(kMaxItemDepth), &ok);
  EXPECT_TRUE(ok);
  ReadAll(nested(kMaxItemDepth + 1), &ok);
  EXPECT_FALSE(ok);
}

TEST_F(ItemTest, ChildOperationsKeepParentsAndReferences) {
  // New items start with a count of zero and the parent's reference is their only one, so x shows
  // a count of 1 once added. The order after the three additions is y, x, z.
  CPropertiesItem a, b;
  auto* x = new CStringItem("x");
  auto* y = new CStringItem("y", 1);
  auto* z = new CStringItem("z", 1);
  EXPECT_TRUE(a.AddChild(x));
  EXPECT_FALSE(b.AddChild(x));  // already has a parent
  EXPECT_FALSE(a.AddChild(nullptr));
  EXPECT_TRUE(a.AddChildFirst(y));
  EXPECT_TRUE(a.AddChild(z));
  EXPECT_EQ(a.GetChild(0), y);
  EXPECT_EQ(a.GetChild(3), nullptr);
  // Without a version the first match of any version wins, which is y. With version 0 the search
  // passes over y and finds x.
  EXPECT_EQ(a.FindChild(kStringItemType), y);
  EXPECT_EQ(a.FindChild(kStringItemType, 0), x);
  EXPECT_EQ(a.FindLastChild(kStringItemType, 1), z);
  EXPECT_EQ(x->GetRefCount(), 1);

  EXPECT_FALSE(b.RemoveChild(x));
  EXPECT_TRUE(a.ReplaceChild(x, x));   // new has a parent: true only for the same item
  EXPECT_FALSE(a.ReplaceChild(x, y));
  auto* w = new CStringItem("w");
  // An extra reference for the test, so that w can still be inspected after the tree lets go of
  // it.
  w->AddRef();
  EXPECT_TRUE(a.ReplaceChild(x, w));  // x is released and destroyed
  EXPECT_EQ(a.GetChild(1), w);
  EXPECT_EQ(w->GetRefCount(), 2);

  // The children are moved, not copied: a ends up empty and the parent of each moved child must
  // now be b.
  EXPECT_TRUE(b.AdoptChildren(&a));
  EXPECT_EQ(a.GetChildCount(), 0u);
  ASSERT_EQ(b.GetChildCount(), 3u);
  EXPECT_EQ(w->GetParent(), &b);
  b.ReverseChildren();
  EXPECT_EQ(b.GetChild(0), z);
  // Removal clears the parent and drops the tree's reference. Only w survives, through the
  // reference taken above, which the last line gives back.
  b.RemoveAllChildren();
  EXPECT_EQ(w->GetParent(), nullptr);
  EXPECT_EQ(w->GetRefCount(), 1);
  w->Release();
}

TEST_F(ItemTest, LoadFromBufferAndCopyFromCheckTheType) {
  CStringItem s("abc");
  Bytes bytes;
  s.SaveToBuffer(bytes);
  CPropertiesItem other;
  EXPECT_FALSE(other.LoadFromBuffer(bytes));
  CBinaryItem bin(0x00010007, 0);
  // Filled with the very bytes that are then offered for loading, so that the refused load can be
  // seen to keep the old data.
  bin.SetData(bytes);
  EXPECT_FALSE(bin.LoadFromBuffer(bytes));
  EXPECT_EQ(bin.Data(), bytes);  // unchanged

  CPropertiesItem src, dst;
  src.SetValue("a", 1);
  dst.SetValue("b", 2);
  CPropertyItem* before = dst.FindProperty("b");
  // Holds the old property beyond the copy, so that its cleared parent can be checked after dst
  // has dropped it.
  before->AddRef();
  // Copying replaces the children instead of merging them: b disappears, and a arrives as a new
  // object while src keeps its own.
  ASSERT_TRUE(dst.CopyFrom(&src));
  std::int32_t v = 0;
  EXPECT_TRUE(dst.GetValue("a", v));
  EXPECT_EQ(v, 1);
  EXPECT_EQ(dst.FindProperty("b"), nullptr);
  EXPECT_NE(dst.FindProperty("a"), src.FindProperty("a"));  // new copies
  EXPECT_EQ(before->GetParent(), nullptr);
  before->Release();
  EXPECT_EQ(src.GetChildCount(), 1u);
}

TEST_F(ItemTest, FailedWriteLeavesLengthZero) {
  CMemoryStream m;
  auto root = std::make_unique<CPropertiesItem>();
  root->AddChild(new CStringItem("abc"));
  root->AddChild(new CBinaryStreamItem());  // no root above it: its write fails
  EXPECT_FALSE(root->Write(&m));
  // Byte 11 is the lowest byte of the container's length. The string had already been written when
  // the second child failed, yet no length is filled in.
  EXPECT_EQ(m.GetData()[11], 0);
  // Even after a failure the stream is left at a multiple of four.
  EXPECT_EQ(m.GetPosition() % 4, 0u);
}

TEST_F(ItemTest, VisitorBracketsChildrenAndKeySourcesAreInherited) {
  struct Visitor : IItemVisitor {
    std::string trace;
    bool VisitProperties(CPropertiesItem*) override { return trace += "P", true; }
    bool VisitProperty(CPropertyItem*) override { return trace += "p", true; }
    bool VisitString(CStringItem*) override { return trace += "s", true; }
    bool VisitNumeric(CNumericItem*) override { return trace += "n", true; }
    bool EnterChildren() override { return trace += "(", true; }
    bool LeaveChildren() override { return trace += ")", true; }
  } v;
  CPropertiesItem props;
  props.SetValue("a", 1);
  EXPECT_TRUE(props.Accept(&v));
  // The property holds a string and a number as its children. Only items with children get
  // brackets, so s and n stand bare.
  EXPECT_EQ(v.trace, "P(p(sn))");

  // Counts its own releases through a pointer that duplicates share, so the count stays readable
  // after the object has deleted itself.
  struct Keys : IKeySource {
    int* released;
    explicit Keys(int* r) : released(r) {}
    void Release() override { ++*released, delete this; }
    IKeySource* Duplicate() override { return new Keys(released); }
    bool GetPassword(CPassword&) override { return false; }
    bool GetIndexKey(CBlockKey&) override { return false; }
    bool GetSymmetricKey(CSymmetricKey&) override { return false; }
    bool GetKey(CKey&) override { return false; }
  };
  int released = 0;
  props.SetKeySource(new Keys(&released));
  CPropertyItem* p = props.FindProperty("a");
  // The source was set two levels up; an item without its own finds the one of its ancestors.
  EXPECT_NE(p->GetChild(1)->GetKeySource(), nullptr);
  // The item owns its key source, so setting null releases the old one, once, and the descendants
  // stop finding it.
  props.SetKeySource(nullptr);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(p->GetKeySource(), nullptr);
  CItem* same = nullptr;
  // An item that is not an envelope unwraps to itself with an added reference, which the Release
  // below returns.
  ASSERT_TRUE(p->Unwrap(same, true));
  EXPECT_EQ(same, p);
  same->Release();
}

TEST_F(ItemTest, RegistryReplacesFactories) {
  // Static, so that the lambdas can change it without a capture.
  static int made = 0;
  CItemRegistry::Instance().Register(0x7D000000, [] { return ++made, static_cast<CItem*>(new CPropertiesItem()); });
  CItemRegistry::Instance().Register(0x7D000000, [] { return made += 10, static_cast<CItem*>(new CPropertiesItem()); });
  ItemPtr item(CItem::CreateItem(0x7D000000, true));
  // Only the second factory ran: the first would have given 1, and both together 11.
  EXPECT_EQ(made, 10);
  EXPECT_EQ(item->GetRefCount(), 1);
  EXPECT_NE(ItemPtr(CItem::CreateFromBuffer(Item(0, 0x00010000, {}), false)), nullptr);
  // The type code is valid, but the first two bytes are not the 56 6F that a header starts with,
  // so nothing is created.
  EXPECT_EQ(ItemPtr(CItem::CreateFromBuffer(FromHex("00 00 00 00 00 01 00 00 00 00 00 00"), false)), nullptr);
}

TEST_F(ItemTest, WrapperFieldMustLieInsideTheBody) {
  // A kind-30 body of 3 bytes cannot hold its 4-byte field; the byte after it is the
  // gap before the next child.
  Bytes short30 = Padded(Item(30, 0x01000009, FromHex("00 00 01")));
  Bytes next = Item(0, 0x00010000, FromHex("61"));
  bool ok = true;
  ItemPtr parent = ReadAll(Item(0, kContainer, Cat({short30, next})), &ok);
  ASSERT_TRUE(parent);
  // Reading four bytes regardless would take in the gap byte and yield a field of 0x100. Instead
  // the read fails and stops, so the valid string after it is not added either.
  EXPECT_FALSE(ok);
  EXPECT_EQ(parent->GetChildCount(), 0u);

  // The smallest valid wrapper body: four bytes of field and empty data.
  ItemPtr field = ReadAll(Item(50, 0x01000009, FromHex("00 00 00 07")), &ok);
  auto* index = dynamic_cast<CIndexEncryptedItem*>(field.get());
  ASSERT_TRUE(index && ok);  // exactly the field and no bytes
  EXPECT_EQ(index->GetField(), 7u);
  EXPECT_TRUE(index->Data().empty());
}

TEST_F(ItemTest, WriteFailsWhenTheLengthDoesNotFitTheHeader) {
  // An item whose contents run past 4 GiB (a sparse file) cannot be described by its
  // 32-bit length: the write fails and the header keeps length 0.
  struct Huge : CBinaryItem {
    Huge() : CBinaryItem(0x00010007, 0) {}
    bool WriteBody(IStream* stream) override {
      // With false the seek is relative to the current position, just after the header. The one
      // byte that follows makes the contents 0x100000005 bytes long, whose low 32 bits alone would
      // pass for a length of 5.
      stream->Seek(0x100000000ull + 4, false);
      const std::uint8_t b = 1;
      return stream->Write(&b, 1) == 1;
    }
  } huge;
  q7test::TempDir dir;
  CFileStream f;
  ASSERT_TRUE(f.Open((dir / "big").wstring(), kGenericRead | kGenericWrite, kCreateAlways));
  EXPECT_FALSE(huge.Write(&f));
  // The end is padded even though the write fails: 5 bytes beyond the 4 GiB become 8.
  EXPECT_EQ(f.GetPosition(), 12 + 0x100000000ull + 8);
  std::uint8_t header[12];
  f.Seek(0, true);
  ASSERT_EQ(f.Read(header, 12), 12u);
  EXPECT_EQ(Bytes(header + 8, header + 12), Bytes(4, 0));
}
