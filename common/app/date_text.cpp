/*
 * Writes file times and date texts either in the current locale's form or in a fixed one. Each
 * function first gets a broken-down local time, from LocalTimeOf or Parse, then picks a pattern by
 * kind and lets Format write it. The caller's text is assigned only in that last step, so a
 * failure leaves it unchanged.
 */
#include "common/app/date_text.h"

#include <cstring>
#include <ctime>
#include <cwchar>

#include "platform/base/unicode.h"

namespace {

constexpr std::int64_t kUnixEpochSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;

bool LocalTimeOf(std::uint64_t fileTime, std::tm& out) {
  // Made signed before the epoch is subtracted, so that times before 1970 come out negative;
  // 116444736000000000 ticks give 0.
  const auto seconds = static_cast<std::time_t>(static_cast<std::int64_t>(fileTime / kTicksPerSecond) - kUnixEpochSeconds);
  return localtime_r(&seconds, &out) != nullptr;
}

const wchar_t* UserFormat(int kind, const std::tm& time) {
  if (kind == kDateTextDate) return L"%x";
  if (kind == kDateTextTime) return L"%X";
  // For the combined kind, a time of exactly 00:00:00 is taken as a date without a time.
  const bool midnight = time.tm_hour == 0 && time.tm_min == 0 && time.tm_sec == 0;
  return midnight ? L"%x" : L"%x %X";
}

const wchar_t* CanonicalFormat(int kind) {
  if (kind == kDateTextDate) return L"%Y-%m-%d";
  if (kind == kDateTextTime) return L"%H:%M:%S";
  return L"%Y-%m-%d %H:%M:%S";
}

bool Format(const wchar_t* format, const std::tm& time, std::wstring& text) {
  wchar_t buffer[256];
  const std::size_t n = std::wcsftime(buffer, sizeof buffer / sizeof buffer[0], format, &time);
  // Zero means that the result did not fit the buffer or was empty.
  if (n == 0) return false;
  text.assign(buffer, n);
  return true;
}

// Reads the whole text (spaces around it aside) in one of the forms, canonical ones first. A text
// holding only a time keeps the date fields at 1900-01-01.
bool Parse(const std::wstring& text, std::tm& out) {
  const std::string utf8 = plat::WideToUtf8String(text);
  // strptime stops at a NUL, so anything behind one would go unread and still be accepted.
  if (utf8.find('\0') != std::string::npos) return false;
  static const char* const kForms[] = {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d", "%H:%M:%S", "%x %X", "%x", "%X", "%c"};
  for (const char* form : kForms) {
    // Each form starts from fresh fields, as a failed attempt may have filled some. Day 1 keeps a
    // time-only text a valid date, since day 0 would normalise into the previous month; -1 lets
    // mktime work out daylight saving.
    std::tm time{};
    time.tm_mday = 1;
    time.tm_isdst = -1;
    const char* end = strptime(utf8.c_str(), form, &time);
    if (end == nullptr) continue;
    while (*end == ' ' || *end == '\t') ++end;
    // The form must use up the text: "%Y-%m-%d" is refused for "2024-05-06 07:08".
    if (*end != '\0') continue;
    // mktime normalises the fields and fills the weekday, so a date such as 02-30 is refused below.
    std::tm normal = time;
    mktime(&normal);
    // For 2023-02-30 mktime gives 03-02, so the form is passed over.
    if (normal.tm_mday != time.tm_mday || normal.tm_mon != time.tm_mon) continue;
    out = normal;
    return true;
  }
  return false;
}

}  // namespace

bool FormatFileTimeText(int kind, std::uint64_t fileTime, std::wstring& text) {
  std::tm time{};
  if (!LocalTimeOf(fileTime, time)) return false;
  return Format(UserFormat(kind, time), time, text);
}

bool FileTimeToCanonicalText(int kind, std::uint64_t fileTime, std::wstring& text) {
  std::tm time{};
  if (!LocalTimeOf(fileTime, time)) return false;
  return Format(CanonicalFormat(kind), time, text);
}

bool LocaliseDateTimeText(int kind, std::wstring& text) {
  std::tm time{};
  if (!Parse(text, time)) return false;
  return Format(UserFormat(kind, time), time, text);
}

// Parts that the text lacks take Parse's defaults: for the combined kind, "2024-05-06" becomes
// "2024-05-06 00:00:00".
bool CanonicalDateTimeText(int kind, std::wstring& text) {
  std::tm time{};
  if (!Parse(text, time)) return false;
  return Format(CanonicalFormat(kind), time, text);
}
