/*
 * Answers questions about screen size, frame metrics, fonts and monitors from a single table in
 * memory, guarded by one mutex. Setters change the table under the lock, release it, and only then
 * tell the top-level windows, because a window's handler may come straight back for a metric. The
 * monitor functions work on a copy of the list, so they hold no lock while they search it or run a
 * callback. A monitor handle is just a position in that list plus one, with the primary monitor
 * first.
 */
#include "platform/ui/screen.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/last_error.h"
#include "platform/base/thread.h"
#include "platform/ui/internal.h"

namespace {

// The layer's fixed metrics at 96 DPI (the classic look).
struct Settings {
  // Guards the fields below. It is not recursive, so code holding it must not call the public
  // functions here that lock it, such as GetSystemMetrics or Monitors.
  std::mutex m;
  // Never empty: SetMonitors replaces an empty list with this same default, which is what lets the
  // code call front() without a check.
  std::vector<plat::ui::Monitor> monitors{{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1080}}};
  std::map<int, int> metrics{
      {SM_CXVSCROLL, 17},   {SM_CYHSCROLL, 17},   {SM_CYCAPTION, 22},   {SM_CXBORDER, 1},   {SM_CYBORDER, 1},
      {SM_CXDLGFRAME, 3},   {SM_CYDLGFRAME, 3},   {SM_CXICON, 32},      {SM_CYICON, 32},    {SM_CXCURSOR, 32},
      {SM_CYCURSOR, 32},    {SM_CYMENU, 19},      {SM_CYVSCROLL, 17},   {SM_CXHSCROLL, 17}, {SM_CXMIN, 112},
      {SM_CYMIN, 27},       {SM_CXFRAME, 4},      {SM_CYFRAME, 4},      {SM_CXMINTRACK, 112}, {SM_CYMINTRACK, 27},
      {SM_CXDOUBLECLK, 4},  {SM_CYDOUBLECLK, 4},  {SM_CXEDGE, 2},       {SM_CYEDGE, 2},     {SM_CXSMICON, 16},
      {SM_CYSMICON, 16},    {SM_CYSMCAPTION, 15}, {SM_CXDRAG, 4},       {SM_CYDRAG, 4},     {SM_CXMENUCHECK, 13},
      {SM_CYMENUCHECK, 13}, {SM_CXFOCUSBORDER, 1}, {SM_CYFOCUSBORDER, 1}, {SM_CXSIZE, 22},
      {SM_CYSIZE, 22},      {SM_CXSMSIZE, 15},    {SM_CYSMSIZE, 15},
  };
  BOOL keyboardCues = FALSE;
  BOOL flatMenu = FALSE;
  NONCLIENTMETRICSW ncm{};
};

// Runs while Get is still building the settings, so neither it nor MessageBoxFont may call Get:
// that would re-enter the initialization of the same static.
LOGFONTW UiFont(int weight) {
  LOGFONTW f = plat::ui::MessageBoxFont();
  f.lfWeight = weight;
  return f;
}

// The first call builds the table, and the language makes that initialization thread-safe. The
// object is never deleted, so it stays usable while other statics are destroyed at exit. The
// reference comes back unlocked; callers take s.m themselves.
Settings& Get() {
  static Settings* s = [] {
    auto* s = new Settings;
    NONCLIENTMETRICSW& n = s->ncm;
    n.cbSize = sizeof n;
    n.iBorderWidth = 1;
    n.iScrollWidth = 17;
    n.iScrollHeight = 17;
    n.iCaptionWidth = 22;
    n.iCaptionHeight = 22;
    n.lfCaptionFont = UiFont(700);  // classic captions are bold
    n.iSmCaptionWidth = 15;
    n.iSmCaptionHeight = 15;
    n.lfSmCaptionFont = UiFont(700);
    n.iMenuWidth = 19;
    n.iMenuHeight = 19;
    n.lfMenuFont = UiFont(400);
    n.lfStatusFont = UiFont(400);
    n.lfMessageFont = UiFont(400);
    n.iPaddedBorderWidth = 0;
    return s;
  }();
  return *s;
}

// The smallest rectangle around all monitors, including gaps between them; the list must not be
// empty. Monitors at 0,0,1920,1080 and -1280,0,0,1024 give -1280,0,1920,1080, so left and top can
// be negative.
RECT UnionOf(const std::vector<plat::ui::Monitor>& monitors) {
  RECT u = monitors.front().bounds;
  for (const auto& m : monitors) {
    u.left = std::min(u.left, m.bounds.left);
    u.top = std::min(u.top, m.bounds.top);
    u.right = std::max(u.right, m.bounds.right);
    u.bottom = std::max(u.bottom, m.bounds.bottom);
  }
  return u;
}

// Adding one keeps the first monitor's handle from being null. The handle holds only the position,
// so after SetMonitors the same value means whatever monitor now has that place.
HMONITOR HandleOf(std::size_t index) { return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(index + 1)); }

// Right and bottom are exclusive: with two monitors side by side, x = 1920 belongs to the one that
// starts there, not to the one that ends there.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The shared area, 0 when the rectangles are apart or merely touch. Both sides are checked before
// multiplying, since two negative extents would give a positive product. 0,0,1920,1080 and
// 1900,100,2000,200 share 20 * 100 = 2000.
long long Overlap(const RECT& a, const RECT& b) {
  long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Measures to the nearest pixel inside the rectangle, hence right - 1 and bottom - 1. For
// 0,0,1920,1080 the point 1923,1083 is 4 away on each axis, giving 32; a point inside gives 0.
// Squares are enough for comparing distances.
long long DistanceSquared(const RECT& r, POINT p) {
  long long dx = p.x < r.left ? r.left - p.x : p.x >= r.right ? p.x - (r.right - 1) : 0;
  long long dy = p.y < r.top ? r.top - p.y : p.y >= r.bottom ? p.y - (r.bottom - 1) : 0;
  return dx * dx + dy * dy;
}

// Chooses when no monitor was hit. Flags other than the primary and nearest ones give null. On
// equal distances the earlier monitor wins, as the comparison is strict.
HMONITOR Fallback(const std::vector<plat::ui::Monitor>& monitors, DWORD flags, POINT near) {
  if (flags == MONITOR_DEFAULTTOPRIMARY) return HandleOf(0);
  if (flags != MONITOR_DEFAULTTONEAREST) return nullptr;
  std::size_t best = 0;
  for (std::size_t i = 1; i < monitors.size(); ++i)
    if (DistanceSquared(monitors[i].bounds, near) < DistanceSquared(monitors[best].bounds, near)) best = i;
  return HandleOf(best);
}

}  // namespace

namespace plat::ui {

void SetMonitors(const std::vector<Monitor>& monitors) {
  {
    // The inner block ends the lock before the broadcast. Windows of this thread get the message
    // synchronously, and a handler asking for a metric would otherwise deadlock.
    Settings& s = Get();
    std::lock_guard<std::mutex> lock(s.m);
    s.monitors = monitors.empty() ? std::vector<Monitor>{{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1080}}} : monitors;
  }
  detail::BroadcastSettingChange(SPI_SETWORKAREA);
}

std::vector<Monitor> Monitors() {
  Settings& s = Get();
  std::lock_guard<std::mutex> lock(s.m);
  return s.monitors;
}

void SetVirtualScreen(const RECT& bounds) { SetMonitors({Monitor{bounds, bounds}}); }

RECT VirtualScreen() {
  Settings& s = Get();
  std::lock_guard<std::mutex> lock(s.m);
  return UnionOf(s.monitors);
}

LOGFONTW MessageBoxFont() {
  LOGFONTW font{};
  font.lfHeight = -12;
  font.lfWeight = 400;
  font.lfCharSet = 1;  // DEFAULT_CHARSET
  const wchar_t face[] = L"Segoe UI";
  // std::end takes in the terminating null, so the face name is copied complete with its end.
  std::copy(std::begin(face), std::end(face), font.lfFaceName);
  return font;
}

namespace detail {

// Collects the windows first and sends afterwards, so handlers that create or destroy windows do
// not disturb the enumeration. Windows of the calling thread have handled the message on return;
// those of other threads get it posted, so the caller does not wait for them.
void BroadcastSettingChange(WPARAM action) {
  struct Targets {
    std::vector<HWND> windows;
  } targets;
  EnumWindows(
      [](HWND h, LPARAM p) {
        reinterpret_cast<Targets*>(p)->windows.push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&targets));
  DWORD self = plat::CurrentThreadId();
  for (HWND h : targets.windows) {
    if (GetWindowThreadProcessId(h, nullptr) == self)
      SendMessageW(h, WM_SETTINGCHANGE, action, 0);
    else
      PostMessageW(h, WM_SETTINGCHANGE, action, 0);
  }
}

}  // namespace detail

}  // namespace plat::ui

int GetSystemMetrics(int index) {
  Settings& s = Get();
  std::lock_guard<std::mutex> lock(s.m);
  const RECT& primary = s.monitors.front().bounds;
  RECT all = UnionOf(s.monitors);
  switch (index) {
    case SM_CXSCREEN:
      return primary.right - primary.left;
    case SM_CYSCREEN:
      return primary.bottom - primary.top;
    case SM_XVIRTUALSCREEN:
      return all.left;
    case SM_YVIRTUALSCREEN:
      return all.top;
    case SM_CXVIRTUALSCREEN:
      return all.right - all.left;
    case SM_CYVIRTUALSCREEN:
      return all.bottom - all.top;
    case SM_CXMAXTRACK:
      // The whole virtual screen plus a frame on both sides: by default 1920 + 2 * 4 = 1928.
      return all.right - all.left + 2 * s.metrics[SM_CXFRAME];
    case SM_CYMAXTRACK:
      return all.bottom - all.top + 2 * s.metrics[SM_CYFRAME];
    case SM_CMONITORS:
      return static_cast<int>(s.monitors.size());
    default: {
      // Looks up with find, as operator[] would add an entry for each unknown index asked for.
      auto it = s.metrics.find(index);
      return it == s.metrics.end() ? 0 : it->second;
    }
  }
}

// A GET action that succeeds returns from inside the switch. A SET action marks changed and
// breaks; a bad argument or unknown action breaks without it and so ends in
// ERROR_INVALID_PARAMETER. The lock covers just the switch, so the broadcast runs without it.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* pvParam, UINT winIni) {
  Settings& s = Get();
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(s.m);
    switch (action) {
      case SPI_GETWORKAREA:
        if (!pvParam) break;
        *static_cast<RECT*>(pvParam) = s.monitors.front().work;
        return TRUE;
      case SPI_SETWORKAREA: {
        if (!pvParam) break;
        RECT work = *static_cast<const RECT*>(pvParam);
        RECT b = s.monitors.front().bounds;
        // The work area must lie within the primary monitor and not be inverted; an empty one
        // passes. On the default monitor a bottom of 1040 is accepted and 1081 refused.
        if (work.left < b.left || work.top < b.top || work.right > b.right || work.bottom > b.bottom ||
            work.right < work.left || work.bottom < work.top)
          break;
        s.monitors.front().work = work;
        changed = true;
        break;
      }
      case SPI_GETNONCLIENTMETRICS:
        if (!pvParam || static_cast<NONCLIENTMETRICSW*>(pvParam)->cbSize != sizeof(NONCLIENTMETRICSW)) break;
        *static_cast<NONCLIENTMETRICSW*>(pvParam) = s.ncm;
        return TRUE;
      case SPI_SETNONCLIENTMETRICS: {
        auto* n = static_cast<const NONCLIENTMETRICSW*>(pvParam);
        if (!n || n->cbSize != sizeof(NONCLIENTMETRICSW)) break;
        // The structure is stored whole, and the metrics that repeat its values are set along with
        // it so that GetSystemMetrics agrees. A field added to one side needs its counterpart
        // here.
        s.ncm = *n;
        // The metric is held to at least 1, while the stored structure keeps the caller's width.
        s.metrics[SM_CXBORDER] = s.metrics[SM_CYBORDER] = std::max(n->iBorderWidth, 1);
        s.metrics[SM_CXVSCROLL] = s.metrics[SM_CXHSCROLL] = n->iScrollWidth;
        s.metrics[SM_CYHSCROLL] = s.metrics[SM_CYVSCROLL] = n->iScrollHeight;
        s.metrics[SM_CYCAPTION] = n->iCaptionHeight;
        s.metrics[SM_CXSIZE] = n->iCaptionWidth;
        s.metrics[SM_CYSIZE] = n->iCaptionHeight;
        s.metrics[SM_CXSMSIZE] = n->iSmCaptionWidth;
        s.metrics[SM_CYSMSIZE] = n->iSmCaptionHeight;
        s.metrics[SM_CYSMCAPTION] = n->iSmCaptionHeight;
        s.metrics[SM_CYMENU] = n->iMenuHeight;
        changed = true;
        break;
      }
      // Icon titles have no font of their own: they share the message font and change with it
      // through SPI_SETNONCLIENTMETRICS.
      case SPI_GETICONTITLELOGFONT:
        if (!pvParam) break;
        *static_cast<LOGFONTW*>(pvParam) = s.ncm.lfMessageFont;
        return TRUE;
      case SPI_GETDRAGFULLWINDOWS:
        if (!pvParam) break;
        *static_cast<BOOL*>(pvParam) = TRUE;
        return TRUE;
      case SPI_GETKEYBOARDCUES:
      case SPI_GETFLATMENU:
        if (!pvParam) break;
        *static_cast<BOOL*>(pvParam) = action == SPI_GETKEYBOARDCUES ? s.keyboardCues : s.flatMenu;
        return TRUE;
      // Null is a valid argument here, unlike for the other actions: it means FALSE and counts as
      // a change.
      case SPI_SETKEYBOARDCUES:
      case SPI_SETFLATMENU:
        // The value travels in pvParam itself.
        (action == SPI_SETKEYBOARDCUES ? s.keyboardCues : s.flatMenu) = pvParam ? TRUE : FALSE;
        changed = true;
        break;
      default:
        break;
    }
  }
  (void)uiParam;
  if (!changed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (winIni & SPIF_SENDCHANGE) plat::ui::detail::BroadcastSettingChange(action);
  return TRUE;
}

// Where monitors overlap, the first in the list wins.
HMONITOR MonitorFromPoint(POINT pt, DWORD flags) {
  auto monitors = plat::ui::Monitors();
  for (std::size_t i = 0; i < monitors.size(); ++i)
    if (Inside(monitors[i].bounds, pt)) return HandleOf(i);
  return Fallback(monitors, flags, pt);
}

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
  if (!rect) return nullptr;
  auto monitors = plat::ui::Monitors();
  std::size_t best = 0;
  long long area = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i)
    if (long long a = Overlap(monitors[i].bounds, *rect); a > area) {
      area = a;
      best = i;
    }
  if (area > 0) return HandleOf(best);
  // Nothing overlaps, as with an empty rectangle, so its centre decides which monitor is nearest.
  return Fallback(monitors, flags, POINT{rect->left + (rect->right - rect->left) / 2,
                                          rect->top + (rect->bottom - rect->top) / 2});
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT r{};
  // Without a window rectangle there is no place to measure from, so the nearest flag gets the
  // primary monitor too.
  if (!GetWindowRect(hwnd, &r)) return flags == MONITOR_DEFAULTTONULL ? nullptr : HandleOf(0);
  if (r.right == r.left || r.bottom == r.top) {  // an empty window still lies at a point
    return MonitorFromPoint(POINT{r.left, r.top}, flags);
  }
  return MonitorFromRect(&r, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  auto monitors = plat::ui::Monitors();
  auto index = reinterpret_cast<std::uintptr_t>(monitor);
  // Undoes HandleOf: valid handles run from 1 to the current number of monitors, so one left from
  // a longer list is refused.
  if (!info || index == 0 || index > monitors.size() ||
      (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto& m = monitors[index - 1];
  info->rcMonitor = m.bounds;
  info->rcWork = m.work;
  info->dwFlags = index == 1 ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXW)) {
    std::wstring name = L"\\\\.\\DISPLAY" + std::to_wstring(index);
    // The cast rests on cbSize alone: by setting the larger size the caller vouches for the larger
    // structure.
    auto* ex = static_cast<MONITORINFOEXW*>(info);
    std::fill(std::begin(ex->szDevice), std::end(ex->szDevice), L'\0');
    // At most 31 characters are copied, so the last of the 32 zeroed above remains as terminator.
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 31), ex->szDevice);
  }
  return TRUE;
}

BOOL EnumDisplayMonitors(HDC hdc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
  if (hdc || !proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The callback runs on a copy with no lock held, so it may call the monitor functions or even
  // SetMonitors without upsetting this loop.
  auto monitors = plat::ui::Monitors();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    RECT r = monitors[i].bounds;
    if (clip) {
      if (!Overlap(r, *clip)) continue;
      // The callback gets the part inside the clip, not the whole monitor: clip 1900,0,2000,100 on
      // the default monitor gives 1900,0,1920,100.
      r = RECT{std::max(r.left, clip->left), std::max(r.top, clip->top), std::min(r.right, clip->right),
               std::min(r.bottom, clip->bottom)};
    }
    if (!proc(HandleOf(i), nullptr, &r, data)) break;
  }
  return TRUE;
}
