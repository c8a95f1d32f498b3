/*
 * Gathers a logged file's details by following offsets from block to block; the reader hands each
 * value back through the Add methods into one map. A later value under the same keyword replaces
 * the earlier one, so the order of the steps in Read decides which stays. Read does not empty the
 * map first, so each file takes a fresh object. The hash is separate work that opens the file
 * again and leaves the map alone, and the date functions only forward to shared conversions.
 */
#include "common/ld/src/ld_details.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "common/app/app_context.h"
#include "common/app/checksum.h"
#include "common/app/conversion.h"
#include "common/app/date_text.h"
#include "common/app/file_digest.h"
#include "common/app/log_mgr.h"
#include "common/ld/src/ld_format.h"
#include "platform/base/hresult.h"
#include "platform/base/last_error.h"
#include "platform/fs/file_system.h"

namespace ld {

namespace {

// A change beyond these bytes leaves the hash as it was, unless the companion changed too.
constexpr std::uint64_t kHashedBytes = 0x20000;

// Reads exactly size bytes at offset; a short read is a failure.
bool ReadAt(int fd, std::uint64_t offset, std::size_t size, std::vector<std::uint8_t>& out) {
  out.resize(size);
  std::size_t got = 0;
  while (got < size) {
    // One call may return less than asked, so the loop goes on from what it has; 0 means the file
    // ended early.
    const ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// A block at the offset held in the word at field of from; none when the offset is 0 or it is short.
bool ReadBlock(int fd, const std::vector<std::uint8_t>& from, std::size_t field, std::size_t size,
               std::vector<std::uint8_t>& out) {
  const auto offset = vrn::LD::ReadField<std::uint32_t>(from.data(), field);
  return offset != 0 && ReadAt(fd, offset, size, out);
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsValidTimeOfDay(const SYSTEMTIME& t) { return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60; }

// The range of an automation date (years 100 to 9999) with a real calendar day.
bool IsValidDate(const SYSTEMTIME& t) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.wYear < 100 || t.wYear > 9999 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1) return false;
  // The month was checked above, so the index stays inside the table. February has 29 days in 2000
  // but 28 in 1900.
  const int days = kDays[t.wMonth - 1] + (t.wMonth == 2 && IsLeapYear(t.wYear) ? 1 : 0);
  // The time counts too: a good day with hour 24 is refused, though only the date would be
  // printed.
  return t.wDay <= days && IsValidTimeOfDay(t);
}

}  // namespace

bool CFileDetails::Read(const std::wstring& path) {
  plat::UniqueFd fd = plat::OpenRegularFile(WideToUtf8(path));
  if (!fd.Valid()) {
    // errno is taken first, before the logging calls can overwrite it.
    const HRESULT error = HRESULT_FROM_WIN32(plat::Win32ErrorFromErrno(errno));
    if (ILogMgr* log = GetAppContext()->GetLogMgr())
      log->Log(kLogError, fmt::format("Failed to open '{}' [0x{:08X}] whilst updating database", WideToUtf8(path),
                                      static_cast<std::uint32_t>(error)));
    return false;
  }
  vrn::LD::CDetailsReader reader(this);
  std::vector<std::uint8_t> leading, header, event, venue, vehicle;
  // Only this block is required. A later one that is absent or cut short just leaves its keywords
  // out, and Read still succeeds.
  if (!ReadAt(fd.Get(), 0, vrn::LD::kLeadingBlockSize, leading)) return false;
  if (ReadBlock(fd.Get(), leading, vrn::LD::kMainHeaderOffsetAt, vrn::LD::kMainHeaderSize, header))
    reader.ReadHeader(header.data());
  if (ReadBlock(fd.Get(), leading, vrn::LD::kEventBlockOffsetAt, vrn::LD::kEventBlockSize, event)) {
    reader.ReadTextBlock(event.data());
    // The offsets form a chain: the vehicle block is found only through the venue block, and that
    // only through the event block.
    if (ReadBlock(fd.Get(), event, vrn::LD::kVenueOffsetAt, vrn::LD::kVenueBlockSize, venue)) {
      reader.ReadVenueBlock(venue.data());
      if (ReadBlock(fd.Get(), venue, vrn::LD::kVehicleOffsetAt, vrn::LD::kVehicleBlockSize, vehicle))
        reader.ReadVehicleBlock(vehicle.data());
    }
  }
  reader.ReadCompanion(path);
  struct stat st {};
  const std::uint64_t size = ::fstat(fd.Get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  fd.Reset();

  // Comes after all reading, since it joins finished texts: "2024-03-09" and "14:05:00" give
  // "2024-03-09 14:05:00". Without a date there is no "DateTime".
  if (auto date = m_details.find("Log Date"); date != m_details.end()) {
    std::wstring text = date->second;
    if (auto time = m_details.find("Log Time"); time != m_details.end()) text += L" " + time->second;
    m_details["DateTime"] = text;
  }
  // 1572864 bytes give "1.5 Mb"; a failed fstat gives "0.0 Mb".
  m_details["FileSize"] = Utf8ToWide(fmt::format("{:.1f} Mb", static_cast<double>(size) / 1048576.0));
  return true;
}

void CFileDetails::AddDateTime(const char* key, const SYSTEMTIME& value) {
  // Year 0 or 1899, the year of the automation zero date, marks a value that carries only a time
  // of day.
  const bool isDate = value.wYear != 0 && value.wYear != 1899;
  std::string text;
  if (isDate) {
    if (IsValidDate(value)) {
      text = fmt::format("{:04}-{:02}-{:02}", value.wYear, value.wMonth, value.wDay);
      // Any valid date sets this, whatever its key, so the last one added decides the year.
      m_details["Year"] = Utf8ToWide(fmt::format("{:04}", value.wYear));
    } else {
      text = "Invalid DateTime";
    }
  } else {
    text = IsValidTimeOfDay(value) ? fmt::format("{:02}:{:02}:{:02}", value.wHour, value.wMinute, value.wSecond)
                                   : "Invalid DateTime";
  }
  m_details[key] = Utf8ToWide(text);
}

void CFileDetails::AddNumeric(const char* key, double value, const char* /*unit*/, int decimals) {
  // The clamp keeps a negative precision from making the formatter throw. The unit is not stored:
  // 3.14159 with 2 decimals becomes "3.14".
  m_details[key] = Utf8ToWide(fmt::format("{:.{}f}", value, std::clamp(decimals, 0, 30)));
}

void CFileDetails::AddText(const char* key, const std::wstring& value) { m_details[key] = value; }

void CFileDetails::ForEach(const std::function<void(const std::string&, const std::wstring&)>& fn) const {
  for (const auto& [keyword, value] : m_details) fn(keyword, value);
}

const std::set<std::string>& GetDetailKeywords() {
  static const std::set<std::string> kKeywords = {
      "DateTime", "Device Serial", "Device Type",   "Device Version", "Driver",     "Engine Id",
      "Event",    "Fastest Lap",   "Fastest Time",  "File",           "FileSize",   "Folder",
      "Log Date", "Log Time",      "Long Comment",  "Session",        "Short Comment", "Total Laps",
      "Vehicle Desc", "Vehicle Id", "Venue",        "Year"};
  return kKeywords;
}

std::string ComputeFileHash(const std::wstring& path) {
  ByteBuffer bytes;
  // Unreadable gives an empty text, while an empty file without a companion gives "00000000".
  if (!ReadFileContents(bytes, path, kHashedBytes)) return {};
  const std::wstring companion = vrn::LD::CompanionPath(path);
  ByteBuffer extra;
  if (ReadFileContents(extra, companion)) bytes.insert(bytes.end(), extra.begin(), extra.end());
  std::uint32_t crc = 0xFFFFFFFFu;
  // In pieces: a companion may pass the 32-bit length of one call.
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 0x40000000);
    // The complement turns the returned checksum back into the running value, so the next piece
    // continues it and the split does not alter the result.
    crc = ~vrn::Crc32Update(bytes.data() + at, static_cast<std::uint32_t>(piece), crc);
    at += piece;
  }
  return fmt::format("{:08X}", ~crc);
}

bool FormatFileTime(int kind, std::uint64_t fileTime, std::wstring& text) {
  FormatFileTimeText(kind, fileTime, text);
  return true;
}
bool LocaliseDateTime(int kind, std::wstring& text) { return LocaliseDateTimeText(kind, text); }
bool CanonicalDateTime(int kind, std::wstring& text) { return CanonicalDateTimeText(kind, text); }

}  // namespace ld
