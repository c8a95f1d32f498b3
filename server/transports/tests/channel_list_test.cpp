// Master channel files written by tests/chl_fixture.py (Python struct), read back by the reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/app/conversion.h"
#include "server/transports/channel_list.h"
#include "tests/command.h"
#include "tests/temp_home.h"

using namespace q7;

namespace {

// Writes each (path, JSON section list) fixture in one run of the writer.
void WriteFixtures(const std::vector<std::pair<std::string, std::string>>& fixtures) {
  // The script path comes from the Q7_TEST_SOURCE_DIR macro by literal concatenation, so the build
  // must define it as a string literal.
  std::string command = "python3 " + q7test::ShellQuote(Q7_TEST_SOURCE_DIR "/tests/chl_fixture.py");
  // Both arguments are quoted because the JSON is full of double quotes and braces, which the
  // shell would otherwise take apart.
  for (const auto& [path, sections] : fixtures) command += " " + q7test::ShellQuote(path) + " " + q7test::ShellQuote(sections);
  // Anything but an empty result fails the calling test, yet the test runs on, since this is an
  // EXPECT.
  EXPECT_EQ(q7test::RunCommand(command), "");
}

std::string WriteFixture(const q7test::TempDir& dir, const std::string& name, const std::string& sections) {
  const std::string path = (dir / name).string();
  WriteFixtures({{path, sections}});
  return path;
}

// The ids in list order, so that one comparison checks number, order and values of the channels
// read.
std::vector<int> Ids(const MasterChannelList& list) {
  std::vector<int> ids;
  for (const auto& r : list.channels) ids.push_back(r.GetId());
  return ids;
}

std::vector<std::string> Categories(const MasterChannelList& list) {
  std::vector<std::string> names;
  for (const auto& c : list.categories) names.push_back(c.name);
  return names;
}

// Names no count: the writer then fills in the number of sections, the list itself included, as
// the count of 5 in the fields test shows.
const std::string kList = R"({"kind":"list"})";
// Sets the count by hand, so that it can disagree with the sections that follow.
std::string List(int count) { return R"({"kind":"list","count":)" + std::to_string(count) + "}"; }
// Channel(5) gives {"kind":"channel","id":5,"name":"Ch5"}. The extra text goes in just before the
// closing brace and so must begin with a comma.
std::string Channel(int id, const std::string& extra = "") {
  return R"({"kind":"channel","id":)" + std::to_string(id) + R"(,"name":"Ch)" + std::to_string(id) + "\"" + extra + "}";
}
// The name is pasted in unescaped: a quote or backslash in it would break the JSON.
std::string Category(const std::string& name, const std::string& extra = "") {
  return R"({"kind":"category","name":")" + name + "\"" + extra + "}";
}

}  // namespace

// The count takes in the list header and every header tried, valid or not. With a bad channel
// header that makes 1 list + 1 bad header + 8 from its body + 1 good channel = 11; with a second
// list header, 1 + 1 + 15 + 2 channels = 19. A smaller count would end the reading before the
// channels expected at the end.
TEST(ChannelListFile, FixtureTable) {
  q7test::TempDir dir;
  // Longer than the 32 its case names as the category size, so a reader that trusted the size
  // would cut it.
  const std::string longName(100, 'x');
  struct Case {
    const char* name;
    std::string sections;
    // The ids and categories below are compared even where this is false: a failed read keeps what
    // came before the failure.
    bool ok;
    std::vector<int> ids;
    std::vector<std::string> categories;
  } cases[] = {
      {"channels and categories in file order", "[" + kList + "," + Channel(110) + "," + Category("Engine") + "," +
                                                    Channel(5) + "," + Category("Chassis") + "]",
       true, {110, 5}, {"Engine", "Chassis"}},
      {"count 0 reads the list only", "[" + List(0) + "," + Channel(1) + "]", true, {}, {}},
      {"count 1 reads the list only", "[" + List(1) + "," + Channel(1) + "]", true, {}, {}},
      {"fewer sections than the count: false, earlier ones kept", "[" + List(5) + "," + Channel(1) + "," +
                                                                      Category("A") + "]",
       false, {1}, {"A"}},
      // The 16 bytes of the bad header, then its 128-byte body read as eight more (invalid) headers.
      {"channel header of version 1 consumes 16 bytes only", "[" + List(11) + "," + Channel(7, R"(,"version":1)") +
                                                                 "," + Channel(8) + "]",
       true, {8}, {}},
      {"channel header with another size is invalid", "[" + List(11) + "," + Channel(7, R"(,"size":128)") + "," +
                                                          Channel(8) + "]",
       true, {8}, {}},
      {"category size 32 holds a longer name", "[" + List(3) + "," + Category(longName) + "," + Channel(9) + "]",
       true, {9}, {longName}},
      {"category name ends at its NUL, not at the size", "[" + List(3) + "," + Category("Short", R"(,"size":64)") +
                                                             "," + Channel(9) + "]",
       true, {9}, {"Short"}},
      {"category name without NUL at the end of the file", "[" + List(2) + "," + Category("Open", R"(,"nul":false)") +
                                                               "]",
       false, {}, {}},
      // Its 240-byte body is read as fifteen (invalid) headers.
      {"a second list header reads nothing more", "[" + List(19) + "," + kList + "," + Channel(3) + "," + Channel(4) +
                                                      "]",
       true, {3, 4}, {}},
      {"record cut short", "[" + List(3) + "," + Channel(1) + R"(,{"kind":"raw","hex":"4348414e4c5f440002000000900000000200"}])",
       false, {1}, {}},
      {"title differs in case", R"([{"kind":"list","title":"master channel list"},)" + Channel(1) + "]", false, {}, {}},
      {"title with a suffix", R"([{"kind":"list","title":"Master Channel Lists"},)" + Channel(1) + "]", false, {}, {}},
      {"value at 68 not 0", R"([{"kind":"list","v68":1},)" + Channel(1) + "]", false, {}, {}},
      {"value at 70 not 26", R"([{"kind":"list","v70":25},)" + Channel(1) + "]", false, {}, {}},
      {"list header version 2", R"([{"kind":"list","version":2},)" + Channel(1) + "]", false, {}, {}},
      {"list header size 255", R"([{"kind":"list","size":255},)" + Channel(1) + "]", false, {}, {}},
      {"file starts with a channel", "[" + Channel(1) + "," + kList + "]", false, {}, {}},
      {"list body cut short", R"([{"kind":"raw","hex":"4348414e4c535400010000000001000000"}])", false, {}, {}},
      {"empty file", "[]", false, {}, {}},
  };
  // All files are written before the first is read, so Python starts once for the whole table.
  std::vector<std::pair<std::string, std::string>> fixtures;
  // The size before the insertion numbers the file: f0.chl, f1.chl and so on.
  for (const Case& c : cases) fixtures.emplace_back((dir / ("f" + std::to_string(fixtures.size()) + ".chl")).string(), c.sections);
  WriteFixtures(fixtures);
  std::size_t n = 0;
  for (const Case& c : cases) {
    // Pairs case and file by position, so both loops must walk the table in the same order.
    const std::string& path = fixtures[n++].first;
    MasterChannelList list;
    list.channels.resize(3);  // stale content goes first
    list.categories.resize(2);
    // Expectations rather than assertions, so one failing case does not hide the later ones; the
    // name tells which it was.
    EXPECT_EQ(ReadChannelListFile(list, Utf8ToWide(path)), c.ok) << c.name;
    EXPECT_EQ(Ids(list), c.ids) << c.name;
    EXPECT_EQ(Categories(list), c.categories) << c.name;
  }
}

TEST(ChannelListFile, MissingFileEmptiesTheList) {
  q7test::TempDir dir;
  MasterChannelList list;
  // Filled beforehand, as an untouched empty list would pass the checks below without any
  // clearing.
  list.channels.resize(2);
  list.categories.resize(1);
  EXPECT_FALSE(ReadChannelListFile(list, Utf8ToWide((dir / "absent.chl").string())));
  EXPECT_TRUE(list.channels.empty());
  EXPECT_TRUE(list.categories.empty());
}

TEST(ChannelListFile, RecordFieldsAndTheListHeaderAsRead) {
  q7test::TempDir dir;
  // The 76 digits of name_bytes are 38 bytes of hexadecimal 44, the letter D, with no NUL among
  // them.
  const std::string path = WriteFixture(
      dir, "fields.chl",
      "[" + kList +
          R"(,{"kind":"channel","id":65535,"name":"Oil Temp","quantity":0,"unit":1,"exp":-1,"dps":2,"min":-400,"max":1500})"
          R"(,{"kind":"channel","id":7,"name_bytes":")" +
          std::string(76, '4') + R"("},{"kind":"channel","id":8,"name":"A\u00e9"},{"kind":"category","name":"C","record":"0102030405060708090a0b0c0d0e0f10"}])");
  MasterChannelList list;
  ASSERT_TRUE(ReadChannelListFile(list, Utf8ToWide(path)));
  // Must stop the test on a mismatch, because the lines below index the three channels.
  ASSERT_EQ(list.channels.size(), 3u);
  const MasterChannelRecord& r = list.channels[0];
  // The largest 16-bit id; read as signed it would come back as -1.
  EXPECT_EQ(r.GetId(), 65535);
  EXPECT_EQ(r.GetName(), "Oil Temp");
  EXPECT_EQ(r.GetQuantity(), 0);
  EXPECT_EQ(r.GetUnit(), 1);
  // Negative here and in the scale minimum, to show that these fields keep their sign.
  EXPECT_EQ(r.GetExponent(), -1);
  EXPECT_EQ(r.GetDisplayDecimals(), 2);
  EXPECT_EQ(r.GetRawScaleMin(), -400);
  EXPECT_EQ(r.GetRawScaleMax(), 1500);
  EXPECT_EQ(list.channels[1].GetName(), std::string(38, 'D')) << "a name without NUL stops at its field's end";
  // One byte E9, where a conversion to UTF-8 would give the two bytes C3 A9.
  EXPECT_EQ(list.channels[2].GetName(), "A\xe9") << "name bytes are kept as they stand";
  // Compares addresses: Find returns a pointer to the list's own element, not to a copy.
  EXPECT_EQ(list.Find(7), &list.channels[1]);
  EXPECT_EQ(list.Find(9), nullptr);
  ASSERT_EQ(list.categories.size(), 1u);
  EXPECT_EQ(list.categories[0].record[0], 1);
  // The last of the 16 record bytes, hexadecimal 10.
  EXPECT_EQ(list.categories[0].record[15], 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.header.data()), 7), "CHANLST");
  // One list, three channels and one category.
  EXPECT_EQ(list.body[64], 5) << "the section count as read";
  // The value the table's list header cases change to 25 to have the file refused.
  EXPECT_EQ(list.body[70], 26);
}
