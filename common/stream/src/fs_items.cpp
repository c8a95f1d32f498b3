/*
 * Keeps named folders and files as item trees, with each entry's name stored in a properties
 * child. Segments cuts a path into names, and the walks go one folder at a time through
 * FindOwnEntry, which lookup and creation share. A file holds its bytes in a binary child, plain
 * or packed, and a data store swaps its root folder for a packed one. Lookups return pointers
 * without adding a reference, while GetCompressedData and GetData hand over one that the caller
 * must release.
 */
#include "common/stream/src/fs_items.h"

#include <fmt/xchar.h>

#include <vector>

#include "common/stream/src/stream_log.h"

namespace vrn::stream {
namespace {

constexpr std::wstring_view kSource = L"vrn_stream_items_fs";

// The names of a path, empty ones kept ("/a" starts at an entry named "").
std::vector<std::wstring> Segments(const std::wstring& path) {
  // The result holds at least one name, so callers use names[0] and names.back() unchecked. An
  // empty path gives one empty name, and "a//b" gives "a", "" and "b".
  std::vector<std::wstring> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find(L'/', start);
    out.push_back(path.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start));
    if (slash == std::wstring::npos) return out;
    start = slash + 1;
  }
}

// FindChild compares type and version but not kind, so it can return an envelope that carries the
// properties type. Such a child counts as missing, and the property getters and setters here then
// return false.
CPropertiesItem* PropertiesOf(const CItem* item) {
  CItem* child = item->FindChild(kPropertiesItemType, 0);
  return child && child->GetKind() == kKindPlain ? dynamic_cast<CPropertiesItem*>(child) : nullptr;
}

template <class V>
bool GetProperty(const CItem* item, const char* name, V& value) {
  CPropertiesItem* properties = PropertiesOf(item);
  return properties && properties->GetValue(name, value);
}

template <class V>
bool SetProperty(CItem* item, const char* name, const V& value) {
  CPropertiesItem* properties = PropertiesOf(item);
  return properties && properties->SetValue(name, value);
}

}  // namespace

// ---- entries ----

CFolderItemItem::CFolderItemItem(std::uint32_t type, std::uint8_t version) : CItem(type, version) {
  AddChild(new CPropertiesItem(0));
}

CPropertiesItem* CFolderItemItem::GetProperties() const { return PropertiesOf(this); }

bool CFolderItemItem::GetName(std::wstring& name) const { return GetProperty(this, "name", name); }

// Drops the result of SetValue, unlike SetProperty: giving an entry the name it already has still
// returns true, and false means only that no plain properties child was found.
bool CFolderItemItem::SetName(const std::wstring& name) {
  CPropertiesItem* properties = GetProperties();
  if (!properties) return false;
  properties->SetValue("name", name);
  return true;
}

CFolderItem* CFolderItemItem::GetParentFolder() const { return dynamic_cast<CFolderItem*>(GetParent()); }

// ---- files ----

CFileItem::CFileItem() : CFolderItemItem(kFileItemType, 0) { AddChild(new CBinaryItem(kBinaryItemType, 0)); }

CItem* CFileItem::GetCompressedData(bool replace) {
  CItem* data = FindChild(kBinaryItemType, 0);
  if (!data) return nullptr;
  if (data->GetKind() == kKindCompressed) {
    data->AddRef();
    return data;
  }
  CItem* packed = nullptr;
  if (!data->Compress(packed)) return nullptr;
  // The tree adds its own reference to packed, so the caller's stays intact. The old child may be
  // destroyed here, so data must not be used afterwards.
  if (replace) ReplaceChild(data, packed);
  return packed;
}

CItem* CFileItem::GetData(bool replace) {
  CItem* data = FindChild(kBinaryItemType, 0);
  if (!data) return nullptr;
  if (data->GetKind() == kKindPlain) {
    data->AddRef();
    return data;
  }
  // Only kKindCompressed is undone here; an encrypted, signed or XZ-packed child gives null.
  if (data->GetKind() != kKindCompressed) return nullptr;
  CItem* plain = nullptr;
  if (!data->Decompress(plain)) return nullptr;
  if (replace) ReplaceChild(data, plain);
  return plain;
}

// ---- folders ----

CFolderItem::CFolderItem() : CFolderItemItem(kFolderItemType, 0) {}

// Among entries with the same name the first in child order wins. An entry whose name cannot be
// read matches nothing, not even an empty name.
CFolderItemItem* CFolderItem::FindOwnEntry(const std::wstring& name) const {
  std::wstring own;
  for (std::size_t i = 0, n = GetChildCount(); i < n; ++i) {
    auto* entry = dynamic_cast<CFolderItemItem*>(GetChild(i));  // the properties child is none
    if (entry && entry->GetName(own) && own == name) return entry;
  }
  return nullptr;
}

// Path walks iterate: a deep crafted path or tree does not grow the stack.
CFolderItemItem* CFolderItem::FindEntry(const std::wstring& path) const {
  const std::vector<std::wstring> names = Segments(path);
  const CFolderItem* folder = this;
  for (std::size_t i = 0;; ++i) {
    CFolderItemItem* entry = folder->FindOwnEntry(names[i]);
    // For "a/b", i = 0 finds "a" and steps into it, then i = 1 finds "b" and returns it because 1
    // + 1 equals the size. Testing the size before the cast lets the last name be a file, while
    // each earlier one must be a folder.
    if (!entry || i + 1 == names.size()) return entry;
    folder = dynamic_cast<CFolderItem*>(entry);
    if (!folder) return nullptr;
  }
}

CFolderItem* CFolderItem::FindFolder(const std::wstring& path) const {
  return dynamic_cast<CFolderItem*>(FindEntry(path));
}

CFileItem* CFolderItem::FindFile(const std::wstring& path) const { return dynamic_cast<CFileItem*>(FindEntry(path)); }

namespace {

// The folder named, made when missing; null when a file has that name. Once one
// folder is made everything below it is new, so a refusal never follows an addition.
CFolderItem* StepInto(CFolderItem* folder, const std::wstring& name) {
  if (CFolderItemItem* entry = folder->FindOwnEntry(name)) return dynamic_cast<CFolderItem*>(entry);
  auto* made = new CFolderItem();
  made->SetName(name);
  folder->AddChild(made);
  return made;
}

}  // namespace

CFolderItem* CFolderItem::CreateFolder(const std::wstring& path) {
  CFolderItem* folder = this;
  for (const std::wstring& name : Segments(path))
    if (!(folder = StepInto(folder, name))) return nullptr;
  return folder;
}

CFileItem* CFolderItem::CreateFile(const std::wstring& path) {
  const std::vector<std::wstring> names = Segments(path);
  CFolderItem* folder = this;
  for (std::size_t i = 0; i + 1 < names.size(); ++i)
    if (!(folder = StepInto(folder, names[i]))) return nullptr;
  // An existing file is returned with its contents untouched. A folder of that name gives null,
  // and since it was found, the folders leading to it existed already and nothing was added.
  if (CFolderItemItem* entry = folder->FindOwnEntry(names.back())) return dynamic_cast<CFileItem*>(entry);
  auto* file = new CFileItem();
  file->SetName(names.back());
  folder->AddChild(file);
  return file;
}

bool CFolderItem::RemoveFile(const std::wstring& path) {
  const std::wstring parent = ParentPath(path);
  // Equal sizes mean the path has no slash, because ParentPath then returns it whole: "a" is
  // looked up in this folder. With a slash the parent is shorter: "/a" has the parent "" and needs
  // a folder named "".
  CFolderItem* folder = parent.size() == path.size() ? this : FindFolder(parent);
  CFileItem* file = folder ? dynamic_cast<CFileItem*>(folder->FindOwnEntry(LeafName(path))) : nullptr;
  return file && folder->RemoveChild(file);
}

std::wstring CFolderItem::ParentPath(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? path : path.substr(0, slash);
}

std::wstring CFolderItem::LeafName(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// ---- data stores ----

CDataStoreItem::CDataStoreItem() : CItem(kDataStoreItemType, 0) { AddChild(new CFolderItem()); }

// An envelope passed in must have no parent, or ReplaceChild refuses it; the one exception is the
// envelope already in place, which is accepted and changes nothing.
bool CDataStoreItem::CommitRootFolder(CItem* folder) {
  CItem* current = FindChild(kFolderItemType, 0);
  if (!folder) return false;
  CItem* replacement = folder;
  if (folder->GetKind() == kKindCompressed || folder->GetKind() == kKindCompressedXz) {
    // Balances the Release below, so that both branches hold one reference to replacement until
    // the store has added its own.
    replacement->AddRef();
  } else if (!folder->CompressXz(0, replacement)) {
    return false;
  }
  const bool replaced = current && ReplaceChild(current, replacement);
  replacement->Release();
  if (!replaced) {
    detail::LogError(kSource, __LINE__, L"CDataStoreItem::CommitRootFolder - ReplaceChild failed");
    return false;
  }
  return true;
}

CDataStoresItem::CDataStoresItem() : CItem(kDataStoresItemType, 0) { AddChild(new CDataStoreItem()); }

// ---- archives ----

CArchiveItem::CArchiveItem() : CRootItem(kArchiveItemType, 0) {
  // Must come before SetVersion, which looks for this child and would store nothing without it.
  AddChild(new CPropertiesItem(0));
  SetVersion(kArchiveVersion);
  AddChild(new CFolderItem());
}

CFolderItem* CArchiveItem::GetRootFolder() const {
  CItem* child = FindChild(kFolderItemType, 0);
  return child && child->GetKind() == kKindPlain ? dynamic_cast<CFolderItem*>(child) : nullptr;
}

CPropertiesItem* CArchiveItem::GetProperties() const { return PropertiesOf(this); }

bool CArchiveItem::GetVersion(std::int32_t& version) const { return GetProperty(this, "version", version); }
bool CArchiveItem::SetVersion(std::int32_t version) { return SetProperty(this, "version", version); }
bool CArchiveItem::GetName(std::wstring& name) const { return GetProperty(this, "name", name); }
bool CArchiveItem::SetName(const std::wstring& name) { return SetProperty(this, "name", name); }
bool CArchiveItem::GetDescription(std::wstring& description) const {
  return GetProperty(this, "description", description);
}
bool CArchiveItem::SetDescription(const std::wstring& description) {
  return SetProperty(this, "description", description);
}
bool CArchiveItem::GetDestination(std::int32_t& destination) const {
  return GetProperty(this, "destination", destination);
}
bool CArchiveItem::SetDestination(std::int32_t destination) { return SetProperty(this, "destination", destination); }

// ---- byte code ----

CByteCodeItem::CByteCodeItem() : CItem(kByteCodeItemType, 0) {
  AddChild(new CPropertiesItem(0));
  AddChild(new CByteCodeDataItem());
  AddChild(new CByteCodeProgramItem());
}

CByteCodeJumpTableItem::CByteCodeJumpTableItem() : CItem(kByteCodeJumpTableItemType, 0) {
  AddChild(new CStringItem());
  AddChild(new CBinaryItem(kBinaryItemType, 0));
}

// Two is a minimum width, not a limit: 10 gives "0A" and 0x1A2B3 gives "1A2B3".
std::wstring HexName(std::uint32_t value) { return fmt::format(L"{:02X}", value); }

}  // namespace vrn::stream
