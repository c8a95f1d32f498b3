// Fixed names of recording and logged-data fields shared by the catalogue
// browsers, the recordings catalogue, the logged-data details reader, the CAN
// gateway messages and the legacy server input. Built before the program's
// entry point and never changed afterwards, except LoggedDataSearchText (UI
// thread only).
#pragma once

#include <array>
#include <cstdint>
#include <string>

// One column of a catalogue browser. Views work on their own copies.
struct CatalogueColumn {
  // Flag bits; views add kSortedRecordings or kSortedLoggedData with the sort rank at run time.
  enum : std::int32_t {
    kDescending = 2,  // logged-data sort columns order "DESC"
    kDateTime = 4,
    kSortedRecordings = 8,
    kSortedLoggedData = 16,
    kFileSize = 32,
  };

  std::wstring title;
  std::string key;  // keyword or detail name; also the result column of the views' SQL
  std::int32_t flags = 0;
  std::int32_t reserved = 0;
  std::int16_t sortRank = 0;
};

// What the recordings catalogue stores for every recording under the system's own keywords.
struct RecordingKeywordTable {
  std::string beginTime;       // "Begin Time (Q7)"
  std::string endTime;         // "End Time (Q7)"
  std::string duration;        // "Duration (Q7)": hours, RecordingDurationText
  std::string recordingId;     // "RecordingId (Q7)"
  std::string recordingName;   // "RecordingName (Q7)"
  std::string recordingBegin;  // "RecordingBegin (Q7)": 100-ns units
  std::string recordingEnd;    // "RecordingEnd (Q7)": 100-ns units
};

// The detail names of logged-data files; a name shared by two header parts is one string.
struct LoggedDataDetailNameTable {
  // main header
  std::string venue, driver, session, logDate, logTime, deviceOptions, deviceType, deviceSerial, deviceVersion,
      shortComment, vehicleId, engineId;
  // event text block
  std::string event, longComment;
  // venue
  std::string venueComment, venueType, venueLength, venueBestLap;
  // vehicle
  std::string vehicleDesc, vehicleWeight, fuelTankCapacity, vehicleType, vehicleDriveType, vehicleTrack, diffRatio;
  std::array<std::string, 10> gear;  // "Gear 1" .. "Gear 10"
  std::string vehicleWheelbase, vehicleLapsPerTank, vehicleComment;
  // weather
  std::string sky, airTemp, trackTemp, baroPressure, relHumidity, windSpeed, windDirection, weatherComment;
  // drag race run
  std::string runName, lane, dialInTime, reactionTime, time60ft, time330ft, time660ft, time1000ft, time1320ft,
      speed660ft, speed1320ft;
};

struct LegacyBeaconNameTable {
  std::string beacon;    // tags of the beacon channel
  std::string distance;  // tags of the distance channel
  std::string beaconId;  // entry looked up (and added) on the beacon channel
};

// Positions 0-12 are the recordings browser's columns; 13 ("RecordingEnd") is read by key only.
extern const std::array<CatalogueColumn, 14> RecordingColumns;
extern const RecordingKeywordTable RecordingKeywords;
extern const std::array<CatalogueColumn, 22> LoggedDataColumns;
extern const LoggedDataDetailNameTable LoggedDataDetailNames;
// Indexed by a CAN gateway's bit-rate code 0-5.
extern const std::array<std::wstring, 6> CanBitRateNames;
extern const LegacyBeaconNameTable LegacyBeaconNames;
// The logged-data open dialog keeps its search text in the first between openings.
extern std::array<std::wstring, 2> LoggedDataSearchText;

// The "Duration (Q7)" text: hours between two times in 100-ns units, one decimal.
std::string RecordingDurationText(std::int64_t begin, std::int64_t end);
