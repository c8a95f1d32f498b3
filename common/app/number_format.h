// Numbers as the numeric edit fields show them.
#pragma once

#include <cstdint>
#include <string>

// The value with the given count of significant digits (1 or more), the
// decimal point of the global C locale, trailing zeros removed; in the form
// "1.23E+04" when the exponent is allowed and the digits would not show the
// value's magnitude otherwise. "?" when the value cannot be shown (more than 28
// digits in the fixed form, infinities and NaN).
std::string FormatSignificant(double value, int digits, bool exponentAllowed);

// The value when it is greater than 0, else its negation.
double AbsValue(double value);
// True when the absolute difference is below 1e-6.
bool NearlyEqual(double a, double b);

// Number texts of the catalogues. Style 0 plain, 1 in parentheses, 2 with its sign always, 3 both
// ("(+42)"); a double shows precision decimals in fixed notation ("1.5").
void FormatNumber(double value, int precision, std::wstring& text, int style);
void FormatNumber(std::int32_t value, std::wstring& text, int style);
void FormatNumber(std::int64_t value, std::wstring& text, int style);
