// The shell namespace the folder tree and the file dialogs browse: the Desktop (virtual) holds the
// Computer (virtual; its one child is "/") and the folders of the XDG desktop folder; below "/" and the
// desktop's folders lie the file system's folders and files.
//
// An item id is a size (2 bytes, little-endian, counting itself), a kind byte and the UTF-8 name; a list
// of ids ends with two zero bytes. Lists live in task-allocator blocks (CoTaskMemAlloc), and every call
// that takes one first checks that it lies wholly inside its block: an id whose size runs past the block,
// a zero-size id where one is required, or a list without its terminator is refused (E_INVALIDARG, FALSE).
// Names beginning with "." are hidden: listed only with SHCONTF_INCLUDEHIDDEN. UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/comctl/commctrl.h"
#include "platform/com/task_memory.h"
#include "platform/com/unknown.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/window.h"

struct SHITEMID {
  std::uint16_t cb;
  BYTE abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using PCUITEMID_CHILD = const ITEMIDLIST*;
using PCUIDLIST_RELATIVE = const ITEMIDLIST*;
using PITEMID_CHILD = ITEMIDLIST*;
using PCUITEMID_CHILD_ARRAY = const PCUITEMID_CHILD*;

// Folder locations.
inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_DRIVES = 0x0011;

// EnumObjects flags.
inline constexpr DWORD SHCONTF_FOLDERS = 0x0020;
inline constexpr DWORD SHCONTF_NONFOLDERS = 0x0040;
inline constexpr DWORD SHCONTF_INCLUDEHIDDEN = 0x0080;

// Attributes.
inline constexpr ULONG SFGAO_LINK = 0x00010000;
inline constexpr ULONG SFGAO_STREAM = 0x00400000;
inline constexpr ULONG SFGAO_FOLDER = 0x20000000;
inline constexpr ULONG SFGAO_FILESYSTEM = 0x40000000;
inline constexpr ULONG SFGAO_HASSUBFOLDER = 0x80000000;

// CompareIDs: the low 16 bits of lParam choose the column (0, the name); this flag asks for identity only.
inline constexpr LPARAM SHCIDS_CANONICALONLY = 0x10000000;

// GetDisplayNameOf.
inline constexpr DWORD SHGDN_NORMAL = 0x0000;
inline constexpr DWORD SHGDN_INFOLDER = 0x0001;
inline constexpr DWORD SHGDN_FORPARSING = 0x8000;
inline constexpr UINT STRRET_WSTR = 0;
struct STRRET {
  UINT uType;
  wchar_t* pOleStr;  // task-allocated; the caller frees it
};

// SHGetFileInfoW.
inline constexpr UINT SHGFI_ICON = 0x000000100;
inline constexpr UINT SHGFI_DISPLAYNAME = 0x000000200;
inline constexpr UINT SHGFI_TYPENAME = 0x000000400;
inline constexpr UINT SHGFI_ATTRIBUTES = 0x000000800;
inline constexpr UINT SHGFI_SYSICONINDEX = 0x000004000;
inline constexpr UINT SHGFI_LINKOVERLAY = 0x000008000;
inline constexpr UINT SHGFI_SMALLICON = 0x000000001;
inline constexpr UINT SHGFI_OPENICON = 0x000000002;
inline constexpr UINT SHGFI_PIDL = 0x000000008;
struct SHFILEINFOW {
  HICON hIcon;
  int iIcon;
  DWORD dwAttributes;
  wchar_t szDisplayName[260];
  wchar_t szTypeName[80];
};

// Context menus.
inline constexpr UINT CMF_NORMAL = 0x0000;
inline constexpr UINT CMF_DEFAULTONLY = 0x0001;
inline constexpr UINT CMF_EXPLORE = 0x0004;
inline constexpr UINT GCS_VERBA = 0x0000;
inline constexpr UINT GCS_HELPTEXTA = 0x0001;
inline constexpr UINT GCS_VALIDATEA = 0x0002;
struct CMINVOKECOMMANDINFO {
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  const char* lpVerb;  // a verb, or the command's offset as MAKEINTRESOURCEA
  const char* lpParameters;
  const char* lpDirectory;
  int nShow;
  DWORD dwHotKey;
  HANDLE hIcon;
};
inline const char* MAKEINTRESOURCEA(UINT_PTR id) { return reinterpret_cast<const char*>(id); }

struct IEnumIDList : IUnknown {
  Q7_INTERFACE_ID(0x000214F2, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
  // S_OK when count ids were fetched, S_FALSE when fewer were left.
  virtual HRESULT Next(ULONG count, PITEMID_CHILD* ids, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumIDList** copy) = 0;

 protected:
  ~IEnumIDList() = default;
};

struct IShellFolder : IUnknown {
  Q7_INTERFACE_ID(0x000214E6, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
  // name: an absolute path (Desktop only) or a name in this folder; the id list relative to this folder.
  virtual HRESULT ParseDisplayName(HWND owner, void* bindContext, const wchar_t* name, ULONG* eaten,
                                   LPITEMIDLIST* ids, ULONG* attributes) = 0;
  virtual HRESULT EnumObjects(HWND owner, DWORD flags, IEnumIDList** list) = 0;
  virtual HRESULT BindToObject(PCUIDLIST_RELATIVE ids, void* bindContext, REFIID riid, void** out) = 0;
  virtual HRESULT BindToStorage(PCUIDLIST_RELATIVE ids, void* bindContext, REFIID riid, void** out) = 0;
  // The code (low 16 bits) is negative, 0 or positive.
  virtual HRESULT CompareIDs(LPARAM how, PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b) = 0;
  virtual HRESULT CreateViewObject(HWND owner, REFIID riid, void** out) = 0;
  // The asked bits (in *attributes) that every one of the ids has.
  virtual HRESULT GetAttributesOf(UINT count, PCUITEMID_CHILD_ARRAY ids, ULONG* attributes) = 0;
  virtual HRESULT GetUIObjectOf(HWND owner, UINT count, PCUITEMID_CHILD_ARRAY ids, REFIID riid, UINT* reserved,
                                void** out) = 0;
  virtual HRESULT GetDisplayNameOf(PCUITEMID_CHILD id, DWORD flags, STRRET* name) = 0;
  virtual HRESULT SetNameOf(HWND owner, PCUITEMID_CHILD id, const wchar_t* name, DWORD flags,
                            PITEMID_CHILD* out) = 0;

 protected:
  ~IShellFolder() = default;
};

struct IContextMenu : IUnknown {
  Q7_INTERFACE_ID(0x000214E4, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
  // Adds the commands at index, numbered from first; the code of the answer is the number of ids used.
  virtual HRESULT QueryContextMenu(HMENU menu, UINT index, UINT first, UINT last, UINT flags) = 0;
  virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
  virtual HRESULT GetCommandString(UINT_PTR offset, UINT type, UINT* reserved, char* name, UINT size) = 0;

 protected:
  ~IContextMenu() = default;
};

struct IContextMenu2 : IContextMenu {
  Q7_INTERFACE_ID(0x000214F4, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
  virtual HRESULT HandleMenuMsg(UINT message, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~IContextMenu2() = default;
};

// The task allocator (CoGetMalloc's).
HRESULT SHGetMalloc(IMalloc** malloc);
HRESULT SHGetDesktopFolder(IShellFolder** folder);
// CSIDL_DESKTOP: the empty list; CSIDL_DRIVES: the Computer; CSIDL_DESKTOPDIRECTORY: the desktop folder
// as a file-system path below the Computer.
HRESULT SHGetSpecialFolderLocation(HWND owner, int csidl, LPITEMIDLIST* ids);
// The file-system path of an absolute list into path (room for PATH_MAX characters). FALSE, writing
// nothing, for a virtual item, an invalid list or a path of PATH_MAX characters or more.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE ids, wchar_t* path);
// With SHGFI_PIDL, path is an absolute id list. With SHGFI_SYSICONINDEX the answer is the system image
// list (small pictures: 16 x 16), else 1; 0 when the item cannot be read.
DWORD_PTR SHGetFileInfoW(const wchar_t* path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags);

// Id lists. Size counts the terminator; 0 for an invalid list.
UINT ILGetSize(LPCITEMIDLIST ids);
LPITEMIDLIST ILClone(LPCITEMIDLIST ids);
LPITEMIDLIST ILCombine(LPCITEMIDLIST first, LPCITEMIDLIST second);
void ILFree(LPITEMIDLIST ids);
// "/" and its components below the Computer; null for a relative path or one of PATH_MAX characters or more.
LPITEMIDLIST ILCreateFromPathW(const wchar_t* path);

namespace plat::comdlg {

// The kinds an item id carries.
enum class ItemKind : BYTE { Computer = 1, Folder = 2, File = 3 };

struct ItemId {
  ItemKind kind;
  std::string name;  // UTF-8
};

// The ids of a list; false for an invalid one (see the header comment).
bool ParseIdList(LPCITEMIDLIST ids, std::vector<ItemId>* out);
// A task-allocated list of the ids.
LPITEMIDLIST MakeIdList(const std::vector<ItemId>& ids);

// Icon indexes of the system image list.
enum SystemIcon { kIconFolder = 0, kIconFolderOpen, kIconComputer, kIconDesktop, kIconFile, kIconRoot, kIconCount };
HIMAGELIST SystemImageList();

// The verbs of the items' context menu, in menu order.
struct Verb {
  const char* verb;
  const wchar_t* text;
};
const std::vector<Verb>& ContextMenuVerbs();

// Whether a listed entry (its name in the open folder dirFd, its dirent type) is a folder: the type tells,
// only a link or an unknown type is looked at, without the folder's path walked again.
bool EntryIsFolder(int dirFd, const char* name, unsigned char type);
// Whether a listed entry is a file or a link to one (a broken link is neither).
bool EntryIsFile(int dirFd, const char* name, unsigned char type);

}  // namespace plat::comdlg
