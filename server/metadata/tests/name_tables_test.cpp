/*
 * Pins the name tables entry by entry: column order, titles, keys and flags, the keywords, and the
 * text made from a recording's length. Column checks go by index, so moving a column fails them
 * just as renaming one does.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "server/metadata/name_tables.h"

TEST(NameTables, RecordingColumnsPositionsKeysAndFlags) {
  // Row i is compared with column i. Title and key are separate texts and may differ: the title
  // Serial # goes with the key Device Serial, and Vehicle ID with Vehicle Id.
  struct Row {
    const wchar_t* title;
    const char* key;
    std::int32_t flags;
  } rows[] = {
      {L"RecordingId", "RecordingId (Q7)", 0},     {L"RecordingName", "RecordingName (Q7)", 0},
      {L"RecordingBegin", "RecordingBegin (Q7)", 0}, {L"Event", "Event", 1},
      {L"Session", "Session", 1},                  {L"Venue", "Venue", 1},
      {L"Driver", "Driver", 1},                    {L"Device Type", "Device Type", 1},
      {L"Serial #", "Device Serial", 1},           {L"Vehicle ID", "Vehicle Id", 1},
      {L"Start Date/Time", "Begin Time (Q7)", 7},  {L"End", "End Time (Q7)", 4},
      {L"Duration (hours)", "Duration (Q7)", 1},   {L"RecordingEnd", "RecordingEnd (Q7)", 0},
  };
  // Stops the test on a length mismatch, because the loop below indexes rows by the size of the
  // other table.
  ASSERT_EQ(RecordingColumns.size(), std::size(rows));
  for (std::size_t i = 0; i < RecordingColumns.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(RecordingColumns[i].title, rows[i].title);
    EXPECT_EQ(RecordingColumns[i].key, rows[i].key);
    EXPECT_EQ(RecordingColumns[i].flags, rows[i].flags);
    EXPECT_EQ(RecordingColumns[i].reserved, 0);
    EXPECT_EQ(RecordingColumns[i].sortRank, 0);
  }
  // The seven keywords are the keys of seven columns.
  std::set<std::string> keys;
  // A set holds each key once, so the count of 1 below means present, not unique.
  for (const auto& c : RecordingColumns) keys.insert(c.key);
  for (const std::string* k : {&RecordingKeywords.beginTime, &RecordingKeywords.endTime, &RecordingKeywords.duration,
                               &RecordingKeywords.recordingId, &RecordingKeywords.recordingName,
                               &RecordingKeywords.recordingBegin, &RecordingKeywords.recordingEnd})
    EXPECT_EQ(keys.count(*k), 1u) << *k;
  EXPECT_EQ(RecordingKeywords.duration, "Duration (Q7)");
}

TEST(NameTables, LoggedDataColumnsAndDetailNames) {
  ASSERT_EQ(LoggedDataColumns.size(), 22u);
  EXPECT_EQ(LoggedDataColumns[0].key, "File");
  EXPECT_EQ(LoggedDataColumns[14].title, L"File Name");
  // The key File serves both column 0 and column 14, so a key alone does not identify a column in
  // this table.
  EXPECT_EQ(LoggedDataColumns[14].key, "File");
  EXPECT_EQ(LoggedDataColumns[2].key, "Device Options");
  EXPECT_EQ(LoggedDataColumns[7].flags, 3);
  EXPECT_EQ(LoggedDataColumns[10].key, "DateTime");
  EXPECT_EQ(LoggedDataColumns[10].flags, 5);
  EXPECT_EQ(LoggedDataColumns[15].flags, 33);
  EXPECT_EQ(LoggedDataColumns[21].title, L"Total Laps");
  int plain = 0;
  // Adds one for each column whose flags are exactly 1. Together with columns 7, 10 and 15,
  // checked above as 3, 5 and 33, the 19 make up all 22.
  for (const auto& c : LoggedDataColumns) plain += c.flags == 1;
  EXPECT_EQ(plain, 19);

  EXPECT_EQ(LoggedDataDetailNames.longComment, "Long Comment");
  EXPECT_EQ(LoggedDataDetailNames.gear[0], "Gear 1");
  EXPECT_EQ(LoggedDataDetailNames.gear[9], "Gear 10");
  EXPECT_EQ(LoggedDataDetailNames.vehicleLapsPerTank, "Vehicle Laps/Tank");
  EXPECT_EQ(LoggedDataDetailNames.speed1320ft, "Speed 1320 ft");
  EXPECT_EQ(LoggedDataDetailNames.weatherComment, "Weather Comment");
}

TEST(NameTables, BitRatesBeaconNamesAndSearchText) {
  const wchar_t* rates[] = {L"1 Mbps", L"500 Kbps", L"250 Kbps", L"125 Kbps", L"66 Kbps", L"33 Kbps"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(CanBitRateNames[i], rates[i]);
  EXPECT_EQ(LegacyBeaconNames.beacon, "Beacon");
  EXPECT_EQ(LegacyBeaconNames.distance, "Distance");
  EXPECT_EQ(LegacyBeaconNames.beaconId, "BeaconId");
  EXPECT_TRUE(LoggedDataSearchText[0].empty());
  EXPECT_TRUE(LoggedDataSearchText[1].empty());
}

TEST(NameTables, DurationTextIsHoursWithOneDecimal) {
  constexpr std::int64_t kMinute = 600000000;  // 100-ns units
  const std::int64_t begin = 133000000000000000;
  struct Case {
    std::int64_t length;
    const char* text;
  } cases[] = {{90 * kMinute, "1.5"}, {20 * kMinute, "0.3"}, {0, "0.0"}, {27 * kMinute, "0.5"}, {-60 * kMinute, "-1.0"}};
  // 20 minutes are 0.333 hours and give 0.3; 27 minutes are 0.45 and give 0.5, which cutting off
  // digits would miss. An end before the begin keeps its minus sign.
  for (const auto& c : cases) EXPECT_EQ(RecordingDurationText(begin, begin + c.length), c.text) << c.length;
}
