/*
 * Presents the disk as a shell namespace: the Desktop is the empty id list, the Computer sits
 * under it, and the Computer holds "/" with the real folders below. ParseIdList and MakeIdList
 * translate between packed id lists and vectors of ItemId, and the code in between works on the
 * vectors. A CFolder keeps its absolute ids, appends the relative ones a caller passes, and has
 * PathOf turn the sum into a path for stat or opendir. Enumerators, menus and bound folders are
 * counted objects handed out with one reference for the caller.
 */
#include "platform/comdlg/shell_namespace.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/base/logical_compare.h"
#include "platform/base/unicode.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/menu.h"
#include "platform/shell/known_folders.h"
#include "platform/shell/launcher.h"

namespace plat::comdlg {
namespace {

// Length in bytes of what precedes the name in a packed id: two for the size, low byte first, and
// one for the kind. The size counts these three as well.
constexpr std::size_t kIdHeader = 3;  // size and kind

std::string DesktopDir() { return plat::shell::GetKnownFolder(plat::shell::KnownFolder::Desktop); }

// The check for a trailing slash keeps the root from doubling it: "/" and "usr" give "/usr", while
// "/usr" and "lib" give "/usr/lib".
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The file-system path of an absolute list of ids; false for the Computer alone.
bool PathOf(const std::vector<ItemId>& ids, std::string* path) {
  // The first id picks the base. {Computer, "/", "srv", "docs"} starts at "/" with i = 2 and ends
  // as "/srv/docs"; {"notes"} starts at the Desktop's directory with i = 0. *path is written on
  // success only, so a failed call leaves the caller's string as it was.
  std::size_t i = 0;
  std::string result;
  if (ids.empty()) {
    result = DesktopDir();
    if (result.empty()) return false;
  } else if (ids[0].kind == ItemKind::Computer) {
    if (ids.size() < 2 || ids[1].kind != ItemKind::Folder || ids[1].name != "/") return false;
    result = "/";
    i = 2;
  } else {
    result = DesktopDir();
    if (result.empty()) return false;
  }
  for (; i < ids.size(); ++i) {
    // Each remaining id has to be one plain path component. A name with a slash, or "." or "..",
    // would make the path's depth differ from the list's, and a Computer may stand only at the
    // front.
    if (ids[i].kind == ItemKind::Computer || ids[i].name.empty() || ids[i].name.find('/') != std::string::npos ||
        ids[i].name == "." || ids[i].name == "..")
      return false;
    result = Join(result, ids[i].name);
  }
  *path = result;
  return true;
}

// stat follows links, so a link to a folder counts as a folder; a path that cannot be examined
// counts as none.
bool IsDir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entries of a folder, folders and/or files; none for a folder that cannot be read.
std::vector<ItemId> ReadFolder(const std::string& path, DWORD flags) {
  std::vector<ItemId> out;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return out;
  while (dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (name[0] == '.' && !(flags & SHCONTF_INCLUDEHIDDEN)) continue;
    // Whatever is not a folder is listed as a File, which includes a link whose target is gone.
    // The type readdir reports spares a stat for ordinary entries.
    const bool folder = EntryIsFolder(::dirfd(dir), name, e->d_type);
    if (folder ? (flags & SHCONTF_FOLDERS) : (flags & SHCONTF_NONFOLDERS))
      out.push_back({folder ? ItemKind::Folder : ItemKind::File, name});
  }
  ::closedir(dir);
  return out;
}

// Stops at the first listed sub-folder.
bool HasSubFolder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (!found) {
    dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    if (e->d_name[0] == '.') continue;
    found = EntryIsFolder(::dirfd(dir), e->d_name, e->d_type);
  }
  ::closedir(dir);
  return found;
}

// Names are bytes (not all of them UTF-8): shown as text, each byte that is no UTF-8 as U+FFFD; given as a
// path, converted losslessly (NativePathToWide), so that what was listed is what is opened.
std::u16string Utf16(const std::string& name) { return plat::WideToUtf16(plat::Utf8ToWideString(name)); }

int KindRank(ItemKind k) { return k == ItemKind::Computer ? 0 : (k == ItemKind::Folder ? 1 : 2); }

// Orders by kind first (Computer, folders, files), then by name. The byte comparison at the end
// settles names that CompareLogical holds equal, so 0 means the same kind and the same bytes. The
// canonical form uses the bytes alone: "B" comes before "a".
int CompareItems(const ItemId& a, const ItemId& b, bool canonical) {
  if (a.kind != b.kind) return KindRank(a.kind) < KindRank(b.kind) ? -1 : 1;
  if (!canonical) {
    int order = plat::base::CompareLogical(Utf16(a.name), Utf16(b.name));
    if (order != 0) return order;
  }
  int bytes = a.name.compare(b.name);
  return bytes == 0 ? 0 : (bytes < 0 ? -1 : 1);
}

// Packs a small signed number into the low 16 bits of a success code. Going through uint16_t stops
// the sign from spreading: -1 becomes 0x0000FFFF, not 0xFFFFFFFF, which would read as a failure.
// The caller gets the sign back by taking the low word as a short.
HRESULT CodeResult(int order) { return static_cast<HRESULT>(static_cast<std::uint16_t>(static_cast<std::int16_t>(order))); }

// The copy, terminator included, lives in task memory and belongs to the caller, who frees it with
// CoTaskMemFree; null when the allocation fails.
wchar_t* TaskString(const std::wstring& text) {
  auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::wmemcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// Takes the absolute list, not just the last id, because the root is recognised by its place:
// {Computer, "/"} is shown as "File System" where the bare name would be a slash.
std::wstring DisplayName(const std::vector<ItemId>& ids) {
  if (ids.empty()) return L"Desktop";
  const ItemId& last = ids.back();
  if (last.kind == ItemKind::Computer) return L"Computer";
  if (ids.size() == 2 && ids[0].kind == ItemKind::Computer) return L"File System";
  return plat::Utf8ToWideString(last.name);
}

// ------------------------------------------------------------------------------------------ object base

// IUnknown for the namespace's objects: one face I (Also are interfaces I derives from), a count of its own.
template <class I, class... Also>
class CShellObject : public I {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // With no Also the fold over || is false, leaving IUnknown and I. One pointer can answer for
    // the bases too, since they lie on I's own line of inheritance.
    if (riid == uuidof<IUnknown>() || riid == uuidof<I>() || ((riid == uuidof<Also>()) || ...)) {
      *ppv = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

 protected:
  // Virtual so that "delete this" in Release destroys the derived object with its members, and
  // protected so that outside code has to go through Release.
  virtual ~CShellObject() = default;

 private:
  // Starts at 1 for whoever called new. A creator that passes the object on through QueryInterface
  // must therefore release its own reference afterwards.
  ULONG m_refs = 1;
};

// ------------------------------------------------------------------------------------------ enumerator

class CEnumIds final : public CShellObject<IEnumIDList> {
 public:
  // Holds a snapshot of the ids: changes on disk after EnumObjects do not show up, and Reset goes
  // back over the same items.
  explicit CEnumIds(std::vector<ItemId> ids) : m_ids(std::move(ids)) {}
  // Each id handed out is a list of its own in task memory, for the caller to free. With 5 items
  // and the position at 3, a request for 4 delivers 2, sets *fetched to 2 and returns S_FALSE.
  // Without fetched just one item may be asked for, as the caller could not tell how many arrived.
  HRESULT Next(ULONG count, PITEMID_CHILD* ids, ULONG* fetched) override {
    if (ids == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG n = 0;
    while (n < count && m_next < m_ids.size()) {
      ids[n] = MakeIdList({m_ids[m_next]});
      // The position has not moved yet, so an item whose allocation failed comes up again on the
      // next call.
      if (ids[n] == nullptr) break;
      ++n;
      ++m_next;
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // Clamped to the number of items, which keeps m_next a valid bound for Next.
    m_next = std::min(m_ids.size(), m_next + count);
    return m_next < m_ids.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_next = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumIDList** copy) override {
    if (copy == nullptr) return E_POINTER;
    // The copy shares nothing with this object: it has its own items, continues from the same
    // position and carries one reference for the caller.
    auto* c = new CEnumIds(m_ids);
    c->m_next = m_next;
    *copy = c;
    return S_OK;
  }

 private:
  std::vector<ItemId> m_ids;
  std::size_t m_next = 0;
};

// ------------------------------------------------------------------------------------------ context menu

class CItemMenu final : public CShellObject<IContextMenu2, IContextMenu> {
 public:
  // The paths are resolved by GetUIObjectOf before the menu exists, so the menu does not depend on
  // the folder object staying alive.
  explicit CItemMenu(std::vector<std::string> paths) : m_paths(std::move(paths)) {}
  HRESULT QueryContextMenu(HMENU menu, UINT index, UINT first, UINT last, UINT) override {
    const auto& verbs = ContextMenuVerbs();
    // Every verb needs an id of its own between first and last: with two verbs, first = 100 needs
    // last to be at least 101.
    if (menu == nullptr || last < first || last - first + 1 < verbs.size()) return E_INVALIDARG;
    for (std::size_t i = 0; i < verbs.size(); ++i)
      if (!InsertMenuW(menu, index + static_cast<UINT>(i), MF_BYPOSITION | MF_STRING, first + i, verbs[i].text))
        return E_FAIL;
    // The number of ids used, as a success code. Entry i got the id first + i, so the caller
    // subtracts first from a chosen id to get the offset InvokeCommand takes.
    return CodeResult(static_cast<int>(verbs.size()));
  }
  HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override {
    if (info == nullptr || info->cbSize < sizeof(CMINVOKECOMMANDINFO)) return E_INVALIDARG;
    const auto& verbs = ContextMenuVerbs();
    // lpVerb holds either an offset or a pointer to the verb's name. Values below 0x10000 are
    // taken as offsets and must not be dereferenced: 1 selects the second verb, while a real
    // pointer is compared as text.
    const auto raw = reinterpret_cast<std::uintptr_t>(info->lpVerb);
    const Verb* chosen = nullptr;
    if (raw < 0x10000) {
      if (raw < verbs.size()) chosen = &verbs[raw];
    } else {
      for (const auto& v : verbs)
        if (std::strcmp(v.verb, info->lpVerb) == 0) chosen = &v;
    }
    if (chosen == nullptr) return E_INVALIDARG;
    // The desktop's opener, run from an argument vector: the path is one argument, never shell text.
    bool all = true;
    // The call stands left of && so that it runs for each path even after one has failed; the
    // other way round, the first failure would end the opening. Both verbs lead here, so the
    // choice only decides whether the request is valid.
    for (const auto& path : m_paths) all = plat::shell::OpenWithDesktop(path) && all;
    return all ? S_OK : E_FAIL;
  }
  HRESULT GetCommandString(UINT_PTR offset, UINT type, UINT*, char* name, UINT size) override {
    const auto& verbs = ContextMenuVerbs();
    if (offset >= verbs.size()) return E_INVALIDARG;
    if (type == GCS_VALIDATEA) return S_OK;
    if (type != GCS_VERBA || name == nullptr || size == 0) return E_INVALIDARG;
    // Leaves room for the terminator: with size 4, "explore" is cut to "exp".
    std::size_t n = std::min<std::size_t>(std::strlen(verbs[offset].verb), size - 1);
    std::memcpy(name, verbs[offset].verb, n);
    name[n] = '\0';
    return S_OK;
  }
  HRESULT HandleMenuMsg(UINT, WPARAM, LPARAM) override { return S_OK; }  // no owner-drawn entries

 private:
  std::vector<std::string> m_paths;
};

// ------------------------------------------------------------------------------------------ folders

class CFolder final : public CShellObject<IShellFolder> {
 public:
  // The ids are absolute, counted from the Desktop; an empty vector makes this folder the Desktop
  // itself.
  explicit CFolder(std::vector<ItemId> absolute) : m_ids(std::move(absolute)) {}


  HRESULT ParseDisplayName(HWND, void*, const wchar_t* name, ULONG* eaten, LPITEMIDLIST* ids,
                           ULONG* attributes) override {
    if (name == nullptr || ids == nullptr) return E_POINTER;
    *ids = nullptr;
    std::vector<ItemId> rel;
    std::wstring text(name);
    // An absolute path is accepted on the Desktop only, as the list made from it starts with the
    // Computer and is valid relative to the Desktop alone. In other folders the slash makes the
    // name fail below.
    if (m_ids.empty() && !text.empty() && text[0] == L'/') {
      LPITEMIDLIST made = ILCreateFromPathW(name);
      if (made == nullptr) return E_INVALIDARG;
      *ids = made;
    } else {
      // Otherwise the text must name one existing entry directly in this folder. stat, which
      // follows links, settles its kind, so a link to a folder becomes a Folder id that can be
      // bound to.
      std::string utf8 = plat::WideToNativePath(text);
      std::string folder;
      if (utf8.empty() || utf8.find('/') != std::string::npos || !PathOf(m_ids, &folder)) return E_INVALIDARG;
      struct stat st{};
      if (::stat(Join(folder, utf8).c_str(), &st) != 0) return E_INVALIDARG;
      *ids = MakeIdList({{S_ISDIR(st.st_mode) ? ItemKind::Folder : ItemKind::File, utf8}});
      if (*ids == nullptr) return E_OUTOFMEMORY;
    }
    if (eaten != nullptr) *eaten = static_cast<ULONG>(text.size());
    // On entry *attributes holds the bits the caller asks about; on return those of them that
    // apply. The attributes are looked up on disk, so the new ids are first appended to this
    // folder's own.
    if (attributes != nullptr) {
      std::vector<ItemId> parsed;
      ParseIdList(*ids, &parsed);
      std::vector<ItemId> full = m_ids;
      full.insert(full.end(), parsed.begin(), parsed.end());
      *attributes &= AttributesOfAbsolute(full, *attributes);
    }
    return S_OK;
  }

  HRESULT EnumObjects(HWND, DWORD flags, IEnumIDList** list) override {
    if (list == nullptr) return E_POINTER;
    *list = nullptr;
    std::vector<ItemId> items;
    // The Computer has no directory to read: its one child is the root, and a request for files
    // alone yields an empty list.
    if (IsComputer()) {
      if (flags & SHCONTF_FOLDERS) items.push_back({ItemKind::Folder, "/"});
    } else {
      std::string path;
      if (!PathOf(m_ids, &path)) return m_ids.empty() ? E_FAIL : E_FAIL;
      if (!m_ids.empty() && !IsDir(path)) return E_FAIL;
      // The Computer is put in front of what the Desktop's directory holds. That directory is not
      // required to be readable: ReadFolder then gives nothing and the Computer is still listed.
      if (m_ids.empty() && (flags & SHCONTF_FOLDERS)) items.push_back({ItemKind::Computer, ""});
      auto listed = ReadFolder(path, flags);
      items.insert(items.end(), listed.begin(), listed.end());
    }
    *list = new CEnumIds(std::move(items));
    return S_OK;
  }

  // The list may go down several levels at once, since only the combined absolute list is checked.
  // An empty one is refused: it would name this folder, not a child.
  HRESULT BindToObject(PCUIDLIST_RELATIVE ids, void*, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    std::vector<ItemId> rel;
    if (!ParseIdList(ids, &rel) || rel.empty()) return E_INVALIDARG;
    std::vector<ItemId> full = m_ids;
    full.insert(full.end(), rel.begin(), rel.end());
    if (!ValidFolder(full)) return E_FAIL;
    auto* folder = new CFolder(std::move(full));
    HRESULT hr = folder->QueryInterface(riid, out);
    // Drops the reference from new. If QueryInterface succeeded, the caller's reference keeps the
    // folder alive; if it refused riid, this deletes it.
    folder->Release();
    return hr;
  }
  HRESULT BindToStorage(PCUIDLIST_RELATIVE, void*, REFIID, void** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }

  HRESULT CompareIDs(LPARAM how, PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b) override {
    std::vector<ItemId> left, right;
    if (!ParseIdList(a, &left) || !ParseIdList(b, &right)) return E_INVALIDARG;
    const bool canonical = (how & SHCIDS_CANONICALONLY) != 0;
    // The first differing pair decides. When one list is the start of the other, the shorter,
    // being the parent, comes first: {"a"} against {"a", "b"} gives -1, returned as 0xFFFF.
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
      int order = CompareItems(left[i], right[i], canonical);
      if (order != 0) return CodeResult(order);
    }
    return CodeResult(left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1));
  }

  HRESULT CreateViewObject(HWND, REFIID, void** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }

  HRESULT GetAttributesOf(UINT count, PCUITEMID_CHILD_ARRAY ids, ULONG* attributes) override {
    if (attributes == nullptr || (count > 0 && ids == nullptr)) return E_POINTER;
    // Starts from the bits asked for and keeps those that every item has. Asked for SFGAO_FOLDER
    // and SFGAO_STREAM, a folder together with a plain file leaves neither. With count 0 the bits
    // come back unchanged, and on an error *attributes is not touched.
    ULONG common = *attributes;
    for (UINT i = 0; i < count; ++i) {
      std::vector<ItemId> rel;
      if (!ParseIdList(ids[i], &rel) || rel.empty()) return E_INVALIDARG;
      std::vector<ItemId> full = m_ids;
      full.insert(full.end(), rel.begin(), rel.end());
      common &= AttributesOfAbsolute(full, *attributes);
    }
    *attributes = common;
    return S_OK;
  }

  HRESULT GetUIObjectOf(HWND, UINT count, PCUITEMID_CHILD_ARRAY ids, REFIID riid, UINT*, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (count == 0 || ids == nullptr) return E_INVALIDARG;
    if (riid != uuidof<IContextMenu>() && riid != uuidof<IContextMenu2>()) return E_NOINTERFACE;
    std::vector<std::string> paths;
    for (UINT i = 0; i < count; ++i) {
      std::vector<ItemId> rel;  // empty: the folder itself (the Desktop's own menu)
      if (!ParseIdList(ids[i], &rel)) return E_INVALIDARG;
      std::vector<ItemId> full = m_ids;
      full.insert(full.end(), rel.begin(), rel.end());
      std::string path;
      // PathOf refuses the Computer alone, so this case has to be tested before it.
      if (full.size() == 1 && full[0].kind == ItemKind::Computer) path = "/";  // the Computer opens at the top
      else if (!PathOf(full, &path)) return E_INVALIDARG;
      paths.push_back(path);
    }
    auto* menu = new CItemMenu(std::move(paths));
    HRESULT hr = menu->QueryInterface(riid, out);
    // As in BindToObject, only the reference given out through QueryInterface remains.
    menu->Release();
    return hr;
  }

  HRESULT GetDisplayNameOf(PCUITEMID_CHILD id, DWORD flags, STRRET* name) override {
    if (name == nullptr) return E_POINTER;
    std::vector<ItemId> rel;
    if (!ParseIdList(id, &rel)) return E_INVALIDARG;
    std::vector<ItemId> full = m_ids;
    full.insert(full.end(), rel.begin(), rel.end());
    std::wstring text;
    // The parsing form is the full path whatever other flags are set, and fails for the Computer,
    // which has none. An empty id names this folder itself. The text goes out in task memory that
    // the caller frees.
    if (flags & SHGDN_FORPARSING) {
      std::string path;
      if (!PathOf(full, &path)) return E_FAIL;
      text = plat::NativePathToWide(path);
    } else {
      text = DisplayName(full);
    }
    name->uType = STRRET_WSTR;
    name->pOleStr = TaskString(text);
    return name->pOleStr != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT SetNameOf(HWND, PCUITEMID_CHILD, const wchar_t*, DWORD, PITEMID_CHILD* out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }

  // The list must not be empty, as its last id is read at once; both callers see to that. The
  // result can hold bits nobody asked for, so callers mask it. 0 stands for an item that no longer
  // matches the disk.
  static ULONG AttributesOfAbsolute(const std::vector<ItemId>& full, ULONG asked) {
    const ItemId& last = full.back();
    if (last.kind == ItemKind::Computer) return SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
    std::string path;
    if (!PathOf(full, &path)) return 0;
    ULONG attrs = SFGAO_FILESYSTEM;
    struct stat st{};
    // lstat comes first because it alone shows the link itself; the stat after it replaces st with
    // the target's data, which decides between folder and file.
    if (::lstat(path.c_str(), &st) != 0) return 0;  // gone
    if (S_ISLNK(st.st_mode)) {
      attrs |= SFGAO_LINK;
      if (::stat(path.c_str(), &st) != 0) return 0;  // a broken link
    }
    if (S_ISDIR(st.st_mode)) {
      attrs |= SFGAO_FOLDER;
      // Looked up only on request, since it means opening the directory and reading entries until
      // a folder turns up.
      if ((asked & SFGAO_HASSUBFOLDER) && HasSubFolder(path)) attrs |= SFGAO_HASSUBFOLDER;
    } else if (last.kind == ItemKind::File) {
      attrs |= SFGAO_STREAM;
    } else {
      return 0;  // a folder that became a file
    }
    return attrs;
  }

 private:
  bool IsComputer() const { return m_ids.size() == 1 && m_ids[0].kind == ItemKind::Computer; }
  // Needs a non-empty list. The Computer passes without a disk check; anything else must be marked
  // as a folder and still be one on disk.
  static bool ValidFolder(const std::vector<ItemId>& full) {
    if (full.size() == 1 && full[0].kind == ItemKind::Computer) return true;
    std::string path;
    return full.back().kind == ItemKind::Folder && PathOf(full, &path) && IsDir(path);
  }

  std::vector<ItemId> m_ids;
};

// ------------------------------------------------------------------------------------------ pictures

using Pixels = std::vector<std::uint32_t>;

// The right and bottom bounds are exclusive: 6, 11, 10, 13 paints 4 by 2 pixels. Nothing is
// clipped, so the coordinates must lie within the strip, which is 16 rows high and 16 * kIconCount
// pixels wide.
void Fill(Pixels& px, int x0, int y0, int x1, int y1, std::uint32_t argb) {
  const int width = 16 * kIconCount;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) px[static_cast<std::size_t>(y * width + x)] = argb;
}

// Paints the whole box in the edge colour, then the inside over it, leaving an edge one pixel
// wide. A box of 6 by 3 keeps an inside of 4 by 1.
void Frame(Pixels& px, int x0, int y0, int x1, int y1, std::uint32_t fill, std::uint32_t edge) {
  Fill(px, x0, y0, x1, y1, edge);
  Fill(px, x0 + 1, y0 + 1, x1 - 1, y1 - 1, fill);
}

// Alpha is in the top byte, 0xFF in each of these. Pixels that are never painted stay 0 and so
// fully transparent.
constexpr std::uint32_t kEdge = 0xFF7A5A00, kYellow = 0xFFF3D36B, kLight = 0xFFFBE9A8, kGrey = 0xFF808080,
                        kScreen = 0xFF2F6FB5, kWhite = 0xFFFFFFFF, kDark = 0xFF404040, kTeal = 0xFF3A8E8E;

void DrawFolder(Pixels& px, int ox, bool open) {
  Frame(px, ox + 1, 2, ox + 7, 5, kYellow, kEdge);  // the tab
  // Drawn after the tab, because its top edge in row 4 covers the tab's bottom row and joins the
  // two.
  Frame(px, ox + 1, 4, ox + 15, 14, kYellow, kEdge);
  if (open) Frame(px, ox + 3, 7, ox + 16, 14, kLight, kEdge);
}

}  // namespace

// Reads a packed list with every step bounded by the memory block it lies in. ids may point into
// the middle of a block, but a list that is not in task memory is refused. *out is replaced only
// when the whole list is valid, and may be null for a mere check.
bool ParseIdList(LPCITEMIDLIST ids, std::vector<ItemId>* out) {
  if (ids == nullptr) return false;
  const void* start = nullptr;
  std::size_t blockSize = 0;
  if (!com::FindTaskBlock(ids, &start, &blockSize)) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(ids);
  // Bytes from ids to the end of its block, not the size of the block: 12 bytes into a block of 40
  // leaves 28.
  std::size_t left = blockSize - static_cast<std::size_t>(p - static_cast<const unsigned char*>(start));
  std::vector<ItemId> parsed;
  for (;;) {
    if (left < 2) return false;  // no terminator inside the block
    // Put together byte by byte, as ids follow one another without padding and may start at an odd
    // address. A Folder named "docs" is stored as 07 00, the kind, and four letters: 3 + 4 = 7.
    const std::size_t cb = static_cast<std::size_t>(p[0]) | (static_cast<std::size_t>(p[1]) << 8);
    if (cb == 0) break;
    // A size below 3 could not hold the kind, and one above left would run past the block. Only
    // after this test may p[2] and the name be read.
    if (cb < kIdHeader || cb > left) return false;
    const auto kind = static_cast<ItemKind>(p[2]);
    if (kind != ItemKind::Computer && kind != ItemKind::Folder && kind != ItemKind::File) return false;
    parsed.push_back({kind, std::string(reinterpret_cast<const char*>(p + kIdHeader), cb - kIdHeader)});
    p += cb;
    left -= cb;
  }
  if (out != nullptr) *out = std::move(parsed);
  return true;
}

// Packs the ids into one block of task memory owned by the caller. {Computer, "/", "docs"} takes 3
// + 4 + 7 bytes and 2 for the terminator, 16 in all. An empty vector gives the two-byte list that
// stands for the Desktop; null means a name too long or no memory.
LPITEMIDLIST MakeIdList(const std::vector<ItemId>& ids) {
  std::size_t size = 2;
  for (const auto& id : ids) {
    // The size field has 16 bits and counts the header, so a name may have at most 65532 bytes.
    if (id.name.size() > 0xFFFF - kIdHeader) return nullptr;
    size += kIdHeader + id.name.size();
  }
  auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(size));
  if (block == nullptr) return nullptr;
  unsigned char* p = block;
  for (const auto& id : ids) {
    const std::size_t cb = kIdHeader + id.name.size();
    p[0] = static_cast<unsigned char>(cb & 0xFF);
    p[1] = static_cast<unsigned char>(cb >> 8);
    p[2] = static_cast<unsigned char>(id.kind);
    std::memcpy(p + kIdHeader, id.name.data(), id.name.size());
    p += cb;
  }
  return reinterpret_cast<LPITEMIDLIST>(block);  // the terminator is the block's zero fill
}

// Built on the first call and shared from then on. Callers get the same handle each time and must
// not destroy it. The pictures are painted side by side in one strip, each at 16 times its index,
// so the kIcon constants serve both as positions here and as image indices.
HIMAGELIST SystemImageList() {
  static HIMAGELIST list = [] {
    const int width = 16 * kIconCount;
    Pixels px(static_cast<std::size_t>(width * 16), 0);
    DrawFolder(px, 16 * kIconFolder, false);
    DrawFolder(px, 16 * kIconFolderOpen, true);
    const int c = 16 * kIconComputer;
    Frame(px, c + 1, 1, c + 15, 11, kScreen, kDark);
    Fill(px, c + 6, 11, c + 10, 13, kGrey);
    Frame(px, c + 3, 13, c + 13, 15, kGrey, kDark);
    const int d = 16 * kIconDesktop;
    Frame(px, d + 0, 2, d + 16, 14, kTeal, kDark);
    Frame(px, d + 2, 4, d + 6, 8, kYellow, kEdge);
    const int f = 16 * kIconFile;
    Frame(px, f + 3, 1, f + 13, 15, kWhite, kDark);
    Fill(px, f + 5, 5, f + 11, 6, kGrey);
    Fill(px, f + 5, 8, f + 11, 9, kGrey);
    const int r = 16 * kIconRoot;
    Frame(px, r + 1, 5, r + 15, 12, 0xFFC8C8C8, kDark);
    Fill(px, r + 11, 9, r + 13, 10, 0xFF30C030);
    HIMAGELIST made = ImageList_Create(16, 16, ILC_COLOR32, kIconCount, 0);
    // A DIB section keeps the pictures' alpha (a device bitmap has none: its empty pixels would show black).
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    // Negative for rows running from the top down, the order px is in; a positive height would
    // turn the pictures upside down.
    bi.bmiHeader.biHeight = -16;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP strip = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // One copy is enough because rows of 32-bit pixels have no padding, so both buffers have the
    // same layout.
    if (strip != nullptr && bits != nullptr) std::memcpy(bits, px.data(), px.size() * sizeof px[0]);
    if (made != nullptr && strip != nullptr) ImageList_Add(made, strip, nullptr);
    // ImageList_Add has taken its own copy of the pixels, so the strip is no longer needed.
    if (strip != nullptr) DeleteObject(strip);
    return made;
  }();
  return list;
}

// The type from readdir answers most cases without touching the entry. A link has to be followed,
// and DT_UNKNOWN comes from file systems that do not report types. name is looked up relative to
// dirFd, so no full path is needed.
bool EntryIsFolder(int dirFd, const char* name, unsigned char type) {
  if (type == DT_DIR) return true;
  if (type != DT_LNK && type != DT_UNKNOWN) return false;
  struct stat st{};
  return ::fstatat(dirFd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Not the plain opposite of EntryIsFolder: for a broken link both are false. Entries that are not
// directories, such as sockets and devices, count as files.
bool EntryIsFile(int dirFd, const char* name, unsigned char type) {
  if (type == DT_DIR) return false;
  if (type != DT_LNK && type != DT_UNKNOWN) return true;
  struct stat st{};
  return ::fstatat(dirFd, name, &st, 0) == 0 && !S_ISDIR(st.st_mode);
}

// The position in this vector is the command offset used by all of CItemMenu's methods, so
// reordering changes what an offset means, and each added verb widens the id range
// QueryContextMenu demands.
const std::vector<Verb>& ContextMenuVerbs() {
  static const std::vector<Verb> verbs{{"open", L"&Open"}, {"explore", L"&Explore"}};
  return verbs;
}

}  // namespace plat::comdlg

using plat::comdlg::ItemId;
using plat::comdlg::ItemKind;

HRESULT SHGetMalloc(IMalloc** malloc) { return CoGetMalloc(1, malloc); }

// Each call makes a new folder object with one reference, which the caller releases.
HRESULT SHGetDesktopFolder(IShellFolder** folder) {
  if (folder == nullptr) return E_POINTER;
  *folder = new plat::comdlg::CFolder({});
  return S_OK;
}

HRESULT SHGetSpecialFolderLocation(HWND, int csidl, LPITEMIDLIST* ids) {
  if (ids == nullptr) return E_POINTER;
  *ids = nullptr;
  switch (csidl) {
    // The Desktop as the namespace's root is the empty list, whereas CSIDL_DESKTOPDIRECTORY below
    // gives the same directory as a path leading down from the Computer. CompareIDs does not treat
    // the two as equal.
    case CSIDL_DESKTOP: *ids = plat::comdlg::MakeIdList({}); break;
    case CSIDL_DRIVES: *ids = plat::comdlg::MakeIdList({{ItemKind::Computer, ""}}); break;
    case CSIDL_DESKTOPDIRECTORY: {
      std::string dir = plat::comdlg::DesktopDir();
      if (dir.empty()) return E_FAIL;
      *ids = ILCreateFromPathW(plat::NativePathToWide(dir).c_str());
      break;
    }
    default: return E_INVALIDARG;
  }
  return *ids != nullptr ? S_OK : E_FAIL;
}

// path must have room for PATH_MAX wide characters, terminator included; a longer result is
// refused, not cut. The Computer alone has no path and gives FALSE, and path is not written on
// failure.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE ids, wchar_t* path) {
  if (path == nullptr) return FALSE;
  std::vector<ItemId> parsed;
  std::string text;
  if (!plat::comdlg::ParseIdList(ids, &parsed) || !plat::comdlg::PathOf(parsed, &text)) return FALSE;
  const std::wstring wide = plat::NativePathToWide(text);
  if (wide.size() >= PATH_MAX) return FALSE;
  std::wmemcpy(path, wide.c_str(), wide.size() + 1);
  return TRUE;
}

DWORD_PTR SHGetFileInfoW(const wchar_t* path, DWORD, SHFILEINFOW* info, UINT size, UINT flags) {
  if (path == nullptr) return 0;
  std::vector<ItemId> ids;
  // With SHGFI_PIDL the path argument is really a pointer to an id list. Either way the rest of
  // the function works on the parsed ids.
  if (flags & SHGFI_PIDL) {
    if (!plat::comdlg::ParseIdList(reinterpret_cast<LPCITEMIDLIST>(path), &ids)) return 0;
  } else {
    LPITEMIDLIST made = ILCreateFromPathW(path);
    const bool ok = made != nullptr && plat::comdlg::ParseIdList(made, &ids);
    ILFree(made);
    if (!ok) return 0;
  }
  const bool computer = !ids.empty() && ids.back().kind == ItemKind::Computer;
  std::string fsPath;
  const bool onDisk = plat::comdlg::PathOf(ids, &fsPath);
  // The Computer never has a path, and the Desktop is described even when its directory is
  // unknown. Every other item needs one.
  if (!computer && !ids.empty() && !onDisk) return 0;
  bool folder = computer || ids.empty();
  if (onDisk) {
    struct stat st{};
    // A missing Desktop directory is tolerated here too: st stays zeroed, and folder is already
    // true for the empty list.
    if (::stat(fsPath.c_str(), &st) != 0 && !ids.empty()) return 0;
    folder = folder || S_ISDIR(st.st_mode);
  }
  if (info != nullptr && size >= sizeof(SHFILEINFOW)) {
    if (flags & SHGFI_DISPLAYNAME) {
      std::wstring name = plat::comdlg::DisplayName(ids);
      // Longer names are cut to 259 characters so that the terminator still fits.
      const std::size_t n = std::min<std::size_t>(name.size(), 259);
      std::wmemcpy(info->szDisplayName, name.c_str(), n);
      info->szDisplayName[n] = L'\0';
    }
    if (flags & SHGFI_SYSICONINDEX) {
      using namespace plat::comdlg;
      // Goes from the special to the general: the Desktop, the Computer and the root are folders
      // as well and would otherwise get the plain folder picture.
      if (ids.empty()) info->iIcon = kIconDesktop;
      else if (computer) info->iIcon = kIconComputer;
      else if (ids.size() == 2 && ids[0].kind == ItemKind::Computer) info->iIcon = kIconRoot;
      else if (folder) info->iIcon = (flags & SHGFI_OPENICON) ? kIconFolderOpen : kIconFolder;
      else info->iIcon = kIconFile;
    }
    if (flags & SHGFI_TYPENAME) {
      const wchar_t* type = folder ? L"Folder" : L"File";
      std::wcscpy(info->szTypeName, type);
    }
  }
  // When the icon index is asked for, the result is the image list the index refers to instead of
  // 1, even if info was missing or too small to be filled.
  if (flags & SHGFI_SYSICONINDEX) return reinterpret_cast<DWORD_PTR>(plat::comdlg::SystemImageList());
  return 1;
}

// Counts 3 bytes before each name and 2 for the terminator, matching MakeIdList: {Computer, "/"}
// gives 3 + 4 + 2 = 9. An invalid list gives 0, which no valid one can, as even the empty list has
// 2.
UINT ILGetSize(LPCITEMIDLIST ids) {
  std::vector<ItemId> parsed;
  if (!plat::comdlg::ParseIdList(ids, &parsed)) return 0;
  UINT size = 2;
  for (const auto& id : parsed) size += static_cast<UINT>(3 + id.name.size());
  return size;
}

// Parses and packs anew instead of copying bytes, so an invalid list gives null and anything
// behind the terminator is left out.
LPITEMIDLIST ILClone(LPCITEMIDLIST ids) {
  std::vector<ItemId> parsed;
  return plat::comdlg::ParseIdList(ids, &parsed) ? plat::comdlg::MakeIdList(parsed) : nullptr;
}

// second is taken as relative to first: {Computer, "/"} and {"srv"} make {Computer, "/", "srv"}.
// An empty first gives a copy of second. Neither input is changed or freed.
LPITEMIDLIST ILCombine(LPCITEMIDLIST first, LPCITEMIDLIST second) {
  std::vector<ItemId> a, b;
  if (!plat::comdlg::ParseIdList(first, &a) || !plat::comdlg::ParseIdList(second, &b)) return nullptr;
  a.insert(a.end(), b.begin(), b.end());
  return plat::comdlg::MakeIdList(a);
}

void ILFree(LPITEMIDLIST ids) { CoTaskMemFree(ids); }

// Takes absolute paths only and resolves them as text, without asking the disk about links:
// "/srv/a/../b//" becomes {Computer, "/", "srv", "b"}. Empty parts and "." are dropped. The caller
// frees the result with ILFree.
LPITEMIDLIST ILCreateFromPathW(const wchar_t* path) {
  if (path == nullptr || path[0] != L'/') return nullptr;
  const std::wstring wide(path);
  if (wide.size() >= PATH_MAX) return nullptr;
  std::string text = plat::WideToNativePath(wide);
  std::vector<ItemId> ids{{ItemKind::Computer, ""}, {ItemKind::Folder, "/"}};
  std::size_t pos = 1;
  while (pos < text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(pos, end - pos);
    if (part == "..") {
      // The first two ids are the Computer and the root; keeping them makes ".." at the top stay
      // at the top, so "/../srv" is "/srv".
      if (ids.size() > 2) ids.pop_back();
    } else if (!part.empty() && part != ".") {
      ids.push_back({ItemKind::Folder, part});
    }
    pos = end + 1;
  }
  if (ids.size() > 2) {
    std::string full;
    plat::comdlg::PathOf(ids, &full);
    // The parts were all entered as folders, and only the last can be something else. A path that
    // does not exist also ends as a File, so a list coming back is no proof that the item is
    // there.
    if (!plat::comdlg::IsDir(full)) ids.back().kind = ItemKind::File;
  }
  return plat::comdlg::MakeIdList(ids);
}
