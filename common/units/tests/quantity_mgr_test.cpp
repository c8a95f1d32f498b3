/*
 * Exercises the quantity table through its interfaces: conversion arithmetic, converters, SI
 * expressions, aliases, placeholder units, removal and walks. Tests of the filled table begin with
 * MakeTable, which adds quantities and units and then builds the index; the SI tests start from an
 * empty table and the last test from a quantity that has no table. Many expectations depend on
 * state left by earlier lines of the same test, such as a placeholder already made or a unit
 * already removed, so the order of statements matters. Casts to the concrete classes reach what is
 * called there beyond the interfaces, such as aliases and index checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "common/units/quantity_mgr.h"
#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "tests/log_capture/log_capture.h"

namespace {

// The table ends itself through Destroy, which runs delete this, so the smart pointer calls that
// in place of its default delete.
struct TableDeleter {
  void operator()(IQuantityMgr* t) const { t->Destroy(); }
};
using Table = std::unique_ptr<IQuantityMgr, TableDeleter>;

// Length with km and mi, temperature with degC and degF, and the catch-all quantity.
Table MakeTable(bool catchAll = true) {
  Table t(new CQuantityMgr());
  IQuantity* length = t->AddQuantity("m", L"Length", "m");
  length->AddUnit(L"Metre", "m", L"", false);
  // The pair maps SI to the unit as value * scalar + offset, so 1000 m gives 1000 * 0.001 = 1 km.
  length->AddUnit(L"Kilometre", "km", L"", false)->SetConversion(0.001, 0);
  IUnit* mile = length->AddUnit(L"Mile", "mi", L"", false);
  mile->SetConversion(1 / 1609.344, 0);
  // Added before Optimise below, so the index built there holds the alias as well as the symbol.
  static_cast<CUnit*>(mile)->AddAlias("mile");
  IQuantity* temp = t->AddQuantity("K", L"Temperature", "K");
  temp->AddUnit(L"Kelvin", "K", L"", false);
  temp->AddUnit(L"Celsius", "degC", L"\u00b0C", false)->SetConversion(1, -273.15);
  // Boiling water as a check: 373.15 K * 1.8 - 459.67 = 212 degF.
  temp->AddUnit(L"Fahrenheit", "degF", L"", false)->SetConversion(1.8, -459.67);
  // Unknown symbols get their placeholder units in this quantity; a table built without it returns
  // null for them.
  if (catchAll) t->AddQuantity("", L"Other", "");
  // Has to follow the additions: the index is filled by walking the units present at this moment.
  t->Optimise();
  return t;
}

}  // namespace

TEST(Units, ConversionFormulas) {
  Table t = MakeTable();
  IUnit* km = t->FindUnit("km");
  IUnit* degC = t->FindUnit("degC");
  ASSERT_NE(km, nullptr);
  ASSERT_NE(degC, nullptr);
  // Absolute conversions use the offset and delta conversions leave it out. For degC, 300 goes to
  // (300 + 273.15) / 1 = 573.15 K as a temperature, but a difference of 300 degrees stays 300.
  struct Case {
    IUnit* unit;
    double in, toSI, fromSI, toSIDelta, fromSIDelta;
  };
  const Case cases[] = {
      {km, 2, 2000, 0.002, 2000, 0.002},
      {degC, 300, 573.15, 26.85, 300, 300},
      {degC, 10, 283.15, -263.15, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.unit->GetName()) + " " + std::to_string(c.in));
    EXPECT_NEAR(c.unit->ToSI(c.in), c.toSI, 1e-9);
    EXPECT_NEAR(c.unit->FromSI(c.in), c.fromSI, 1e-9);
    EXPECT_NEAR(c.unit->ToSIDelta(c.in), c.toSIDelta, 1e-9);
    EXPECT_NEAR(c.unit->FromSIDelta(c.in), c.fromSIDelta, 1e-9);
    // Both slots start equal and the second is checked, which shows that the array form goes
    // beyond its first element.
    double values[2] = {c.in, c.in};
    c.unit->ToSI(values, 2);
    EXPECT_NEAR(values[1], c.toSI, 1e-9);
    // The array now holds SI values; a count of 1 turns just the first one back, so it must equal
    // the input again.
    c.unit->FromSI(values, 1);
    EXPECT_NEAR(values[0], c.in, 1e-9);  // and back
  }
  EXPECT_DOUBLE_EQ(km->FromSI(2000), 2);
  double s = 0, o = 0;
  degC->GetConversion(s, o);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(o, -273.15);
}

TEST(Units, ConvertersBetweenUnits) {
  Table t = MakeTable();
  IUnit* k = t->FindUnit("K");
  IUnit* degC = t->FindUnit("degC");
  IUnit* degF = t->FindUnit("degF");
  IUnit* km = t->FindUnit("km");
  IUnit* mi = t->FindUnit("mi");
  // A converter goes from one unit to SI and on to the other, folded into one scalar and offset.
  // For 212 degF: (212 + 459.67) / 1.8 = 373.15 K, less 273.15 gives 100 degC. At -40 the two
  // scales meet, so that row gives its input back without being an identity.
  struct Case {
    IUnit* from;
    IUnit* to;
    double in, out;
    bool identity;
  };
  const Case cases[] = {
      {k, degC, 300, 26.85, false},   {degF, degC, 212, 100, false}, {degC, degF, -40, -40, false},
      {km, mi, 1.609344, 1, false},   {km, km, 7.5, 7.5, true},      {nullptr, km, 7.5, 7.5, true},
      {km, nullptr, 7.5, 7.5, true},  {nullptr, nullptr, 7.5, 7.5, true},
  };
  for (const Case& c : cases) {
    // Traces the input value, since either unit may be null here and has no name to print.
    SCOPED_TRACE(c.in);
    // The destructor is private, so a converter has to live on the heap and end through Destroy.
    auto* conv = new CUnitConverter(c.from, c.to);
    EXPECT_EQ(conv->IsIdentity(), c.identity);
    EXPECT_NEAR(conv->Convert(c.in), c.out, 1e-9);
    // The third slot lies outside the count of 2; NAN marks it, because a write of a converted
    // number there would show.
    double values[3] = {c.in, c.in, NAN};
    conv->ConvertArray(values, 2);
    EXPECT_NEAR(values[0], c.out, 1e-9);
    EXPECT_NEAR(values[1], c.out, 1e-9);
    EXPECT_TRUE(std::isnan(values[2]));  // past the count
    if (c.identity) {
      EXPECT_EQ(conv->GetScalar(), 1.0);
      EXPECT_EQ(conv->GetOffset(), 0.0);
    }
    conv->Destroy();
  }
}

TEST(Units, CreateConverterNeedsTwoDifferentKnownUnits) {
  Table t = MakeTable();
  IQuantity* length = t->FindQuantity("m");
  // A marker address that is compared but not dereferenced; finding it unchanged proves that a
  // refused call leaves the out pointer alone.
  IUnitConverter* const untouched = reinterpret_cast<IUnitConverter*>(0x1234);
  struct Case {
    const char* from;
    const char* to;
    bool made;
  };
  const Case cases[] = {{"km", "km", false}, {"mi", "mile", false},  // an alias finds the same unit
                        {"km", "zz", false}, {"zz", "km", false},   {"degC", "m", false},  // another quantity's
                        {"km", "mile", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    IUnitConverter* out = untouched;
    // Stops the test on a mismatch, since going on with a wrong result could call through the
    // marker address.
    ASSERT_EQ(length->CreateConverter(c.from, c.to, &out), c.made);
    if (!c.made) {
      EXPECT_EQ(out, untouched);
      continue;
    }
    // The single row that makes a converter is km to mile, so the expected value can stand here:
    // 1.609344 km is 1609.344 m, or 1 mile.
    EXPECT_NEAR(out->Convert(1.609344), 1, 1e-12);
    out->Destroy();
  }
  EXPECT_EQ(length->GetUnitCount(), 3u);  // look-ups made nothing in a quantity with a symbol
}

TEST(Units, UnknownSymbolGetsOnePlaceholderAndOneLogLine) {
  q7::testing::CLogCapture log;
  Table t = MakeTable();
  IQuantity* other = t->FindQuantity("");
  IUnit* first = t->FindUnit("zz");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsPlaceholder());
  EXPECT_EQ(first->GetDisplaySymbol(), L"?zz?");
  EXPECT_EQ(first->GetName(), L"zz");
  EXPECT_EQ(first->GetSymbol(), "zz");
  EXPECT_EQ(first->GetQuantity(), other);
  EXPECT_EQ(first->GetScalar(), 1.0);
  EXPECT_EQ(first->GetOffset(), 0.0);
  // A repeated look-up returns the same object, and the single warning below shows that it logs
  // nothing more.
  EXPECT_EQ(t->FindUnit("zz"), first);
  EXPECT_EQ(other->GetUnit("zz"), first);
  EXPECT_EQ(other->GetUnitCount(), 1u);
  EXPECT_EQ(log.Warnings(), 1u);
  std::string text = log.Text();
  EXPECT_NE(text.find("\"zz\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"Other\""), std::string::npos) << text;
  // Not indexed: the index only changes when rebuilt.
  auto* mgr = static_cast<CQuantityMgr*>(t.get());
  EXPECT_FALSE(mgr->IsIndexed("zz"));
  EXPECT_TRUE(mgr->IsIndexed("km"));
  // FindQuantity also accepts unit symbols, but by way of the index, so a placeholder that is not
  // indexed leads to no quantity.
  EXPECT_EQ(t->FindQuantity("zz"), nullptr);
  // Between a placeholder and a plain unit nothing changes.
  IUnitConverter* conv = new CUnitConverter(first, t->FindUnit("m"));
  EXPECT_EQ(conv->Convert(42.5), 42.5);
  conv->Destroy();
  // Quantities with a symbol make no placeholders; nor does a table without the catch-all.
  EXPECT_EQ(t->FindQuantity("m")->GetUnit("yy"), nullptr);
  Table bare = MakeTable(false);
  EXPECT_EQ(bare->FindUnit("zz"), nullptr);
  // Still the one warning from "zz": the two failed look-ups above returned null without logging.
  EXPECT_EQ(log.Warnings(), 1u);
}

TEST(Units, ConcurrentLookUpsMakeOnePlaceholderPerSymbol) {
  q7::testing::CLogCapture log;
  Table t = MakeTable();
  constexpr int kThreads = 8;
  constexpr int kSymbols = 64;
  // All rows are sized before the threads start and each thread writes to its own row, so the
  // results need no lock.
  std::vector<std::vector<IUnit*>> seen(kThreads, std::vector<IUnit*>(kSymbols));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n)
    threads.emplace_back([&, n] {
      // The threads spin until all eight have arrived, so that their look-ups overlap instead of
      // running one thread after another.
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      // Every thread walks the same new symbols from its own starting point, with known ones between.
      for (int i = 0; i < kSymbols; ++i) {
        // Thread n starts at symbol n * 7 and wraps round: thread 7 starts at 49 and at i = 20
        // reaches 69 % 64 = 5. Every thread still covers all 64 symbols, and different threads get
        // to be the first to ask for one.
        int k = (i + n * 7) % kSymbols;
        seen[n][k] = t->FindUnit("new" + std::to_string(k));
        EXPECT_NE(t->FindUnit("km"), nullptr);
      }
    });
  // The joins come before any read of the results, which the threads write without a lock.
  for (auto& th : threads) th.join();
  IQuantity* other = t->FindQuantity("");
  EXPECT_EQ(other->GetUnitCount(), static_cast<std::size_t>(kSymbols));
  for (int k = 0; k < kSymbols; ++k) {
    ASSERT_NE(seen[0][k], nullptr);
    // Equal pointers across the threads mean that one placeholder was made per symbol and shared.
    for (int n = 1; n < kThreads; ++n) EXPECT_EQ(seen[n][k], seen[0][k]) << k;
  }
  // One warning per symbol, 64, although the threads made 8 * 64 = 512 look-ups of new symbols.
  EXPECT_EQ(log.Warnings(), static_cast<std::uint64_t>(kSymbols));
}

TEST(Units, SIExpressions) {
  struct Case {
    const char* symbol;
    const char* si;
    bool accepted;
    std::vector<std::pair<const char*, int>> exponents;  // the others are 0
  };
  // Accepted rows stay in the table, and terms naming a quantity multiply its exponents in: "N2"
  // reads as N squared, so kg.m.s-2 gives kg 2, m 2, s -4. A quantity naming itself adds nothing.
  // Exponents may be hexadecimal or octal, so -010 is -8. The "huge" exponent is one above the
  // 32-bit maximum; in "wraps" the number itself fits, but -2 * 2147483647 for s does not.
  const Case cases[] = {
      {"acc", "m.s-2", true, {{"m", 1}, {"s", -2}}},
      {"N", "kg.m.s-2", true, {{"kg", 1}, {"m", 1}, {"s", -2}}},
      {"self", "self", true, {}},
      {"Nm", "N.m", true, {{"kg", 1}, {"m", 2}, {"s", -2}}},
      {"N2", "N2", true, {{"kg", 2}, {"m", 2}, {"s", -4}}},
      {"area", "m.m", true, {{"m", 2}}},
      {"hexoct", "m0x2.s-010", true, {{"m", 2}, {"s", -8}}},
      {"trail", "mol.", true, {{"mol", 1}}},
      {"plain", "", true, {}},
      {"later", "m.Later", false, {}},
      {"slash", "m/s", false, {}},
      {"blank", "m..s", false, {}},
      {"digits", "2m", false, {}},
      {"sign", "m+", false, {}},
      {"huge", "m2147483648", false, {}},
      {"wraps", "N2147483647", false, {}},
  };
  CQuantityMgr t;
  // Has to come before the loop, because several rows resolve "N" through this quantity.
  t.AddQuantity("N", L"Force", "kg.m.s-2");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.symbol) + " = " + c.si);
    if (std::string(c.symbol) == "N") continue;
    std::size_t before = t.GetQuantityCount();
    IQuantity* q = t.AddQuantity(c.symbol, L"Q", c.si);
    if (!c.accepted) {
      EXPECT_EQ(q, nullptr);
      // A refused expression leaves nothing behind, neither in the count nor under its symbol.
      EXPECT_EQ(t.GetQuantityCount(), before);
      EXPECT_EQ(t.FindQuantity(c.symbol), nullptr);
      continue;
    }
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->GetSI(), c.si);
    auto* si = static_cast<CQuantity*>(q);
    for (const auto& base : si->GetBases()) {
      // Every base is checked, and one that the row does not list must be 0, so a stray exponent
      // fails too.
      int expected = 0;
      for (const auto& [sym, e] : c.exponents)
        if (std::string(sym) == base.symbol) expected = e;
      EXPECT_EQ(base.exponent, expected) << base.symbol;
    }
  }
  EXPECT_NE(t.FindQuantity("N"), nullptr);
  // The first "N" stays; a second one is refused and leaves the table as it was.
  EXPECT_EQ(t.AddQuantity("N", L"Other force", "kg"), nullptr);
  EXPECT_EQ(t.FindQuantity("N")->GetName(), L"Force");
  EXPECT_EQ(t.FindQuantityByName(L"Other force"), nullptr);
}

TEST(Units, SetSIAgainStartsFromNothing) {
  CQuantityMgr t;
  auto* q = static_cast<CQuantity*>(t.AddQuantity("v", L"Speed", "m.s-1"));
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(q->SetSI("m.s-1"));  // the same text changes nothing
  // The exponents of the previous text must be cleared first; adding to them would leave m at 1
  // and s at -1.
  EXPECT_TRUE(q->SetSI("kg"));
  EXPECT_EQ(q->GetExponent("kg"), 1);
  EXPECT_EQ(q->GetExponent("m"), 0);
  EXPECT_EQ(q->GetExponent("s"), 0);
  EXPECT_FALSE(q->SetSI("kg.zz"));
  EXPECT_EQ(q->GetSI(), "kg.zz");  // kept even when it fails
}

TEST(Units, UnitSymbolsAliasesAndTheIndex) {
  Table t = MakeTable();
  IQuantity* length = t->FindQuantity("m");
  // A symbol taken as another unit's alias, or as a symbol, is refused.
  EXPECT_EQ(length->AddUnit(L"Another mile", "mile", L"", false), nullptr);
  EXPECT_EQ(length->AddUnit(L"Again", "km", L"", false), nullptr);
  EXPECT_EQ(length->GetUnitCount(), 3u);
  IUnit* mi = length->FindUnit("mile");
  ASSERT_NE(mi, nullptr);
  EXPECT_EQ(mi->GetSymbol(), "mi");
  EXPECT_EQ(mi->GetDisplaySymbol(), L"mi");  // the symbol when no display symbol is given
  EXPECT_EQ(t->FindUnit("degC")->GetDisplaySymbol(), L"\u00b0C");
  EXPECT_EQ(t->FindUnit("mile"), mi);
  // No quantity has this symbol, so the look-up goes through the index to the unit and returns
  // that unit's quantity.
  EXPECT_EQ(t->FindQuantity("mile"), length);
  EXPECT_EQ(t->FindQuantity("degF"), t->FindQuantity("K"));
  // The SI unit of a quantity is the unit that carries the quantity's own symbol.
  EXPECT_EQ(length->GetSIUnit(), t->FindUnit("m"));
  EXPECT_EQ(length->GetDisplaySymbol(), L"m");
  EXPECT_EQ(t->FindQuantityByName(L"Temperature"), t->FindQuantity("K"));
  // Names match exactly, including case.
  EXPECT_EQ(t->FindQuantityByName(L"temperature"), nullptr);
  // An empty symbol is a symbol like any other.
  IUnit* none = t->FindQuantity("")->AddUnit(L"None", "", L"", false);
  ASSERT_NE(none, nullptr);
  t->Optimise();
  EXPECT_EQ(t->FindUnit(""), none);
  // Two units with one alias in different quantities: the one visited last (by symbol order) wins.
  static_cast<CUnit*>(t->FindUnit("K"))->AddAlias("mile");
  t->Optimise();
  EXPECT_EQ(t->FindUnit("mile"), mi);  // quantity "m" comes after "K"
}

TEST(Units, RemovedUnitsAndQuantitiesLeaveTheIndex) {
  Table t = MakeTable();
  IQuantity* length = t->FindQuantity("m");
  IUnit* km = t->FindUnit("km");
  length->RemoveUnit(km);  // deleted: the index must not hand it out any more
  EXPECT_EQ(length->FindUnit("km"), nullptr);
  // With the index entry gone, the symbol counts as unknown and gets a placeholder in the
  // catch-all, not in the length quantity.
  IUnit* again = t->FindUnit("km");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->IsPlaceholder());
  length->RemoveUnit(nullptr);
  // Three units less the removed one; neither the null removal nor the new placeholder changes
  // this count.
  EXPECT_EQ(length->GetUnitCount(), 2u);

  IQuantity* temp = t->FindQuantity("K");
  t->RemoveQuantity(temp);
  EXPECT_EQ(t->FindQuantity("K"), nullptr);
  EXPECT_EQ(t->FindQuantity("degC"), nullptr);
  // Must run before the delete below, which destroys the quantity together with its units.
  EXPECT_EQ(temp->FindUnit("degC")->GetQuantity(), temp);  // the quantity keeps its units
  delete static_cast<CQuantity*>(temp);                    // and belongs to the caller now
  IUnit* degC = t->FindUnit("degC");
  ASSERT_NE(degC, nullptr);
  EXPECT_TRUE(degC->IsPlaceholder());
  t->RemoveQuantity(nullptr);
  // Length and the catch-all remain; the null removal changed nothing.
  EXPECT_EQ(t->GetQuantityCount(), 2u);
}

TEST(Units, WalksVisitInSymbolOrderAndStopWhenAsked) {
  struct Recorder final : IUnitsAction {
    std::vector<std::string> events;
    std::string stopAt;
    // Returning false passes over the units of that quantity, yet EndQuantity still follows, which
    // gives "[skip" and "skip]" with no "u" between.
    bool BeginQuantity(IQuantity* q) override {
      events.push_back("[" + q->GetSymbol());
      return q->GetSymbol() != "skip";
    }
    bool EndQuantity(IQuantity* q) override {
      events.push_back(q->GetSymbol() + "]");
      return true;
    }
    // False here ends the quantity's remaining units and then the whole table walk, after
    // EndQuantity for the quantity in progress. Stopping at degC therefore records "K]" but
    // neither degF nor anything of "m".
    bool VisitUnit(IUnit* u) override {
      events.push_back(u->GetSymbol());
      return u->GetSymbol() != stopAt;
    }
  };
  Table t = MakeTable();
  t->AddQuantity("skip", L"Skipped", "")->AddUnit(L"U", "u", L"", false);
  Recorder all;
  t->Accept(all);
  EXPECT_EQ(all.events, (std::vector<std::string>{"[", "]", "[K", "K", "degC", "degF", "K]", "[m", "km", "m", "mi",
                                                  "m]", "[skip", "skip]"}));
  Recorder stop;
  stop.stopAt = "degC";
  t->Accept(stop);
  // Compared before the calls below, which append further events to the same recorder.
  EXPECT_EQ(stop.events, (std::vector<std::string>{"[", "]", "[K", "K", "degC", "K]"}));
  // Accept on a quantity reports whether its walk ran through: false when a unit stopped it or
  // BeginQuantity refused, true for "m", which has no degC.
  EXPECT_FALSE(t->FindQuantity("K")->Accept(stop));
  EXPECT_TRUE(t->FindQuantity("m")->Accept(stop));
  EXPECT_FALSE(t->FindQuantity("skip")->Accept(stop));
}

// A quantity's own look-ups by alias: the unit's own symbol first, else the first unit in symbol order that
// has the alias, whatever order the units and aliases came in; a removed unit's aliases go with it, and a
// symbol taken as an alias cannot be added again.
TEST(Units, AQuantityFindsAliasesByTheFirstUnitInSymbolOrder) {
  // Stands alone without a table, so its look-ups take no lock and have no index to fall back on.
  CQuantity q("s", L"Time");
  auto add = [&](const char* symbol) { return static_cast<CUnit*>(q.AddUnit(Utf8ToWide(symbol), symbol, L"", false)); };
  CUnit* min = add("min");
  CUnit* h = add("h");
  CUnit* d = add("d");
  // The aliases go in out of symbol order on purpose for the look-ups: "t" belongs to d, h and
  // min, and d wins because "d" sorts before "h" and "min".
  min->AddAlias("m");
  d->AddAlias("t");
  h->AddAlias("t");
  min->AddAlias("t");
  d->AddAlias("hour");
  h->AddAlias("hour");
  struct Case {
    const char* symbol;
    CUnit* unit;
  } cases[] = {{"min", min}, {"m", min}, {"t", d}, {"hour", d}, {"h", h}, {"x", nullptr}};
  for (const Case& c : cases) {
    EXPECT_EQ(q.FindUnit(c.symbol), c.unit) << c.symbol;
    EXPECT_EQ(q.GetUnit(c.symbol), c.unit) << c.symbol;  // a named quantity makes no placeholder
  }
  // Units may share an alias, but a new unit's symbol must not equal any alias in the quantity.
  EXPECT_EQ(q.AddUnit(L"Tonne", "t", L"", false), nullptr) << "taken as an alias";
  EXPECT_EQ(q.GetUnitCount(), 3u);
  CUnit* a = add("a");  // before every other in symbol order
  a->AddAlias("t");
  EXPECT_EQ(q.FindUnit("t"), a);
  // The unit is deleted here, so its pointer must not be used again; "t" falls back to d, the next
  // holder in symbol order.
  q.RemoveUnit(a);
  EXPECT_EQ(q.FindUnit("t"), d);
  q.RemoveUnit(d);
  EXPECT_EQ(q.FindUnit("t"), h);
  EXPECT_EQ(q.FindUnit("hour"), h);
  q.RemoveUnit(h);
  EXPECT_EQ(q.FindUnit("hour"), nullptr);
  // The last holder of "t" is left, after a, d and h have gone in turn.
  EXPECT_EQ(q.FindUnit("t"), min);
  ASSERT_NE(add("hour"), nullptr) << "free again once no unit has the alias";
  EXPECT_EQ(q.FindUnit("hour")->GetSymbol(), "hour");
  // The walk still gives the units in symbol order.
  struct Symbols final : IUnitsAction {
    bool BeginQuantity(IQuantity*) override { return true; }
    bool EndQuantity(IQuantity*) override { return true; }
    bool VisitUnit(IUnit* unit) override {
      seen.push_back(unit->GetSymbol());
      return true;
    }
    std::vector<std::string> seen;
  } walk;
  EXPECT_TRUE(q.Accept(walk));
  // The new "hour" sorts before "min" although it was added later.
  EXPECT_EQ(walk.seen, (std::vector<std::string>{"hour", "min"}));
}
