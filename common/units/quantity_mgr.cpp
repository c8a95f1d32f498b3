/*
 * Keeps quantities with their units, works out each quantity's exponents over the SI base units
 * from a text expression, and converts values between units. The manager owns the quantities and
 * each quantity owns its units, while the manager's index only points at units. Optimise fills
 * that index, so it has to run after units or aliases are added. Calls nest under the manager's
 * one lock, which therefore has to be re-entrant.
 */
#include "common/units/quantity_mgr.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "common/app/string_res.h"

namespace {

constexpr UINT kPlaceholderLine = 4020;

// Reads one term of an SI expression: the leading letters and the exponent that may follow them.
bool ReadTerm(const std::string& term, std::string& symbol, std::int64_t& exponent) {
  std::size_t letters = 0;
  while (letters < term.size() && std::isalpha(static_cast<unsigned char>(term[letters]))) ++letters;
  symbol = term.substr(0, letters);
  exponent = 1;
  if (letters == term.size()) return true;
  const char* rest = term.c_str() + letters;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE would reject a good
  // exponent.
  errno = 0;
  long long value = std::strtoll(rest, &end, 0);  // the "%i" form: sign, then decimal, 0x hex or 0 octal
  if (end == rest) return false;
  if (errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return false;
  exponent = value;
  return true;
}

bool FitsInt32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

void LogPlaceholder(const std::string& symbol, const std::wstring& quantityName) {
  ILogMgr* log = GetAppContext()->GetLogMgr();
  if (!log) return;
  std::wstring wideSymbol = Utf8ToWide(symbol);
  std::wstring format = LoadStringResource(kPlaceholderLine);
  std::wstring line;
  try {
    line = fmt::format(fmt::runtime(format), wideSymbol, quantityName);
  } catch (const fmt::format_error&) {
    // A language pack with a broken line still says which symbol was new.
    line = format + L" (" + wideSymbol + L", " + quantityName + L")";
  }
  log->Log(kLogWarning, line);
}

}  // namespace

// ---- CSIQuantity ------------------------------------------------------------

CSIQuantity::CSIQuantity()
    : m_bases{{{"m", 0}, {"kg", 0}, {"s", 0}, {"A", 0}, {"K", 0}, {"mol", 0}, {"cd", 0}}} {}

std::int32_t CSIQuantity::GetExponent(const char* baseSymbol) const {
  for (const Base& b : m_bases)
    if (std::strcmp(b.symbol, baseSymbol) == 0) return b.exponent;
  return 0;
}

// Terms are split at dots and their exponents add up: "kg.m2.s-2" leaves kg 1, m 2 and s -2, and
// "m.m2" leaves m 3. Another quantity's symbol brings in its exponents times the term's own: with
// N set as "kg.m.s-2", the term "N2" adds kg 2, m 2 and s -4.
bool CSIQuantity::SetSI(const std::string& text) {
  if (text == m_si) return true;
  // The exponents describe the expression being read, not what an earlier one left.
  for (Base& b : m_bases) b.exponent = 0;
  std::vector<std::string> terms;
  SplitText(text, ".", terms);
  bool ok = true;
  for (std::size_t i = 0; i < terms.size() && ok; ++i) {
    const bool first = i == 0;
    std::string symbol;
    std::int64_t exponent = 0;
    if (!ReadTerm(terms[i], symbol, exponent)) {
      ok = false;
      break;
    }
    // Base units go first, so a quantity whose symbol is also "m" cannot be reached from an
    // expression.
    Base* base = nullptr;
    for (Base& b : m_bases)
      if (symbol == b.symbol) base = &b;
    if (base) {
      std::int64_t v = first ? exponent : std::int64_t{base->exponent} + exponent;
      if (!FitsInt32(v)) {
        ok = false;
        break;
      }
      base->exponent = static_cast<std::int32_t>(v);
      continue;
    }
    CSIQuantity* other = ResolveQuantity(symbol);
    if (!other) {
      ok = false;
      break;
    }
    // Computed apart first: the quantity may be this one, and a term that overflows changes nothing.
    std::array<std::int64_t, kBaseCount> next{};
    for (std::size_t b = 0; b < kBaseCount; ++b) {
      // Both factors fit 32 bits, so the product stays within 2^62 and the sum cannot overflow
      // before the range check.
      next[b] = std::int64_t{other->m_bases[b].exponent} * exponent + (first ? 0 : m_bases[b].exponent);
      if (!FitsInt32(next[b])) ok = false;
    }
    if (!ok) break;
    for (std::size_t b = 0; b < kBaseCount; ++b) m_bases[b].exponent = static_cast<std::int32_t>(next[b]);
  }
  m_si = text;
  return ok;
}

// ---- CUnit ------------------------------------------------------------------

CUnit::CUnit(const std::wstring& name, const std::string& symbol, const std::wstring& display, bool placeholder)
    : m_name(name),
      m_symbol(symbol),
      m_display(display.empty() ? Utf8ToWide(symbol) : display),
      m_placeholder(placeholder) {}

IQuantity* CUnit::GetQuantity() { return m_quantity; }

// A unit in a quantity has to enter the alias in that quantity's table too, because lookups there
// read the table and not the unit's own list.
void CUnit::AddAlias(const std::string& symbol) {
  if (m_quantity)
    m_quantity->AddAliasOf(this, symbol);
  else
    m_aliases.push_back(symbol);
}

void CUnit::GetConversion(double& scalar, double& offset) {
  scalar = m_scalar;
  offset = m_offset;
}

void CUnit::SetConversion(double scalar, double offset) {
  m_scalar = scalar;
  m_offset = offset;
}

void CUnit::ToSI(double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) values[i] = ToSI(values[i]);
}

void CUnit::FromSI(double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) values[i] = FromSI(values[i]);
}

bool CUnit::MatchesSymbol(const std::string& symbol) const {
  if (symbol == m_symbol) return true;
  for (const std::string& alias : m_aliases)
    if (alias == symbol) return true;
  return false;
}

// ---- CQuantity --------------------------------------------------------------

CQuantity::CQuantity(const std::string& symbol, const std::wstring& name)
    : m_symbol(symbol), m_name(name), m_display(Utf8ToWide(symbol)) {}

CQuantity::~CQuantity() = default;

CSIQuantity* CQuantity::ResolveQuantity(const std::string& symbol) {
  return m_owner ? m_owner->FindExact(symbol) : nullptr;
}

// The lock is the manager's, shared by its quantities. Without an owner the result holds no lock,
// so a detached quantity gets no protection between threads.
std::unique_lock<plat::CriticalSection> CQuantity::LockTable() {
  return m_owner ? std::unique_lock<plat::CriticalSection>(m_owner->Lock()) : std::unique_lock<plat::CriticalSection>();
}

// The caller holds the table lock. A unit's own symbol wins over an alias; among units sharing an
// alias the lowest symbol wins, whatever the order of adding: an alias of both "b" and "a" finds
// "a".
CUnit* CQuantity::FindUnitLocked(const std::string& symbol) {
  auto it = m_units.find(symbol);
  if (it != m_units.end()) return it->second.get();
  CUnit* first = nullptr;
  for (auto [at, end] = m_aliases.equal_range(symbol); at != end; ++at)
    if (!first || at->second->GetSymbol() < first->GetSymbol()) first = at->second;
  return first;
}

void CQuantity::AddAliasOf(CUnit* unit, const std::string& alias) {
  auto lock = LockTable();
  unit->m_aliases.push_back(alias);
  m_aliases.emplace(alias, unit);
}

IUnit* CQuantity::FindUnit(const std::string& symbol) {
  auto lock = LockTable();
  return FindUnitLocked(symbol);
}

IUnit* CQuantity::AddUnit(const std::wstring& name, const std::string& symbol, const std::wstring& display,
                          bool placeholder) {
  auto unit = std::make_unique<CUnit>(name, symbol, display, placeholder);
  auto lock = LockTable();
  // A symbol already used as an alias in this quantity is refused as well.
  if (FindUnitLocked(symbol)) return nullptr;
  unit->SetQuantity(this);
  CUnit* added = unit.get();
  m_units.emplace(symbol, std::move(unit));
  return added;
}

void CQuantity::RemoveUnit(IUnit* unit) {
  if (!unit) return;
  auto lock = LockTable();
  CUnit* found = FindUnitLocked(unit->GetSymbol());
  if (!found) return;
  // The manager's index holds plain pointers, so the unit is taken out of it before it is deleted.
  if (m_owner) m_owner->ForgetUnit(found);
  // Other units may share the alias, so only entries pointing at this unit go; erase returns the
  // next position, which keeps the loop valid.
  for (const std::string& alias : found->GetAliases())
    for (auto [at, end] = m_aliases.equal_range(alias); at != end;)
      at = at->second == found ? m_aliases.erase(at) : std::next(at);
  auto it = m_units.find(found->GetSymbol());
  // Declared after the lock, so the unit is destroyed before the lock is released.
  std::unique_ptr<CUnit> gone = std::move(it->second);
  m_units.erase(it);
  gone->SetQuantity(nullptr);
}

IUnit* CQuantity::GetUnit(const std::string& symbol) {
  auto lock = LockTable();
  if (CUnit* unit = FindUnitLocked(symbol)) return unit;
  // Only a quantity with an empty symbol makes up units: an unknown "abc" gets the name "abc" and
  // the display "?abc?". The next request finds that unit, so it is logged once.
  if (!m_symbol.empty()) return nullptr;
  std::wstring wide = Utf8ToWide(symbol);
  IUnit* placeholder = AddUnit(wide, symbol, fmt::format(L"?{}?", wide), true);
  if (placeholder) LogPlaceholder(symbol, m_name);
  return placeholder;
}

std::size_t CQuantity::GetUnitCount() {
  auto lock = LockTable();
  return m_units.size();
}

bool CQuantity::CreateConverter(const std::string& from, const std::string& to, IUnitConverter** out) {
  auto lock = LockTable();
  CUnit* a = FindUnitLocked(from);
  CUnit* b = FindUnitLocked(to);
  // False also when both symbols lead to the same unit, such as a symbol and its alias; out is
  // then left untouched.
  if (!a || !b || a == b || !out) return false;
  *out = new CUnitConverter(a, b);
  return true;
}

// EndQuantity is called even when BeginQuantity refused or a unit stopped the walk. The lock does
// not keep out the action's own thread, so the action must not remove the unit being visited.
bool CQuantity::Accept(IUnitsAction& action) {
  auto lock = LockTable();
  bool result = action.BeginQuantity(this);
  if (result)
    for (auto& [symbol, unit] : m_units)
      if (!(result = unit->Accept(action))) break;
  bool ended = action.EndQuantity(this);
  return ended && result;
}

// ---- CUnitConverter ---------------------------------------------------------

CUnitConverter::CUnitConverter(IUnit* from, IUnit* to) : m_identity(!from || !to || from == to) {
  if (m_identity) return;
  // Follows from value = SI * scalar + offset for both units. Celsius (1, -273.15) to Fahrenheit
  // (1.8, -459.67) gives scalar 1.8 and offset -459.67 + 491.67 = 32, so 100 becomes 212.
  m_scalar = to->GetScalar() / from->GetScalar();
  m_offset = to->GetOffset() - from->GetOffset() * m_scalar;
}

void CUnitConverter::ConvertArray(double* values, std::size_t count) {
  if (m_identity) return;
  for (std::size_t i = 0; i < count; ++i) values[i] = values[i] * m_scalar + m_offset;
}

// ---- COptimiser -------------------------------------------------------------

bool COptimiser::VisitUnit(IUnit* unit) {
  m_index[unit->GetSymbol()] = unit;
  // The cast relies on quantities holding nothing but CUnit objects. An alias replaces an entry
  // already indexed under the same text.
  for (const std::string& alias : static_cast<CUnit*>(unit)->GetAliases()) m_index[alias] = unit;
  return true;
}

// ---- CQuantityMgr -----------------------------------------------------------

CQuantityMgr::~CQuantityMgr() {
  // Units are deleted with their quantities; the index only points at them.
  m_index.clear();
  m_quantities.clear();
}

// Quantities named in the expression have to be added first, else null is returned. The new one is
// already in the table while its expression is read, so a failure erases it again.
IQuantity* CQuantityMgr::AddQuantity(const std::string& symbol, const std::wstring& name, const std::string& si) {
  auto quantity = std::make_unique<CQuantity>(symbol, name);
  plat::CriticalSectionLock lock(m_lock);
  if (m_quantities.count(symbol)) return nullptr;
  CQuantity* added = quantity.get();
  added->SetOwner(this);  // so that its own expression may name it
  m_quantities.emplace(symbol, std::move(quantity));
  if (!added->SetSI(si)) {
    m_quantities.erase(symbol);
    return nullptr;
  }
  return added;
}

void CQuantityMgr::RemoveQuantity(IQuantity* quantity) {
  if (!quantity) return;
  plat::CriticalSectionLock lock(m_lock);
  auto it = m_quantities.find(quantity->GetSymbol());
  if (it == m_quantities.end() || it->second.get() != quantity) return;
  // Asks each indexed unit for its quantity, so the units must still exist here.
  std::erase_if(m_index, [quantity](const auto& entry) { return entry.second->GetQuantity() == quantity; });
  // Released, not deleted: the object outlives its removal and is no longer the manager's to free.
  CQuantity* taken = it->second.release();
  m_quantities.erase(it);
  taken->SetOwner(nullptr);
}

CQuantity* CQuantityMgr::FindExact(const std::string& symbol) {
  plat::CriticalSectionLock lock(m_lock);
  auto it = m_quantities.find(symbol);
  return it == m_quantities.end() ? nullptr : it->second.get();
}

IQuantity* CQuantityMgr::FindQuantity(const std::string& symbol) {
  plat::CriticalSectionLock lock(m_lock);
  if (CQuantity* quantity = FindExact(symbol)) return quantity;
  // No quantity has this symbol, so it is tried as a unit's symbol or alias, giving that unit's
  // quantity.
  auto it = m_index.find(symbol);
  return it == m_index.end() ? nullptr : it->second->GetQuantity();
}

IQuantity* CQuantityMgr::FindQuantityByName(const std::wstring& name) {
  plat::CriticalSectionLock lock(m_lock);
  for (auto& [symbol, quantity] : m_quantities)
    if (quantity->GetName() == name) return quantity.get();
  return nullptr;
}

std::size_t CQuantityMgr::GetQuantityCount() {
  plat::CriticalSectionLock lock(m_lock);
  return m_quantities.size();
}

IUnit* CQuantityMgr::FindUnit(const std::string& symbol) {
  plat::CriticalSectionLock lock(m_lock);
  auto it = m_index.find(symbol);
  if (it != m_index.end()) return it->second;
  // Symbols missing from the index go to the quantity with the empty symbol, which may create a
  // placeholder; without that quantity the result is null.
  IQuantity* catchAll = FindQuantity(std::string());
  return catchAll ? catchAll->GetUnit(symbol) : nullptr;
}

void CQuantityMgr::Accept(IUnitsAction& action) {
  plat::CriticalSectionLock lock(m_lock);
  for (auto& [symbol, quantity] : m_quantities)
    if (!quantity->Accept(action)) break;
}

// The lock is held from clearing to refilling, so no other thread looks up symbols in a half-built
// index.
void CQuantityMgr::Optimise() {
  plat::CriticalSectionLock lock(m_lock);
  m_index.clear();
  COptimiser optimiser(m_index);
  Accept(optimiser);
}

// Compares pointers, not symbols, because one unit may be indexed under its symbol and several
// aliases.
void CQuantityMgr::ForgetUnit(IUnit* unit) {
  plat::CriticalSectionLock lock(m_lock);
  std::erase_if(m_index, [unit](const auto& entry) { return entry.second == unit; });
}

bool CQuantityMgr::IsIndexed(const std::string& symbol) {
  plat::CriticalSectionLock lock(m_lock);
  return m_index.count(symbol) != 0;
}
