/*
 * Keeps preferences as a tree whose groups own their children and whose leaves hold one integer,
 * text or byte value. A dotted key finds a node, and the chain of parents yields the registry key
 * and value name that a leaf hands to the PrefReg functions. Load, Save, Reset and Delete act on a
 * single leaf; a whole subtree is reached through Accept, which leads an action down to the
 * leaves. The actions convert between text and integer with the parsers at the top.
 */
#include "common/app/pref.h"

#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/env_vars.h"
#include "common/app/pref_storage.h"

namespace vrn::prefs_detail {

namespace {

constexpr std::size_t kExpandChars = 4096;

bool IsSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// The result 99 lies above the bases used here, so the test "DigitValue(c) < base" also rejects
// characters that are no digit.
int DigitValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'z') return c - L'a' + 10;
  if (c >= L'A' && c <= L'Z') return c - L'A' + 10;
  return 99;
}

// Reads digits of base from text[i]; returns how many, with the clamped signed value.
std::size_t ReadDigits(std::wstring_view text, std::size_t& i, int base, bool negative, std::int32_t& out) {
  std::int64_t v = 0;
  std::size_t n = 0;
  // Once v exceeds 2^40 further digits are passed over and counted but not added, so v cannot
  // overflow and i still ends behind the number: "99999999999999" is clamped to 2147483647.
  for (; i < text.size() && DigitValue(text[i]) < base; ++i, ++n)
    if (v <= (std::int64_t(1) << 40)) v = v * base + DigitValue(text[i]);
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max()) v = std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) v = std::numeric_limits<std::int32_t>::min();
  // Written even when no digit was read (0 then); callers recognise that case by the returned
  // count.
  out = static_cast<std::int32_t>(v);
  return n;
}

bool ReadSign(std::wstring_view text, std::size_t& i) {
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) return text[i++] == L'-';
  return false;
}

}  // namespace

std::int32_t ParseLeadingDecimal(std::wstring_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = ReadSign(text, i);
  std::int32_t v = 0;
  // " -12abc" gives -12 and "abc" gives 0.
  return ReadDigits(text, i, 10, negative, v) ? v : 0;
}

bool ParseWholeNumber(std::wstring_view text, int base, std::int32_t& out) {
  // An empty text counts as the number 0, while blanks or a sign alone fail below for want of a
  // digit.
  if (text.empty()) return out = 0, true;
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = ReadSign(text, i);
  // The prefix is skipped only when a hexadecimal digit follows. In a bare "0x" the 0 is read as
  // the number and the x left over makes the parse fail.
  if (base == 16 && i + 1 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X') &&
      i + 2 < text.size() && DigitValue(text[i + 2]) < 16)
    i += 2;
  std::int32_t v = 0;
  // Anything behind the digits, even a blank, is a failure. Reading into v first keeps out
  // unchanged in that case.
  if (!ReadDigits(text, i, base, negative, v) || i != text.size()) return false;
  out = v;
  return true;
}

// "10,0x1F,010" with count 3 gives 10, 31 and 8. Blanks may stand before a number but not before a
// comma, and text after the last number is ignored. On failure the fields already scanned have
// been overwritten.
bool ScanIntegers(std::wstring_view text, std::int32_t* out, int count) {
  std::size_t i = 0;
  for (int field = 0; field < count; ++field) {
    if (field > 0) {
      if (i >= text.size() || text[i] != L',') return false;
      ++i;
    }
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = ReadSign(text, i);
    int base = 10;
    if (i < text.size() && text[i] == L'0') {
      base = 8;
      if (i + 2 < text.size() && (text[i + 1] == L'x' || text[i + 1] == L'X') && DigitValue(text[i + 2]) < 16) {
        base = 16;
        i += 2;
      }
    }
    if (!ReadDigits(text, i, base, negative, out[field])) return false;
  }
  return true;
}

}  // namespace vrn::prefs_detail

using namespace vrn::prefs_detail;

// ---- CPref ----

CPref::CPref(std::string name, const wchar_t* registryName) : CPref(std::move(name), registryName, false) {}

CPref::CPref(std::string name, const wchar_t* registryName, bool isValue)
    : m_name(std::move(name)), m_registryName(registryName ? registryName : L""), m_isValue(isValue) {}

CPref::~CPref() = default;

// A group stores nothing itself, so these do nothing and do not descend to its children.
void CPref::Load(std::uint32_t) {}
void CPref::Reset() {}
bool CPref::Save(std::uint32_t) { return false; }
bool CPref::Delete(std::uint32_t) { return false; }

// The loop runs over the live map, so an action must not remove the child it is visiting.
void CPref::Accept(CPrefAction& action) {
  action.Enter(*this);
  for (auto& [name, child] : m_children) child->Accept(action);
  action.Leave(*this);
}

bool CPref::AddChild(CPref* child) {
  // All refusals come before the unique_ptr is made: a failed emplace would destroy a child that
  // the caller still owns.
  if (!child || child->m_parent || m_children.count(child->m_name)) return false;
  child->m_parent = this;
  m_children.emplace(child->m_name, std::unique_ptr<CPref>(child));
  return true;
}

bool CPref::RemoveChild(CPref* child) {
  if (!child || child->m_parent != this) return false;
  auto it = m_children.find(child->m_name);
  if (it == m_children.end() || it->second.get() != child) return false;
  // Release must precede erase, or erasing the entry would delete the node being handed back.
  it->second.release();
  m_children.erase(it);
  child->m_parent = nullptr;
  return true;
}

// Resolves one component per level: "a.b.c" looks up "a" here and passes "b.c" on to it. A
// trailing dot is ignored, so "a." finds "a".
CPref* CPref::Find(std::string_view key) {
  std::size_t dot = key.find('.');
  std::string_view head = key.substr(0, dot);
  std::string_view tail = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
  auto it = m_children.find(std::string(head));
  if (it == m_children.end()) return nullptr;
  return tail.empty() ? it->second.get() : it->second->Find(tail);
}

// Builds the path from the root down; the root's own registry name is not used, and a group with
// an empty one adds no level. A value may carry subkeys in its name: "B\C" in group "A" below the
// root gives the key "SOFTWARE\A\B", and GetRegistryValueName gives "C".
std::wstring CPref::GetRegistryKeyPath() const {
  std::wstring path = m_parent ? m_parent->GetRegistryKeyPath() : std::wstring(L"SOFTWARE");
  std::size_t slash = m_registryName.rfind(L'\\');
  if (!m_isValue) {
    if (m_parent && !m_registryName.empty()) path += L"\\" + m_registryName;
  } else if (slash != std::wstring::npos) {
    path += L"\\" + m_registryName.substr(0, slash);
  }
  return path;
}

std::wstring CPref::GetRegistryValueName() const {
  if (!m_isValue) return {};
  std::size_t slash = m_registryName.rfind(L'\\');
  return slash == std::wstring::npos ? m_registryName : m_registryName.substr(slash + 1);
}

// ---- values ----

CIntegerPref::CIntegerPref(std::string name, const wchar_t* registryName, std::int32_t defaultValue)
    : CPref(std::move(name), registryName, true), m_default(defaultValue), m_value(defaultValue) {}

// A failed read leaves the current value standing, so a Reset before Load makes the default the
// fallback.
void CIntegerPref::Load(std::uint32_t hives) {
  std::int32_t v;
  if (PrefRegReadInt(hives, GetRegistryKeyPath(), GetRegistryValueName(), v)) m_value = v;
}
void CIntegerPref::Reset() { m_value = m_default; }
bool CIntegerPref::Save(std::uint32_t hives) {
  return PrefRegWriteInt(hives, GetRegistryKeyPath(), GetRegistryValueName(), m_value);
}
bool CIntegerPref::Delete(std::uint32_t hives) {
  return PrefRegDeleteValue(hives, GetRegistryKeyPath(), GetRegistryValueName());
}
void CIntegerPref::Accept(CPrefAction& action) { action.VisitInteger(*this); }

// Unlike the integer node, this one starts with an empty value; the default takes effect only
// through Reset.
CStringPref::CStringPref(std::string name, const wchar_t* registryName, const wchar_t* defaultText)
    : CPref(std::move(name), registryName, true), m_default(defaultText ? defaultText : L"") {}

void CStringPref::Load(std::uint32_t hives) {
  std::wstring v;
  if (PrefRegReadString(hives, GetRegistryKeyPath(), GetRegistryValueName(), v)) m_value = std::move(v);
}
void CStringPref::Reset() {
  std::wstring expanded;
  if (vrn::ExpandEnvVariables(m_default, expanded, kExpandChars)) m_value = std::move(expanded);
}
bool CStringPref::Save(std::uint32_t hives) {
  return PrefRegWriteString(hives, GetRegistryKeyPath(), GetRegistryValueName(), m_value);
}
bool CStringPref::Delete(std::uint32_t hives) {
  return PrefRegDeleteValue(hives, GetRegistryKeyPath(), GetRegistryValueName());
}
void CStringPref::Accept(CPrefAction& action) { action.VisitString(*this); }

// Byte values have no default and inherit the empty Reset, so their bytes survive it.
CBinaryPref::CBinaryPref(std::string name, const wchar_t* registryName) : CPref(std::move(name), registryName, true) {}

void CBinaryPref::Load(std::uint32_t hives) {
  std::vector<std::uint8_t> v;
  if (PrefRegReadBinary(hives, GetRegistryKeyPath(), GetRegistryValueName(), v)) m_value = std::move(v);
}
bool CBinaryPref::Save(std::uint32_t hives) {
  return PrefRegWriteBinary(hives, GetRegistryKeyPath(), GetRegistryValueName(), m_value);
}
bool CBinaryPref::Delete(std::uint32_t hives) {
  return PrefRegDeleteValue(hives, GetRegistryKeyPath(), GetRegistryValueName());
}
void CBinaryPref::Accept(CPrefAction& action) { action.VisitBinary(*this); }
// The bytes must not point into m_value, because resize may move or cut its storage. With size 0
// the pointer is not read and may be null.
void CBinaryPref::SetValue(const void* bytes, std::size_t size) {
  m_value.resize(size);
  if (size) std::memcpy(m_value.data(), bytes, size);
}

// ---- actions ----

void CGetValueAction::VisitBinary(CBinaryPref& pref) { bytes = pref.GetValue(); }
void CGetValueAction::VisitInteger(CIntegerPref& pref) {
  integer = pref.GetValue();
  text = fmt::format(L"{}", integer);
}
// The integer form is lenient: a text "42 px" gives 42, and one without a leading number gives 0.
void CGetValueAction::VisitString(CStringPref& pref) {
  text = pref.GetValue();
  integer = ParseLeadingDecimal(text);
}

void CGetDefaultValueAction::VisitInteger(CIntegerPref& pref) { integer = pref.GetDefault(); }
void CGetDefaultValueAction::VisitString(CStringPref& pref) {
  if (!vrn::ExpandEnvVariables(pref.GetDefault(), text, kExpandChars)) text = pref.GetDefault();
}

CSetValueAction::CSetValueAction(std::wstring value) : text(std::move(value)) {
  // Decimal is tried first, so "10" means 10, while "1F" fails as decimal and gives 31.
  if (!ParseWholeNumber(text, 10, integer) && !ParseWholeNumber(text, 16, integer)) integer = 0;
}
CSetValueAction::CSetValueAction(std::int32_t value) : text(fmt::format(L"{}", value)), integer(value) {}
// Keeps only the pointer, so the caller's buffer must live until the action has been accepted.
// Text stays empty and integer 0, which is what text and integer nodes receive from such an
// action.
CSetValueAction::CSetValueAction(const void* data, std::size_t count) : bytes(data), size(count) {}

// An action built from a text or a number has size 0 and therefore empties a byte value.
void CSetValueAction::VisitBinary(CBinaryPref& pref) { pref.SetValue(bytes, size); }
void CSetValueAction::VisitInteger(CIntegerPref& pref) { pref.SetValue(integer); }
void CSetValueAction::VisitString(CStringPref& pref) { pref.SetValue(text); }
