// The status bar control: its parts, their texts, icons and tips, the size
// grip and painting.
#include "platform/comctl/status_bar.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/comctl/bar_shared.h"
#include "platform/comctl/tooltips.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace {

// Keeps one heap-allocated State per status bar window, made on WM_NCCREATE and freed on
// WM_NCDESTROY, and answers the SB_ messages and the mouse from it. StatusBarProc hands longer
// work to helpers that take that State. PartRect turns the stored edges into rectangles at the
// moment of use; painting, hit testing, SB_GETRECT and the tips share it, so a resize needs no
// cached layout put right. After a change to the parts, their tips or simple mode, SyncTips must
// run to bring the tip window into line.
constexpr int kStateSlot = 0;
constexpr int kBorderY = 2;  // above the parts
constexpr int kPartGap = 2;  // between parts
constexpr int kTextIndent = 3;
constexpr int kIconSize = 16;
constexpr UINT kDrawEntire = 1;  // ODA_DRAWENTIRE
constexpr std::size_t kMaxReported = 0xFFFF;  // a length travels in the answer's low word

struct Part {
  // An edge is a client x coordinate kept exactly as the caller gave it; PartRect clamps it on
  // use, so the same edge works again when the bar grows.
  int edge = -1;
  std::wstring text;
  UINT type = 0;
  // SetText fills either text or data and clears the other, so a text part has 0 here.
  LPARAM data = 0;  // an owner-drawn part's
  HICON icon = nullptr;
  std::wstring tip;
};

struct State {
  std::vector<Part> parts = std::vector<Part>(1);
  // Kept apart from parts, so switching simple mode on and off loses neither its text nor theirs.
  Part simplePart;
  bool simple = false;
  HFONT font = nullptr;
  HWND tips = nullptr;   // the tool tip of the parts' tip texts (SBARS_TOOLTIPS)
  std::size_t tipTools = 0;  // tool ids below this may be registered
  bool placing = false;
  bool gripDrag = false;
  // Where the grip was pressed, in screen coordinates, and below it the top-level window's size at
  // that moment; both mean something only while gripDrag is set.
  POINT dragFrom{0, 0};
  SIZE dragSize{0, 0};
};

State* StateOf(HWND hwnd) { return reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, kStateSlot)); }
DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
bool Contains(const RECT& r, POINT pt) { return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom; }
// WM_GETFONT answers the stored handle, which may be null, while drawing and measuring go through
// this fallback.
HFONT FontOf(const State& s) { return s.font ? s.font : plat::comctl::detail::StatusFont(); }

// The height follows the font but never falls under 20: a text height of 16 gives 16 + 4 + 4 = 24,
// one of 11 gives 19 and so 20. The old font goes back into the DC before it is released.
int BarHeight(HWND hwnd, const State& s) {
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, FontOf(s));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return std::max<int>(20, tm.tmHeight + 2 * kBorderY + 4);
}

// The part a message's index names (255 and -1: the simple part); null for none.
Part* Target(State& s, WPARAM index) {
  const int i = static_cast<int>(index);
  if (i == -1 || i == SB_SIMPLEID) return &s.simplePart;
  if (i >= 0 && static_cast<std::size_t>(i) < s.parts.size()) return &s.parts[static_cast<std::size_t>(i)];
  return nullptr;
}

// Walks from the first part because a part's left side depends on the ones before it. The loop has
// no end test of its own, so outside simple mode i must be below parts.size(). In a client 300
// wide, edges 100, 200 and -1 give 0 to 100, 102 to 200 and 202 to 300.
RECT PartRect(HWND hwnd, const State& s, std::size_t i) {
  RECT client{};
  GetClientRect(hwnd, &client);
  if (s.simple) return RECT{0, kBorderY, client.right, client.bottom};
  LONG left = 0;
  for (std::size_t k = 0;; ++k) {
    const int edge = s.parts[k].edge;
    LONG right = edge < 0 ? client.right : std::min<LONG>(edge, client.right);
    // An edge left of the part's start gives an empty rectangle here, never a negative width.
    right = std::max(right, left);
    if (k == i) return RECT{left, kBorderY, right, client.bottom};
    // Once a part reaches the client's right edge the gap is dropped, so the parts after it are
    // empty at that edge instead of starting outside.
    left = std::min<LONG>(right + kPartGap, std::max<LONG>(client.right, right));
  }
}

bool GripShown(HWND hwnd) {
  if (!(StyleOf(hwnd) & SBARS_SIZEGRIP)) return false;
  HWND top = GetAncestor(hwnd, GA_ROOT);
  // A maximized window isn't sized by dragging, so the grip goes away with it, both for painting
  // and for the mouse.
  return top && !IsZoomed(top);
}

RECT GripRect(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  const int g = GetSystemMetrics(SM_CXVSCROLL);
  // A square as wide as a scroll bar; on a lower bar the top is held at the client's top.
  return RECT{client.right - g, std::max<LONG>(client.top, client.bottom - g), client.right, client.bottom};
}

// The tool of each part with a tip text, at the part's rectangle.
void SyncTips(HWND hwnd, State& s) {
  if (!s.tips) return;
  // Covers the ids of the last run as well as the present parts: going from 5 parts to 2 visits 0
  // to 4, so the tools of the three dropped parts are deleted.
  const std::size_t upto = std::max(s.tipTools, s.parts.size());
  for (std::size_t i = 0; i < upto; ++i) {
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = hwnd;
    ti.uId = i;
    // In simple mode the condition fails for every part, which takes all the tools away; the tip
    // texts stay in the parts and are added again on the way back.
    if (i < s.parts.size() && !s.parts[i].tip.empty() && !s.simple) {
      ti.uFlags = TTF_SUBCLASS;
      ti.rect = PartRect(hwnd, s, i);
      ti.lpszText = s.parts[i].tip.data();
      SendMessageW(s.tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    } else {
      SendMessageW(s.tips, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    }
  }
  s.tipTools = s.parts.size();
}

// The tip window is made when the first non-empty tip arrives, so a bar without tips has none. If
// creation fails, tips stays null and SyncTips does nothing.
void EnsureTips(HWND hwnd, State& s) {
  if (s.tips || !(StyleOf(hwnd) & SBARS_TOOLTIPS)) return;
  s.tips = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd, nullptr, nullptr, nullptr);
}

// Along the parent's bottom, as wide as its client area.
void Place(HWND hwnd, State& s) {
  const DWORD style = StyleOf(hwnd);
  HWND parent = GetParent(hwnd);
  // SetWindowPos below sends WM_SIZE back to this bar before it returns, and that handler calls
  // Place again; the placing flag ends the recursion.
  if (s.placing || !parent || !(style & WS_CHILD) || (style & (CCS_NOPARENTALIGN | CCS_NORESIZE))) return;
  s.placing = true;
  RECT pc{};
  GetClientRect(parent, &pc);
  const int h = BarHeight(hwnd, s);
  // With a parent client of 400 by 300 and a height of 24 the bar goes to y 276, 400 wide.
  SetWindowPos(hwnd, nullptr, 0, pc.bottom - h, pc.right, h, SWP_NOZORDER | SWP_NOACTIVATE);
  s.placing = false;
}

void DrawTextPart(HDC dc, const std::wstring& text, RECT r) {
  // Up to the first tab at the left, then centred, then after a second tab at the right.
  const UINT align[3] = {DT_LEFT, DT_CENTER, DT_RIGHT};
  std::size_t from = 0;
  // Text ending in a tab leaves from equal to text.size(), which substr accepts and answers with
  // an empty piece. The pieces share one rectangle, so long ones can overlap.
  for (int piece = 0; piece < 3 && from <= text.size(); ++piece) {
    // The third piece isn't searched, so further tabs remain part of it.
    std::size_t tab = piece < 2 ? text.find(L'\t', from) : std::wstring::npos;
    // The copy ends in a null where the tab stood; DrawTextW is given length -1 and stops there.
    const std::wstring segment = text.substr(from, tab == std::wstring::npos ? std::wstring::npos : tab - from);
    if (!segment.empty())
      DrawTextW(dc, segment.c_str(), -1, &r, align[piece] | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (tab == std::wstring::npos) break;
    from = tab + 1;
  }
}

void DrawGrip(HDC dc, const RECT& g) {
  HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  HPEN dark = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  HGDIOBJ old = SelectObject(dc, light);
  // Three ridges from the bottom-left to the top-right, each a light line and two dark ones.
  for (int ridge = 0; ridge < 3; ++ridge)
    for (int k = 0; k < 3; ++k) {
      // The offsets are 2 to 4, 6 to 8 and 10 to 12; the skipped 5 and 9 leave the face colour
      // showing between the ridges.
      const int d = 2 + ridge * 4 + k;
      SelectObject(dc, k == 0 ? light : dark);
      MoveToEx(dc, g.right - d, g.bottom - 1, nullptr);
      LineTo(dc, g.right, g.bottom - 1 - d);
    }
  // The pens must be out of the DC before they are deleted.
  SelectObject(dc, old);
  DeleteObject(light);
  DeleteObject(dark);
}

void PaintPart(HWND hwnd, HDC dc, const Part& part, std::size_t index, RECT r) {
  // BF_ADJUST shrinks r to the inside of the border, so the owner's rectangle and the icon and
  // text positions below all start from there.
  if (!(part.type & SBT_NOBORDERS)) DrawEdge(dc, &r, (part.type & SBT_POPOUT) ? BDR_RAISEDINNER : BDR_SUNKENOUTER,
                                            BF_RECT | BF_ADJUST);
  if (part.type & SBT_OWNERDRAW) {
    DRAWITEMSTRUCT dis{};
    dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
    dis.itemID = static_cast<UINT>(index);
    dis.itemAction = kDrawEntire;
    dis.hwndItem = hwnd;
    dis.hDC = dc;
    dis.rcItem = r;
    dis.itemData = static_cast<ULONG_PTR>(part.data);
    // The parent draws while this call runs and may change the bar's parts meanwhile, so the part
    // reference must not be read after it.
    if (HWND parent = GetParent(hwnd)) SendMessageW(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    return;
  }
  r.left += kTextIndent;
  if (part.icon) {
    // Centred vertically: in a rectangle 20 high the icon starts (20 - 16) / 2 = 2 below the top.
    // The text then moves right by 16 + 3.
    DrawIconEx(dc, r.left, r.top + (r.bottom - r.top - kIconSize) / 2, part.icon, kIconSize, kIconSize, 0, nullptr,
               DI_NORMAL);
    r.left += kIconSize + kTextIndent;
  }
  r.right -= kTextIndent;
  DrawTextPart(dc, part.text, r);
}

void Paint(HWND hwnd, State& s) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  HGDIOBJ oldFont = SelectObject(dc, FontOf(s));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  if (s.simple) {
    PaintPart(hwnd, dc, s.simplePart, SB_SIMPLEID, PartRect(hwnd, s, 0));
  } else {
    for (std::size_t i = 0; i < s.parts.size(); ++i) {
      if (!IsWindow(hwnd) || StateOf(hwnd) != &s) break;  // an owner's drawing destroyed the bar
      RECT r = PartRect(hwnd, s, i);
      if (r.right > r.left) PaintPart(hwnd, dc, s.parts[i], i, r);
    }
  }
  // The grip comes after the parts because it lies over the right end of the bar; its face colour
  // covers what was drawn there.
  if (IsWindow(hwnd) && GripShown(hwnd)) {
    const RECT g = GripRect(hwnd);
    FillRect(dc, &g, GetSysColorBrush(COLOR_BTNFACE));
    DrawGrip(dc, g);
  }
  SelectObject(dc, oldFont);
  EndPaint(hwnd, &ps);
}

void Click(HWND hwnd, State& s, UINT code, POINT pt) {
  NMMOUSE nm{};
  nm.hdr = NMHDR{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), code};
  // Stays -1 when no rectangle contains the point, which includes the gaps between parts and the
  // strip above them: with a first edge of 100, x 99 is part 0 and x 100 is nothing.
  nm.dwItemSpec = static_cast<DWORD_PTR>(-1);
  if (s.simple) {
    nm.dwItemSpec = SB_SIMPLEID;
  } else {
    for (std::size_t i = 0; i < s.parts.size(); ++i)
      if (Contains(PartRect(hwnd, s, i), pt)) {
        nm.dwItemSpec = i;
        nm.dwItemData = static_cast<DWORD_PTR>(s.parts[i].data);
        break;
      }
  }
  nm.pt = pt;
  // The header is the first member of NMMOUSE, so the parent can read the whole structure from its
  // address.
  plat::comctl::detail::Notify(GetParent(hwnd), &nm.hdr);
}

LRESULT SetParts(HWND hwnd, State& s, WPARAM count, LPARAM lParam) {
  const auto* edges = reinterpret_cast<const int*>(lParam);
  // A refused call changes nothing. A negative count from the wrapper arrives as a huge WPARAM and
  // is refused here too.
  if (!edges || count == 0 || count > static_cast<WPARAM>(kStatusBarMaxParts)) return FALSE;
  // Surviving parts keep their text, icon and tip; added ones start empty, and dropped ones lose
  // theirs.
  s.parts.resize(count);
  for (std::size_t i = 0; i < count; ++i) s.parts[i].edge = edges[i];
  SyncTips(hwnd, s);
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

LRESULT TextAnswer(const Part& part) {
  if (part.type & SBT_OWNERDRAW) return part.data;
  // Five characters with SBT_POPOUT answer 0x02000005; the cap keeps a longer length from wrapping
  // in its 16 bits.
  return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(std::min(part.text.size(), kMaxReported)),
                                       static_cast<WORD>(part.type)));
}

LRESULT SetText(HWND hwnd, State& s, WPARAM wParam, LPARAM lParam) {
  const WPARAM index = wParam & 0xFF;
  Part* part = Target(s, index);
  if (!part) return FALSE;
  // The low byte names the part and the next one the drawing type: 0x0202 is part 2 with
  // SBT_POPOUT. Each call replaces the former type.
  part->type = static_cast<UINT>(wParam & 0xFF00);
  if (part->type & SBT_OWNERDRAW) {
    part->data = lParam;
    part->text.clear();
  } else {
    const auto* text = reinterpret_cast<const wchar_t*>(lParam);
    part->text = text ? text : L"";
    part->data = 0;
  }
  // Only what is on screen is invalidated: text set for the hidden mode is stored and shows after
  // the next SB_SIMPLE.
  if (part == &s.simplePart) {
    if (s.simple) InvalidateRect(hwnd, nullptr, TRUE);
  } else if (!s.simple) {
    RECT r = PartRect(hwnd, s, index);
    InvalidateRect(hwnd, &r, TRUE);
  }
  return TRUE;
}

LRESULT StatusBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, kStateSlot, reinterpret_cast<LONG_PTR>(new State));
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  State* s = StateOf(hwnd);
  // Null before WM_NCCREATE and after WM_NCDESTROY; messages at those times get the default
  // handling.
  if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_CREATE:
      Place(hwnd, *s);
      return 0;
    case SB_SETPARTS:
      return SetParts(hwnd, *s, wParam, lParam);
    case SB_GETPARTS: {
      // wParam limits how many edges are written, while the answer is the full count, so a caller
      // can ask with a null pointer first.
      if (auto* edges = reinterpret_cast<int*>(lParam))
        for (std::size_t i = 0; i < std::min<std::size_t>(wParam, s->parts.size()); ++i) edges[i] = s->parts[i].edge;
      return static_cast<LRESULT>(s->parts.size());
    }
    case SB_SETTEXTW:
      return SetText(hwnd, *s, wParam, lParam);
    case SB_GETTEXTLENGTHW: {
      const Part* part = Target(*s, wParam & 0xFF);
      if (!part) return 0;
      return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(std::min(part->text.size(), kMaxReported)),
                                           static_cast<WORD>(part->type)));
    }
    case SB_GETTEXTW: {
      const Part* part = Target(*s, wParam & 0xFF);
      if (!part) return 0;
      // The message carries no buffer size: the caller must have room for the length and the
      // ending null. An owner-drawn part leaves the buffer untouched.
      if (auto* buffer = reinterpret_cast<wchar_t*>(lParam); buffer && !(part->type & SBT_OWNERDRAW)) {
        const std::size_t n = std::min(part->text.size(), kMaxReported);
        std::copy_n(part->text.data(), n, buffer);
        buffer[n] = L'\0';
      }
      return TextAnswer(*part);
    }
    case SB_SETTIPTEXTW: {
      // The whole wParam is the index here, and the simple part can't have a tip.
      if (wParam >= s->parts.size()) return FALSE;
      const auto* text = reinterpret_cast<const wchar_t*>(lParam);
      s->parts[wParam].tip = text ? text : L"";
      // The window has to exist before SyncTips, which returns at once without one.
      if (!s->parts[wParam].tip.empty()) EnsureTips(hwnd, *s);
      SyncTips(hwnd, *s);
      return TRUE;
    }
    case SB_GETRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      if (!out) return FALSE;
      if (s->simple) {
        // In simple mode any existing part's index is accepted besides 255, and each gets the
        // whole bar's rectangle.
        if (static_cast<int>(wParam) != SB_SIMPLEID && wParam >= s->parts.size()) return FALSE;
        *out = PartRect(hwnd, *s, 0);
        return TRUE;
      }
      if (wParam >= s->parts.size()) return FALSE;
      *out = PartRect(hwnd, *s, wParam);
      return TRUE;
    }
    case SB_SETICON:
      if (Part* part = Target(*s, wParam)) {
        part->icon = reinterpret_cast<HICON>(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
      }
      return FALSE;
    case SB_GETICON:
      if (const Part* part = Target(*s, wParam)) return reinterpret_cast<LRESULT>(part->icon);
      return 0;
    case SB_SIMPLE:
      // Both sides are compared as bool, so a repeated call with another nonzero value causes no
      // repaint.
      if (s->simple != (wParam != 0)) {
        s->simple = wParam != 0;
        SyncTips(hwnd, *s);
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case SB_ISSIMPLE:
      return s->simple ? TRUE : FALSE;
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wParam);
      // A new font can change the height, so the bar is placed again even when no redraw is asked
      // for.
      Place(hwnd, *s);
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
    case WM_SIZE:
      // The new size comes from the parent, not from lParam. Place goes first because the tip
      // rectangles are computed from the bar's final client area.
      Place(hwnd, *s);
      SyncTips(hwnd, *s);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN: {
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (GripShown(hwnd) && Contains(GripRect(hwnd), pt)) {
        HWND top = GetAncestor(hwnd, GA_ROOT);
        RECT r{};
        GetWindowRect(top, &r);
        s->dragFrom = pt;
        // The bar moves with the window it sizes, so client coordinates would shift under the
        // pointer during the drag; screen coordinates don't.
        ClientToScreen(hwnd, &s->dragFrom);
        s->dragSize = SIZE{r.right - r.left, r.bottom - r.top};
        s->gripDrag = true;
        SetCapture(hwnd);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s->gripDrag) {
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(hwnd, &pt);
        // Reckoned from the start of the drag, so rounding or refused sizes don't add up: 640 by
        // 480 with the pointer 30 right and 10 up becomes 670 by 470.
        SetWindowPos(GetAncestor(hwnd, GA_ROOT), nullptr, 0, 0, s->dragSize.cx + pt.x - s->dragFrom.x,
                     s->dragSize.cy + pt.y - s->dragFrom.y, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    case WM_LBUTTONUP:
      // The release that ends a grip drag isn't reported as a click.
      if (s->gripDrag) {
        s->gripDrag = false;
        ReleaseCapture();
        return 0;
      }
      // The parent may destroy the bar in its handler, so s must not be used after Click.
      Click(hwnd, *s, NM_CLICK, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    case WM_LBUTTONDBLCLK:
      Click(hwnd, *s, NM_DBLCLK, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    case WM_CAPTURECHANGED:
      // Another window can take the capture without a button release; the drag has to end then, or
      // later moves would go on sizing the window.
      s->gripDrag = false;
      return 0;
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    case WM_DESTROY:
      if (s->tips) DestroyWindow(s->tips);
      // Cleared so that a later SyncTips doesn't send to the destroyed window.
      s->tips = nullptr;
      break;
    case WM_NCDESTROY:
      // The slot is emptied along with the delete, so a later message finds null and not a freed
      // State.
      SetWindowLongPtrW(hwnd, kStateSlot, 0);
      delete s;
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

namespace plat::comctl {

bool RegisterStatusBarClass() {
  // Parts ending at the right edge and the grip move with the size, hence a full redraw on either
  // change.
  return detail::RegisterBarClass(STATUSCLASSNAMEW, StatusBarProc, CS_HREDRAW | CS_VREDRAW, COLOR_BTNFACE);
}

}  // namespace plat::comctl
