// Details of logged-data files written by tests/ld_fixture.py, decoded from the blocks the leading block
// points to and from the ".ldx" companion beside them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/app/conversion.h"
#include "common/ld/src/details_reader.h"
#include "common/ld/src/ld_format.h"
#include "tests/ld_fixture.h"
#include "tests/temp_home.h"

using namespace vrn::LD;

namespace {

// Every detail as one line: key, kind and value, in the order delivered.
struct Recorder : IDetailsClient {
  // Weekday and milliseconds are printed too, so a reader that filled them in would change the
  // line.
  void AddDateTime(const char* key, const SYSTEMTIME& t) override {
    lines.push_back(fmt::format("{} D {:04}-{:02}-{:02} {:02}:{:02}:{:02} {} {}", key, t.wYear, t.wMonth, t.wDay,
                                t.wHour, t.wMinute, t.wSecond, t.wDayOfWeek, t.wMilliseconds));
  }
  // "{}" prints the shortest text that gives the same double again, so a value that went through a
  // float shows it: 3.55 reads 3.549999952316284.
  void AddNumeric(const char* key, double value, const char* unit, int decimals) override {
    lines.push_back(fmt::format("{} N {} [{}] {}", key, value, unit, decimals));
  }
  void AddText(const char* key, const std::wstring& value) override {
    lines.push_back(fmt::format("{} T {}", key, WideToUtf8(value)));
  }
  std::vector<std::string> lines;
};

class DetailsTest : public ::testing::Test {
 protected:
  // Writes the described file and returns its bytes.
  std::string Write(const std::string& json, const std::string& name = "run.ld") {
    // Remembered for Companion and for tests that need the path after writing; a second call with
    // the same name replaces the file.
    path_ = (dir_ / name).string();
    EXPECT_EQ(q7test::WriteLdFixtures({{path_, json}}), "");
    return q7test::ReadFile(path_);
  }

  // The blocks in the order the file reader reads them, each only when it lies wholly inside the bytes.
  std::vector<std::string> ReadBlocks(const std::string& json) {
    const std::string bytes = Write(json);
    // Offset 0 means that the block is absent. The offset is compared with the size first, so that
    // the subtraction cannot wrap: in 100 bytes, a block of 64 at 90 fails because only 10 are
    // left, and one at 120 never reaches the subtraction.
    auto block = [&](std::uint32_t offset, std::size_t size) -> const void* {
      return offset != 0 && offset <= bytes.size() && size <= bytes.size() - offset ? bytes.data() + offset
                                                                                    : nullptr;
    };
    // Field positions count from the start of the block, but the values found there are offsets
    // from the start of the file. The words are read without a length check, so the leading block
    // must be whole.
    auto word = [&](const void* at, std::size_t field) { return ReadField<std::uint32_t>(at, field); };
    Recorder client;
    CDetailsReader reader(&client);
    if (const void* header = block(word(bytes.data(), kMainHeaderOffsetAt), kMainHeaderSize))
      reader.ReadHeader(header);
    if (const void* event = block(word(bytes.data(), kEventBlockOffsetAt), kEventBlockSize)) {
      reader.ReadTextBlock(event);
      // Kept in a variable of its own because the vehicle block is found through it; that block is
      // still read last, after weather and run, and is skipped when there is no venue.
      const void* venue = block(word(event, kVenueOffsetAt), kVenueBlockSize);
      if (venue) reader.ReadVenueBlock(venue);
      if (const void* weather = block(word(event, kWeatherOffsetAt), kWeatherBlockSize))
        reader.ReadWeatherBlock(weather);
      if (const void* run = block(word(event, kRunOffsetAt), kRunBlockSize)) reader.ReadRunBlock(run);
      if (const void* vehicle = venue ? block(word(venue, kVehicleOffsetAt), kVehicleBlockSize) : nullptr)
        reader.ReadVehicleBlock(vehicle);
    }
    return client.lines;
  }

  // Only the lines whose key is one of those given.
  std::vector<std::string> Keep(const std::string& json, const std::vector<std::string>& keys) {
    std::vector<std::string> kept;
    for (const std::string& line : ReadBlocks(json))
      for (const std::string& key : keys)
        if (line.starts_with(key + " ")) kept.push_back(line);
    return kept;
  }

  // The XML goes into the JSON text unescaped, so it must hold no double quotes, backslashes or
  // line breaks; hence the single-quoted attributes in the tests. The reader is given the ".ld"
  // path and finds the companion itself.
  std::vector<std::string> Companion(const std::string& xml) {
    Write(fmt::format(R"({{"companion": "{}"}})", xml));
    Recorder client;
    CDetailsReader(&client).ReadCompanion(Utf8ToWide(path_));
    return client.lines;
  }

  q7test::TempDir dir_;
  std::string path_;
};

using Lines = std::vector<std::string>;

// The driver loses its outer spaces, firmware 123 reads as hundredths, 1.23, and the date is day
// first. A time alone is set on 1899-12-30, day zero of OLE dates. The weekday stays 0, although 5
// November 2013 was a Tuesday, because it is not worked out.
TEST_F(DetailsTest, HeaderDeliversEveryDetailInOrder) {
  EXPECT_EQ(ReadBlocks(R"({"serial": -42, "device": "TDL20", "firmware": 123, "date": "05/11/2013",
                           "time": "9:05:07", "driver": "  Ann Lee  ", "vehicle": "Car 7", "engine": "V8-2",
                           "venue": "North Loop", "session": "Qualifying", "short_comment": "wet"})"),
            (Lines{"Driver T Ann Lee", "Vehicle Id T Car 7", "Engine Id T V8-2", "Session T Qualifying",
                   "Log Date D 2013-11-05 00:00:00 0 0", "Log Time D 1899-12-30 09:05:07 0 0",
                   "Short Comment T wet", "Venue T North Loop", "Device Type T Tandem Dash Logger 20",
                   "Device Serial T -42", "Device Version T 1.23"}));
}

// Parts are filled from the left until the text no longer fits: "7/3" gives day 7 and month 3 but
// year 0, and "today" gives nothing but zeros. The detail is delivered even then, and a time keeps
// its 1899-12-30.
TEST_F(DetailsTest, HeaderDatesAndTimesKeepZerosWhereTheScanStops) {
  struct Case {
    const char* date;
    const char* time;
    Lines expected;
  } cases[] = {
      {"05/11/2013", "9:05:07", {"Log Date D 2013-11-05 00:00:00 0 0", "Log Time D 1899-12-30 09:05:07 0 0"}},
      {"", "", {"Log Date D 0000-00-00 00:00:00 0 0", "Log Time D 1899-12-30 00:00:00 0 0"}},
      {"7/3", "14:30", {"Log Date D 0000-03-07 00:00:00 0 0", "Log Time D 1899-12-30 14:30:00 0 0"}},
      {"today", "noon", {"Log Date D 0000-00-00 00:00:00 0 0", "Log Time D 1899-12-30 00:00:00 0 0"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Keep(fmt::format(R"({{"date": "{}", "time": "{}"}})", c.date, c.time), {"Log Date", "Log Time"}),
              c.expected)
        << c.date << " " << c.time;
}

// For the QXR3 family the firmware also chooses the model: 150 is the plain one, 1150 the Pro with
// 1000 taken off the version, 100 the Lite. TDL20 is outside that rule, so its 1150 stays 11.50.
// The expected U+FFFD literal is split before "A" because a hex escape would take that letter as a
// further digit.
TEST_F(DetailsTest, DeviceCodesFollowTheFamilyRulesAndTheTable) {
  struct Case {
    const char* device;  // JSON value
    int firmware;
    Lines expected;
  } cases[] = {
      {R"("QXR3")", 150, {"Device Type T Quillon R3 Logger", "Device Version T 1.50"}},
      {R"("QXR3")", 1150, {"Device Type T Quillon R3 Pro Logger", "Device Version T 1.50"}},
      {R"("QXR3")", 100, {"Device Type T Quillon R3 Lite Logger", "Device Version T 1.00"}},
      // The prefix ignores case, the table does not.
      {R"("qxr3")", 1150, {"Device Type T Kxr3", "Device Version T 1.50"}},
      {R"("TDL20")", 1150, {"Device Type T Tandem Dash Logger 20", "Device Version T 11.50"}},
      {R"("  AB9 ")", 7, {"Device Type T AB9", "Device Version T 0.07"}},
      // Eight bytes without a NUL stop at the field's width; bad UTF-8 becomes U+FFFD.
      {R"("ABCDEFGH")", 0, {"Device Type T ABCDEFGH", "Device Version T 0.00"}},
      {R"({"hex": "ff41"})", 0, {"Device Type T \xEF\xBF\xBD" "A", "Device Version T 0.00"}},
  };
  // The device goes in as raw JSON, so that a case can give either a quoted text or an object with
  // hex bytes.
  for (const Case& c : cases)
    EXPECT_EQ(Keep(fmt::format(R"({{"device": {}, "firmware": {}, "driver": "ZZZZ"}})", c.device, c.firmware),
                    {"Device Type", "Device Version"}),
              c.expected)
        << c.device << " " << c.firmware;
}

// The driver field is 64 bytes wide: of the 72 characters given, the last eight are dropped and
// the vehicle beside it still reads "next".
TEST_F(DetailsTest, TextFieldsStopAtTheirWidth) {
  const std::string driver(64, 'd');
  EXPECT_EQ(Keep(fmt::format(R"({{"driver": "{}", "vehicle": "next"}})", driver + "overflow"),
                  {"Driver", "Vehicle Id"}),
            (Lines{"Driver T " + driver, "Vehicle Id T next"}));
}

// Stored integers are scaled: length 1234567 gives 1234.567, lap 61250 gives 61.25 s and fuel 455
// gives 45.5 l. Gear 2 is zero and left out, yet gear 3 keeps its number; a negative track width
// is delivered. Measured texts need a leading number, so "1013.25 hPa" counts while "n/a" and "x"
// give no line.
TEST_F(DetailsTest, EventBlocksDeliverTheirDetailsAfterTheHeader) {
  const Lines lines = ReadBlocks(R"({"session": "Race 1", "event": {
      "event": "Club Day", "session": "Race 2", "long_comment": "dry\nwarm",
      "venue": {"venue": "South", "type": 1, "length": 1234567, "best_lap": 61250, "comment": "new kerbs",
                "vehicle": {"id": "V1", "desc": "Blue", "engine": "E1", "weight": 640, "fuel": 455,
                            "type": "Saloon", "drive": "RWD", "diff": 3550, "gears": [2800, 0, 1500],
                            "track": -5, "wheelbase": 2600, "laps": 30, "comment": "spare"}},
      "weather": {"sky": "Overcast", "air": ["21.5", "C"], "track": ["n/a", "C"],
                  "baro": ["1013.25 hPa", "hPa"], "humidity": ["55", "%"], "wind_direction": "NW",
                  "comment": "gusts"},
      "run": {"name": "Pass 3", "texts": ["L", "7.50", "0.412", "1.1", "3.2", "4.9", "6.1", "7.4"],
              "speed_660": ["98.6", "mph"], "speed_1320": ["x", "mph"]}}})");
  // The header accounts for the first 11 lines, the same 11 as in the header test; a detail added
  // there shifts this start. Its session is checked on its own because the event block delivers a
  // second one under the same key.
  const Lines afterHeader(lines.begin() + 11, lines.end());
  EXPECT_EQ(lines[3], "Session T Race 1");
  EXPECT_EQ(afterHeader,
            (Lines{"Event T Club Day", "Session T Race 2", "Long Comment T dry\nwarm",
                   "Venue T South", "Venue Comment T new kerbs", "Venue Type T Cross Over",
                   "Venue Length N 1234.5670166015625 [m] 3", "Venue Best Lap N 61.25 [s] 3",
                   "Sky T Overcast", "Wind Direction T NW", "Weather Comment T gusts",
                   "Air Temp N 21.5 [C] 1", "Baro Pressure N 1013.25 [hPa] 1", "Rel Humidity N 55 [%] 1",
                   "Run Name T Pass 3", "Lane T L", "Dial In Time T 7.50", "Reaction Time T 0.412",
                   "Time 60 ft T 1.1", "Time 330 ft T 3.2", "Time 660 ft T 4.9", "Time 1000 ft T 6.1",
                   "Time 1320 ft T 7.4", "Speed 660 ft N 98.6 [mph] 1",
                   "Vehicle Id T V1", "Vehicle Desc T Blue", "Engine Id T E1", "Vehicle Weight N 640 [kg] 3",
                   "Fuel Tank Capacity N 45.5 [l] 1", "Vehicle Type T Saloon", "Vehicle Drive Type T RWD",
                   "Diff Ratio N 3.549999952316284 [] 3", "Gear 1 N 2.799999952316284 [] 3",
                   "Gear 3 N 1.5 [] 3", "Vehicle Track N -5 [mm] 2", "Vehicle Wheelbase N 2600 [mm] 2",
                   "Vehicle Laps/Tank N 30 [] 0", "Vehicle Comment T spare"}));
}

// Types 3 and -1 lie outside the three names and still deliver a line, with an empty text. Length
// and best lap are not set here and give no line, so one line is expected although three keys are
// asked for.
TEST_F(DetailsTest, VenueTypesAndZeroMeasures) {
  const char* names[] = {"Loop", "Cross Over", "Open", "", ""};
  const int types[] = {0, 1, 2, 3, -1};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Keep(fmt::format(R"({{"event": {{"venue": {{"type": {}}}}}}})", types[i]),
                    {"Venue Type", "Venue Length", "Venue Best Lap"}),
              (Lines{fmt::format("Venue Type T {}", names[i])}))
        << types[i];
}

// Run together, the two fields would read 1234567890123456789. The sixteen digits are below 2^53,
// so the double holds them exactly. The empty wind text gives no line, even with its unit set.
TEST_F(DetailsTest, MeasuredValuesAreScannedFromTheirOwnSixteenBytes) {
  // A number text that fills its field does not run on into the unit text beside it.
  EXPECT_EQ(Keep(R"({"event": {"weather": {"air": ["1234567890123456", "789"], "wind": ["", "kph"]}}})",
                  {"Air Temp", "Wind Speed"}),
            (Lines{"Air Temp N 1234567890123456 [789] 1"}));
}

// A numeric without DPS gets 2 decimals and one without Value counts as 0, but a missing or empty
// Id drops it. A string needs its Value attribute, though it may be empty, and its line feed
// becomes CR LF. "Log Time" and "Log Date" are left out. A date-time needs all three parts, so
// "12:30" gives nothing. Only the first Details element is read.
TEST_F(DetailsTest, CompanionDetailsByElement) {
  EXPECT_EQ(Companion("<LDXFile><Layers><Layer/><Details>"
                      "<Numeric Id='Fuel Used' Value='12.25' Unit='l'/>"
                      "<Numeric Id='Laps' Value='31' DPS='0'/>"
                      "<Numeric Value='1'/><Numeric Id='' Value='1'/>"
                      "<Numeric Id='Unset'/>"
                      "<String Id='Log Time' Value='10:00:00'/><String Id='Log Date' Value='1/1/2000'/>"
                      "<String Id='Notes' Value='a&#10;b'/><String Id='Empty' Value=''/><String Id='NoValue'/>"
                      "<DateTime Id='Fitted' Value='05/11/2013'/><DateTime Id='Out' Value='9:05:07'/>"
                      "<DateTime Id='Short' Value='12:30'/><DateTime Id='Blank' Value=''/>"
                      "<Other Id='x' Value='y'/>"
                      "</Details><Details><String Id='Second' Value='ignored'/></Details></Layers></LDXFile>"),
            (Lines{"Fuel Used N 12.25 [l] 2", "Laps N 31 [] 0", "Unset N 0 [] 2", "Notes T a\r\nb", "Empty T ",
                   "Fitted D 2013-11-05 00:00:00 0 0", "Out D 1899-12-30 09:05:07 0 0"}));
}

// The first text breaks off after a complete String element, and even that one must not be
// delivered. The second is well formed, but its Details do not stand under Layers.
TEST_F(DetailsTest, CompanionThatIsMissingMalformedOrNotAFileGivesNothing) {
  EXPECT_EQ(Companion("<LDXFile><Layers><Details><String Id='A' Value='b'/>"), Lines{});
  EXPECT_EQ(Companion("<LDXFile><Details><String Id='A' Value='b'/></Details></LDXFile>"), Lines{});
  Recorder client;
  CDetailsReader reader(&client);
  reader.ReadCompanion(Utf8ToWide((dir_ / "absent.ld").string()));
  // Opening a FIFO for reading normally blocks until someone opens it for writing, so a reader
  // that did not look at the file type would hang the test here.
  ASSERT_EQ(mkfifo((dir_ / "piped.ldx").c_str(), 0600), 0);
  reader.ReadCompanion(Utf8ToWide((dir_ / "piped.ld").string()));  // returns without waiting for a writer
  EXPECT_EQ(client.lines, Lines{});
}

// Only a dot in the last path part starts an extension, so "v1.2" stays whole, and of "run.a.ld"
// only the last piece is replaced.
TEST_F(DetailsTest, CompanionPathReplacesOnlyTheFileNamesExtension) {
  EXPECT_EQ(CompanionPath(L"/logs/run 5.ld"), L"/logs/run 5.ldx");
  EXPECT_EQ(CompanionPath(L"/logs/v1.2/run"), L"/logs/v1.2/run.ldx");
  EXPECT_EQ(CompanionPath(L"run.a.ld"), L"run.a.ldx");
  EXPECT_EQ(CompanionPath(L"run"), L"run.ldx");
  // Goes through a real file without an extension, which shows that the reader looks where
  // CompanionPath points. The root element is "L" here, so its name does not matter.
  Write(R"({"companion": "<L><Layers><Details><String Id='K' Value='v'/></Details></Layers></L>"})", "bare");
  Recorder client;
  CDetailsReader(&client).ReadCompanion(Utf8ToWide(path_));
  EXPECT_EQ(client.lines, Lines{"K T v"});
}

}  // namespace
