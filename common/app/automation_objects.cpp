/*
 * Gives automation clients COM objects over the recent file list and over a named property
 * collection. The recent files are wrapped once, when their collection is created, while
 * properties are added and removed by clients and report each new value to the owner's callback.
 * Both collections hold one reference per item and add another for each pointer they hand out.
 * Property names are kept and compared as narrow text. Some failures leave as exceptions instead
 * of result codes, so callers within the program must expect both.
 */
#include "common/app/automation_objects.h"

#include <cwchar>
#include <ctime>
#include <utility>

#include "common/app/conversion.h"
#include "common/app/path_utils.h"
#include "platform/com/com_error.h"

namespace {

// Passes the length explicitly, so empty text becomes a real empty BSTR and embedded nulls
// survive. The caller owns the result and frees it with SysFreeString.
HRESULT GiveText(const std::wstring& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), UINT(text.size()));
  if (!*out) com::Throw(E_OUTOFMEMORY);
  return S_OK;
}

// The time in local time as "%c" of the user's locale (the C run time's
// current one); false when it has no local time.
bool FormatLastUsed(const RecentFileEntry& entry, std::wstring& text) {
  std::time_t t = static_cast<std::time_t>(entry.lastOpened);
  std::tm local{};
  if (!localtime_r(&t, &local)) return false;
  wchar_t buffer[256];
  // wcsftime returns 0 when the text does not fit, which gives empty text here and still counts as
  // success.
  std::size_t n = std::wcsftime(buffer, 256, L"%c", &local);
  text.assign(buffer, n);
  return true;
}

// Names compare as narrow ANSI text, folding only ASCII letters.
bool SameNarrowNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Unsigned, so that bytes above 127 stay out of the letter ranges and must match exactly: 'N'
    // (78) folds to 110 and equals 'n', while an accented letter differs from its capital.
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string NarrowName(BSTR name) { return WideToAnsi(std::wstring(BstrView(name))); }

}  // namespace

// ---- recent files

const com::InterfaceEntry* CComRecentFile::GetEntries() {
  // IDispatch is answered through the IVrnRecentFile base, so both ids give the same pointer. The
  // null row ends the table.
  static const com::InterfaceEntry e[] = {{&uuidof<IVrnRecentFile>(), &com::CastTo<CComRecentFile, IVrnRecentFile>},
                                          {&uuidof<IDispatch>(), &com::CastTo<CComRecentFile, IVrnRecentFile>},
                                          {nullptr, nullptr}};
  return e;
}

HRESULT CComRecentFile::get_Name(BSTR* name) { return GiveText(m_entry->name, name); }
HRESULT CComRecentFile::get_Path(BSTR* path) { return GiveText(m_entry->path, path); }
HRESULT CComRecentFile::get_Dir(BSTR* dir) { return GiveText(GetParentDir(m_entry->path), dir); }

HRESULT CComRecentFile::get_LastUsed(BSTR* text) {
  if (!text) return E_POINTER;
  std::wstring formatted;
  if (!FormatLastUsed(*m_entry, formatted)) return S_FALSE;
  return GiveText(formatted, text);
}

HRESULT CComRecentFile::get_Property(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  std::wstring key(BstrView(name));
  std::wstring text;
  // The built-in names are tested first and hide a stored property of the same name.
  bool found = true;
  if (IsSameTextNoCase(key, L"name")) {
    text = m_entry->name;
  } else if (IsSameTextNoCase(key, L"location.full")) {
    text = m_entry->path;
  } else if (IsSameTextNoCase(key, L"location.folder")) {
    text = GetParentDir(m_entry->path);
  } else if (IsSameTextNoCase(key, L"time.full")) {
    // A time with no local form gives empty text and S_OK here, where get_LastUsed answers
    // S_FALSE.
    if (!FormatLastUsed(*m_entry, text)) text.clear();
  } else {
    found = m_entry->GetProperty(key, text);
  }
  // S_FALSE passes SUCCEEDED, so a caller has to compare with S_OK to know that a value was
  // written.
  if (!found) return S_FALSE;
  CComVariant result(std::wstring_view{text});
  return result.Detach(value);
}

HRESULT CComRecentFile::put_Property(BSTR name, VARIANT value) {
  // Only strings are stored and nothing is converted: a VT_I4 value gets S_FALSE and changes
  // nothing.
  if (value.vt != VT_BSTR) return S_FALSE;
  m_entry->properties[std::wstring(BstrView(name))] = std::wstring(BstrView(value.bstrVal));
  return S_OK;
}

const com::InterfaceEntry* CComRecentFiles::GetEntries() {
  static const com::InterfaceEntry e[] = {{&uuidof<IVrnRecentFiles>(), &com::CastTo<CComRecentFiles, IVrnRecentFiles>},
                                          {&uuidof<IVrnCollection>(), &com::CastTo<CComRecentFiles, IVrnRecentFiles>},
                                          {&uuidof<IDispatch>(), &com::CastTo<CComRecentFiles, IVrnRecentFiles>},
                                          {nullptr, nullptr}};
  return e;
}

// The caller receives the one reference added here and must release it; null means that no object
// could be made.
CComRecentFiles* CComRecentFiles::Create(const CRecentFileList& list) {
  auto* files = com::CComObject<CComRecentFiles>::CreateInstance();
  if (!files) return nullptr;
  files->AddRef();
  files->Fill(list);
  return files;
}

void CComRecentFiles::Fill(const CRecentFileList& list) {
  for (std::size_t i = 0; i < list.GetCount(); ++i) {
    com::CComObject<CComRecentFile>* file = nullptr;
    // Running out of memory costs only the entry at hand. A failed push_back leaves m_items as it
    // was, so the release below drops the sole reference. Later files then move up: if entry 2 of
    // 5 is left out, index 2 gives the list's entry 3.
    try {
      file = com::CComObject<CComRecentFile>::CreateInstance();
      if (!file) continue;  // left out; the next entry follows
      file->AddRef();
      file->SetEntry(list.ShareEntry(i));
      m_items.push_back(file);
    } catch (const std::bad_alloc&) {
      if (file) file->Release();
    }
  }
}

void CComRecentFiles::FinalRelease() {
  // The list is moved out first, so m_items is already empty while the files are released.
  for (auto* file : std::exchange(m_items, {})) file->Release();
}

HRESULT CComRecentFiles::get_Count(LONG* count) {
  if (!count) return E_POINTER;
  *count = LONG(m_items.size());
  return S_OK;
}

HRESULT CComRecentFiles::_NewEnum(IUnknown** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT CComRecentFiles::get_Index(LONG index, IVrnRecentFile** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The sign is tested before the cast, which would turn -1 into a huge index. With 3 files, 0 to
  // 2 are valid; 3 and -1 give S_FALSE and a null pointer.
  if (index < 0 || std::size_t(index) >= m_items.size()) return S_FALSE;
  *out = m_items[std::size_t(index)];
  (*out)->AddRef();
  return S_OK;
}

// ---- properties

const com::InterfaceEntry* CComProperty::GetEntries() {
  static const com::InterfaceEntry e[] = {{&uuidof<IVrnProperty>(), &com::CastTo<CComProperty, IVrnProperty>},
                                          {&uuidof<IDispatch>(), &com::CastTo<CComProperty, IVrnProperty>},
                                          {nullptr, nullptr}};
  return e;
}

// Throws when the value cannot be copied, by which time the owner is already set; that is why Add
// detaches the property in its handler.
void CComProperty::Init(CComProperties* owner, std::string name, const VARIANT& value) {
  m_owner = owner;
  m_name = std::move(name);
  com::ThrowIfFailed(VariantCopy(&m_value, &value));
}

HRESULT CComProperty::get_Name(BSTR* name) { return GiveText(AnsiToWide(m_name), name); }

// Names are fixed once added; a rename could break the uniqueness that Add checks.
HRESULT CComProperty::put_Name(BSTR) { return E_FAIL; }

HRESULT CComProperty::get_Value(VARIANT* value) {
  if (!value) return E_POINTER;
  // VariantCopy clears its destination first, so the caller's possibly uninitialized VARIANT has
  // to be made empty before it.
  VariantInit(value);
  com::ThrowIfFailed(VariantCopy(value, &m_value));
  return S_OK;
}

HRESULT CComProperty::put_Value(VARIANT value) {
  CComVariant copy(value);  // a value that cannot be copied leaves the old one in place
  // Stored before the owner is told, so that the callback can read the new value from the
  // property.
  copy.Detach(&m_value);
  // The owner's callback refuses a value it cannot take with a COM error: the caller hears it.
  try {
    if (m_owner) m_owner->NotifyChanged(this);
  } catch (const com::ComError& e) {
    return e.Error();
  }
  return S_OK;
}

const com::InterfaceEntry* CComProperties::GetEntries() {
  static const com::InterfaceEntry e[] = {{&uuidof<IVrnProperties>(), &com::CastTo<CComProperties, IVrnProperties>},
                                          {&uuidof<IVrnCollection>(), &com::CastTo<CComProperties, IVrnProperties>},
                                          {&uuidof<IDispatch>(), &com::CastTo<CComProperties, IVrnProperties>},
                                          {nullptr, nullptr}};
  return e;
}

CComProperties* CComProperties::Create() {
  auto* properties = com::CComObject<CComProperties>::CreateInstance();
  if (properties) properties->AddRef();
  return properties;
}

void CComProperties::NotifyChanged(CComProperty* property) {
  if (!m_callback) return;
  // A copy: the callback may replace itself or end the collection.
  ChangeCallback callback = m_callback;
  callback(property);
}

void CComProperties::FinalRelease() {
  for (auto* property : std::exchange(m_items, {})) {
    // A client may hold the property longer than the collection lives; once detached, a later
    // put_Value no longer reaches the owner.
    property->DetachOwner();
    property->Release();
  }
  m_callback = nullptr;
}

// Searches from the front and returns the pointer without adding a reference; callers that hand it
// out add their own.
com::CComObject<CComProperty>* CComProperties::Find(const std::string& narrowName) const {
  for (auto* property : m_items)
    if (SameNarrowNoCase(property->GetNarrowName(), narrowName)) return property;
  return nullptr;
}

HRESULT CComProperties::get_Count(LONG* count) {
  if (!count) return E_POINTER;
  *count = LONG(m_items.size());
  return S_OK;
}

HRESULT CComProperties::get_Item(BSTR name, IVrnProperty** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* property = Find(NarrowName(name));
  if (!property) return E_FAIL;
  *out = property;
  property->AddRef();
  return S_OK;
}

HRESULT CComProperties::get_Index(LONG index, IVrnProperty** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A bad index is an error here, unlike the S_FALSE of the recent files.
  if (index < 0 || std::size_t(index) >= m_items.size()) return E_FAIL;
  *out = m_items[std::size_t(index)];
  (*out)->AddRef();
  return S_OK;
}

HRESULT CComProperties::Add(BSTR name, VARIANT value, IVrnProperty** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::string narrow = NarrowName(name);
  // Letter case does not tell names apart: after "Width", adding "width" fails.
  if (Find(narrow)) return E_FAIL;
  auto* property = com::CComObject<CComProperty>::CreateInstance();
  if (!property) return E_OUTOFMEMORY;
  // This reference is the collection's; the one added at the end is the caller's.
  property->AddRef();
  try {
    property->Init(this, std::move(narrow), value);
    m_items.push_back(property);
  } catch (...) {
    // The property never got into m_items if this runs, so the release gives up the only
    // reference.
    property->DetachOwner();
    property->Release();
    throw;
  }
  property->AddRef();
  *out = property;
  return S_OK;
}

HRESULT CComProperties::Remove(BSTR name) {
  auto* property = Find(NarrowName(name));
  if (!property) return E_FAIL;
  // Erasing drops only the pointer; the collection's reference keeps the property alive for the
  // two calls that follow.
  std::erase(m_items, property);
  property->DetachOwner();
  property->Release();
  return S_OK;
}
