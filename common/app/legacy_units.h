// The fixed unit table of the legacy server protocol's channel files: 23
// quantity groups of at most 15 units, and the integer scaling of a value
// given as a 16-bit mantissa and a power of ten into one of those units.
// This is not the unit model of the channel metadata; it only names the units
// and converts the ranges that those files carry.
#pragma once

#include <cstdint>

// A unit relates to its group's reference unit (1, 1, 0, 0) as
//   value in the unit = reference value * multiplier / divisor * 10^exponent + offset.
struct LegacyUnit {
  std::int32_t code = 0;  // within its group; equals the index except where the table says otherwise
  const char* longName = "";
  const char* shortName = "";  // the text shown as the unit; may be empty
  std::int16_t multiplier = 0;
  std::int16_t divisor = 0;
  std::int16_t offset = 0;
  std::int16_t exponent = 0;
};

inline constexpr int kLegacyUnitGroups = 23;
inline constexpr int kLegacyUnitsPerGroup = 15;

// The record at that place. Numbers come from channel files: outside the
// table or at an empty place the record is empty (names "", factors 0).
const LegacyUnit& GetLegacyUnit(std::int16_t group, std::int16_t index);
// The group's base unit; the empty record for a group outside the table.
const LegacyUnit& GetGroupBaseUnit(std::int16_t group);
// The group unit name; "" for a group outside the table.
const char* GetGroupUnitName(std::int16_t group);
// The group unit name of the first group (in group, then index order) with a
// unit whose short name equals the text ignoring ASCII case; null or no match
// gives group 22's (empty) name.
const char* FindGroupUnitName(const char* shortName);
// 1 for a null text or one equal (ignoring case) to the group unit name of
// group 22, 7 or 19 (all empty); else 3.
int UnitNameClass(const char* name);
const char* EmptyUnitName();

// *out = value * 10^power, truncated toward zero for negative powers; 0 for a
// value of 0 or a power below -9. Returns true on FAILURE: a power above 9 or
// a product outside 32 bits, *out then unchanged.
bool ScaleByPowerOfTen(std::int32_t* out, std::int32_t value, std::int32_t power);
// The scaled value; 0 when the scaling fails.
std::int32_t PowerOfTenScaled(std::int32_t value, std::int32_t power);
// (mantissa, exponent) in the group's reference unit to (*outMantissa,
// *outExponent) in the unit, the mantissa kept within 16 bits by moving
// decimal digits into the exponent (rounding half up on the magnitude).
// Returns true on FAILURE (an offset needing a power of ten above 9, a sum or
// an exponent out of range); the outputs are then unchanged.
bool ScaleToUnit(std::int16_t* outMantissa, std::int16_t* outExponent, std::int16_t mantissa, const LegacyUnit& unit,
                 std::int16_t exponent);
// ScaleToUnit as a number; 0 when it fails.
float ConvertToUnit(std::int16_t mantissa, const LegacyUnit& unit, std::int16_t exponent);
