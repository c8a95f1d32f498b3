// Date and time texts of the catalogues: shown in the user's locale (LC_TIME), stored and compared in
// one canonical form, "%Y-%m-%d %H:%M:%S" (or its date or time part). Times are FILETIME counts (100 ns
// since 1601-01-01, UTC) shown in local time.
#pragma once

#include <cstdint>
#include <string>

// The kind of a date text: the date alone, the time alone, any other value both.
inline constexpr int kDateTextDate = 1;
inline constexpr int kDateTextTime = 2;
inline constexpr int kDateTextBoth = 3;

// The count as local time in the user's form ("%x", "%X", or both; exactly midnight shows as the date
// alone when both are asked). False, text unchanged, when the count is no time.
bool FormatFileTimeText(int kind, std::uint64_t fileTime, std::wstring& text);
// The count as local time in the canonical form of the kind.
bool FileTimeToCanonicalText(int kind, std::uint64_t fileTime, std::wstring& text);
// A date or time text (canonical, or in the user's form) in the user's form of the kind; false, text
// unchanged, when it does not read as a date or time.
bool LocaliseDateTimeText(int kind, std::wstring& text);
// The same into the canonical form of the kind.
bool CanonicalDateTimeText(int kind, std::wstring& text);
