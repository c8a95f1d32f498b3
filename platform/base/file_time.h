// Conversions between the broken-down SYSTEMTIME and the FILETIME count of
// 100-nanosecond intervals since 1601-01-01, on the proleptic Gregorian
// calendar, with the checks the Windows conversions make.
#pragma once

#include "platform/base/types.h"

namespace plat {

// False for an impossible time: a year outside 1601..30827, a month outside
// 1..12, a day past its month's end, hour, minute, second or milliseconds out
// of range. The day of the week is ignored.
bool SystemTimeToFileTime(const SYSTEMTIME& time, FILETIME& out);
// Fills every field, the day of the week (0 = Sunday) included; false for a
// count of 2^63 or more.
bool FileTimeToSystemTime(const FILETIME& time, SYSTEMTIME& out);

}  // namespace plat
