// The summary of logged-data files written by tests/ld_fixture.py, whole and hostile.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "common/app/conversion.h"
#include "server/playback/log_file_blocks.h"
#include "server/playback/log_file_summary.h"
#include "tests/ld_fixture.h"
#include "tests/temp_home.h"

using namespace q7;

namespace {

using Rows = std::vector<std::pair<std::wstring, std::wstring>>;

// Header, event, venue, vehicle blocks in this order from offset 64 (the generator lays them out so).
constexpr const char* kWhole = R"({"serial": 4711, "driver": "Ann", "vehicle": "Car 7", "venue": "Header Venue",
    "session": "S1", "device": "TDL20", "date": "5/11/2013",
    "event": {"event": "Club Day", "session": "S2", "venue": {"venue": "South", "vehicle": {"id": "V1"}}}})";
// These come to 1762, 4918 and 8020; the cases below use them to patch a pointer or to cut the
// file at a chosen block.
constexpr std::size_t kEventAt = 64 + 1698, kVenueAt = kEventAt + 3156, kVehicleAt = kVenueAt + 3102;

Rows Summary(const std::string& path) {
  // The stale row is there to be dropped: the tests that expect no rows at all would fail if
  // GetSummary appended to the list it is given.
  Rows rows{{L"stale", L"row"}};
  CLogFileSummary(Utf8ToWide(path)).GetSummary(rows);
  return rows;
}

class SummaryTest : public ::testing::Test {
 protected:
  // With the default name a later call writes over the file of the call before, so the cases of a
  // table reuse one path. An empty string from the generator means that it wrote the file.
  std::string Write(const std::string& json, const std::string& name = "run.ld") {
    const std::string path = (dir_ / name).string();
    EXPECT_EQ(q7test::WriteLdFixtures({{path, json}}), "");
    return path;
  }
  q7test::TempDir dir_;
};

TEST_F(SummaryTest, SixDetailsInKeyOrderTheLaterWinning) {
  // The event block's session S2 wins over the header's S1, the venue block's South over "Header
  // Venue" and the vehicle block's V1 over "Car 7". The device and the date are in the file but
  // not among the six.
  EXPECT_EQ(Summary(Write(kWhole)), (Rows{{L"Device Serial", L"4711"},
                                          {L"Driver", L"Ann"},
                                          {L"Event", L"Club Day"},
                                          {L"Session", L"S2"},
                                          {L"Vehicle Id", L"V1"},
                                          {L"Venue", L"South"}}));
}

TEST_F(SummaryTest, BlocksOutsideTheFileAreAbsent) {
  const std::string whole = std::string(kWhole);
  // Drops the outer braces, so that a case can add members to the same object.
  const std::string body = whole.substr(1, whole.size() - 2);
  auto with = [&](const std::string& extra) { return "{" + body + ", " + extra + "}"; };
  // Builds a patch that writes v at a file offset, lowest byte first: 0xFFFFFFF0 becomes the hex
  // text "f0ffffff".
  auto patch32 = [](std::size_t at, std::uint32_t v) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return "\"patch\": [{\"at\": " + std::to_string(at) + ", \"hex\": \"" + hex + "\"}]";
  };
  // What is left when the event block cannot be read. The venue is reached through the event block
  // and the vehicle through the venue, so their values fall back to the header's.
  const Rows headerOnly{{L"Device Serial", L"4711"}, {L"Driver", L"Ann"}, {L"Session", L"S1"},
                        {L"Vehicle Id", L"Car 7"}, {L"Venue", L"Header Venue"}};
  // In the venue case the patched offset is 4294967280; adding the block's 3102 bytes in 32 bits
  // would wrap to 3086, which lies inside the file, so the bounds check has to hold without
  // wrapping. The vehicle case ends the file at 8120, 100 bytes into that block: the venue still
  // counts, and the vehicle id stays the header's.
  struct Case {
    const char* what;
    std::string json;
    Rows expected;
  } cases[] = {
      {"header past the end", with(R"("header_at": 4000000000)"),
       {{L"Event", L"Club Day"}, {L"Session", L"S2"}, {L"Vehicle Id", L"V1"}, {L"Venue", L"South"}}},
      {"header overlapping the end", with("\"header_at\": " + std::to_string(kVehicleAt + 2000)),
       {{L"Event", L"Club Day"}, {L"Session", L"S2"}, {L"Vehicle Id", L"V1"}, {L"Venue", L"South"}}},
      {"event block past the end", with(R"("event_at": 4294967295)"), headerOnly},
      {"venue block past the end", with(patch32(kEventAt + 1152, 0xFFFFFFF0)),
       {{L"Device Serial", L"4711"}, {L"Driver", L"Ann"}, {L"Event", L"Club Day"}, {L"Session", L"S2"},
        {L"Vehicle Id", L"Car 7"}, {L"Venue", L"Header Venue"}}},
      {"vehicle block cut by the end", with("\"truncate\": " + std::to_string(kVehicleAt + 100)),
       {{L"Device Serial", L"4711"}, {L"Driver", L"Ann"}, {L"Event", L"Club Day"}, {L"Session", L"S2"},
        {L"Vehicle Id", L"Car 7"}, {L"Venue", L"South"}}},
      {"cut inside the leading block", with(R"("truncate": 6)"), {}},
      {"empty file", with(R"("truncate": 0)"), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Summary(Write(c.json)), c.expected) << c.what;
}

TEST_F(SummaryTest, PathsThatAreNoLoggedDataFileGiveNothing) {
  // Nothing has the pipe open for writing, so an ordinary blocking open for reading would hang the
  // test here.
  ASSERT_EQ(mkfifo((dir_ / "pipe.ld").c_str(), 0600), 0);
  EXPECT_EQ(Summary((dir_ / "pipe.ld").string()), Rows{});  // refused without waiting for a writer
  EXPECT_EQ(Summary((dir_ / "absent.ld").string()), Rows{});
  EXPECT_EQ(Summary(dir_.path().string()), Rows{});
}

TEST(DetailTexts, NumbersAndDatesAsShown) {
  // The value is the float nearest to 1234.567 widened to double; rounding to three decimals hides
  // the difference.
  EXPECT_EQ(FormatDetailNumber(1234.5670166015625, 3), L"1234.567");
  EXPECT_EQ(FormatDetailNumber(-5, 2), L"-5.00");
  EXPECT_EQ(FormatDetailNumber(30, 0), L"30");
  // Decimals come from a companion file too: out of range they are held to what a double can show.
  EXPECT_EQ(FormatDetailNumber(1.5, -4), L"2");
  // Compares the length alone, which shows where the number of decimals is capped.
  EXPECT_EQ(FormatDetailNumber(0.25, 1000000).size(), std::wstring(L"0.25000000000000000").size());
  SYSTEMTIME date{};
  date.wYear = 2013;
  date.wMonth = 11;
  date.wDay = 5;
  // The day comes first and is not padded: 5 November 2013, not 11 May.
  EXPECT_EQ(FormatDetailDateTime(date), L"5/11/2013");
  SYSTEMTIME time{};
  // 30 December 1899 is day zero of Windows automation dates, so a value on that day holds just a
  // time of day, and the text leaves the date out. Minutes and seconds are padded to two digits,
  // the hour is not.
  time.wYear = 1899;
  time.wMonth = 12;
  time.wDay = 30;
  time.wHour = 9;
  time.wMinute = 5;
  time.wSecond = 7;
  EXPECT_EQ(FormatDetailDateTime(time), L"9:05:07");
}

// Channel records ------------------------------------------------------------------------------------------

class ChainTest : public SummaryTest {
 protected:
  // The channel codes of the chain as read, and the bytes of each record's samples inside the file.
  std::vector<int> Codes(const std::string& json, std::vector<std::size_t>* available = nullptr) {
    // The file pointer below points into this string, so it must not change while the chain is
    // walked.
    bytes_ = q7test::ReadFile(Write(json));
    const auto* file = reinterpret_cast<const std::uint8_t*>(bytes_.data());
    const LogFileBlocks b = LocateBlocks(file, bytes_.size());
    std::vector<int> codes;
    for (const ChannelRecord& r : ChannelRecords(file, bytes_.size(), b.firstChannel)) {
      // The code is 16 bits at offset 16 of the record, low byte first: code 300 is stored as 2C
      // 01.
      codes.push_back(r[16] | r[17] << 8);
      if (available) available->push_back(ChannelSamples(bytes_.size(), r.data()).available);
    }
    return codes;
  }
  std::string bytes_;
};

TEST_F(ChainTest, TheChainEndsAtZeroOutsideTheFileOrWhereItLoops) {
  // Three records follow the header block; the generator places them one after another.
  constexpr std::size_t kFirst = 64 + 1698, kSecond = kFirst + 124;
  // The list is left open: each case adds its own third record, at 1762 + 248 = 2010, and closes
  // the list. Cutting the file at 1886 + 200 = 2086 ends it inside that record, so codes 1 and 2
  // remain.
  const std::string three = R"("channels": [{"code": 1, "rate": 10}, {"code": 2, "rate": 10}, )";
  struct Case {
    const char* what;
    std::string json;
    std::vector<int> codes;
  } cases[] = {
      {"whole", "{" + three + R"({"code": 3, "rate": 10}]})", {1, 2, 3}},
      {"a loop back to the first", "{" + three + R"({"code": 3, "next": )" + std::to_string(kFirst) + "}]}",
       {1, 2, 3}},
      {"a record pointing at itself", "{" + three + R"({"code": 3, "next": )" + std::to_string(kFirst + 248) +
                                          "}]}",
       {1, 2, 3}},
      {"next past the end", "{" + three + R"({"code": 3, "next": 4294967295}]})", {1, 2, 3}},
      {"a record cut by the end", "{" + three + R"({"code": 3}], "truncate": )" + std::to_string(kSecond + 200) +
                                      "}",
       {1, 2}},
      {"first record past the end", "{" + three + R"({"code": 3}], "first_channel_at": 99999999})", {}},
      {"no channels", "{}", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Codes(c.json), c.codes) << c.what;
}

TEST_F(ChainTest, SamplesOutsideTheFileAreNotAvailable) {
  std::vector<std::size_t> available;
  // The second channel's record is whole and only its samples lie outside the file, so its code is
  // still listed.
  EXPECT_EQ(Codes(R"({"channels": [{"code": 1, "rate": 10, "samples": [1, 2, 3]},
                                   {"code": 2, "rate": 10, "data_at": 4294967000, "samples": [4]}]})",
                  &available),
            (std::vector<int>{1, 2}));
  ASSERT_EQ(available.size(), 2u);
  EXPECT_EQ(available[0], 8u);  // its own 6 bytes and the 2 of the next channel, up to the end of the file
  EXPECT_EQ(available[1], 0u);
}

TEST(ChannelOrder, HigherRateFirstThenLowerCode) {
  std::vector<std::vector<std::uint8_t>> records;
  // Pairs of rate and code, in an order that is neither the sorted one nor its reverse.
  for (auto [rate, code] : {std::pair{10, 5}, {100, 200}, {100, 100}, {50, 7}}) {
    std::vector<std::uint8_t> r(124);
    r[16] = std::uint8_t(code);
    r[17] = std::uint8_t(code >> 8);
    // One byte is enough because the rates here are below 256; the rest of the record stays zero.
    r[22] = std::uint8_t(rate);
    records.push_back(r);
  }
  // The sort moves these pointers, not the records. They are taken once the vector is complete, as
  // a later push_back could move its elements.
  std::vector<const std::uint8_t*> order;
  for (const auto& r : records) order.push_back(r.data());
  SortChannelRecords(order);
  std::vector<int> codes;
  for (const std::uint8_t* r : order) codes.push_back(r[16] | r[17] << 8);
  // The rate decides first: code 5 is the lowest but comes last with 10 Hz. Codes 100 and 200
  // share 100 Hz, so the lower one leads.
  EXPECT_EQ(codes, (std::vector<int>{100, 200, 7, 5}));
}

}  // namespace
