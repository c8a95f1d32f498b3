/*
 * Gives the bar controls a shared font, class registration and notifications, and lets tool tips
 * listen to another window's mouse messages. Watch subclasses the tool window once and records the
 * tips in a table guarded by one mutex; WatchProc relays mouse messages to those tips and then
 * calls the original procedure. Unwatch puts that procedure back when the last tip leaves, and the
 * window's destruction drops the entry.
 */
#include "platform/comctl/bar_shared.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/comctl/tooltips.h"
#include "platform/ui/screen.h"

namespace plat::comctl::detail {
namespace {

struct Watched {
  // Null from the moment Watch makes the entry until it has stored the replaced procedure.
  WNDPROC original = nullptr;
  std::vector<HWND> tips;
};

std::mutex& WatchLock() {
  static std::mutex m;
  return m;
}
std::unordered_map<HWND, Watched>& WatchTable() {
  static std::unordered_map<HWND, Watched> table;
  return table;
}

bool Relayed(UINT message) {
  // WM_MOUSELEAVE lies outside the range of mouse messages and needs its own test.
  return (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_MOUSELEAVE;
}

LRESULT WatchProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC original = nullptr;
  std::vector<HWND> tips;
  {
    std::lock_guard<std::mutex> lock(WatchLock());
    auto it = WatchTable().find(hwnd);
    if (it == WatchTable().end()) return DefWindowProcW(hwnd, message, wParam, lParam);
    original = it->second.original;
    if (!original) return DefWindowProcW(hwnd, message, wParam, lParam);  // being installed on another thread
    // Copied so that the tips are called without the lock; a tip's handler may come back into
    // Watch or Unwatch, and the mutex is not recursive.
    if (Relayed(message)) tips = it->second.tips;
  }
  if (!tips.empty()) {
    MSG msg{hwnd, message, wParam, lParam, static_cast<DWORD>(GetMessageTime()), {0, 0}};
    for (HWND tip : tips)
      if (IsWindow(tip)) SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
  }
  LRESULT result = CallWindowProcW(original, hwnd, message, wParam, lParam);
  // The last message a window gets, so the entry goes only after the original procedure has
  // handled it.
  if (message == WM_NCDESTROY) {
    std::lock_guard<std::mutex> lock(WatchLock());
    WatchTable().erase(hwnd);
  }
  return result;
}

}  // namespace

HFONT StatusFont() {
  static HFONT font = [] {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
      return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    return CreateFontIndirectW(&metrics.lfStatusFont);
  }();
  return font;
}

bool RegisterBarClass(const wchar_t* name, WNDPROC proc, UINT style, int brush) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = style | CS_DBLCLKS | CS_GLOBALCLASS;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A class brush given as a system colour is the index plus one, which keeps colour 0 apart from
  // no brush at all.
  wc.hbrBackground = brush < 0 ? nullptr : reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(brush + 1));
  wc.lpszClassName = name;
  return RegisterClassExW(&wc) != 0;
}

void Watch(HWND tool, HWND tip) {
  if (!IsWindow(tool)) return;
  bool install = false;
  {
    std::lock_guard<std::mutex> lock(WatchLock());
    auto [it, made] = WatchTable().try_emplace(tool);
    if (std::find(it->second.tips.begin(), it->second.tips.end(), tip) == it->second.tips.end())
      it->second.tips.push_back(tip);
    // False too for an entry that Unwatch left as a pass-through: WatchProc is still in that
    // window's chain, and putting it in again would make the chain call itself without end.
    install = made;
  }
  if (!install) return;
  // The procedure goes in outside the lock: the window's messages take it.
  auto original = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(tool, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WatchProc)));
  std::lock_guard<std::mutex> lock(WatchLock());
  WatchTable()[tool].original = original;
}

void Unwatch(HWND tool, HWND tip) {
  WNDPROC restore = nullptr;
  {
    std::lock_guard<std::mutex> lock(WatchLock());
    auto it = WatchTable().find(tool);
    if (it == WatchTable().end()) return;
    auto& tips = it->second.tips;
    tips.erase(std::remove(tips.begin(), tips.end(), tip), tips.end());
    // Other tips still watch this window, so the subclass has to stay.
    if (!tips.empty()) return;
    // Only when nobody subclassed the window after us; otherwise the entry stays as a pass-through.
    if (GetWindowLongPtrW(tool, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&WatchProc)) return;
    restore = it->second.original;
    WatchTable().erase(it);
  }
  SetWindowLongPtrW(tool, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(restore));
}

LRESULT Notify(HWND to, NMHDR* hdr) {
  if (!to || !IsWindow(to)) return 0;
  return SendMessageW(to, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr));
}

}  // namespace plat::comctl::detail
