// Text forms of chunk values and their parse rules, shared by the text
// encodings (XML and the UTF-8 buffer layout). Numbers are always written in
// the "C" locale; integers, points, rectangles, colours and fonts never depend
// on a locale.
#pragma once

#include <locale.h>

#include <cstdint>
#include <string>

#include "platform/base/logfont.h"
#include "platform/base/types.h"

namespace Storage {

// "%g" without full precision, "%.17e" (double) or "%.9e" (float) with it; the point is always '.'.
std::string FormatDouble(double value, bool fullPrecision);
std::string FormatFloat(float value, bool fullPrecision);
// False for empty text; otherwise parsed as a buffer reader does (the "C" locale).
bool ParseDouble(const std::wstring& text, double* value);
// Replaces the control characters 0-8, 11, 12 and 14-31 by spaces; true when any were replaced.
bool ReplaceControlCharacters(std::wstring& text);

namespace values {

std::string FormatPoint(const POINT& p);
std::string FormatSize(const SIZE& s);
std::string FormatRect(const RECT& r);
std::string FormatColour(COLORREF c);
std::string FormatFont(const LOGFONTW& f);
inline std::string FormatBool(bool b) { return b ? "1" : "0"; }

// Which reader's rules apply where the XML and UTF-8 readers differ.
enum class Rules { kXml, kUtf8 };

// Radix 10: decimal, then hexadecimal when decimal does not use up the text;
// any other radix: hexadecimal only. The output is assigned by the last attempt
// even when the read fails. Empty text: 0 and true by XML rules, false by UTF-8 rules.
bool ParseInt(const char* text, std::int32_t* value, int radix, Rules rules);
bool ParseUInt(const char* text, std::uint32_t* value, int radix, Rules rules);
// A leading number; text after it is ignored.
bool ParseInt64(const char* text, std::int64_t* value);
bool ParseBool(const char* text, bool* value, Rules rules);
bool ParsePoint(const char* text, POINT* value);
bool ParseSize(const char* text, SIZE* value);
bool ParseRect(const char* text, RECT* value);
bool ParseColour(const char* text, COLORREF* value);
// Clears the font first; see the implementation for the face name rule.
bool ParseFont(const char* text, LOGFONTW* value);
// The longest numeric prefix in the locale (null: the thread's current one);
// false only when the value overflows or underflows the type.
bool ParseDouble(const char* text, double* value, locale_t locale);
bool ParseFloat(const char* text, float* value, locale_t locale);

}  // namespace values
}  // namespace Storage
