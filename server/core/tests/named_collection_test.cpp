/*
 * Exercises a collection that holds shared elements sorted by a string key, reports arrivals and
 * departures through OnChanged, and loads and saves itself as XML. Named is a small element for
 * it: GetName supplies the key, Load and Save carry the fields. Recorder turns each report into a
 * string such as "+a1", so a test can compare the whole sequence of events. The key is stored
 * apart from the element, which is why a rename takes effect only after Rekey.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/storage/chunk.h"
#include "platform/base/unicode.h"
#include "server/core/named_collection.h"
#include "tests/core/core_fixtures.h"

namespace {

struct Named {
  std::wstring name;
  int value = 0;
  const std::wstring& GetName() const { return name; }
  // The name alone decides the result. ReadInt's answer is dropped, so a missing Value does not
  // fail the item, while a missing Name does.
  bool Load(IChunkReader* reader) {
    reader->ReadInt("Value", &value);
    return reader->ReadWString("Name", &name, true);
  }
  void Save(IChunkWriter* writer) {
    writer->WriteWString("Name", name);
    writer->WriteInt("Value", value);
  }
};

using Collection = q7::CNamedCollectionT<Named>;
using Ptr = std::shared_ptr<Named>;

Ptr Make(const std::wstring& name, int value = 0) { return std::make_shared<Named>(Named{name, value}); }

struct Recorder {
  explicit Recorder(Collection& c) {
    // The callback holds this recorder's address, so a Recorder must not be copied or moved while
    // the collection can still report.
    c.OnChanged = [this](Named& n, bool added) { log.push_back((added ? L"+" : L"-") + n.name + std::to_wstring(n.value)); };
  }
  std::vector<std::wstring> log;
};

// Gives the elements' current names in stored order. These differ from the stored keys after a
// rename or an Insert under another key.
std::vector<std::wstring> Keys(const Collection& c) {
  std::vector<std::wstring> keys;
  c.ForEach([&](const Ptr& p) { keys.push_back(p->name); });
  return keys;
}

std::string Print(const Collection& c) {
  return q7::testing::PrintXml("Telemetry", [&](IChunkWriter* w) { c.Save(w); });
}

}  // namespace

TEST(NamedCollection, KeysRunInUtf16CodeUnitOrder) {
  Collection c("Items", "Item");
  // U+10000 is a surrogate pair in UTF-16 (D800 DC00), so it sorts after U+D7FF and before U+E000.
  for (const wchar_t* name : {L"\U0000E000", L"\U00010000", L"\U0000D7FF", L"b", L"B", L"a", L"ab", L""})
    c.Add(Make(name));
  EXPECT_EQ(Keys(c), (std::vector<std::wstring>{L"", L"B", L"a", L"ab", L"b", L"\U0000D7FF", L"\U00010000",
                                                L"\U0000E000"}));
  // U+10FFFF begins with the unit DBFF, which is below E000, although its code point is the
  // greater one.
  EXPECT_TRUE(plat::Utf16Less{}(L"\U0010FFFF", L"\U0000E000"));
  EXPECT_FALSE(plat::Utf16Less{}(L"\U0000FFFF", L"\U00010000"));
}

TEST(NamedCollection, ReplacingRemovingAndClearingAreReported) {
  Collection c("Items", "Item");
  Recorder r(c);
  auto a1 = Make(L"a", 1);
  auto a2 = Make(L"a", 2);
  c.Add(Make(L"b", 1));
  c.Add(a1);
  c.Add(a2);  // replaces a1, which is reported removed first
  EXPECT_EQ(c.Size(), 2u);
  EXPECT_EQ(c.Find(L"a"), a2);
  c.Remove(a1);  // not the element stored under "a": nothing happens
  EXPECT_EQ(c.Find(L"a"), a2);
  c.Remove(a2);
  EXPECT_EQ(c.Find(L"a"), nullptr);
  c.Insert(L"z", Make(L"c", 3));  // stored under a key other than its name
  c.Add(Make(L"a", 4));
  // Clear reports in key order: "a", "b", then the element under "z", which the log shows by its
  // name "c".
  c.Clear();
  EXPECT_TRUE(c.Empty());
  EXPECT_EQ(r.log, (std::vector<std::wstring>{L"+b1", L"+a1", L"-a1", L"+a2", L"-a2", L"+c3", L"+a4", L"-a4",
                                              L"-b1", L"-c3"}));
}

TEST(NamedCollection, RekeyFollowsRenamesWithoutReports) {
  Collection c("Items", "Item");
  auto x = Make(L"x");
  c.Add(x);
  c.Add(Make(L"y"));
  // Attached after the Adds, so the log holds only what Rekey reports.
  Recorder r(c);
  x->name = L"z";
  EXPECT_EQ(c.Find(L"z"), nullptr);
  c.Rekey();
  EXPECT_EQ(c.Find(L"z"), x);
  EXPECT_EQ(c.Find(L"x"), nullptr);
  EXPECT_EQ(Keys(c), (std::vector<std::wstring>{L"y", L"z"}));
  EXPECT_TRUE(r.log.empty());
}

TEST(NamedCollection, RekeyKeepsTheGreaterOldKeyOfOneNameAndReportsTheOtherRemoved) {
  Collection c("Items", "Item");
  auto a = Make(L"a", 1);
  auto b = Make(L"b", 2);
  auto d = Make(L"d", 3);
  c.Add(a);
  c.Add(b);
  c.Add(d);
  Recorder r(c);
  a->name = L"c";
  b->name = L"c";
  // Both elements now claim "c". The one from the greater old key, "b", stays; the other is
  // reported under its new name with its own value, hence "-c1".
  c.Rekey();
  EXPECT_EQ(c.Size(), 2u);
  EXPECT_EQ(c.Find(L"c"), b);
  EXPECT_EQ(c.Find(L"d"), d);
  EXPECT_EQ(r.log, (std::vector<std::wstring>{L"-c1"}));
  // Told on request, as if it had entered or left.
  c.NotifyChange(*d, true);
  EXPECT_EQ(r.log.back(), L"+d3");
  c.OnChanged = nullptr;
  c.NotifyChange(*d, false);  // nobody to tell
}

TEST(NamedCollection, SaveAndLoad) {
  Collection empty("Items", "Item");
  EXPECT_EQ(Print(empty).find("Items"), std::string::npos);

  Collection c("Items", "Item");
  c.Add(Make(L"b", 2));
  c.Add(Make(L"a", 1));
  const std::string xml = Print(c);
  // "b" was added first, but saving follows the key order.
  EXPECT_LT(xml.find("\"a\""), xml.find("\"b\""));

  const std::string doc =
      "<Items><Item Name=\"a\" Value=\"1\"/><Other Name=\"o\"/><Item Value=\"9\"/><Item Name=\"b\" Value=\"2\"/></Items>";
  Collection loaded("Items", "Item");
  Recorder r(loaded);
  bool result = true;
  ASSERT_TRUE(q7::testing::ReadXml(doc, [&](IChunkReader* items) {
    // Load's answer is kept aside and the callback returns true, so that a failed item is not
    // taken for a failure to read the document.
    result = loaded.Load(items);
    return true;
  }));
  EXPECT_FALSE(result);  // the nameless item fails, the one after it still loads
  EXPECT_EQ(Keys(loaded), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(loaded.Find(L"b")->value, 2);
  EXPECT_EQ(r.log, (std::vector<std::wstring>{L"+a1", L"+b2"}));
}
