/*
 * Drives the value items through saving, loading and setting, and compares the results with byte
 * strings written out by hand, so a change of the stored format shows up here. The fixture
 * registers the item types once, before the first test runs. Items are saved to or loaded from
 * memory buffers, and the file tests use a temporary directory and /proc. The tests also pin down
 * what remains after a failure: old data kept, output arguments untouched, no event fired.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/stream/src/value_items.h"
#include "tests/hex.h"
#include "tests/temp_home.h"

using namespace vrn::stream;

namespace {

using q7test::FromHex;

// Puts a numeric item's 12-byte header before the given body. The size goes into the last header
// byte alone, so a body must stay below 256 bytes: "02 01 00" gives size 3 and 15 bytes in all.
Bytes NumericItem(const std::string& body) {
  Bytes b = FromHex(body);
  Bytes out = FromHex("56 6F 00 00 01 01 00 08 00 00 00 00");
  out[11] = static_cast<std::uint8_t>(b.size());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Keeps the names in the order the events arrive, so a test can check order and number at once.
// "?" stands for a property whose child 0 is not a string item.
struct ChangeCounter {
  std::vector<std::string> names;
  void On(CPropertyItem* p) { names.push_back(p->GetName() ? *p->GetName() : "?"); }
};

// A bare root with a type number of its own, needed because stream items find their handlers
// through the root.
class TestRoot : public CRootItem {
 public:
  static constexpr std::uint32_t kType = 0x7C000000;
  TestRoot() : CRootItem(kType, 0) {}
  bool Accept(IItemVisitor*) override { return true; }
};

class ValueItemTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterItemTypes();
    // The cast fixes the lambda's return type as CItem* rather than TestRoot*.
    CItemRegistry::Instance().Register(TestRoot::kType, [] { return static_cast<CItem*>(new TestRoot()); });
  }
};

}  // namespace

TEST_F(ValueItemTest, PropertiesSaveToTheGoldenBytesAndReadBack) {
  CPropertiesItem props(0);
  EXPECT_TRUE(props.SetValue("version", 1));
  Bytes bytes;
  // The sizes nest: the name takes 12 + 7 bytes and one of padding, the number 12 + 5 and three of
  // padding. That makes 40 (0x28) inside the property, 52 (0x34) inside the set and 64 with the
  // outer header. The stored sizes 7 and 5 leave the padding out.
  EXPECT_EQ(props.SaveToBuffer(bytes), 64u);
  const Bytes golden = FromHex(
      "56 6F 00 00 01 00 00 09 00 00 00 34"
      "56 6F 00 00 01 00 00 0A 00 00 00 28"
      "56 6F 00 00 00 01 00 00 00 00 00 07 76 65 72 73 69 6F 6E 00"
      "56 6F 00 00 01 01 00 08 00 00 00 05 02 01 00 00 00 00 00 00");
  EXPECT_EQ(bytes, golden);
  q7test::TempDir dir;
  ASSERT_TRUE(props.WriteToFile((dir / "props.bin").wstring()));
  EXPECT_EQ(q7test::ReadFile(dir / "props.bin"), std::string(golden.begin(), golden.end()));

  CPropertiesItem back;
  ASSERT_TRUE(back.LoadFromBuffer(golden));
  std::int32_t v = 0;
  EXPECT_TRUE(back.GetValue("version", v));
  EXPECT_EQ(v, 1);
}

TEST_F(ValueItemTest, SetValueReportsChangesAndFiresOnce) {
  CPropertiesItem props;
  ChangeCounter counter;
  props.Changed().Add(new vrn::CEventHandlerImplT<ChangeCounter, CPropertyItem>(&counter, &ChangeCounter::On));
  EXPECT_TRUE(props.SetValue("n", 5));
  EXPECT_FALSE(props.SetValue("n", 5));
  EXPECT_TRUE(props.SetValue("zero", 0));  // a new property is a change even with the initial value
  EXPECT_TRUE(props.SetValue("t", std::wstring(L"")));
  EXPECT_EQ(counter.names, (std::vector<std::string>{"n", "zero", "t"}));

  // A text replaces a numeric value child.
  EXPECT_TRUE(props.SetValue("n", std::wstring(L"f\u00fcnf")));
  // The text takes the number's place as child 1, so the child count stays at 2 and reading a
  // number now fails.
  std::wstring text;
  std::int32_t n = 0;
  EXPECT_TRUE(props.GetValue("n", text));
  EXPECT_EQ(text, L"f\u00fcnf");
  EXPECT_FALSE(props.GetValue("n", n));
  EXPECT_NE(dynamic_cast<CStringItem*>(props.FindProperty("n")->GetChild(1)), nullptr);
  EXPECT_EQ(props.FindProperty("n")->GetChildCount(), 2u);

  SYSTEMTIME st{2024, 5, 3, 17, 12, 30, 45, 500}, out{};
  EXPECT_TRUE(props.SetValue("begin_time", st));
  EXPECT_TRUE(props.SetValue("begin_time", st));  // the record form always reports a change
  EXPECT_TRUE(props.GetValue("begin_time", out));
  EXPECT_EQ(out, st);

  EXPECT_EQ(props.FindProperty("N"), nullptr);  // case-sensitive
  EXPECT_FALSE(props.GetValue("missing", n));
  EXPECT_EQ(props.FindProperty("missing"), nullptr);  // a GetValue creates nothing

  // Drops the names gathered so far, so that the list below shows the removal alone. The second
  // removal finds nothing and must not fire.
  counter.names.clear();
  EXPECT_TRUE(props.RemoveProperty("zero"));
  EXPECT_FALSE(props.RemoveProperty("zero"));
  EXPECT_EQ(counter.names, (std::vector<std::string>{"zero"}));
  int count = 0;
  props.ForEachProperty([&](CPropertyItem*) { ++count; });
  // "n", "t" and "begin_time" are left.
  EXPECT_EQ(count, 3);
}

TEST_F(ValueItemTest, RecordValueOfAnotherLengthIsNotARecord) {
  CPropertyItem p("t");
  auto* odd = new CBinaryItem(kBinaryItemType, 0);
  // 20 bytes are more than the 16 of a SYSTEMTIME, so the read must refuse them and leave out as
  // it was.
  odd->Fill(20, 0xAA);
  p.SetValueItem(odd);
  SYSTEMTIME out{};
  EXPECT_FALSE(p.GetValue(out));
  EXPECT_EQ(out, SYSTEMTIME{});
}

TEST_F(ValueItemTest, NumericBodiesOfOtherSizes) {
  struct Case {
    std::string body;
    bool ok;
    std::int32_t value;
    bool isInt;
  } cases[] = {
      {"02 01 00", true, 1, true},                        // short: zero-filled
      {"02 78 56 34 12 EE EE EE EE", true, 0x12345678, true},  // long: first 5 bytes
      {"", false, 0, true},  // fails; the new record (type 2, 0) stays
      {"01 34 12 FF FF", true, 0x1234, true},
      {"00 FE FF FF FF", true, 0xFE, true},
      {"02 FF FF FF FF", true, -1, true},
      {"03 01 00 00 00", true, 0, false},
  };
  // In the case "01 34 12 FF FF" type 1 uses two bytes, 0x34 | 0x12 << 8 = 0x1234, and ignores the
  // rest. Type 3 loads, but GetInt32 refuses it, so its value is not compared.
  for (const Case& c : cases) {
    CNumericItem item;
    EXPECT_EQ(item.LoadFromBuffer(NumericItem(c.body)), c.ok) << c.body;
    std::int32_t v = 0;
    EXPECT_EQ(item.GetInt32(v), c.isInt) << c.body;
    if (c.isInt) {
      EXPECT_EQ(v, c.value) << c.body;
    }
  }
}

TEST_F(ValueItemTest, EmptyStringWritesNoBodyAndReadsBack) {
  CStringItem empty;
  Bytes bytes;
  EXPECT_EQ(empty.SaveToBuffer(bytes), 12u);
  EXPECT_EQ(bytes, FromHex("56 6F 00 00 00 01 00 00 00 00 00 00"));
  // Starts with a text so that the load has to clear it, not just leave an empty item empty.
  CStringItem back("old");
  EXPECT_TRUE(back.LoadFromBuffer(bytes));
  EXPECT_EQ(back.GetValue(), "");
  EXPECT_TRUE(back.SetValue(std::wstring(L"\u00e9")));
  EXPECT_EQ(back.GetValue(), "\xC3\xA9");
  // The wide text was stored as the UTF-8 bytes C3 A9, so setting those same bytes is no change.
  EXPECT_FALSE(back.SetValue("\xC3\xA9"));
}

TEST_F(ValueItemTest, BinaryStreamBodiesBelongToTheRootsHandlers) {
  // A three-byte body followed by one byte of padding, 16 bytes in all.
  Bytes body = FromHex("56 6F 00 00 01 01 00 02 00 00 00 03 01 02 03 00");
  CBinaryStreamItem orphan;
  EXPECT_FALSE(orphan.LoadFromBuffer(body));  // no root above it

  // Under a root without handlers the body is skipped; a handler reads it itself.
  Bytes file = FromHex("56 6F 00 00 7C 00 00 00 00 00 00 14");
  file.insert(file.end(), body.begin(), body.end());
  file.insert(file.end(), {0x56, 0x6F, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 'z', 0, 0, 0});
  // The two children take 16 bytes each, so the root's size becomes 44 - 12 = 32 in place of the
  // 0x14 written above.
  file[11] = static_cast<std::uint8_t>(file.size() - 12);
  TestRoot root;
  ASSERT_TRUE(root.LoadFromBuffer(file));
  // Finding the string item "z" as second child shows that the unread body and its padding were
  // passed over correctly.
  EXPECT_EQ(root.GetChildCount(), 2u);

  struct Handler {
    Bytes seen;
    bool fail = false;
    void Read(CBinaryStreamEventArgs* a) {
      // The remaining count is that of this item's body, 3 here, and does not run on into the next
      // item.
      seen.resize(a->stream->GetRemaining());
      a->stream->Read(seen.data(), seen.size());
      if (fail) a->result = false;
    }
    void Write(CBinaryStreamEventArgs* a) {
      const std::uint8_t b[2] = {9, 8};
      a->result = a->stream->Write(b, 2) == 2;
    }
  } h;
  using H = vrn::CEventHandlerImplT<Handler, CBinaryStreamEventArgs>;
  root.BinaryStreamRead().Add(new H(&h, &Handler::Read));
  root.BinaryStreamWrite().Add(new H(&h, &Handler::Write));
  ASSERT_TRUE(root.LoadFromBuffer(file));
  EXPECT_EQ(h.seen, FromHex("01 02 03"));
  Bytes written;
  root.SaveToBuffer(written);
  // The body starts after two headers of 12 bytes, the root's and the stream item's, hence offset
  // 24.
  EXPECT_EQ(Bytes(written.begin() + 24, written.begin() + 26), FromHex("09 08"));
  // A handler that clears result makes the load of the whole tree fail.
  h.fail = true;
  EXPECT_FALSE(root.LoadFromBuffer(file));
}

TEST_F(ValueItemTest, BinaryDataFilesAndChecksum) {
  CBinaryItem bin(kBinaryItemType, 0);
  std::string digits = "123456789";
  bin.SetData(digits.data(), digits.size());
  // 0xCBF43926 is the well-known CRC-32 check value for these nine digits.
  EXPECT_EQ(bin.GetCrc32(), 0xCBF43926u);
  q7test::TempDir dir;
  ASSERT_TRUE(bin.ExportToFile((dir / "b").wstring()));
  EXPECT_EQ(q7test::ReadFile(dir / "b"), digits);

  CBinaryItem in(kBinaryItemType, 0);
  in.Fill(3, 1);
  EXPECT_FALSE(in.ImportFromFile((dir / "missing").wstring()));
  EXPECT_EQ(in.Data(), Bytes(3, 1));  // kept
  ASSERT_TRUE(in.ImportFromFile((dir / "b").wstring()));
  EXPECT_EQ(in.Data(), Bytes(digits.begin(), digits.end()));

  CBinaryItem none(kBinaryItemType, 0);
  // Exporting no data must still create the file, and importing that file must clear the old
  // bytes.
  ASSERT_TRUE(none.ExportToFile((dir / "empty").wstring()));
  EXPECT_TRUE(std::filesystem::exists(dir / "empty"));
  EXPECT_TRUE(in.ImportFromFile((dir / "empty").wstring()));
  EXPECT_TRUE(in.Data().empty());
  // The directory "no" does not exist, and the export does not create it.
  EXPECT_FALSE(none.ExportToFile((dir / "no" / "such").wstring()));

  CStringItem s;
  ASSERT_TRUE(s.ImportFromFile((dir / "b").wstring()));
  EXPECT_EQ(s.GetValue(), digits);
  ASSERT_TRUE(s.ExportToFile((dir / "s").wstring()));
  EXPECT_EQ(q7test::ReadFile(dir / "s"), digits);
}

// Files whose size says nothing (/proc) are read to their end; a read that fails
// part way (/proc/self/mem at offset 0 gives EIO) is a failure, not an empty file.
TEST_F(ValueItemTest, FilesAreReadToTheirEndAndReadErrorsFail) {
  std::string cmdline = q7test::ReadFile("/proc/self/cmdline");
  ASSERT_FALSE(cmdline.empty());
  CBinaryItem bin(kBinaryItemType, 0);
  ASSERT_TRUE(bin.ImportFromFile(L"/proc/self/cmdline"));
  EXPECT_EQ(bin.Data(), Bytes(cmdline.begin(), cmdline.end()));
  CStringItem s;
  ASSERT_TRUE(s.ImportFromFile(L"/proc/self/cmdline"));
  // Arguments in this file end in NUL bytes, so equality also shows that the text is taken by
  // length and not cut at the first NUL.
  EXPECT_EQ(s.GetValue(), cmdline);

  // Known contents make it visible that the failed import did not touch the data.
  bin.Fill(3, 1);
  EXPECT_FALSE(bin.ImportFromFile(L"/proc/self/mem"));
  EXPECT_EQ(bin.Data(), Bytes(3, 1));  // kept
  EXPECT_FALSE(s.ImportFromFile(L"/proc/self/mem"));
  CStringItem back;
  EXPECT_FALSE(back.LoadFromFile(L"/proc/self/mem"));
}
