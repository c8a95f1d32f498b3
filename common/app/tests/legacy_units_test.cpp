#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/app/legacy_units.h"

namespace {

struct Expected {
  const char* shortName;
  double perReference;  // one reference unit of the group expressed in this unit
  double offset = 0;    // added after scaling (temperatures)
};

// Every unit of every group, with its factor derived from physical definitions,
// not from the table: 1 in = 25.4 mm, 1 lb = 0.45359237 kg, g = 9.80665 m/s2, ...
std::vector<std::vector<Expected>> PhysicalTable() {
  const double inch = 0.0254, foot = 12 * inch, yard = 3 * foot, mile = 1760 * yard;
  const double lb = 0.45359237, oz = lb / 16, g0 = 9.80665, pi = std::acos(-1.0);
  const double psi = lb * g0 / (inch * inch);        // Pa
  const double mmHg = 101325.0 / 760, inHg = mmHg * 25.4;  // Pa
  const double usGal = 231 * std::pow(inch * 100, 3) / 1000;  // litres (231 in3)
  const double ukGal = 4.54609;                                 // litres
  const double cin = std::pow(inch * 100, 3) / 1000, cft = std::pow(foot * 100, 3) / 1000;  // litres
  const double kmh = 1000.0 / 3600;                            // m/s
  return {
      // 0 temperature, reference degrees Celsius
      {{"C", 1}, {"F", 1.8, 32}, {"K", 1, 273.15}},
      // 1 pressure, reference kPa
      {{"Pa", 1000}, {"kPa", 1}, {"kPa a", 1}, {"kPa g", 1}, {"MPa", 0.001}, {"mbar", 10}, {"bar", 0.01},
       {"psi", 1000 / psi}, {"psi a", 1000 / psi}, {"psi g", 1000 / psi}, {"mmHg", 1000 / mmHg},
       {"inHg", 1000 / inHg}},
      // 2 time, reference second
      {{"us", 1e6}, {"ms", 1e3}, {"s", 1}, {"min", 1.0 / 60}},
      // 3 length, reference metre
      {{"mm", 1000}, {"cm", 100}, {"m", 1}, {"km", 0.001}, {"mil", 1000 / inch}, {"in", 1 / inch},
       {"ft", 1 / foot}, {"y", 1 / yard}, {"mile", 1 / mile}},
      // 4 speed, reference km/h
      {{"mm/s", kmh * 1000}, {"m/s", kmh}, {"km/h", 1}, {"ft/s", kmh / foot}, {"ft/min", kmh / foot * 60},
       {"mile/h", 1000 / mile}, {"knots", 1000 / 1852.0}},
      // 5 acceleration, reference standard gravity
      {{"G", 1}, {"m/s/s", g0}, {"ft/s/s", g0 / foot}},
      // 6 mass and weight, reference kilogram (its weight in newtons)
      {{"N", g0}, {"g", 1000}, {"g/cyl", 1000}, {"kg", 1}, {"t", 0.001}, {"oz", 1 / oz}, {"lb", 1 / lb}},
      // 7 percentage
      {{"%", 1}},
      // 8 angle, reference degree
      {{"deg", 1}, {"dBTDC", 1}, {"dATDC", 1}, {"rad", pi / 180}, {"rev", 1.0 / 360}},
      // 9 frequency and rotational speed, reference hertz (revolutions per second)
      {{"Hz", 1}, {"rps", 1}, {"rpm", 60}, {"rpm100", 0.6}, {"rpm1000", 0.06}, {"deg/s", 360}, {"rad/s", 2 * pi}},
      // 10 angular acceleration, reference deg/s2
      {{"deg/s/s", 1}, {"rad/s/s", pi / 180}, {"rev/s/s", 1.0 / 360}},
      // 11 torque, reference N m
      {{"Ncm", 100}, {"Nm", 1}, {"kgm", 1 / g0}, {"inlb", 1 / (inch * lb * g0)}, {"ftlb", 1 / (foot * lb * g0)}},
      // 12 power, reference watt
      {{"W", 1}, {"kW", 0.001}, {"hp", 1 / 745.69987158227022}},
      // 13 volume, reference litre
      {{"cc", 1000}, {"ml", 1000}, {"l", 1}, {"cin", 1 / cin}, {"cft", 1 / cft}, {"USgal", 1 / usGal},
       {"UKgal", 1 / ukGal}, {"USfloz", 128 / usGal}, {"UKfloz", 160 / ukGal}},
      // 14 volume flow, reference cc/s
      {{"cc/s", 1}, {"cc/min", 60}, {"ml/s", 1}, {"ml/min", 60}, {"l/s", 0.001}, {"l/min", 0.06}, {"l/h", 3.6},
       {"cin/s", 0.001 / cin}, {"cin/min", 0.06 / cin}, {"cft/min", 0.06 / cft}, {"cft/h", 3.6 / cft},
       {"USg/min", 0.06 / usGal}, {"USgal/h", 3.6 / usGal}, {"UKg/min", 0.06 / ukGal}, {"UKgal/h", 3.6 / ukGal}},
      // 15 mass flow, reference g/s
      {{"g/s", 1}, {"g/min", 60}, {"kg/s", 0.001}, {"kg/min", 0.06}, {"kg/h", 3.6}, {"lb/s", 0.001 / lb},
       {"lb/min", 0.06 / lb}, {"lb/h", 3.6 / lb}},
      // 16 voltage, 17 current, 18 resistance
      {{"mV", 1000}, {"V", 1}},
      {{"mA", 1000}, {"A", 1}},
      {{"ohm", 1}, {"kohm", 0.001}},
      // 19 two-state texts: no unit shown
      {{"", 1}, {"", 1}, {"", 1}, {"", 1}, {"", 1}, {"", 1}, {"", 1}},
      // 20 air-fuel ratio, reference lambda: stoichiometric ratios of the fuels
      {{"LA", 1}, {"P A/F", 14.7}, {"G A/F", 14.7}, {"A A/F", 6.4}, {"D A/F", 14.5}, {"LPG A/F", 15.5}},
      // 21 ratio, reference the plain ratio as a percentage
      {{"%", 100}, {"", 1}},
      // 22 none
      {{"", 1}},
  };
}

bool IsEmptyRecord(const LegacyUnit& u) {
  return u.longName && u.shortName && *u.longName == 0 && *u.shortName == 0 && u.multiplier == 0 && u.divisor == 0;
}

}  // namespace

TEST(LegacyUnits, EveryUnitAgreesWithPhysicalDefinitions) {
  const auto table = PhysicalTable();
  ASSERT_EQ(table.size(), std::size_t(kLegacyUnitGroups));
  for (int g = 0; g < kLegacyUnitGroups; ++g) {
    for (int i = 0; i < kLegacyUnitsPerGroup; ++i) {
      SCOPED_TRACE("group " + std::to_string(g) + " unit " + std::to_string(i));
      const LegacyUnit& u = GetLegacyUnit(g, i);
      if (i >= int(table[g].size())) {
        EXPECT_TRUE(IsEmptyRecord(u)) << u.longName;  // nothing beyond the group's units
        continue;
      }
      const Expected& e = table[g][i];
      EXPECT_STREQ(u.shortName, e.shortName);
      ASSERT_NE(*u.longName, 0);
      // 30000 reference units in this unit: every result keeps at least three significant digits.
      double want = 30000 * e.perReference + e.offset;
      double got = ConvertToUnit(30000, u, 0);
      EXPECT_NEAR(got, want, std::fabs(want) * 0.005) << u.longName;
    }
  }
}

TEST(LegacyUnits, NamesCodesAndGroupRecordsAsDefined) {
  struct Group {
    int baseIndex;
    const char* baseLongName;
    const char* unitName;
  };
  const Group groups[] = {{2, "kelvin", "K"},         {0, "pascal", "Pa"},        {2, "second", "s"},
                          {2, "metre", "m"},          {1, "metre/sec", "m/s"},    {1, "metre/sec sq'd", "m/s/s"},
                          {0, "newton", "N"},         {0, "Percent", ""},         {3, "radian", "rad"},
                          {6, "rad/sec", "rad/s"},    {1, "radian/sec sq'd", "rad/s/s"},
                          {1, "newton metre", "t"},   {0, "watt", "W"},           {2, "litre", "cm"},
                          {4, "litre/sec", "cm/s"},   {2, "kilogram/sec", "kg/s"}, {1, "volt", "V"},
                          {1, "amp", "A"},            {0, "ohm", "ohm"},          {0, "Off/On", ""},
                          {0, "Lambda", "LA"},        {1, "ratio", ""},           {0, "none", ""}};
  for (int g = 0; g < kLegacyUnitGroups; ++g) {
    SCOPED_TRACE(g);
    EXPECT_EQ(&GetGroupBaseUnit(g), &GetLegacyUnit(g, groups[g].baseIndex));
    EXPECT_STREQ(GetGroupBaseUnit(g).longName, groups[g].baseLongName);
    EXPECT_STREQ(GetGroupUnitName(g), groups[g].unitName);
  }
  // Codes that differ from the index, and names with their odd spellings.
  const int pressureCodes[] = {0, 1, 10, 8, 2, 3, 4, 5, 11, 9, 6, 7};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(GetLegacyUnit(1, i).code, pressureCodes[i]) << i;
  const int massCodes[] = {0, 1, 1, 2, 3, 4, 5};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(GetLegacyUnit(6, i).code, massCodes[i]) << i;
  EXPECT_STREQ(GetLegacyUnit(14, 1).longName, "cc/min ");
  EXPECT_STREQ(GetLegacyUnit(5, 1).longName, "metre/sec sq'd");
  EXPECT_STREQ(GetLegacyUnit(19, 6).longName, "Rich/Lean");
  EXPECT_STREQ(GetLegacyUnit(3, 7).longName, "yard");
  EXPECT_EQ(GetLegacyUnit(0, 2).offset, 273);
}

TEST(LegacyUnits, NumbersFromChannelFilesOutsideTheTableGiveTheEmptyRecord) {
  const std::pair<int, int> places[] = {{23, 0}, {0, 15}, {-1, 0}, {0, -1}, {0, 3}, {22, 1}, {32767, 32767}};
  for (auto [g, i] : places) {
    const LegacyUnit& u = GetLegacyUnit(std::int16_t(g), std::int16_t(i));
    EXPECT_TRUE(IsEmptyRecord(u)) << g << "/" << i;
    EXPECT_EQ(ConvertToUnit(100, u, 0), 0.0f);
    std::int16_t m = 7, e = 7;
    EXPECT_TRUE(ScaleToUnit(&m, &e, 100, u, 0));  // fails instead of dividing by zero
    EXPECT_EQ(m, 7);
    EXPECT_EQ(e, 7);
  }
  for (int g : {23, -1, 1000}) {
    EXPECT_TRUE(IsEmptyRecord(GetGroupBaseUnit(std::int16_t(g))));
    ASSERT_NE(GetGroupUnitName(std::int16_t(g)), nullptr);
    EXPECT_STREQ(GetGroupUnitName(std::int16_t(g)), "");
  }
}

TEST(LegacyUnits, ScaleToUnitCases) {
  struct Case {
    int group, unit;
    std::int16_t mantissa, exponent;
    bool fails;
    std::int16_t wantMantissa, wantExponent;
  };
  const Case cases[] = {
      {0, 1, 100, 0, false, 212, 0},     // 100 C = 212 F
      {0, 2, 253, -1, false, 2983, -1},  // 25.3 C = 298.3 K
      {1, 7, 100, 0, false, 145, -1},    // 100 kPa = 14.5 psi
      {1, 0, 1, 0, false, 1, 3},         // 1 kPa = 1e3 Pa
      {0, 1, 32767, 0, false, 5901, 1},  // 59013 F: one digit dropped
      {0, 1, 18191, 0, false, 3278, 1},  // 32776 F: the dropped 6 rounds up
      {0, 1, -32768, 0, false, -5895, 1},  // -58982 + 32 = -58950: the magnitude is reduced
      {3, 8, -1000, 0, false, -621, -3},   // halves and signs: -621.4 rounds to -621
      {0, 2, 3, -6, false, 27300, -2},     // the offset 273 at 10^-6 needs 10^6: 273.000003 K kept to 5 digits
      {0, 2, 3, -10, true, 0, 0},          // ... at 10^-10 it would need 10^10
      {0, 1, 3, -9, true, 0, 0},           // 32 * 10^9 leaves 32 bits
      {2, 3, 30, 0, false, 1, 0},          // 30 s = 0.5 min rounds half away from zero
      {2, 3, -30, 0, false, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.group) + "/" + std::to_string(c.unit) + " " + std::to_string(c.mantissa) + "e" +
                 std::to_string(c.exponent));
    std::int16_t m = 99, e = 99;
    bool failed = ScaleToUnit(&m, &e, c.mantissa, GetLegacyUnit(c.group, c.unit), c.exponent);
    EXPECT_EQ(failed, c.fails);
    if (c.fails) {
      EXPECT_EQ(m, 99);
      EXPECT_EQ(ConvertToUnit(c.mantissa, GetLegacyUnit(c.group, c.unit), c.exponent), 0.0f);
    } else {
      EXPECT_EQ(m, c.wantMantissa);
      EXPECT_EQ(e, c.wantExponent);
    }
  }
  EXPECT_FLOAT_EQ(ConvertToUnit(253, GetLegacyUnit(0, 2), -1), 298.3f);
  EXPECT_FLOAT_EQ(ConvertToUnit(32767, GetLegacyUnit(0, 1), 0), 59010.0f);
}

TEST(LegacyUnits, PowersOfTen) {
  struct Case {
    std::int32_t value, power;
    bool fails;
    std::int32_t want;
  };
  const Case cases[] = {
      {0, 20, false, 0},         {5, -10, false, 0},        {5, 10, true, 0},
      {123456, -2, false, 1234}, {-123456, -2, false, -1234}, {7, 0, false, 7},
      {2, 9, false, 2000000000}, {-2, 9, false, -2000000000}, {3, 9, true, 0},
      {-3, 9, true, 0},          {214748364, 1, false, 2147483640}, {214748365, 1, true, 0},
  };
  for (const Case& c : cases) {
    std::int32_t out = -77;
    EXPECT_EQ(ScaleByPowerOfTen(&out, c.value, c.power), c.fails) << c.value << "e" << c.power;
    EXPECT_EQ(out, c.fails ? -77 : c.want) << c.value << "e" << c.power;
    EXPECT_EQ(PowerOfTenScaled(c.value, c.power), c.want);
  }
}

TEST(LegacyUnits, UnitNameLookups) {
  struct Case {
    const char* shortName;
    const char* groupUnitName;
  };
  const Case cases[] = {{"RPM", "rad/s"}, {"kpa", "Pa"}, {"t", "N"},     {"cc", "cm"},  {"Nm", "t"},
                        {"%", ""},        {"mile", "m"}, {"ohm", "ohm"}, {"nonsense", ""}, {nullptr, ""}};
  for (const Case& c : cases) EXPECT_STREQ(FindGroupUnitName(c.shortName), c.groupUnitName) << (c.shortName ? c.shortName : "null");
  EXPECT_EQ(UnitNameClass(nullptr), 1);
  EXPECT_EQ(UnitNameClass(""), 1);
  EXPECT_EQ(UnitNameClass("K"), 3);
  EXPECT_EQ(UnitNameClass("rad/s"), 3);
  EXPECT_STREQ(EmptyUnitName(), "");
}
