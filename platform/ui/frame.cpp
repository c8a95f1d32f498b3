// The classic frame of a top-level window: the sizing or dialog border, the
// caption bar with the window's icon and text in the active or inactive
// caption colours, and its system buttons; their hit codes, and a press on
// them tracked until let go (a button's command, a move or a resize). Under
// a backend whose desktop decorates the window the room stays (client areas
// are the same size in every backend) and the desktop's frame stands in it.
#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/ui/backend.h"
#include "platform/ui/input.h"
#include "platform/ui/internal.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace plat::ui::detail {
namespace {

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
DWORD ExStyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)); }

// WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so both must be set; either alone is just a
// border.
bool HasCaption(DWORD style) { return (style & WS_CAPTION) == WS_CAPTION; }
bool ToolCaption(DWORD ex) { return (ex & WS_EX_TOOLWINDOW) != 0; }

int BorderOf(DWORD style, DWORD ex) {
  // The order matters: a captioned window also has the WS_DLGFRAME and WS_BORDER bits, so the
  // sizing border must be asked for first and the thin one last.
  if (style & WS_THICKFRAME) return GetSystemMetrics(SM_CXFRAME);
  if ((style & WS_DLGFRAME) || (ex & WS_EX_DLGMODALFRAME)) return GetSystemMetrics(SM_CXDLGFRAME);
  if (style & WS_BORDER) return GetSystemMetrics(SM_CXBORDER);
  return 0;
}

int CaptionOf(DWORD style, DWORD ex) {
  if (!HasCaption(style)) return 0;
  return GetSystemMetrics(ToolCaption(ex) ? SM_CYSMCAPTION : SM_CYCAPTION);
}

// Which frame state each window's caption shows, as its last WM_NCACTIVATE said.
struct ActiveTable {
  std::mutex m;
  // A window without an entry counts as inactive.
  std::unordered_map<HWND, bool> active;
  std::unordered_map<HWND, LRESULT> pressed;  // the button held down and drawn pushed
};
ActiveTable& Actives() {
  // Not deleted on purpose of lifetime: calls made while static objects are being destroyed still
  // find the table.
  static auto* t = new ActiveTable;
  return *t;
}

bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Turns a screen point into one measured from the window's outer corner, the coordinates
// CaptionPartsOf uses.
POINT InWindow(HWND hwnd, POINT screen) {
  RECT w{};
  GetWindowRect(hwnd, &w);
  return POINT{screen.x - w.left, screen.y - w.top};
}

}  // namespace

// A popup with WS_BORDER alone does not count as framed here.
bool FramedTopLevel(DWORD style, DWORD ex) {
  if (style & WS_CHILD) return false;
  return HasCaption(style) || (style & (WS_THICKFRAME | WS_DLGFRAME)) || (ex & WS_EX_DLGMODALFRAME);
}

RECT TopLevelFrame(DWORD style, DWORD ex) {
  if (!FramedTopLevel(style, ex)) return RECT{};
  const int b = BorderOf(style, ex);
  // These are four margins, not a rectangle: a border of 4 and a caption of 23 give 4, 27, 4, 4.
  return RECT{b, b + CaptionOf(style, ex), b, b};
}

// Lays out the caption in window coordinates for both painting and hit testing, so the two agree.
// Parts the window lacks keep their initial value, and the users of the result check for empty
// rectangles.
CaptionParts CaptionPartsOf(HWND hwnd) {
  CaptionParts c;
  const DWORD style = StyleOf(hwnd), ex = ExStyleOf(hwnd);
  if (!FramedTopLevel(style, ex) || (GetAncestor(hwnd, GA_PARENT) && (style & WS_CHILD))) return c;
  RECT w{};
  GetWindowRect(hwnd, &w);
  const int width = w.right - w.left;
  const int b = BorderOf(style, ex), h = CaptionOf(style, ex);
  if (h <= 0) return c;
  // The band stops one row short of the client: that row is the frame's face.
  c.band = RECT{b, b, std::max(b, width - b), b + h - 1};
  // The buttons leave two rows free above and below within the band: a caption of 23 gives buttons
  // 18 high and 20 wide.
  const int bh = std::max(0, h - 1 - 4), bw = bh + 2;
  // Without a system menu there are no buttons and no icon, and textRight is not set either.
  if (!(style & WS_SYSMENU)) return c;
  // Placed from the right edge inwards. With a band ending at 196 and buttons 20 wide, close spans
  // 174 to 194, max 152 to 172, min 132 to 152, and the text ends at 130.
  int right = c.band.right - 2;
  const int top = c.band.top + 2;
  c.close = RECT{right - bw, top, right, top + bh};
  right = c.close.left;
  // Either style brings both buttons; the one whose style is missing is there but disabled.
  if (!ToolCaption(ex) && (style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX))) {
    right -= 2;
    c.max = RECT{right - bw, top, right, top + bh};
    c.min = RECT{c.max.left - bw, top, c.max.left, top + bh};
    c.minEnabled = (style & WS_MINIMIZEBOX) != 0;
    c.maxEnabled = (style & WS_MAXIMIZEBOX) != 0;
    right = c.min.left;
  }
  c.textRight = right - 2;
  // A window with a modal dialog frame shows no icon, as a tool window's small caption does not.
  if (!ToolCaption(ex) && !(ex & WS_EX_DLGMODALFRAME)) {
    const int s = GetSystemMetrics(SM_CXSMICON);
    // Centres the icon in the height of the band.
    const int y = c.band.top + (c.band.bottom - c.band.top - s) / 2;
    c.icon = RECT{c.band.left + 2, y, c.band.left + 2 + s, y + s};
  }
  return c;
}

// The window must be a native one that the desktop decorates, under a backend that leaves
// top-level frames to the desktop.
bool DesktopFrames(HWND hwnd) { return Backend().FramesTopLevels() && IsNative(hwnd) && DesktopDecorates(hwnd); }

bool FrameActive(HWND hwnd) {
  auto& t = Actives();
  std::lock_guard<std::mutex> lock(t.m);
  auto it = t.active.find(hwnd);
  return it != t.active.end() && it->second;
}

void SetFrameActive(HWND hwnd, bool active) {
  {
    auto& t = Actives();
    std::lock_guard<std::mutex> lock(t.m);
    t.active[hwnd] = active;
  }
  // The lock is released by now, because painting the caption calls FrameActive, which takes the
  // same mutex. A hidden or unframed window just has its state noted.
  if (FramedTopLevel(StyleOf(hwnd), ExStyleOf(hwnd)) && IsWindowVisible(hwnd))
    RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOCHILDREN | RDW_NOERASE);
}

// Both entries go, so that a later window given the same handle value does not inherit them.
void ForgetFrame(HWND hwnd) {
  auto& t = Actives();
  std::lock_guard<std::mutex> lock(t.m);
  t.active.erase(hwnd);
  t.pressed.erase(hwnd);
}

LRESULT FrameHitTest(HWND hwnd, POINT screen) {
  const DWORD style = StyleOf(hwnd), ex = ExStyleOf(hwnd);
  RECT w{};
  GetWindowRect(hwnd, &w);
  const POINT p = InWindow(hwnd, screen);
  const int width = w.right - w.left, height = w.bottom - w.top;
  const int b = BorderOf(style, ex);
  // A maximised window has no sizing edges; its border falls to the plain test below.
  if ((style & WS_THICKFRAME) && !IsZoomed(hwnd)) {
    // The corners reach a caption's height along each edge, as the classic frame's do.
    const int corner = GetSystemMetrics(SM_CYCAPTION) + b;
    const bool left = p.x < b, right = p.x >= width - b, top = p.y < b, bottom = p.y >= height - b;
    const bool nearLeft = p.x < corner, nearRight = p.x >= width - corner;
    const bool nearTop = p.y < corner, nearBottom = p.y >= height - corner;
    // With a border of 4 and a caption of 23 the corner reach is 27: in a large window 2,20 is the
    // top left corner, while 2,50 is the left edge.
    if (top || bottom || left || right) {
      if ((top && nearLeft) || (left && nearTop)) return HTTOPLEFT;
      if ((top && nearRight) || (right && nearTop)) return HTTOPRIGHT;
      if ((bottom && nearLeft) || (left && nearBottom)) return HTBOTTOMLEFT;
      if ((bottom && nearRight) || (right && nearBottom)) return HTBOTTOMRIGHT;
      if (top) return HTTOP;
      if (bottom) return HTBOTTOM;
      return left ? HTLEFT : HTRIGHT;
    }
  } else if (p.x < b || p.y < b || p.x >= width - b || p.y >= height - b) {
    return HTBORDER;
  }
  const CaptionParts c = CaptionPartsOf(hwnd);
  // The height tested is the whole caption, one row more than the band, so the face row beneath it
  // drags the window as well.
  if (c.band.bottom > c.band.top && p.y >= b && p.y < b + CaptionOf(style, ex)) {
    if (Inside(c.close, p)) return HTCLOSE;
    // A disabled button still gives its code; FrameTracker::Begin is what turns the press down.
    if (Inside(c.max, p)) return HTMAXBUTTON;
    if (Inside(c.min, p)) return HTMINBUTTON;
    if (Inside(c.icon, p)) return HTSYSMENU;
    return HTCAPTION;
  }
  // Points inside the border but off the caption end here. HTCLIENT is never the answer, so the
  // caller has to tell the client area apart itself.
  return HTBORDER;
}

// ---------------------------------------------------------------------------------------------------------
// Painting.

namespace {

void Fill(HDC dc, const RECT& r, int color) { FillRect(dc, &r, GetSysColorBrush(color)); }

// The glyphs of the caption buttons, drawn in the colour at the button's centre.
void Glyph(HDC dc, const RECT& r, LRESULT which, bool maximised, COLORREF color, int dx) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  // A button of 20 by 18 gives a glyph 10 wide and high; the minimum of 3 keeps tiny buttons from
  // a zero or negative size.
  const int s = std::max(3, std::min(w, h) - 8);  // the glyph's box
  // dx moves the glyph down as well as right, for a pushed button and for the highlight of a
  // disabled one.
  const int x0 = r.left + (w - s) / 2 + dx, y0 = r.top + (h - s) / 2 + dx;
  HBRUSH brush = CreateSolidBrush(color);
  auto box = [&](int l, int t, int rr, int bb) {
    RECT q{l, t, rr, bb};
    FillRect(dc, &q, brush);
  };
  switch (which) {
    case HTCLOSE:
      // Two strokes two pixels wide, corner to corner.
      for (int i = 0; i < s; ++i) {
        box(x0 + i, y0 + i, x0 + i + 2, y0 + i + 1);
        box(x0 + s - i - 2, y0 + i, x0 + s - i, y0 + i + 1);
      }
      break;
    case HTMINBUTTON:
      // A bar two rows high along the bottom of the glyph's box.
      box(x0, y0 + s - 2, x0 + s - 2, y0 + s);
      break;
    case HTMAXBUTTON:
      if (!maximised) {
        // The top line is two rows thick, like a title bar; the other three sides are one.
        box(x0, y0, x0 + s, y0 + 2);
        box(x0, y0, x0 + 1, y0 + s);
        box(x0 + s - 1, y0, x0 + s, y0 + s);
        box(x0, y0 + s - 1, x0 + s, y0 + s);
      } else {
        // Both small boxes measure q. With s at 10, q is 7: the back one covers columns 3 to 9 and
        // the front one columns 0 to 6 from row 3 down. Of the back one only the top and right
        // sides are drawn.
        const int q = s - 3;
        // The restored box behind, then the front one.
        box(x0 + 3, y0, x0 + s, y0 + 2);
        box(x0 + s - 1, y0, x0 + s, y0 + q);
        box(x0, y0 + 3, x0 + q, y0 + 5);
        box(x0, y0 + 3, x0 + 1, y0 + s);
        box(x0 + q - 1, y0 + 3, x0 + q, y0 + s);
        box(x0, y0 + s - 1, x0 + q, y0 + s);
      }
      break;
    default:
      break;
  }
  DeleteObject(brush);
}

void Button(HDC dc, RECT r, LRESULT which, bool enabled, bool pushed, bool maximised) {
  // An empty rectangle stands for a button the window does not have.
  if (r.right <= r.left || r.bottom <= r.top) return;
  UINT state = DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0);
  DrawFrameControl(dc, &r, DFC_BUTTON, state);
  const int dx = pushed ? 1 : 0;
  if (enabled) {
    Glyph(dc, r, which, maximised, GetSysColor(COLOR_BTNTEXT), dx);
  } else {
    // Embossed: a highlight one pixel down and right under the shadow.
    Glyph(dc, r, which, maximised, GetSysColor(COLOR_BTNHIGHLIGHT), 1);
    Glyph(dc, r, which, maximised, GetSysColor(COLOR_BTNSHADOW), 0);
  }
}

}  // namespace

void PaintTopLevelFrame(HWND hwnd, HDC dc) {
  const DWORD style = StyleOf(hwnd), ex = ExStyleOf(hwnd);
  if (!FramedTopLevel(style, ex)) return;
  RECT w{};
  GetWindowRect(hwnd, &w);
  // Drawing starts at 0,0 of the whole window, so dc must have its origin at the window's corner,
  // not the client's.
  RECT r{0, 0, w.right - w.left, w.bottom - w.top};
  if (r.right <= 0 || r.bottom <= 0) return;
  const int b = BorderOf(style, ex);
  if (style & (WS_THICKFRAME | WS_DLGFRAME) || (ex & WS_EX_DLGMODALFRAME)) {
    RECT e = r;
    // The raised edge is two pixels wide and BF_ADJUST shrinks e past it, which is why the rings
    // below start at 2. A border of 4 gets two rings of face colour.
    DrawEdge(dc, &e, EDGE_RAISED, BF_RECT | BF_ADJUST);
    // The rest of the border is the face, up to the client (and the caption's bottom row).
    for (int i = 2; i < b; ++i) {
      FrameRect(dc, &e, GetSysColorBrush(COLOR_BTNFACE));
      e = RECT{e.left + 1, e.top + 1, e.right - 1, e.bottom - 1};
    }
  } else if (b > 0) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
  }
  const CaptionParts c = CaptionPartsOf(hwnd);
  // A window without a caption is finished once its border is drawn.
  if (c.band.bottom <= c.band.top) return;
  const bool active = FrameActive(hwnd);
  // The row under the band.
  Fill(dc, RECT{c.band.left, c.band.bottom, c.band.right, c.band.bottom + 1}, COLOR_BTNFACE);
  const COLORREF from = GetSysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
  const COLORREF to = GetSysColor(active ? COLOR_GRADIENTACTIVECAPTION : COLOR_GRADIENTINACTIVECAPTION);
  // Vertex channels have 16 bits, so each 8-bit value moves to the high byte: 0x80 becomes 0x8000.
  TRIVERTEX v[2] = {{c.band.left, c.band.top, static_cast<COLOR16>(GetRValue(from) << 8),
                     static_cast<COLOR16>(GetGValue(from) << 8), static_cast<COLOR16>(GetBValue(from) << 8), 0},
                    {c.band.right, c.band.bottom, static_cast<COLOR16>(GetRValue(to) << 8),
                     static_cast<COLOR16>(GetGValue(to) << 8), static_cast<COLOR16>(GetBValue(to) << 8), 0}};
  GRADIENT_RECT mesh{0, 1};
  GradientFill(dc, v, 2, &mesh, 1, GRADIENT_FILL_RECT_H);
  int textLeft = c.band.left + 3;
  if (c.icon.right > c.icon.left) {
    HICON icon = Icon(hwnd, ICON_SMALL);
    // The big icon stands in for a missing small one and is scaled to the same box. With neither,
    // the text starts at the left of the band.
    if (!icon) icon = Icon(hwnd, ICON_BIG);
    if (icon) {
      DrawIconEx(dc, c.icon.left, c.icon.top, icon, c.icon.right - c.icon.left, c.icon.bottom - c.icon.top, 0,
                 nullptr, DI_NORMAL);
      textLeft = c.icon.right + 3;
    }
  }
  const std::wstring text = Text(hwnd);
  if (!text.empty()) {
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
    HFONT font = CreateFontIndirectW(ToolCaption(ex) ? &ncm.lfSmCaptionFont : &ncm.lfCaptionFont);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    // textRight means something only when the close button was laid out; otherwise the text may
    // run to the band's end.
    const int right = c.close.right > c.close.left ? c.textRight : c.band.right - 3;
    // In a very narrow window the right limit can fall left of the text's start; the maximum makes
    // the rectangle empty instead of inverted.
    RECT t{textLeft, c.band.top, std::max(textLeft, right), c.band.bottom};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t,
              DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX | DT_END_ELLIPSIS);
    // The old font goes back first, since a font still selected into a DC must not be deleted.
    SelectObject(dc, old);
    DeleteObject(font);
  }
  LRESULT pressed = HTNOWHERE;
  {
    // The state is copied out so that the drawing below runs without the lock.
    auto& t = Actives();
    std::lock_guard<std::mutex> lock(t.m);
    auto it = t.pressed.find(hwnd);
    if (it != t.pressed.end()) pressed = it->second;
  }
  const bool zoomed = IsZoomed(hwnd) != FALSE;
  Button(dc, c.close, HTCLOSE, true, pressed == HTCLOSE, zoomed);
  Button(dc, c.max, HTMAXBUTTON, c.maxEnabled, pressed == HTMAXBUTTON, zoomed);
  Button(dc, c.min, HTMINBUTTON, c.minEnabled, pressed == HTMINBUTTON, zoomed);
}

// ---------------------------------------------------------------------------------------------------------
// A press on the frame: a caption button held until let go, or the caption or a border dragged.

namespace {

// Follows one press from Begin through Take for the messages that arrive to a single End. Moves
// and sizes are worked out from the rectangle and point at the press, so rounding or clamping in
// one step does not carry into the next.
class FrameTracker {
 public:
  FrameTracker(HWND hwnd, LRESULT hit, POINT screen) : m_hwnd(hwnd), m_hit(hit), m_start(screen) {
    GetWindowRect(hwnd, &m_startRect);
  }

  bool Begin() {
    // A refusal, here or below, comes before the capture is set, so nothing has to be undone.
    if (!IsWindowEnabled(m_hwnd)) return false;
    if (IsButton()) {
      const CaptionParts c = CaptionPartsOf(m_hwnd);
      if ((m_hit == HTMINBUTTON && !c.minEnabled) || (m_hit == HTMAXBUTTON && !c.maxEnabled)) return false;
      SetPressed(true);
    } else if (m_hit == HTCAPTION) {
      if (IsZoomed(m_hwnd)) return false;
    } else if (!SizingEdge()) {
      return false;
    }
    // The capture brings in moves outside the window, and its loss is how Take learns that the
    // press is over.
    SetCapture(m_hwnd);
    return true;
  }

  HWND Window() const { return m_hwnd; }

  bool Take(const MSG& msg, bool* done) {
    const UINT m = msg.message;
    // The window is gone or something else took the capture: tracking ends, but the message is not
    // taken and goes its normal way.
    if (!IsWindow(m_hwnd) || GetCapture() != m_hwnd) {
      *done = true;
      return false;
    }
    if ((m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK)) {
      if (m == WM_MOUSEMOVE || m == WM_NCMOUSEMOVE) {
        // msg.pt is in screen coordinates for both kinds of move, whereas lParam is relative to
        // the client area in one of them.
        Move(msg.pt);
      } else if (m == WM_LBUTTONUP || m == WM_NCLBUTTONUP) {
        Move(msg.pt);
        m_release = msg.pt;
        m_released = true;
        *done = true;
      }
      // Other mouse messages, such as the right button or the wheel, are swallowed while the press
      // lasts.
      return true;
    }
    // Escape puts a dragged window back where it started. For a button m_released stays false, so
    // End sends no command.
    if (m == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
      if (!IsButton())
        SetWindowPos(m_hwnd, nullptr, m_startRect.left, m_startRect.top, m_startRect.right - m_startRect.left,
                     m_startRect.bottom - m_startRect.top, SWP_NOZORDER | SWP_NOACTIVATE);
      *done = true;
      return true;
    }
    return false;
  }

  void End() {
    if (!IsWindow(m_hwnd)) return;
    if (GetCapture() == m_hwnd) ReleaseCapture();
    if (!IsButton()) return;
    SetPressed(false);
    // The command goes only when the button is let go over itself.
    if (!m_released || FrameHitTest(m_hwnd, m_release) != m_hit) return;
    WPARAM command = SC_CLOSE;
    if (m_hit == HTMINBUTTON) command = SC_MINIMIZE;
    if (m_hit == HTMAXBUTTON) command = IsZoomed(m_hwnd) ? SC_RESTORE : SC_MAXIMIZE;
    // Posted, not sent, so the command runs after End has returned and the tracker is gone.
    PostMessageW(m_hwnd, WM_SYSCOMMAND, command, MAKELPARAM(m_release.x, m_release.y));
  }

 private:
  bool IsButton() const { return m_hit == HTCLOSE || m_hit == HTMINBUTTON || m_hit == HTMAXBUTTON; }
  // Relies on the eight sizing codes being consecutive, from HTLEFT to HTBOTTOMRIGHT.
  bool SizingEdge() const { return m_hit >= HTLEFT && m_hit <= HTBOTTOMRIGHT; }

  void SetPressed(bool down) {
    {
      auto& t = Actives();
      std::lock_guard<std::mutex> lock(t.m);
      if (down)
        t.pressed[m_hwnd] = m_hit;
      else
        t.pressed.erase(m_hwnd);
    }
    // Outside the lock, because RDW_UPDATENOW paints before returning and the paint reads the same
    // table.
    RedrawWindow(m_hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOCHILDREN | RDW_NOERASE | RDW_UPDATENOW);
  }

  void Move(POINT pt) {
    const int dx = pt.x - m_start.x, dy = pt.y - m_start.y;
    if (IsButton()) {
      // Pushed while the pointer is over it.
      const bool over = FrameHitTest(m_hwnd, pt) == m_hit;
      bool shown = false;
      {
        auto& t = Actives();
        std::lock_guard<std::mutex> lock(t.m);
        shown = t.pressed.count(m_hwnd) != 0;
      }
      // Redraws only when the pointer crosses the button's edge, not on each move.
      if (over != shown) SetPressed(over);
      return;
    }
    RECT r = m_startRect;
    if (m_hit == HTCAPTION) {
      SetWindowPos(m_hwnd, nullptr, r.left + dx, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return;
    }
    // A corner code matches one horizontal and one vertical test, so both its edges move.
    if (m_hit == HTLEFT || m_hit == HTTOPLEFT || m_hit == HTBOTTOMLEFT) r.left += dx;
    if (m_hit == HTRIGHT || m_hit == HTTOPRIGHT || m_hit == HTBOTTOMRIGHT) r.right += dx;
    if (m_hit == HTTOP || m_hit == HTTOPLEFT || m_hit == HTTOPRIGHT) r.top += dy;
    if (m_hit == HTBOTTOM || m_hit == HTBOTTOMLEFT || m_hit == HTBOTTOMRIGHT) r.bottom += dy;
    // The size the window allows, the moved edges giving way.
    const MINMAXINFO mmi = MinMaxOf(m_hwnd);
    const int minW = std::max<int>(mmi.ptMinTrackSize.x, 1), minH = std::max<int>(mmi.ptMinTrackSize.y, 1);
    if (r.right - r.left < minW) {
      // The edge being dragged gives way. With a start of 100 to 300, a minimum of 120 and the
      // left edge pulled to 250, left becomes 180 and right stays at 300.
      if (r.left != m_startRect.left) r.left = r.right - minW; else r.right = r.left + minW;
    }
    if (r.bottom - r.top < minH) {
      if (r.top != m_startRect.top) r.top = r.bottom - minH; else r.bottom = r.top + minH;
    }
    SetWindowPos(m_hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  HWND m_hwnd;
  LRESULT m_hit;
  POINT m_start;
  RECT m_startRect{};
  POINT m_release{};
  bool m_released = false;
};

// One press at a time per thread, as capture and messages belong to the thread that owns the
// window.
thread_local std::unique_ptr<FrameTracker> t_frameTracker;

void EndFrameTracking() {
  // The tracker is moved out before End runs, so a call that comes back here from End finds none
  // and does not end it twice.
  if (auto t = std::move(t_frameTracker)) t->End();
}

}  // namespace

bool TrackFrame(HWND hwnd, LRESULT hit, POINT screen) {
  // A press still being tracked is ended first, which lets go of its capture and pushed button.
  EndFrameTracking();
  auto tracker = std::make_unique<FrameTracker>(hwnd, hit, screen);
  // False means that nothing is tracked and the caller keeps the press.
  if (!tracker->Begin()) return false;
  t_frameTracker = std::move(tracker);
  return true;
}

bool FrameTrackingTakes(const MSG& msg) {
  if (!t_frameTracker) return false;
  bool done = false;
  const bool taken = t_frameTracker->Take(msg, &done);
  // Ending and taking are separate answers: the button's release is both, a lost capture only ends
  // the tracking.
  if (done) EndFrameTracking();
  return taken;
}

}  // namespace plat::ui::detail
