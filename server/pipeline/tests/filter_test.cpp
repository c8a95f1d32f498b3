/*
 * Checks that named lists of group ids keep their order and duplicates through XML text, files and
 * collections keyed by name. Helpers build a definition, hand a test a parsed element or the
 * written text, and flatten a definition or collection into a vector that is compared whole. Saved
 * files are also queried with xmllint, so a mistake shared by writer and reader still shows.
 * Observers record additions and removals, which tells a replacement from an edit in place, and
 * the last test reads a collection while a second thread changes it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/storage/chunk.h"
#include "server/pipeline/filter.h"
#include "tests/command.h"
#include "tests/temp_home.h"

using namespace q7;

namespace {

std::shared_ptr<CFilter> MakeFilter(const std::wstring& name, std::vector<std::int32_t> groups) {
  auto f = std::make_shared<CFilter>();
  f->SetName(name);
  for (std::int32_t g : groups) f->AddGroup(g);
  return f;
}

std::vector<std::int32_t> Groups(const CFilter& f) {
  std::vector<std::int32_t> ids;
  f.ForEachGroup([&](std::int32_t id) { ids.push_back(id); });
  return ids;
}

// Runs body with the reader of the document's root element.
template <class F>
void WithElement(const std::string& xml, F&& body) {
  // A failed assertion leaves only this helper, not the calling test: body does not run and the
  // caller goes on. The element comes out of root, so body has to finish before root is destroyed.
  IChunkReader* root = nullptr;
  ASSERT_TRUE(Storage::CreateXMLMemoryReader(xml.data(), xml.size(), &root)) << xml;
  IChunkReader* element = root->FirstChild();
  ASSERT_NE(element, nullptr);
  body(element);
  root->Destroy();
}

// The document a writer callback builds under a root element of its own.
template <class F>
std::string Written(F&& body) {
  // The checks are EXPECT because gtest's ASSERT macros need a function that returns void. The
  // text is returned after Commit and Destroy, when the writer has finished with it.
  std::string text;
  IChunkWriter* root = nullptr;
  EXPECT_TRUE(Storage::CreateXMLStringWriter(text, &root));
  body(root->AddChild("Config"));
  EXPECT_TRUE(root->Commit());
  root->Destroy();
  return text;
}

std::string XPath(const std::filesystem::path& file, const std::string& expression) {
  return q7test::RunCommand("xmllint --xpath " + q7test::ShellQuote(expression) + " " +
                            q7test::ShellQuote(file.string()));
}

std::vector<std::wstring> Names(const CFilterCollection& c) {
  std::vector<std::wstring> names;
  for (const auto& f : c.GetAll()) names.push_back(f->GetName());
  return names;
}

}  // namespace

TEST(FilterDefinition, SavesGroupsInOrderWithDuplicatesAndLoadsThemBack) {
  auto a = MakeFilter(L"A", {3, 1, 3});
  q7test::TempDir dir;
  const auto path = dir / "a.xml";
  IChunkWriter* root = nullptr;
  ASSERT_TRUE(Storage::CreateXMLFileWriter(path.wstring(), &root));
  a->Save(root->AddChild("Filter"));
  ASSERT_TRUE(root->Commit());
  root->Destroy();

  EXPECT_EQ(XPath(path, "string(/Filter/@Name)"), "A");
  EXPECT_EQ(XPath(path, "count(/Filter/*)"), "3");
  // The three ids joined give 313 only if the order and the repeated 3 are both kept.
  EXPECT_EQ(XPath(path, "string(/Filter/Group[1]/@Id)") + XPath(path, "string(/Filter/Group[2]/@Id)") +
                XPath(path, "string(/Filter/Group[3]/@Id)"),
            "313");

  IChunkReader* reader = nullptr;
  ASSERT_TRUE(Storage::CreateXMLFileReader(path.wstring(), &reader));
  CFilter back;
  EXPECT_TRUE(back.Load(reader->FirstChild()));
  reader->Destroy();
  // The reader is already destroyed, so the name and ids compared from here on must be copies that
  // back owns.
  EXPECT_EQ(back.GetName(), L"A");
  EXPECT_EQ(Groups(back), (std::vector<std::int32_t>{3, 1, 3}));
  ASSERT_EQ(back.GetGroupCount(), 3u);
  EXPECT_EQ(back.GetGroup(1), 1);
}

// Each case loads into a definition that already holds a name and groups, so the table shows what
// Load replaces and what it leaves. In the first, 5 sits in an Other element, 6 is nested inside a
// Group, one Group has no Id and x is no number, which leaves 4, -2 and 12.
TEST(FilterDefinition, LoadTable) {
  struct Case {
    const char* xml;
    bool loads;
    const wchar_t* name;  // after loading into a definition named "old" with groups 9, 9
    std::vector<std::int32_t> groups;
  } cases[] = {
      // Only "Group" children count, in document order; unreadable ids are skipped.
      {"<Filter Name=\"B\"><Group Id=\"4\"/><Other Id=\"5\"/><Group Id=\"-2\"><Group Id=\"6\"/></Group>"
       "<Group/><Group Id=\"x\"/><Group Id=\"12\"/></Filter>",
       true, L"B", {4, -2, 12}},
      {"<Filter Name=\"&#xC4;rger\"/>", true, L"\u00c4rger", {}},
      {"<Filter Name=\"C\" Id=\"1\"><group Id=\"7\"/></Filter>", true, L"C", {7}},  // chunk names ignore case
      // No name, or an empty one: false, the old name stays and the groups are gone.
      {"<Filter><Group Id=\"1\"/></Filter>", false, L"old", {}},
      {"<Filter Name=\"\"><Group Id=\"1\"/></Filter>", false, L"old", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    auto f = MakeFilter(L"old", {9, 9});
    WithElement(c.xml, [&](IChunkReader* element) { EXPECT_EQ(f->Load(element), c.loads); });
    EXPECT_EQ(f->GetName(), c.name);
    EXPECT_EQ(Groups(*f), c.groups);
  }
}

// The id is matched by value, not used as a position: removing 2 from 3, 1, 3 changes nothing,
// though index 2 exists. An absent id and an empty list are no error.
TEST(FilterDefinition, RemoveGroupTakesEveryOccurrence) {
  struct Case {
    std::vector<std::int32_t> before;
    std::int32_t remove;
    std::vector<std::int32_t> after;
  } cases[] = {{{3, 1, 3}, 3, {1}}, {{3, 1, 3}, 1, {3, 3}}, {{3, 1, 3}, 2, {3, 1, 3}}, {{}, 0, {}}, {{5, 5}, 5, {}}};
  for (const Case& c : cases) {
    auto f = MakeFilter(L"x", c.before);
    f->RemoveGroup(c.remove);
    EXPECT_EQ(Groups(*f), c.after);
  }
  auto f = MakeFilter(L"x", {1, 2});
  f->ClearGroups();
  EXPECT_EQ(f->GetGroupCount(), 0u);
}

TEST(FilterCollection, ReadKeepsTheLaterOfTwoNamesAndFailsOnAnUnnamedOneWhileReadingTheRest) {
  CFilterCollection filters;
  EXPECT_EQ(filters.GetContainerName(), "Filters");
  EXPECT_EQ(filters.GetMemberName(), "Filter");
  std::vector<std::pair<std::wstring, bool>> heard;
  filters.SetObserver([&](const CFilterCollection::Element& f, bool added) { heard.emplace_back(f->GetName(), added); });

  bool ok = true;
  WithElement(
      "<Filters><Filter Name=\"b\"><Group Id=\"1\"/></Filter><Filter><Group Id=\"2\"/></Filter><Note Name=\"n\"/>"
      "<Filter Name=\"a\"/><Filter Name=\"b\"><Group Id=\"3\"/></Filter></Filters>",
      [&](IChunkReader* element) { ok = filters.Read(element); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(Names(filters), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(Groups(*filters.Find(L"b")), std::vector<std::int32_t>{3});
  // The second b is reported as the old one leaving and the new one entering. The unnamed Filter
  // and the Note cause no report, and the a behind them shows that reading went on after the
  // failure.
  EXPECT_EQ(heard, (std::vector<std::pair<std::wstring, bool>>{{L"b", true}, {L"a", true}, {L"b", false}, {L"b", true}}));

  CFilterCollection good;
  // ok is still false from the failed read, so a true here must come from this one.
  WithElement("<Filters><Filter Name=\"z\"/></Filters>", [&](IChunkReader* element) { ok = good.Read(element); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(good.Count(L"z"), 1u);
  EXPECT_EQ(good.Count(L"Z"), 0u);  // names compare exactly
}

TEST(FilterCollection, AddReplacesRemoveNeedsTheVeryObject) {
  CFilterCollection filters;
  // Pointers tell the objects apart, since both have the same name. first and second keep their
  // objects alive, so neither address can be reused during the test.
  std::vector<std::pair<CFilter*, bool>> heard;
  filters.SetObserver([&](const CFilterCollection::Element& f, bool added) { heard.emplace_back(f.get(), added); });
  auto first = MakeFilter(L"A", {1});
  auto second = MakeFilter(L"A", {2});
  filters.Add(first);
  filters.Add(second);
  EXPECT_EQ(filters.Find(L"A"), second);
  EXPECT_EQ(heard, (std::vector<std::pair<CFilter*, bool>>{{first.get(), true}, {first.get(), false}, {second.get(), true}}));

  heard.clear();
  filters.Remove(first);  // not the stored object: nothing happens
  EXPECT_EQ(filters.GetCount(), 1u);
  EXPECT_TRUE(heard.empty());
  filters.Remove(second);
  EXPECT_TRUE(filters.IsEmpty());
  EXPECT_EQ(heard, (std::vector<std::pair<CFilter*, bool>>{{second.get(), false}}));
  EXPECT_EQ(filters.Find(L"A"), nullptr);
}

TEST(FilterCollection, WritesNothingWhenEmptyAndNamesInAscendingOrder) {
  CFilterCollection filters;
  EXPECT_EQ(Written([&](IChunkWriter* config) { filters.Write(config); }).find("Filters"), std::string::npos);

  filters.Add(MakeFilter(L"b", {2}));
  filters.Add(MakeFilter(L"B", {}));
  filters.Add(MakeFilter(L"a", {1, 1}));
  const std::string text = Written([&](IChunkWriter* config) { filters.Write(config); });
  const auto b = text.find("Name=\"b\"");
  const auto B = text.find("Name=\"B\"");
  const auto a = text.find("Name=\"a\"");
  // Only b needs this check: npos is the largest value, so a missing B or a would fail one of the
  // comparisons below, while a missing b would pass.
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(B, a);  // code-unit order: upper case first
  EXPECT_LT(a, b);

  // What was written reads back into the same definitions.
  CFilterCollection back;
  // Read is given the container itself, so the loop looks for Filters among the children of
  // Config. If none were found, back would stay empty and the name check after the loop would
  // fail.
  WithElement(text, [&](IChunkReader* config) {
    for (IChunkReader* child = config->FirstChild(); child != nullptr; child = config->NextChild())
      if (child->IsName("Filters")) {
        EXPECT_TRUE(back.Read(child));
      }
  });
  EXPECT_EQ(Names(back), (std::vector<std::wstring>{L"B", L"a", L"b"}));
  EXPECT_EQ(Groups(*back.Find(L"a")), (std::vector<std::int32_t>{1, 1}));
}

TEST(FilterFile, ExportThenImportReplacesSameNamedAndKeepsTheRest) {
  q7test::TempDir dir;
  const auto path = dir / "set.q7filter";
  CFilterCollection source;
  source.Add(MakeFilter(L"A", {3, 1, 3}));
  source.Add(MakeFilter(L"Pit", {7}));
  ASSERT_TRUE(source.ExportFile(path.wstring()));

  EXPECT_EQ(XPath(path, "count(//Filters/Filter)"), "2");
  // Selecting the attributes in document order checks the ids of both definitions at once: 3, 1, 3
  // from A, then 7 from Pit. The line layout is that of xmllint.
  EXPECT_EQ(q7test::RunCommand("xmllint --xpath '//Filters/Filter/Group/@Id' " + q7test::ShellQuote(path.string())),
            " Id=\"3\"\n Id=\"1\"\n Id=\"3\"\n Id=\"7\"");
  EXPECT_EQ(XPath(path, "string(/Filters/Filter[2]/@Name)"), "Pit");

  CFilterCollection target;
  target.Add(MakeFilter(L"A", {9}));
  target.Add(MakeFilter(L"Kept", {4}));
  int changes = 0;
  target.SetObserver([&](const CFilterCollection::Element&, bool) { ++changes; });
  ASSERT_TRUE(target.ImportFile(path.wstring()));
  EXPECT_EQ(Names(target), (std::vector<std::wstring>{L"A", L"Kept", L"Pit"}));
  EXPECT_EQ(Groups(*target.Find(L"A")), (std::vector<std::int32_t>{3, 1, 3}));
  EXPECT_EQ(Groups(*target.Find(L"Kept")), std::vector<std::int32_t>{4});
  EXPECT_EQ(Groups(*target.Find(L"Pit")), std::vector<std::int32_t>{7});
  EXPECT_EQ(changes, 3);  // A out, A in, Pit in
}

TEST(FilterFile, EmptyExportImportsAsNothingAndBadFilesFail) {
  q7test::TempDir dir;
  const auto empty = dir / "empty.q7filter";
  CFilterCollection none;
  ASSERT_TRUE(none.ExportFile(empty.wstring()));
  // Unlike Write, an export of an empty collection still makes a document with a Filters root,
  // which import accepts as holding nothing.
  EXPECT_EQ(XPath(empty, "count(/Filters)"), "1");
  CFilterCollection target;
  target.Add(MakeFilter(L"A", {1}));
  EXPECT_TRUE(target.ImportFile(empty.wstring()));
  EXPECT_EQ(Names(target), std::vector<std::wstring>{L"A"});

  struct Case {
    const char* name;
    const char* content;  // null: no file at all
  } cases[] = {
      {"missing.q7filter", nullptr},
      {"text.q7filter", "not a document"},
      {"other.q7filter", "<Credentials><Filter Name=\"X\"/></Credentials>"},
      {"unnamed.q7filter", "<Filters><Filter Name=\"Y\"/><Filter/></Filters>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // ImportFile opens it.
    if (c.content != nullptr) std::ofstream(path) << c.content;
    EXPECT_FALSE(target.ImportFile(path.wstring()));
  }
  // The readable definitions of a partly bad file are still taken; nothing came from the others.
  EXPECT_EQ(Names(target), (std::vector<std::wstring>{L"A", L"Y"}));

  // A folder that cannot be made: the export says so.
  std::ofstream(dir / "file") << "x";
  // A regular file stands where the path needs a folder, so sub cannot be created below it.
  EXPECT_FALSE(target.ExportFile((dir / "file" / "sub" / "f.q7filter").wstring()));
}

TEST(FilterCollection, LooksUpWhileAnotherThreadChangesIt) {
  CFilterCollection filters;
  std::atomic<int> heard{0};
  filters.SetObserver([&](const CFilterCollection::Element&, bool) { heard.fetch_add(1); });
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The number modulo 7 makes the names repeat, so many additions replace an entry that the
    // reader may be looking up. Every third one is taken out again.
    for (int i = 0; i < 2000; ++i) {
      auto f = MakeFilter(L"F" + std::to_wstring(i % 7), {i});
      filters.Add(f);
      if (i % 3 == 0) filters.Remove(f);
    }
    done = true;
  });
  std::size_t found = 0;
  while (!done) {
    // Find returns a shared pointer, so f keeps its definition alive even if the writer removes it
    // meanwhile. The sum depends on timing and is not checked.
    for (int i = 0; i < 7; ++i)
      if (auto f = filters.Find(L"F" + std::to_wstring(i))) found += f->GetGroupCount();
    found += filters.GetAll().size();
  }
  writer.join();
  // 2000 additions give at least 2000 reports, and the 667 removals, each of an object just added,
  // give more, so the total passes 2000 however the threads interleave.
  EXPECT_GT(heard.load(), 2000);
  EXPECT_LE(filters.GetCount(), 7u);
}
