#include "platform/ui/clipboard.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/last_error.h"
#include "platform/base/thread.h"
#include "platform/base/unicode.h"

namespace {

struct Entry {
  HGLOBAL block = nullptr;
  bool made = false;  // converted from the other text format
};

struct Store {
  std::mutex m;
  DWORD openedBy = 0;  // thread id; 0: closed
  HWND opener = nullptr;
  HWND owner = nullptr;
  std::map<UINT, Entry> formats;
};

Store& TheStore() {
  static auto* s = new Store;
  return *s;
}

bool OpenHereL(const Store& s) { return s.openedBy != 0 && s.openedBy == plat::CurrentThreadId(); }

UINT OtherText(UINT format) {
  return format == CF_TEXT ? CF_UNICODETEXT : format == CF_UNICODETEXT ? CF_TEXT : 0;
}

// The block's text up to its first NUL or its end, in the other text format, as a new block.
HGLOBAL Converted(HGLOBAL from, UINT to) {
  const SIZE_T size = GlobalSize(from);
  const void* p = GlobalLock(from);
  if (p == nullptr) return nullptr;
  std::string bytes;
  if (to == CF_UNICODETEXT) {
    const char* text = static_cast<const char*>(p);
    std::wstring wide;
    plat::AppendCodePageAsWide(text, strnlen(text, size), plat::CP_ACP, wide);
    bytes.assign(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * sizeof(wchar_t));
  } else {
    const wchar_t* text = static_cast<const wchar_t*>(p);
    std::size_t n = 0;
    while (n < size / sizeof(wchar_t) && text[n] != 0) ++n;
    plat::AppendWideAsCodePage(text, n, plat::CP_ACP, bytes);
    bytes.push_back('\0');
  }
  GlobalUnlock(from);
  HGLOBAL out = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (out == nullptr) return nullptr;
  std::memcpy(GlobalLock(out), bytes.data(), bytes.size());
  GlobalUnlock(out);
  return out;
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> lock(s.m);
  if (s.openedBy != 0 && !OpenHereL(s)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  s.openedBy = plat::CurrentThreadId();
  s.opener = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> lock(s.m);
  if (!OpenHereL(s)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  s.openedBy = 0;
  s.opener = nullptr;
  return TRUE;
}

BOOL EmptyClipboard() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> lock(s.m);
  if (!OpenHereL(s)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  for (auto& [format, entry] : s.formats) GlobalFree(entry.block);
  s.formats.clear();
  s.owner = s.opener;
  return TRUE;
}

HGLOBAL SetClipboardData(UINT format, HGLOBAL block) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> lock(s.m);
  if (!OpenHereL(s)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (format == 0 || block == nullptr || GlobalSize(block) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto it = s.formats.find(format);
  if (it != s.formats.end() && it->second.block != block) GlobalFree(it->second.block);
  s.formats[format] = Entry{block, false};
  // A conversion made from the text this replaces is out of date.
  if (UINT other = OtherText(format); other != 0) {
    auto o = s.formats.find(other);
    if (o != s.formats.end() && o->second.made) {
      GlobalFree(o->second.block);
      s.formats.erase(o);
    }
  }
  return block;
}

HGLOBAL GetClipboardData(UINT format) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> lock(s.m);
  if (!OpenHereL(s)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (auto it = s.formats.find(format); it != s.formats.end()) return it->second.block;
  const UINT other = OtherText(format);
  auto source = other != 0 ? s.formats.find(other) : s.formats.end();
  if (source == s.formats.end()) return nullptr;
  HGLOBAL made = Converted(source->second.block, format);
  if (made != nullptr) s.formats[format] = Entry{made, true};
  return made;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> lock(s.m);
  if (s.formats.count(format) != 0) return TRUE;
  const UINT other = OtherText(format);
  return other != 0 && s.formats.count(other) != 0 ? TRUE : FALSE;
}

HWND GetClipboardOwner() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> lock(s.m);
  return s.owner;
}
