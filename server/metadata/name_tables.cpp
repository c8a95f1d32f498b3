/*
 * Supplies the strings and flag values that the catalogue views and readers look fields up by, and
 * formats a recording's duration. The tables are filled by position, so each row and name must
 * follow the member order in the header. They hold std::string and std::wstring objects built at
 * start-up in the order they stand here, and static initialisers in other units have no guaranteed
 * order against them.
 */
#include "server/metadata/name_tables.h"

#include <fmt/format.h>

// The keywords first: the recording columns are built from them in this unit.
const RecordingKeywordTable RecordingKeywords = {
    "Begin Time (Q7)",  "End Time (Q7)",       "Duration (Q7)",     "RecordingId (Q7)",
    "RecordingName (Q7)", "RecordingBegin (Q7)", "RecordingEnd (Q7)",
};

// Members left out of a row, reserved and sortRank, start at 0. Flags are sums of bits: 7 on the
// start time is 1 + kDescending (2) + kDateTime (4), while the end time has kDateTime alone.
const std::array<CatalogueColumn, 14> RecordingColumns = {{
    {L"RecordingId", RecordingKeywords.recordingId, 0},
    {L"RecordingName", RecordingKeywords.recordingName, 0},
    {L"RecordingBegin", RecordingKeywords.recordingBegin, 0},
    {L"Event", "Event", 1},
    {L"Session", "Session", 1},
    {L"Venue", "Venue", 1},
    {L"Driver", "Driver", 1},
    {L"Device Type", "Device Type", 1},
    {L"Serial #", "Device Serial", 1},
    {L"Vehicle ID", "Vehicle Id", 1},
    {L"Start Date/Time", RecordingKeywords.beginTime, 7},
    {L"End", RecordingKeywords.endTime, 4},
    {L"Duration (hours)", RecordingKeywords.duration, 1},
    {L"RecordingEnd", RecordingKeywords.recordingEnd, 0},
}};

// "File" and "File Name" share the key "File", so a search by key cannot tell them apart; only
// title or position does. The file size's 33 is kFileSize (32) + 1.
const std::array<CatalogueColumn, 22> LoggedDataColumns = {{
    {L"File", "File", 1},
    {L"Folder", "Folder", 1},
    {L"Options", "Device Options", 1},
    {L"Long Comment", "Long Comment", 1},
    {L"Venue", "Venue", 1},
    {L"Event", "Event", 1},
    {L"Session", "Session", 1},
    {L"Year", "Year", 3},
    {L"Fastest Time", "Fastest Time", 1},
    {L"Driver", "Driver", 1},
    {L"Date/Time", "DateTime", 5},
    {L"Comment", "Short Comment", 1},
    {L"Vehicle ID", "Vehicle Id", 1},
    {L"Engine ID", "Engine Id", 1},
    {L"File Name", "File", 1},
    {L"File Size", "FileSize", 33},
    {L"Device Type", "Device Type", 1},
    {L"Serial #", "Device Serial", 1},
    {L"Version", "Device Version", 1},
    {L"Vehicle Desc", "Vehicle Desc", 1},
    {L"Fastest Lap", "Fastest Lap", 1},
    {L"Total Laps", "Total Laps", 1},
}};

// Nearly all members are strings, so two swapped names still compile and a missing one shifts
// those after it. The inner braces fill gear, where gear[0] is "Gear 1".
const LoggedDataDetailNameTable LoggedDataDetailNames = {
    "Venue", "Driver", "Session", "Log Date", "Log Time", "Device Options", "Device Type", "Device Serial",
    "Device Version", "Short Comment", "Vehicle Id", "Engine Id",
    "Event", "Long Comment",
    "Venue Comment", "Venue Type", "Venue Length", "Venue Best Lap",
    "Vehicle Desc", "Vehicle Weight", "Fuel Tank Capacity", "Vehicle Type", "Vehicle Drive Type", "Vehicle Track",
    "Diff Ratio",
    {"Gear 1", "Gear 2", "Gear 3", "Gear 4", "Gear 5", "Gear 6", "Gear 7", "Gear 8", "Gear 9", "Gear 10"},
    "Vehicle Wheelbase", "Vehicle Laps/Tank", "Vehicle Comment",
    "Sky", "Air Temp", "Track Temp", "Baro Pressure", "Rel Humidity", "Wind Speed", "Wind Direction",
    "Weather Comment",
    "Run Name", "Lane", "Dial In Time", "Reaction Time", "Time 60 ft", "Time 330 ft", "Time 660 ft", "Time 1000 ft",
    "Time 1320 ft", "Speed 660 ft", "Speed 1320 ft",
};

const std::array<std::wstring, 6> CanBitRateNames = {
    L"1 Mbps", L"500 Kbps", L"250 Kbps", L"125 Kbps", L"66 Kbps", L"33 Kbps",
};

const LegacyBeaconNameTable LegacyBeaconNames = {"Beacon", "Distance", "BeaconId"};

std::array<std::wstring, 2> LoggedDataSearchText;

// An end before the begin gives a negative text. For example, 54,000,000,000 units are 1.5 hours
// and give "1.5".
std::string RecordingDurationText(std::int64_t begin, std::int64_t end) {
  // 3.6e10 units of 100 ns make an hour.
  double hours = static_cast<double>(end - begin) / 3.6e10;
  // Argument 0 is the precision and argument 1 the value. Without the L option fmt writes a point
  // whatever the locale.
  return fmt::format("{1:.{0}f}", 1, hours);
}
