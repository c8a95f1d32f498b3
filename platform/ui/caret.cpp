#include "platform/ui/caret.h"

#include <algorithm>

#include "platform/base/thread.h"
#include "platform/ui/input.h"
#include "platform/ui/internal.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace {

constexpr UINT_PTR kBlinkTimer = 0xFFFE;
UINT g_blinkMs = 530;

struct Caret {
  HWND hwnd = nullptr;
  int x = 0, y = 0, width = 1, height = 1;
  bool grey = false;
  int hidden = 1;      // HideCaret calls not yet matched; shown at 0
  bool drawn = false;  // inverted onto the pixels now
  bool lifted = false; // taken off for a paint, to go back after it
};

thread_local Caret t_caret;

bool Mine(HWND hwnd) { return hwnd && GetWindowThreadProcessId(hwnd, nullptr) == plat::CurrentThreadId(); }

// Inverts the caret's rectangle: drawing and erasing are the same operation.
void Invert(Caret& c) {
  if (!IsWindow(c.hwnd)) return;
  HDC dc = GetDC(c.hwnd);
  if (!dc) return;
  if (c.grey) {
    HBRUSH brush = CreateSolidBrush(RGB(128, 128, 128));
    HGDIOBJ old = SelectObject(dc, brush);
    PatBlt(dc, c.x, c.y, c.width, c.height, PATINVERT);
    SelectObject(dc, old);
    DeleteObject(brush);
  } else {
    PatBlt(dc, c.x, c.y, c.width, c.height, DSTINVERT);
  }
  ReleaseDC(c.hwnd, dc);
  c.drawn = !c.drawn;
}

void Erase(Caret& c) {
  if (c.drawn) Invert(c);
  c.drawn = false;
}

// Only the window with the focus shows its caret.
void Draw(Caret& c) {
  if (!c.drawn && c.hidden == 0 && GetFocus() == c.hwnd) Invert(c);
}

void RestartBlink(Caret& c) {
  if (c.hwnd && IsWindow(c.hwnd)) plat::ui::detail::SetSystemTimer(c.hwnd, kBlinkTimer, g_blinkMs, WM_SYSTIMER);
}

void Forget(Caret& c) {
  if (c.hwnd && IsWindow(c.hwnd)) plat::ui::detail::KillSystemTimer(c.hwnd, kBlinkTimer, WM_SYSTIMER);
  c = Caret{};
}

// The caret of a window that went is forgotten unseen.
Caret* Live() {
  if (!t_caret.hwnd) return nullptr;
  if (!IsWindow(t_caret.hwnd)) {
    t_caret = Caret{};
    return nullptr;
  }
  return &t_caret;
}

}  // namespace

BOOL CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height) {
  if (!Mine(hwnd) || !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (Caret* c = Live()) {
    Erase(*c);
    Forget(*c);
  }
  Caret c;
  c.hwnd = hwnd;
  c.width = width > 0 ? width : std::max(1, GetSystemMetrics(SM_CXBORDER));
  c.height = height > 0 ? height : std::max(1, GetSystemMetrics(SM_CYBORDER));
  c.grey = bitmap == reinterpret_cast<HBITMAP>(static_cast<std::intptr_t>(1));
  t_caret = c;
  return TRUE;
}

BOOL DestroyCaret() {
  Caret* c = Live();
  if (!c) return FALSE;
  Erase(*c);
  Forget(*c);
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  Caret* c = Live();
  if (!c) return FALSE;
  if (c->x == x && c->y == y) return TRUE;
  const bool was = c->drawn;
  Erase(*c);
  c->x = x;
  c->y = y;
  if (was || c->hidden == 0) {
    Draw(*c);
    RestartBlink(*c);
  }
  return TRUE;
}

BOOL GetCaretPos(POINT* pt) {
  Caret* c = Live();
  if (!pt || !c) return FALSE;
  *pt = POINT{c->x, c->y};
  return TRUE;
}

BOOL ShowCaret(HWND hwnd) {
  Caret* c = Live();
  if (!c || (hwnd && hwnd != c->hwnd) || c->hidden == 0) return FALSE;
  if (--c->hidden == 0 && !c->lifted) {
    Draw(*c);
    RestartBlink(*c);
  }
  return TRUE;
}

BOOL HideCaret(HWND hwnd) {
  Caret* c = Live();
  if (!c || (hwnd && hwnd != c->hwnd)) return FALSE;
  ++c->hidden;
  Erase(*c);
  return TRUE;
}

UINT GetCaretBlinkTime() { return g_blinkMs; }

BOOL SetCaretBlinkTime(UINT ms) {
  if (ms == 0) return FALSE;
  g_blinkMs = ms;
  return TRUE;
}

void plat::ui::detail::CaretBlink(HWND hwnd, UINT_PTR id) {
  Caret* c = Live();
  if (id != kBlinkTimer) return;
  if (!c || c->hwnd != hwnd) {
    KillSystemTimer(hwnd, id, WM_SYSTIMER);  // a caret that moved on or went
    return;
  }
  if (c->lifted || c->hidden != 0) return;
  if (c->drawn)
    Invert(*c);
  else
    Draw(*c);
}

void plat::ui::detail::CaretBeforePaint(HWND hwnd) {
  Caret* c = Live();
  if (!c || c->hwnd != hwnd) return;
  // The paint draws over the pixels: the caret comes off first, or it would come back inverted twice.
  if (c->drawn) {
    Invert(*c);
    c->lifted = true;
  }
}

void plat::ui::detail::CaretAfterPaint(HWND hwnd) {
  Caret* c = Live();
  if (!c || c->hwnd != hwnd || !c->lifted) return;
  c->lifted = false;
  Draw(*c);
}

bool plat::ui::test::CaretDrawn() {
  Caret* c = Live();
  return c && c->drawn;
}
