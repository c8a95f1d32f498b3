#include "platform/ui/clipboard.h"

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/thread.h"
#include "platform/base/unicode.h"
#include "platform/ui/backend.h"
#include "platform/ui/internal.h"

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
  bool changed = false;  // emptied or set since it was opened
  // A display's clipboard belongs to another program (at first, and once it took ours): its text is read
  // into the store when the store is opened or asked.
  bool elsewhere = true;
};

const char kUtf8Text[] = "text/plain;charset=utf-8";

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

// The display backend, when it has a desktop clipboard to bridge to (on another thread than its own, its
// calls run on its thread).
plat::ui::IBackend* Desktop() {
  plat::ui::IBackend& b = plat::ui::Backend();
  return std::strcmp(b.Name(), "headless") != 0 ? &b : nullptr;
}

// What another program offers on the desktop's clipboard, when it owns it and the store is closed; read
// outside the store's lock (the backend serves the display meanwhile).
std::optional<std::vector<plat::ui::ClipData>> ReadDesktop() {
  plat::ui::IBackend* desktop = Desktop();
  if (!desktop) return std::nullopt;
  {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.m);
    if (!s.elsewhere || s.openedBy != 0) return std::nullopt;
  }
  return desktop->GetClipboard();
}

// While another program owns the desktop's clipboard, the store holds its text (nothing else of it).
void FillL(Store& s, const std::optional<std::vector<plat::ui::ClipData>>& offered) {
  if (!offered || !s.elsewhere || s.openedBy != 0) return;
  std::string text;
  bool any = false;
  for (const plat::ui::ClipData& d : *offered)
    if (d.type == kUtf8Text) {
      text.assign(d.bytes.begin(), d.bytes.end());
      any = true;
    }
  for (auto& [format, entry] : s.formats) GlobalFree(entry.block);
  s.formats.clear();
  s.owner = nullptr;
  if (!any) return;
  std::wstring wide = plat::Utf8ToWideString(text.substr(0, text.find('\0')));
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  if (block == nullptr) return;
  std::memcpy(GlobalLock(block), wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(block);
  s.formats[CF_UNICODETEXT] = Entry{block, false};
}

// What the store offers the desktop: its text as UTF-8 (nothing: the clipboard is given up).
std::vector<plat::ui::ClipData> OfferL(Store& s) {
  std::vector<plat::ui::ClipData> out;
  HGLOBAL block = nullptr;
  if (auto it = s.formats.find(CF_UNICODETEXT); it != s.formats.end()) {
    block = it->second.block;
  } else if (auto a = s.formats.find(CF_TEXT); a != s.formats.end()) {
    block = Converted(a->second.block, CF_UNICODETEXT);
    if (block) s.formats[CF_UNICODETEXT] = Entry{block, true};
  }
  if (!block) return out;
  const SIZE_T size = GlobalSize(block);
  const auto* text = static_cast<const wchar_t*>(GlobalLock(block));
  if (!text) return out;
  std::size_t n = 0;
  while (n < size / sizeof(wchar_t) && text[n] != 0) ++n;
  std::string utf8 = plat::WideToUtf8String(std::wstring(text, n));
  GlobalUnlock(block);
  out.push_back(plat::ui::ClipData{kUtf8Text, std::vector<std::uint8_t>(utf8.begin(), utf8.end())});
  return out;
}

}  // namespace

namespace plat::ui::detail {

void ClipboardTakenElsewhere() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> lock(s.m);
  s.elsewhere = true;
}

}  // namespace plat::ui::detail

BOOL OpenClipboard(HWND owner) {
  const auto offered = ReadDesktop();
  Store& s = TheStore();
  std::lock_guard<std::mutex> lock(s.m);
  if (s.openedBy != 0 && !OpenHereL(s)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  FillL(s, offered);
  s.openedBy = plat::CurrentThreadId();
  s.opener = owner;
  s.changed = false;
  return TRUE;
}

BOOL CloseClipboard() {
  std::vector<plat::ui::ClipData> offer;
  plat::ui::IBackend* desktop = nullptr;
  {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.m);
    if (!OpenHereL(s)) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    s.openedBy = 0;
    s.opener = nullptr;
    if (std::exchange(s.changed, false) && (desktop = Desktop()) != nullptr) {
      offer = OfferL(s);
      s.elsewhere = false;
    }
  }
  // What was put on the clipboard is the desktop's now.
  if (desktop) desktop->SetClipboard(offer);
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
  s.changed = true;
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
  s.changed = true;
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
  const auto offered = ReadDesktop();
  Store& s = TheStore();
  std::lock_guard<std::mutex> lock(s.m);
  FillL(s, offered);
  if (s.formats.count(format) != 0) return TRUE;
  const UINT other = OtherText(format);
  return other != 0 && s.formats.count(other) != 0 ? TRUE : FALSE;
}

HWND GetClipboardOwner() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> lock(s.m);
  return s.owner;
}
