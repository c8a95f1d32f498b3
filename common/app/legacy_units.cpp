/*
 * Holds a constant table of units by group and converts decimal values, given as a mantissa times
 * a power of ten, into them. A caller picks a unit by group and place, then passes it to
 * ScaleToUnit, which works in integers only, or to ConvertToUnit, which turns that result into a
 * float. The scaling functions that return bool report failure with true, not success. The tables
 * are read-only, so calls may come in any order.
 */
#include "common/app/legacy_units.h"

#include <array>
#include <cmath>
#include <strings.h>

namespace {

// Entered as the protocol defines it, odd entries included (the repeated
// code 1 of "gram/cyl", the group unit names "t", "cm" and "cm/s").
// {code, long name, short name, multiplier, divisor, offset, power of ten}
// clang-format off
constexpr std::array<std::array<LegacyUnit, kLegacyUnitsPerGroup>, kLegacyUnitGroups> kUnits = {{
  // 0: temperature
  {{
    {0, "celsius", "C", 1, 1, 0, 0},
    {1, "fahrenheit", "F", 9, 5, 32, 0},
    {2, "kelvin", "K", 1, 1, 273, 0},
  }},
  // 1: pressure
  {{
    {0, "pascal", "Pa", 1, 1, 0, 3},
    {1, "kilopascal", "kPa", 1, 1, 0, 0},
    {10, "kilopascal abs", "kPa a", 1, 1, 0, 0},
    {8, "kilopascal gauge", "kPa g", 1, 1, 0, 0},
    {2, "megapascal", "MPa", 1, 1, 0, -3},
    {3, "millibar", "mbar", 1, 1, 0, 1},
    {4, "bar", "bar", 1, 1, 0, -2},
    {5, "PSI", "psi", 145, 100, 0, -1},
    {11, "PSI absolute", "psi a", 145, 100, 0, -1},
    {9, "PSI gauge", "psi g", 145, 100, 0, -1},
    {6, "mm mercury", "mmHg", 7501, 10000, 0, 1},
    {7, "inches mercury", "inHg", 2953, 1000, 0, -1},
  }},
  // 2: time
  {{
    {0, "microsecond", "us", 1, 1, 0, 6},
    {1, "millisecond", "ms", 1, 1, 0, 3},
    {2, "second", "s", 1, 1, 0, 0},
    {3, "minute", "min", 1, 60, 0, 0},
  }},
  // 3: length
  {{
    {0, "millimetre", "mm", 1, 1, 0, 3},
    {1, "centimetre", "cm", 1, 1, 0, 2},
    {2, "metre", "m", 1, 1, 0, 0},
    {3, "kilometre", "km", 1, 1, 0, -3},
    {4, "thousandth inch", "mil", 3937, 1000, 0, 4},
    {5, "inch", "in", 3937, 1000, 0, 1},
    {6, "foot", "ft", 3281, 1000, 0, 0},
    {7, "yard", "y", 1094, 1000, 0, 0},
    {8, "mile", "mile", 151, 243, 0, -3},
  }},
  // 4: speed
  {{
    {0, "millimetre/sec", "mm/s", 2778, 1000, 0, 2},
    {1, "metre/sec", "m/s", 2778, 1000, 0, -1},
    {2, "kilometre/hour", "km/h", 1, 1, 0, 0},
    {3, "foot/sec", "ft/s", 9113, 10000, 0, 0},
    {4, "foot/min", "ft/min", 5468, 10000, 0, 2},
    {5, "mile/hour", "mile/h", 6214, 10000, 0, 0},
    {6, "knots", "knots", 5400, 10000, 0, 0},
  }},
  // 5: acceleration
  {{
    {0, "G force", "G", 1, 1, 0, 0},
    {1, "metre/sec sq'd", "m/s/s", 9807, 10000, 0, 1},
    {2, "foot/sec sq'd", "ft/s/s", 3217, 1000, 0, 1},
  }},
  // 6: mass and weight
  {{
    {0, "newton", "N", 9807, 10000, 0, 1},
    {1, "gram", "g", 1, 1, 0, 3},
    {1, "gram/cyl", "g/cyl", 1, 1, 0, 3},
    {2, "kilogram", "kg", 1, 1, 0, 0},
    {3, "metric ton", "t", 1, 1, 0, -3},
    {4, "ounce", "oz", 3527, 1000, 0, 1},
    {5, "pound", "lb", 2205, 1000, 0, 0},
  }},
  // 7: percentage
  {{
    {0, "Percent", "%", 1, 1, 0, 0},
  }},
  // 8: angle
  {{
    {0, "degree", "deg", 1, 1, 0, 0},
    {1, "degrees BTDC", "dBTDC", 1, 1, 0, 0},
    {2, "degrees ATDC", "dATDC", 1, 1, 0, 0},
    {3, "radian", "rad", 1745, 1000, 0, -2},
    {4, "revolution", "rev", 2778, 1000, 0, -3},
  }},
  // 9: frequency and rotational speed
  {{
    {0, "hertz", "Hz", 1, 1, 0, 0},
    {1, "rev/sec", "rps", 1, 1, 0, 0},
    {2, "rev/min", "rpm", 6, 10, 0, 2},
    {3, "rev/min x 100", "rpm100", 6, 10, 0, 0},
    {4, "rev/min x 1000", "rpm1000", 6, 10, 0, -1},
    {5, "deg/sec", "deg/s", 36, 10, 0, 2},
    {6, "rad/sec", "rad/s", 6283, 10000, 0, 1},
  }},
  // 10: angular acceleration
  {{
    {0, "degree/sec sq'd", "deg/s/s", 1, 1, 0, 0},
    {1, "radian/sec sq'd", "rad/s/s", 1745, 1000, 0, -2},
    {2, "rev/sec sq'd", "rev/s/s", 2778, 1000, 0, -3},
  }},
  // 11: torque
  {{
    {0, "newton centimetre", "Ncm", 1, 1, 0, 2},
    {1, "newton metre", "Nm", 1, 1, 0, 0},
    {2, "kilogram metre", "kgm", 1020, 1000, 0, -1},
    {3, "inch pound", "inlb", 8851, 10000, 0, 1},
    {4, "foot pound", "ftlb", 7376, 10000, 0, 0},
  }},
  // 12: power
  {{
    {0, "watt", "W", 1, 1, 0, 0},
    {1, "kilowatt", "kW", 1, 1, 0, -3},
    {2, "horsepower", "hp", 1341, 1000, 0, -3},
  }},
  // 13: volume
  {{
    {0, "cubic centimetre", "cc", 1, 1, 0, 3},
    {1, "millilitre", "ml", 1, 1, 0, 3},
    {2, "litre", "l", 1, 1, 0, 0},
    {3, "cubic inch", "cin", 6102, 10000, 0, 2},
    {4, "cubic foot", "cft", 3531, 1000, 0, -2},
    {5, "US gallon", "USgal", 2642, 1000, 0, -1},
    {6, "UK gallon", "UKgal", 2200, 1000, 0, -1},
    {7, "US fluid ounce", "USfloz", 3381, 1000, 0, 1},
    {8, "UK fluid ounce", "UKfloz", 3520, 1000, 0, 1},
  }},
  // 14: volume flow
  {{
    {0, "cc/sec", "cc/s", 1, 1, 0, 0},
    {1, "cc/min ", "cc/min", 6, 10, 0, 2},
    {2, "millilitre/sec", "ml/s", 1, 1, 0, 0},
    {3, "millilitre/min", "ml/min", 6, 10, 0, 2},
    {4, "litre/sec", "l/s", 1, 1, 0, -3},
    {5, "litre/min", "l/min", 6, 10, 0, -1},
    {6, "litre/hour", "l/h", 36, 10, 0, 0},
    {7, "cubic inch/sec", "cin/s", 6102, 10000, 0, -1},
    {8, "cubic inch/min", "cin/min", 3661, 1000, 0, 0},
    {9, "cubic foot/min", "cft/min", 2119, 1000, 0, -3},
    {10, "cubic foot/hour", "cft/h", 1271, 1000, 0, -1},
    {11, "US gallon/min", "USg/min", 1585, 1000, 0, -2},
    {12, "US gallon/hour", "USgal/h", 9510, 10000, 0, 0},
    {13, "UK gallon/min", "UKg/min", 1320, 1000, 0, -2},
    {14, "UK gallon/hour", "UKgal/h", 7919, 10000, 0, 0},
  }},
  // 15: mass flow
  {{
    {0, "gram/sec", "g/s", 1, 1, 0, 0},
    {1, "gram/min", "g/min", 6, 10, 0, 2},
    {2, "kilogram/sec", "kg/s", 1, 1, 0, -3},
    {3, "kilogram/min", "kg/min", 6, 10, 0, -1},
    {4, "kilogram/hour", "kg/h", 36, 10, 0, 0},
    {5, "pound/sec", "lb/s", 2205, 1000, 0, -3},
    {6, "pound/min", "lb/min", 1323, 1000, 0, -1},
    {7, "pound/hour", "lb/h", 7937, 10000, 0, 1},
  }},
  // 16: voltage
  {{
    {0, "millivolt", "mV", 1, 1, 0, 3},
    {1, "volt", "V", 1, 1, 0, 0},
  }},
  // 17: current
  {{
    {0, "milliamp", "mA", 1, 1, 0, 3},
    {1, "amp", "A", 1, 1, 0, 0},
  }},
  // 18: resistance
  {{
    {0, "ohm", "ohm", 1, 1, 0, 0},
    {1, "kiloohm", "kohm", 1, 1, 0, -3},
  }},
  // 19: two-state texts
  {{
    {0, "Off/On", "", 1, 1, 0, 0},
    {1, "Inactive/Active", "", 1, 1, 0, 0},
    {2, "No/Yes", "", 1, 1, 0, 0},
    {3, "OK/Error", "", 1, 1, 0, 0},
    {4, "Good/Bad", "", 1, 1, 0, 0},
    {5, "Cold/Hot", "", 1, 1, 0, 0},
    {6, "Rich/Lean", "", 1, 1, 0, 0},
  }},
  // 20: air-fuel ratio
  {{
    {0, "Lambda", "LA", 1, 1, 0, 0},
    {1, "Petrol AFR", "P A/F", 147, 100, 0, 1},
    {2, "Gasoline AFR", "G A/F", 147, 100, 0, 1},
    {3, "Alcohol AFR", "A A/F", 64, 100, 0, 1},
    {4, "Diesel AFR", "D A/F", 145, 100, 0, 1},
    {5, "LPG AFR", "LPG A/F", 155, 100, 0, 1},
  }},
  // 21: ratio
  {{
    {0, "percent", "%", 1, 1, 0, 2},
    {1, "ratio", "", 1, 1, 0, 0},
  }},
  // 22: none
  {{
    {0, "none", "", 1, 1, 0, 0},
  }},
}};

// baseIndex is a place in the group's row of kUnits, not a unit code. The unit it picks need not
// be the one conversions start from, whose row reads 1, 1, 0, 0: for pressure the base is pascal,
// but the factors count from kilopascal; for speed it is metre/sec, but they count from
// kilometre/hour.
struct GroupInfo {
  int baseIndex;
  const char* unitName;
};

constexpr GroupInfo kGroups[kLegacyUnitGroups] = {
  {2, "K"},  // 0: kelvin
  {0, "Pa"},  // 1: pascal
  {2, "s"},  // 2: second
  {2, "m"},  // 3: metre
  {1, "m/s"},  // 4: metre/sec
  {1, "m/s/s"},  // 5: metre/sec sq'd
  {0, "N"},  // 6: newton
  {0, ""},  // 7: Percent
  {3, "rad"},  // 8: radian
  {6, "rad/s"},  // 9: rad/sec
  {1, "rad/s/s"},  // 10: radian/sec sq'd
  {1, "t"},  // 11: newton metre
  {0, "W"},  // 12: watt
  {2, "cm"},  // 13: litre
  {4, "cm/s"},  // 14: litre/sec
  {2, "kg/s"},  // 15: kilogram/sec
  {1, "V"},  // 16: volt
  {1, "A"},  // 17: amp
  {0, "ohm"},  // 18: ohm
  {0, ""},  // 19: Off/On
  {0, "LA"},  // 20: Lambda
  {1, ""},  // 21: ratio
  {0, ""},  // 22: none
};
// clang-format on

constexpr LegacyUnit kEmptyUnit{};

// Groups with fewer units than the row has room for end in zero-filled places. A divisor of 0
// marks them, since a real unit must have one to divide by.
bool IsEmptyPlace(const LegacyUnit& u) { return u.longName[0] == '\0' && u.divisor == 0; }

// Guards both kUnits and kGroups, which have one entry per group.
bool InTable(int group) { return group >= 0 && group < kLegacyUnitGroups; }

// 10^9 is the largest power of ten an int32 holds, which is why ScaleByPowerOfTen treats powers
// beyond 9 and -9 apart.
constexpr std::int32_t kPowersOfTen[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

}  // namespace

// index is the place in the group, not the code in the unit's first field: group 6, index 2 is
// "gram/cyl", whose code is 1. Bad arguments give the empty unit, and an unused place gives an
// empty entry; ScaleToUnit refuses both by their zero divisor. The reference is to static data and
// stays valid.
const LegacyUnit& GetLegacyUnit(std::int16_t group, std::int16_t index) {
  if (!InTable(group) || index < 0 || index >= kLegacyUnitsPerGroup) return kEmptyUnit;
  return kUnits[group][index];
}

const LegacyUnit& GetGroupBaseUnit(std::int16_t group) {
  if (!InTable(group)) return kEmptyUnit;
  return kUnits[group][kGroups[group].baseIndex];
}

// An unknown group gives the same empty text as a group without a unit name, such as 7 or 21, so
// the result cannot tell them apart.
const char* GetGroupUnitName(std::int16_t group) { return InTable(group) ? kGroups[group].unitName : ""; }

// Searches the groups in order, ignoring case, and stops at the first match, so the order of the
// table decides between equal short names: "%" stands in groups 7 and 21 and is answered from 7.
// The result is the name of the group's unit, not of the unit found: "km" gives "m".
const char* FindGroupUnitName(const char* shortName) {
  if (shortName) {
    for (int g = 0; g < kLegacyUnitGroups; ++g)
      for (const LegacyUnit& u : kUnits[g])
        if (!IsEmptyPlace(u) && ::strcasecmp(u.shortName, shortName) == 0) return kGroups[g].unitName;
  }
  // Reached for null and for a name no unit has; the text is empty.
  return kGroups[22].unitName;
}

// The three groups compared all have an empty unit name, so null and "" give 1 and any other text
// gives 3. Changing one of those names in kGroups changes the answer here.
int UnitNameClass(const char* name) {
  if (!name) return 1;
  for (int g : {22, 7, 19})
    if (::strcasecmp(name, kGroups[g].unitName) == 0) return 1;
  return 3;
}

const char* EmptyUnitName() { return ""; }

// Computes value times 10^power. True means the result does not fit an int32, and *out is then
// left as it was. Negative powers divide and cut toward zero: 199 with power -2 gives 1.
bool ScaleByPowerOfTen(std::int32_t* out, std::int32_t value, std::int32_t power) {
  // Zero is settled before the range test on large powers, so a unit without an offset never fails
  // through its exponent. Below -9 the result is taken as 0, which is not a failure.
  if (value == 0 || power < -9) {
    *out = 0;
    return false;
  }
  if (power > 9) return true;
  if (power <= 0) {
    *out = value / kPowersOfTen[-power];
    return false;
  }
  // The product needs 64 bits: 3 with power 9 is 3000000000, above the int32 limit, while 2 with
  // power 9 still fits.
  std::int64_t product = std::int64_t(value) * kPowersOfTen[power];
  if (product < INT32_MIN || product > INT32_MAX) return true;
  *out = static_cast<std::int32_t>(product);
  return false;
}

// Overflow gives 0, the same as a result too small to show; use ScaleByPowerOfTen where the
// difference matters.
std::int32_t PowerOfTenScaled(std::int32_t value, std::int32_t power) {
  std::int32_t out = 0;
  return ScaleByPowerOfTen(&out, value, power) ? 0 : out;
}

// Computes mantissa * multiplier / divisor, adds the offset and returns it as a 16-bit mantissa
// and exponent. For 25.0 celsius, 250 with exponent -1, to fahrenheit: 250 * 9 / 5 is 450, the
// offset 32 becomes 320 at the same exponent, and the sum 770 with exponent -1 is 77.0. On failure
// neither output is written.
bool ScaleToUnit(std::int16_t* outMantissa, std::int16_t* outExponent, std::int16_t mantissa, const LegacyUnit& unit,
                 std::int16_t exponent) {
  // The division further down relies on this test.
  if (unit.divisor == 0) return true;  // an empty place of the table
  std::int64_t e = std::int64_t(exponent) + unit.exponent;
  std::int32_t offsetTerm = 0;
  // The offset is in whole units, so it is brought to the exponent e before it can be added to the
  // quotient. With e below -9 a nonzero offset makes the conversion fail; with e above 9 it counts
  // as 0.
  if (ScaleByPowerOfTen(&offsetTerm, unit.offset, static_cast<std::int32_t>(-e))) return true;
  std::int64_t product = std::int64_t(unit.multiplier) * mantissa;
  std::int64_t half = unit.divisor / 2;  // halves round away from zero
  // Integer division cuts toward zero, so the half must take the product's sign. With 6/10 and
  // mantissa -6 the product is -36, and (-36 - 5) / 10 gives -4; adding 5 instead would give -3.
  std::int64_t quotient = (product >= 0 ? product + half : product - half) / unit.divisor;
  std::int64_t m = quotient + offsetTerm;
  if (m < INT32_MIN || m > INT32_MAX) return true;
  // The mantissa must fit 16 bits, so digits are given up for a larger exponent. -32768 still fits
  // and is kept whole.
  if (m < -32768 || m > 32767) {
    bool negative = m < 0;
    std::int64_t magnitude = negative ? -m : m;
    // Drop one decimal digit at a time, rounding on the digit dropped.
    while (magnitude > 32767) {
      // Rounding up can leave the value above the limit, and the loop then goes round again:
      // 327675 becomes 32768, then 3277, with e raised by 2.
      bool up = magnitude % 10 >= 5;
      magnitude = magnitude / 10 + (up ? 1 : 0);
      ++e;
    }
    m = negative ? -magnitude : magnitude;
  }
  // Tested only now because the loop above may have raised e.
  if (e < -32768 || e > 32767) return true;
  *outMantissa = static_cast<std::int16_t>(m);
  *outExponent = static_cast<std::int16_t>(e);
  return false;
}

// A failed conversion gives 0.0f, which looks the same as a true zero; call ScaleToUnit to tell
// them apart. The power is computed in double and narrowed to float last, so 770 with exponent -1
// gives 77.0f.
float ConvertToUnit(std::int16_t mantissa, const LegacyUnit& unit, std::int16_t exponent) {
  std::int16_t m = 0, e = 0;
  if (ScaleToUnit(&m, &e, mantissa, unit, exponent)) return 0.0f;
  return static_cast<float>(m * std::pow(10.0, e));
}
