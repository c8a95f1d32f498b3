/*
 * Serves preferences from one tree of nodes found by dotted key. A typical accessor builds a small
 * action, RunOn finds the node and applies the action under the lock, and the accessor then reads
 * the result from the action once the lock is released. Setters go the same way and touch memory,
 * while Save, Delete and Load pass the chosen hives to the node. Setup and whole-tree loading are
 * instead tied to the thread that built the object.
 */
#include "common/app/prefs_mgr.h"

#include <algorithm>
#include <cwctype>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/env_vars.h"
#include "common/app/prefs_folders.h"
#include "platform/registry/registry.h"

namespace {

IVrnString* NewString(std::wstring text) { return new CVrnString(std::move(text)); }

// Reset, then the machine's stored value, then the user's: parent before children, children in name order.
void LoadTree(CPref& node) {
  node.Reset();
  node.Load(kPrefHiveMachine);
  node.Load(kPrefHiveUser);
  for (auto& [name, child] : node.GetChildren()) LoadTree(*child);
}

class CVisitAll final : public CPrefAction {
 public:
  void Enter(CPref&) override {}
  void Leave(CPref&) override {}
  void VisitBinary(CBinaryPref&) override {}
  void VisitInteger(CIntegerPref&) override {}
  void VisitString(CStringPref&) override {}
};

}  // namespace

// The constructing thread is remembered here; on another one RegisterDefaults, LoadAll, SaveAll
// and SetRootName return without doing anything or reporting it.
CPrefsMgr::CPrefsMgr() : m_creatingThread(plat::CurrentThreadId()) {}

CPrefsMgr::~CPrefsMgr() = default;

const com::InterfaceEntry* CPrefsMgr::GetEntries() {
  // The null row marks the end of the table, so new interfaces go above it.
  static const com::InterfaceEntry entries[] = {
      {&uuidof<IPrefsMgr>(), &com::CastTo<CPrefsMgr, IPrefsMgr>},
      {nullptr, nullptr},
  };
  return entries;
}

// KnownFolder asks the environment first, so a variable that already has text is normally written
// back unchanged. CommonAppData can differ: when it is not writable, the user's folder is
// published under that name, and defaults that mention it then follow.
void CPrefsMgr::RegisterDefaults() {
  if (!OnCreatingThread()) return;
  for (const wchar_t* name : {L"MyDocuments", L"CommonAppData", L"LocalAppData", L"VorenData", L"Voren"})
    if (auto folder = vrn::prefs_detail::KnownFolder(name)) vrn::SetEnvVariable(name, *folder);
  // Windows always has %APPDATA%, which defaults refer to; here it is published unless already set.
  if (!vrn::GetEnvVariable(L"APPDATA"))
    if (auto folder = vrn::prefs_detail::KnownFolder(L"APPDATA")) vrn::SetEnvVariable(L"APPDATA", *folder);
}

void CPrefsMgr::LoadAll() {
  if (!OnCreatingThread()) return;
  LoadTree(m_root);
}

void CPrefsMgr::SaveAll() {
  if (!OnCreatingThread()) return;
  CVisitAll visit;
  m_root.Accept(visit);
}

void CPrefsMgr::SetRootName(const std::string& name) {
  if (!OnCreatingThread()) return;
  plat::CriticalSectionLock guard(m_lock);
  m_rootName = name;
}

std::string CPrefsMgr::JoinKey(const std::string& first, const std::string& second) { return first + "." + second; }

std::string CPrefsMgr::MakeKey(const char* key) {
  plat::CriticalSectionLock guard(m_lock);
  // With the root name "Voren.QM", "Preferences.ControlPort" becomes
  // "Voren.QM.Preferences.ControlPort". A null key leaves the root name with a trailing dot.
  return m_rootName + "." + (key ? key : "");
}

CPref* CPrefsMgr::FindPref(const char* key) { return key ? m_root.Find(key) : nullptr; }

bool CPrefsMgr::RunOn(const char* key, CPrefAction& action) {
  // The lock covers both the search and the visit, so the node cannot be changed through another
  // RunOn between them.
  plat::CriticalSectionLock guard(m_lock);
  CPref* pref = FindPref(key);
  if (!pref) return false;
  pref->Accept(action);
  return true;
}

IVrnString* CPrefsMgr::GetString(const char* key, const std::wstring& defaultText) {
  IVrnString* out = nullptr;
  // The caller's text is used only when the key has no node; a node whose value is empty yields an
  // empty string, unlike in GetStringOrDefault.
  return TryGetString(key, &out) ? out : NewString(defaultText);
}

std::int32_t CPrefsMgr::GetInt(const char* key, std::int32_t defaultValue) {
  // TryGetInt leaves its output alone when the key is unknown, so the default set here survives.
  std::int32_t out = defaultValue;
  TryGetInt(key, out);
  return out;
}

void CPrefsMgr::GetRect(const char* key, RECT& rect) {
  CGetValueAction get;
  // For an unknown key the caller's own rectangle is formatted and scanned back, which leaves it
  // as it was. A stored "10,20,300,400" gives left 10, top 20, right 300 and bottom 400; text that
  // does not scan leaves the rectangle unchanged.
  std::wstring text = RunOn(key, get) ? get.text
                                      : fmt::format(L"{},{},{},{}", rect.left, rect.top, rect.right, rect.bottom);
  std::int32_t v[4];
  if (vrn::prefs_detail::ScanIntegers(text, v, 4)) rect = RECT{v[0], v[1], v[2], v[3]};
}

void CPrefsMgr::GetPoint(const char* key, POINT& point) {
  CGetValueAction get;
  std::wstring text = RunOn(key, get) ? get.text : fmt::format(L"{},{}", point.x, point.y);
  std::int32_t v[2];
  if (vrn::prefs_detail::ScanIntegers(text, v, 2)) point = POINT{v[0], v[1]};
}

bool CPrefsMgr::TryGetDefaultInt(const char* key, std::int32_t& out) {
  CGetDefaultValueAction get;
  if (!RunOn(key, get)) return false;
  out = get.integer;
  return true;
}

bool CPrefsMgr::TryGetDefaultString(const char* key, IVrnString** out) {
  CGetDefaultValueAction get;
  if (!out || !RunOn(key, get)) return false;
  *out = NewString(std::move(get.text));
  return true;
}

std::size_t CPrefsMgr::GetBinary(const char* key, void* buffer, std::size_t size) {
  CGetValueAction get;
  if (!buffer || !RunOn(key, get)) return 0;
  // Cuts silently: with 6 bytes stored and room for 4, 4 are copied and 4 returned. A result of 0
  // can mean an unknown key, a null buffer or no bytes.
  std::size_t n = std::min(size, get.bytes.size());
  std::copy_n(get.bytes.begin(), n, static_cast<std::uint8_t*>(buffer));
  return n;
}

bool CPrefsMgr::TryGetInt(const char* key, std::int32_t& out) {
  CGetValueAction get;
  if (!RunOn(key, get)) return false;
  out = get.integer;
  return true;
}

bool CPrefsMgr::TryGetString(const char* key, IVrnString** out) {
  CGetValueAction get;
  if (!out || !RunOn(key, get)) return false;
  *out = NewString(std::move(get.text));
  return true;
}

IVrnString* CPrefsMgr::GetStringOrDefault(const char* key, bool replaceProgramFiles) {
  // The lock is held across both visits, rather than using RunOn twice, so the value and its
  // default come from the same state of the node.
  plat::CriticalSectionLock guard(m_lock);
  CPref* pref = FindPref(key);
  if (!pref) return NewString(L"");
  CGetValueAction get;
  pref->Accept(get);
  if (get.text.empty() || (replaceProgramFiles && IsUnderProgramFiles(get.text))) {
    CGetDefaultValueAction def;
    pref->Accept(def);
    return NewString(std::move(def.text));
  }
  return NewString(std::move(get.text));
}

IVrnString* CPrefsMgr::GetDefaultString(const char* key) {
  CGetDefaultValueAction get;
  RunOn(key, get);
  return NewString(std::move(get.text));
}

void CPrefsMgr::SetBinary(const char* key, const void* bytes, std::size_t size) {
  // A null pointer is stored as zero bytes whatever size says, so the action is not told to read
  // from it.
  CSetValueAction set(bytes, bytes ? size : 0);
  RunOn(key, set);
}

void CPrefsMgr::SetPoint(const char* key, const POINT& point) { SetString(key, fmt::format(L"{},{}", point.x, point.y)); }

// Writes the comma-separated order that GetRect scans, so the two must change together.
void CPrefsMgr::SetRect(const char* key, const RECT& rect) {
  SetString(key, fmt::format(L"{},{},{},{}", rect.left, rect.top, rect.right, rect.bottom));
}

void CPrefsMgr::SetInt(const char* key, std::int32_t value) {
  CSetValueAction set(value);
  RunOn(key, set);
}

void CPrefsMgr::SetString(const char* key, const std::wstring& value) {
  // The result is dropped: setting an unknown key creates no node and gives the caller no sign.
  CSetValueAction set(value);
  RunOn(key, set);
}

void CPrefsMgr::GetRegistryPath(const char* key, wchar_t* buffer, std::size_t size) {
  if (!buffer || size == 0) return;
  std::wstring path;
  {
    plat::CriticalSectionLock guard(m_lock);
    if (CPref* pref = FindPref(key)) path = pref->GetRegistryKeyPath() + L"\\" + pref->GetRegistryValueName();
  }
  // One place is kept for the terminator: a size of 8 takes at most 7 characters. An unknown key
  // leaves the path empty, and the buffer is filled with zeros.
  std::size_t n = std::min(path.size(), size - 1);
  std::copy_n(path.begin(), n, buffer);
  std::fill(buffer + n, buffer + size, L'\0');
}

bool CPrefsMgr::Save(const char* key, std::uint32_t hives) {
  plat::CriticalSectionLock guard(m_lock);
  CPref* pref = FindPref(key);
  if (!pref) return false;
  // Each hive is rewritten and synced once for the whole branch, not once per value.
  plat::RegBatch batch;
  const bool saved = pref->Save(hives);
  // Commit stands first so that it runs even if the node reported a failure; swapping the operands
  // would skip it then. Success needs both.
  return batch.Commit() == ERROR_SUCCESS && saved;
}

bool CPrefsMgr::Delete(const char* key, std::uint32_t hives) {
  plat::CriticalSectionLock guard(m_lock);
  CPref* pref = FindPref(key);
  return pref && pref->Delete(hives);
}

void CPrefsMgr::Load(const char* key, std::uint32_t hives) {
  plat::CriticalSectionLock guard(m_lock);
  if (CPref* pref = FindPref(key)) pref->Load(hives);
}

void CPrefsMgr::Accept(CPrefAction& action) { m_root.Accept(action); }

bool CPrefsMgr::IsUnderProgramFiles(const std::wstring& text) {
  auto folder = vrn::prefs_detail::KnownFolder(L"ProgramFiles");
  if (!folder) return false;
  std::wstring f = *folder;
  // Cuts the suffix and what follows it, so "Program Files (x86)" becomes "Program Files" and
  // texts beginning with either spelling match. The comparison below is by prefix and ignores
  // case.
  if (std::size_t x86 = f.find(L" (x86)"); x86 != std::wstring::npos) f.erase(x86);
  while (f.size() > 1 && f.back() == L'/') f.pop_back();
  if (f.empty() || text.size() < f.size()) return false;
  for (std::size_t i = 0; i < f.size(); ++i)
    if (std::towlower(text[i]) != std::towlower(f[i])) return false;
  return true;
}
