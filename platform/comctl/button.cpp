// The button's window class: press and release, Space, automatic checking and radio groups, the ideal
// size, owner drawing and the classic look.
#include "platform/comctl/button.h"

#include <algorithm>
#include <string>

#include "platform/comctl/arrow_glyph.h"
#include "platform/comctl/bar_shared.h"
#include "platform/comctl/control_shared.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace {

namespace detail = plat::comctl::detail;

// GetWindowLongPtrW reads this as a byte offset into the window's own extra bytes, so the class
// must reserve at least one pointer there.
constexpr int kDataSlot = 0;
constexpr int kBoxSize = 13;   // the check box's square and the radio button's circle
constexpr int kBoxGap = 4;     // between the box and the text
// Covers the 13 pixel box and the 4 pixel gap, and leaves 5 pixels to spare.
constexpr int kCheckRoom = 22;  // what a check box or radio button adds to its text in the ideal size
constexpr int kSplitPart = 16;  // the split button's arrow part at the right
// The text rectangle starts 40 pixels in (4 margin + 36) and ends 4 before the right edge. With 8
// for margins and 44 here, a 100 pixel label gives a width of 152 and a text rectangle 108 wide.
constexpr int kLinkRoom = 44;   // what a command link adds to its text and margins: the glyph and a gap
constexpr int kLinkGlyph = 36;  // where a command link's text starts after its left margin
constexpr int kLinkHeight = 41;
constexpr RECT kTextMargin{1, 1, 1, 1};
constexpr RECT kLinkMargin{4, 4, 4, 4};

// One per window, made on first use by State and deleted at WM_NCDESTROY. The button's type isn't
// kept here: it is read from the window style each time, so BM_SETSTYLE takes effect without any
// syncing.
struct ButtonState {
  // BM_SETCHECK is the only writer and keeps this within 0 to 2, which lets BM_GETSTATE combine it
  // with the flag bits.
  WPARAM check = BST_UNCHECKED;
  bool pushed = false;    // shown pushed (a press inside, Space held, BM_SETSTATE)
  bool tracking = false;  // the left button went down on us and we hold the capture
  bool space = false;     // Space went down while we had the focus
  bool focus = false;
  WORD hidden = 0;        // UISF_HIDEFOCUS, UISF_HIDEACCEL
  // Null means DEFAULT_GUI_FONT when drawing. The button never deletes this handle or the icon's.
  HFONT font = nullptr;   // the caller's
  HICON icon = nullptr;   // the caller's
};

ButtonState* StateOf(HWND hwnd) { return reinterpret_cast<ButtonState*>(GetWindowLongPtrW(hwnd, kDataSlot)); }

// Creates the state on demand, so any message may arrive first and no creation handler is needed.
// The reference holds until WM_NCDESTROY deletes the object.
ButtonState& State(HWND hwnd) {
  ButtonState* state = StateOf(hwnd);
  if (!state) {
    state = new ButtonState();
    SetWindowLongPtrW(hwnd, kDataSlot, reinterpret_cast<LONG_PTR>(state));
  }
  return *state;
}

DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
DWORD Type(HWND hwnd) { return Style(hwnd) & BS_TYPEMASK; }

bool IsSplitType(DWORD type) { return type == BS_SPLITBUTTON || type == BS_DEFSPLITBUTTON; }
bool IsLinkType(DWORD type) { return type == BS_COMMANDLINK || type == BS_DEFCOMMANDLINK; }
bool IsPushType(DWORD type) {
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || IsSplitType(type) || IsLinkType(type);
}
bool IsDefaultType(DWORD type) {
  return type == BS_DEFPUSHBUTTON || type == BS_DEFSPLITBUTTON || type == BS_DEFCOMMANDLINK;
}
RECT TextMargin(DWORD type) { return IsLinkType(type) ? kLinkMargin : kTextMargin; }
bool IsCheckType(DWORD type) {
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
}
bool IsRadioType(DWORD type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }
bool IsCheckable(DWORD type) { return IsCheckType(type) || IsRadioType(type); }
// A group box takes no part in mouse presses, Space or BM_CLICK.
bool Clickable(DWORD type) { return type != BS_GROUPBOX; }

HFONT FontOf(const ButtonState& s) {
  return s.font ? s.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Returns 0 by 0 for a null icon or when its data can't be read, so callers can use the result in
// their layout without a check.
SIZE IconSize(HICON icon) {
  SIZE size{0, 0};
  ICONINFO info{};
  if (icon && GetIconInfo(icon, &info)) {
    BITMAP bm{};
    if (GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm)) size = SIZE{bm.bmWidth, bm.bmHeight};
    // GetIconInfo hands out new bitmaps that belong to the caller. Without these deletes each
    // paint of an icon button would leak GDI objects.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
  return size;
}

void Repaint(HWND hwnd) { InvalidateRect(hwnd, nullptr, TRUE); }

// Packs the control ID into the low word and the code into the high word: ID 100 with BN_CLICKED
// (0) gives 100, with BN_SETFOCUS (6) it gives 0x00060064. The call is synchronous, so the
// parent's handler has finished when this returns.
void Notify(HWND hwnd, WORD code) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  const WPARAM wParam = MAKELONG(static_cast<WORD>(GetDlgCtrlID(hwnd)), code);
  SendMessageW(parent, WM_COMMAND, wParam, reinterpret_cast<LPARAM>(hwnd));
}

// An automatic radio button sibling, as the group rule sees it: any button of that type, ours or a superclass.
bool IsAutoRadio(HWND hwnd) {
  // The style bits alone mean something else on other window classes, so the sibling is also asked
  // through WM_GETDLGCODE whether it is a radio button.
  return (Style(hwnd) & BS_TYPEMASK) == BS_AUTORADIOBUTTON &&
         (SendMessageW(hwnd, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) != 0;
}

// Clears the other automatic radio buttons of the WS_GROUP run hwnd stands in: from the nearest sibling at or
// before it that has WS_GROUP, up to the next one that has it.
void ClearGroup(HWND hwnd) {
  HWND first = hwnd;
  // Walks back until a WS_GROUP window or the first sibling. With A(group) B C D(group) and a
  // click on C, first ends at A, then A and B are cleared and the walk stops at D.
  while (!(Style(first) & WS_GROUP)) {
    HWND prev = GetWindow(first, GW_HWNDPREV);
    if (!prev) break;
    first = prev;
  }
  for (HWND w = first; w; w = GetWindow(w, GW_HWNDNEXT)) {
    // The starting window may carry WS_GROUP itself, so only a later one ends the run.
    if (w != first && (Style(w) & WS_GROUP)) break;
    if (w != hwnd && IsAutoRadio(w)) SendMessageW(w, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

// The shared end of a mouse click, Space and BM_CLICK. Automatic types change their check first,
// then the parent is told, so a handler that asks for BM_GETCHECK sees the new value. The check
// goes through SendMessageW, so a subclass sees the change as well.
void Click(HWND hwnd) {
  switch (Type(hwnd)) {
    case BS_AUTOCHECKBOX:
      // An indeterminate value left from an earlier style counts as not checked and becomes
      // checked.
      SendMessageW(hwnd, BM_SETCHECK, State(hwnd).check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
      break;
    case BS_AUTO3STATE:
      // Cycles unchecked (0), checked (1), indeterminate (2) and back to 0.
      SendMessageW(hwnd, BM_SETCHECK, (State(hwnd).check + 1) % 3, 0);
      break;
    case BS_AUTORADIOBUTTON:
      SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
      ClearGroup(hwnd);
      break;
    default:
      break;
  }
  // The handler may destroy the window, so this stays the last step: the callers return straight
  // after Click without touching the state.
  Notify(hwnd, BN_CLICKED);
}

UINT OwnerDrawState(HWND hwnd, const ButtonState& s) {
  UINT state = 0;
  if (s.pushed) state |= ODS_SELECTED;
  if (s.focus) state |= ODS_FOCUS;
  if (!IsWindowEnabled(hwnd)) state |= ODS_DISABLED;
  return state;
}

// Sends the parent a synchronous WM_DRAWITEM with the current state. The DC is lent for that call
// only, as the caller releases it afterwards. Without a parent nothing is drawn.
void DrawOwner(HWND hwnd, HDC dc, UINT action) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  DRAWITEMSTRUCT item{};
  item.CtlType = ODT_BUTTON;
  item.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
  item.itemAction = action;
  item.itemState = OwnerDrawState(hwnd, State(hwnd));
  item.hwndItem = hwnd;
  item.hDC = dc;
  GetClientRect(hwnd, &item.rcItem);
  SendMessageW(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
}

// Without BS_MULTILINE the label is one line. DT_HIDEPREFIX keeps the ampersand handling but
// leaves out the underline while accelerators are hidden.
UINT TextFormat(HWND hwnd, const ButtonState& s, UINT align) {
  UINT format = align;
  format |= (Style(hwnd) & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER;
  if (s.hidden & UISF_HIDEACCEL) format |= DT_HIDEPREFIX;
  return format;
}

// The text's rectangle when drawn into box with format (vertically centred for wrapped text too).
RECT TextRect(HDC dc, const std::wstring& text, RECT box, UINT format) {
  // Only the width and height of the measured rectangle are used. DT_VCENTER is dropped because
  // the vertical position is worked out below.
  RECT measure = box;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measure, (format & ~DT_VCENTER) | DT_CALCRECT);
  const int w = measure.right - measure.left, h = measure.bottom - measure.top;
  RECT r = box;
  // In a box from 0 to 100 a 40 pixel text starts at 30. A text of 140 starts at -20, so it
  // overhangs both sides equally.
  if (format & DT_CENTER) r.left = box.left + (box.right - box.left - w) / 2;
  else if (format & DT_RIGHT) r.left = box.right - w;
  r.right = r.left + w;
  r.top = box.top + (box.bottom - box.top - h) / 2;
  r.bottom = r.top + h;
  return r;
}

// Expects r from TextRect, already placed vertically, and so draws without DT_VCENTER. The given
// color applies only while the window is enabled.
void DrawLabel(HWND hwnd, HDC dc, const std::wstring& text, const RECT& r, UINT format,
               COLORREF color) {
  SetBkMode(dc, TRANSPARENT);
  RECT copy = r;
  if (!IsWindowEnabled(hwnd)) {
    // Embossed, as the classic look greys a label: a highlight one pixel down and right under the shadow.
    RECT lit{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
    SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &lit, format & ~DT_VCENTER);
    // The shadow is drawn after the highlight so that it lies on top where the two overlap.
    color = GetSysColor(COLOR_BTNSHADOW);
  }
  SetTextColor(dc, color);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &copy, format & ~DT_VCENTER);
}

// Call this last: it changes the DC's text and background colours, and DrawFocusRect inverts what
// is already painted.
void DrawFocus(HDC dc, const ButtonState& s, RECT r) {
  if (!s.focus || (s.hidden & UISF_HIDEFOCUS)) return;
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkColor(dc, RGB(255, 255, 255));
  DrawFocusRect(dc, &r);
}

// Draws push, split and push-like check buttons. pushed is a parameter, apart from s.pushed,
// because a checked push-like button must look pressed with no press going on.
void PaintPush(HWND hwnd, HDC dc, const ButtonState& s, bool pushed) {
  RECT client{};
  GetClientRect(hwnd, &client);
  HBRUSH brush = detail::ParentBrush(hwnd, dc, WM_CTLCOLORBTN);
  FillRect(dc, &client, brush);
  RECT face = client;
  const DWORD type = Type(hwnd);
  // The frame takes one pixel on each side and the face shrinks by it, so the button keeps its
  // outer size.
  if (IsDefaultType(type)) {
    FrameRect(dc, &face, GetSysColorBrush(COLOR_WINDOWFRAME));
    detail::Inflate(face, -1, -1);
  }
  DrawFrameControl(dc, &face, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
  RECT inner = face;
  detail::Inflate(inner, -4, -3);
  if (IsSplitType(type)) {
    // The arrow part: a separator one edge wide and the down arrow centred in it.
    RECT part{face.right - kSplitPart, face.top + 4, face.right - 2, face.bottom - 4};
    // A dark line with a light one beside it gives an engraved separator two pixels wide, and
    // part.left then moves past both before the arrow is centred.
    RECT line{part.left, part.top, part.left + 1, part.bottom};
    FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
    detail::Offset(line, 1, 0);
    FillRect(dc, &line, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
    part.left += 2;
    detail::DrawButtonArrow(dc, part, detail::ArrowDirection::Down, IsWindowEnabled(hwnd), false);
    // Keeps the label clear of the arrow: with face.right at 100 the arrow part starts at 84 and
    // the label's area ends at 82.
    inner.right = face.right - kSplitPart - 2;
  }
  // Shifts the content one pixel down and right with the pressed face. It must come before the
  // text and icon positions are derived from inner.
  if (pushed) detail::Offset(inner, 1, 1);
  HFONT oldFont = static_cast<HFONT>(SelectObject(dc, FontOf(s)));
  const std::wstring text = (Style(hwnd) & BS_ICON) ? std::wstring() : detail::WindowText(hwnd);
  const UINT format = TextFormat(hwnd, s, DT_CENTER);
  // With no text the rectangle has zero width, so the icon layout below can use its width
  // unconditionally.
  RECT textRect = text.empty() ? RECT{inner.left, inner.top, inner.left, inner.bottom} : TextRect(dc, text, inner, format);
  if (s.icon) {
    const SIZE icon = IconSize(s.icon);
    const int gap = text.empty() ? 0 : 4;
    const int total = icon.cx + gap + (textRect.right - textRect.left);
    // Icon, gap and text are centred as one block. With inner from 5 to 95, a 16 pixel icon and 30
    // pixels of text, total is 50, so the icon starts at 25 and the text at 45.
    const int x = inner.left + (inner.right - inner.left - total) / 2;
    const int y = inner.top + (inner.bottom - inner.top - icon.cy) / 2;
    DrawIconEx(dc, x, y, s.icon, 0, 0, 0, nullptr, DI_NORMAL);
    detail::Offset(textRect, x + icon.cx + gap - textRect.left, 0);
  }
  if (!text.empty()) DrawLabel(hwnd, dc, text, textRect, format, GetSysColor(COLOR_BTNTEXT));
  SelectObject(dc, oldFont);
  RECT focus = face;
  detail::Inflate(focus, -3, -3);
  DrawFocus(dc, s, focus);
}

void DrawCheckMark(HDC dc, const RECT& box, COLORREF color) {
  HPEN pen = CreatePen(PS_SOLID, 1, color);
  HGDIOBJ old = SelectObject(dc, pen);
  // Three strokes of the classic tick: down-right from the left, then up to the top right.
  for (int dy = 0; dy < 3; ++dy) {
    MoveToEx(dc, box.left + 3, box.top + 5 + dy, nullptr);
    LineTo(dc, box.left + 5, box.top + 7 + dy);
    LineTo(dc, box.left + 10, box.top + 2 + dy);
  }
  SelectObject(dc, old);
  DeleteObject(pen);
}

void PaintCheckable(HWND hwnd, HDC dc, const ButtonState& s) {
  RECT client{};
  GetClientRect(hwnd, &client);
  HBRUSH brush = detail::ParentBrush(hwnd, dc, WM_CTLCOLORSTATIC);
  // Read after ParentBrush has been given the DC and before any drawing here changes it, as the
  // label uses this colour.
  const COLORREF textColor = GetTextColor(dc);
  FillRect(dc, &client, brush);
  const bool enabled = IsWindowEnabled(hwnd);
  const bool radio = IsRadioType(Type(hwnd));
  // Centres the box vertically: a client height of 21 puts it from 4 to 17.
  const int top = client.top + (client.bottom - client.top - kBoxSize) / 2;
  RECT box{client.left, top, client.left + kBoxSize, top + kBoxSize};
  // The grey well serves three cases: a press in progress, a disabled button and the indeterminate
  // state.
  const COLORREF well = (s.pushed || !enabled || s.check == BST_INDETERMINATE) ? GetSysColor(COLOR_BTNFACE)
                                                                               : GetSysColor(COLOR_WINDOW);
  const COLORREF mark = enabled ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT);
  if (radio) {
    HGDIOBJ oldPen = SelectObject(dc, CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW)));
    HGDIOBJ oldBrush = SelectObject(dc, CreateSolidBrush(well));
    Ellipse(dc, box.left, box.top, box.right - 1, box.bottom - 1);
    // Selecting the old object back returns the one created above. It can only be deleted once it
    // is no longer selected, hence the nesting.
    DeleteObject(SelectObject(dc, oldBrush));
    DeleteObject(SelectObject(dc, oldPen));
    if (s.check == BST_CHECKED) {
      oldPen = SelectObject(dc, CreatePen(PS_SOLID, 1, mark));
      oldBrush = SelectObject(dc, CreateSolidBrush(mark));
      Ellipse(dc, box.left + 4, box.top + 4, box.left + 8, box.top + 8);
      DeleteObject(SelectObject(dc, oldBrush));
      DeleteObject(SelectObject(dc, oldPen));
    }
  } else {
    RECT edge = box;
    // BF_ADJUST shrinks edge to the area inside the border, so the fill below leaves the border
    // intact.
    DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    HBRUSH fill = CreateSolidBrush(well);
    FillRect(dc, &edge, fill);
    DeleteObject(fill);
    if (s.check != BST_UNCHECKED)
      DrawCheckMark(dc, box, s.check == BST_INDETERMINATE ? GetSysColor(COLOR_BTNSHADOW) : mark);
  }
  HFONT oldFont = static_cast<HFONT>(SelectObject(dc, FontOf(s)));
  const std::wstring text = detail::WindowText(hwnd);
  if (!text.empty()) {
    const UINT format = TextFormat(hwnd, s, DT_LEFT);
    RECT area{client.left + kBoxSize + kBoxGap, client.top, client.right, client.bottom};
    RECT r = TextRect(dc, text, area, format);
    DrawLabel(hwnd, dc, text, r, format, textColor);
    // The focus rectangle hugs the label, not the whole control, and is cut at the client's right
    // edge. A button without text shows none.
    RECT focus{r.left - 1, r.top, std::min<LONG>(r.right + 1, client.right), r.bottom};
    DrawFocus(dc, s, focus);
  }
  SelectObject(dc, oldFont);
}

void PaintGroup(HWND hwnd, HDC dc, const ButtonState& s) {
  RECT client{};
  GetClientRect(hwnd, &client);
  HBRUSH brush = detail::ParentBrush(hwnd, dc, WM_CTLCOLORSTATIC);
  const COLORREF textColor = GetTextColor(dc);
  HFONT oldFont = static_cast<HFONT>(SelectObject(dc, FontOf(s)));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  RECT frame = client;
  // Puts the top line at half the caption's height, so that it runs through the middle of the
  // text: 6 pixels down for a 13 pixel font.
  frame.top += tm.tmHeight / 2;
  DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
  const std::wstring text = detail::WindowText(hwnd);
  if (!text.empty()) {
    const UINT format = TextFormat(hwnd, s, DT_LEFT) | DT_SINGLELINE;
    RECT r = TextRect(dc, text, RECT{client.left + 8, client.top, client.right - 8, client.top + tm.tmHeight},
                      format & ~DT_WORDBREAK);
    // Painted over the etched line before the label is drawn, which leaves a gap in the line two
    // pixels wider than the text on each side.
    RECT back{r.left - 2, r.top, r.right + 2, r.bottom};
    FillRect(dc, &back, brush);
    DrawLabel(hwnd, dc, text, r, format, textColor);
  }
  SelectObject(dc, oldFont);
}

// The command link: a flat face (framed when default, sunken while pushed), an arrow glyph at the top left and
// the text beside it, drawn from the top.
void PaintLink(HWND hwnd, HDC dc, const ButtonState& s) {
  RECT client{};
  GetClientRect(hwnd, &client);
  FillRect(dc, &client, detail::ParentBrush(hwnd, dc, WM_CTLCOLORBTN));
  RECT face = client;
  if (IsDefaultType(Type(hwnd))) FrameRect(dc, &face, GetSysColorBrush(COLOR_WINDOWFRAME));
  if (s.pushed) DrawEdge(dc, &face, BDR_SUNKENOUTER, BF_RECT);
  const RECT m = kLinkMargin;
  const bool enabled = IsWindowEnabled(hwnd);
  const int offset = s.pushed ? 1 : 0;
  HFONT oldFont = static_cast<HFONT>(SelectObject(dc, FontOf(s)));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // The glyph is one text line high, so it stays level with the first line of the label when that
  // wraps.
  RECT glyph{client.left + m.left + 4, client.top + m.top + 4, client.left + m.left + kLinkGlyph - 8,
             client.top + m.top + 4 + tm.tmHeight};
  detail::DrawArrowGlyph(dc, glyph, detail::ArrowDirection::Right,
                         enabled ? GetSysColor(COLOR_HOTLIGHT) : GetSysColor(COLOR_GRAYTEXT), offset, offset);
  RECT text{client.left + m.left + kLinkGlyph, client.top + m.top + 4, client.right - m.right,
            client.bottom - m.bottom};
  detail::Offset(text, offset, offset);
  const std::wstring label = detail::WindowText(hwnd);
  UINT format = DT_LEFT | DT_TOP | DT_WORDBREAK;
  if (s.hidden & UISF_HIDEACCEL) format |= DT_HIDEPREFIX;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, enabled ? GetSysColor(COLOR_HOTLIGHT) : GetSysColor(COLOR_GRAYTEXT));
  DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &text, format);
  SelectObject(dc, oldFont);
  RECT focus = client;
  detail::Inflate(focus, -2, -2);
  DrawFocus(dc, s, focus);
}

// Shared by WM_PAINT and WM_PRINTCLIENT. Owner drawing is tested first, and BS_PUSHLIKE has to be
// tested before the last branch, which would draw such a button with a box.
void Paint(HWND hwnd, HDC dc) {
  ButtonState& s = State(hwnd);
  const DWORD type = Type(hwnd);
  if (type == BS_OWNERDRAW) {
    DrawOwner(hwnd, dc, ODA_DRAWENTIRE);
  } else if (IsLinkType(type)) {
    PaintLink(hwnd, dc, s);
  } else if (type == BS_GROUPBOX) {
    PaintGroup(hwnd, dc, s);
  } else if (IsPushType(type) || (IsCheckable(type) && (Style(hwnd) & BS_PUSHLIKE))) {
    // Any check other than unchecked shows as pressed, the indeterminate one included.
    PaintPush(hwnd, dc, s, s.pushed || (IsCheckable(type) && s.check != BST_UNCHECKED));
  } else {
    PaintCheckable(hwnd, dc, s);
  }
}

// A change of what an owner-drawn button shows goes to its owner at once; other types repaint.
void StateChanged(HWND hwnd, UINT action) {
  if (Type(hwnd) != BS_OWNERDRAW) {
    Repaint(hwnd);
    return;
  }
  // The owner draws outside WM_PAINT here, with action telling it whether selection or focus
  // changed.
  HDC dc = GetDC(hwnd);
  DrawOwner(hwnd, dc, action);
  ReleaseDC(hwnd, dc);
}

// Does nothing when the value stays the same, so mouse moves and repeated Space key messages cause
// no redraw.
void SetPushed(HWND hwnd, bool pushed) {
  ButtonState& s = State(hwnd);
  if (s.pushed == pushed) return;
  s.pushed = pushed;
  StateChanged(hwnd, ODA_SELECT);
}

bool Inside(HWND hwnd, LPARAM lParam) {
  RECT client{};
  GetClientRect(hwnd, &client);
  // While the mouse is captured it can be left of or above the window, and the coordinates are
  // then negative: x = -3 arrives as 0xFFFD. Without the cast to short it would read as 65533.
  const int x = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)));
  const int y = static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam)));
  return x >= client.left && x < client.right && y >= client.top && y < client.bottom;
}

// Uses the client's right edge: in a 100 pixel wide button, x from 84 to 99 is the arrow.
bool InArrowPart(HWND hwnd, LPARAM lParam) {
  RECT client{};
  GetClientRect(hwnd, &client);
  return Inside(hwnd, lParam) && static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam))) >=
                                     client.right - kSplitPart;
}

// Sends BCN_DROPDOWN with the button's client rectangle. The parent gets no BN_CLICKED for this
// press.
void DropDown(HWND hwnd) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  NMBCDROPDOWN info{};
  info.hdr.hwndFrom = hwnd;
  info.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
  info.hdr.code = BCN_DROPDOWN;
  GetClientRect(hwnd, &info.rcButton);
  SendMessageW(parent, WM_NOTIFY, info.hdr.idFrom, reinterpret_cast<LPARAM>(&info));
}

// Measures the window text in the button's font on a temporary memory DC, then adds the room its
// type needs. The old font is selected back before the DC is deleted.
SIZE IdealSize(HWND hwnd) {
  const ButtonState& s = State(hwnd);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, FontOf(s));
  const std::wstring text = (Style(hwnd) & BS_ICON) ? std::wstring() : detail::WindowText(hwnd);
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  SelectObject(dc, old);
  DeleteDC(dc);
  const DWORD type = Type(hwnd);
  // Push-like check and radio buttons skip this and are sized as push buttons below.
  if (IsCheckable(type) && !(Style(hwnd) & BS_PUSHLIKE)) return SIZE{extent.cx + kCheckRoom, extent.cy};
  if (IsLinkType(type)) {
    const RECT m = kLinkMargin;
    return SIZE{extent.cx + m.left + m.right + kLinkRoom,
                std::max<LONG>(kLinkHeight, extent.cy + m.top + m.bottom + 8)};
  }
  // With 2 pixel edges this adds 12 to the width and 8 to the height: text of 50 by 13 gives 62 by
  // 21. A 16 by 16 icon then makes it 82 by 24, and a split button 98 by 24.
  SIZE size{extent.cx + 2 * (GetSystemMetrics(SM_CXEDGE) + 4), extent.cy + 2 * (GetSystemMetrics(SM_CYEDGE) + 2)};
  if (s.icon) {
    const SIZE icon = IconSize(s.icon);
    size.cx += icon.cx + 4;
    size.cy = std::max<LONG>(size.cy, icon.cy + 2 * (GetSystemMetrics(SM_CYEDGE) + 2));
  }
  if (IsSplitType(type)) size.cx += kSplitPart;
  return size;
}

// Tells the dialog manager which buttons can take or lose the default role. The DLGC_RADIOBUTTON
// bit is also what IsAutoRadio looks for in siblings.
LRESULT DialogCode(HWND hwnd) {
  const DWORD type = Type(hwnd);
  if (IsSplitType(type) || IsLinkType(type))
    return DLGC_BUTTON | (IsDefaultType(type) ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
  switch (type) {
    case BS_PUSHBUTTON:
      return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    case BS_DEFPUSHBUTTON:
      return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
      return DLGC_BUTTON | DLGC_RADIOBUTTON;
    default:
      return DLGC_BUTTON;
  }
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCDESTROY:
      // Deleting null is harmless if no state was ever made. The slot is cleared so that StateOf
      // can't return the freed pointer.
      delete StateOf(hwnd);
      SetWindowLongPtrW(hwnd, kDataSlot, 0);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_GETDLGCODE:
      return DialogCode(hwnd);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (!Clickable(Type(hwnd))) return 0;
      // The focus change runs its handlers synchronously, so it comes before tracking starts.
      // WM_KILLFOCUS ends any press in progress.
      SetFocus(hwnd);
      // The arrow part acts on the press itself: no capture, no pushed look and no click on
      // release.
      if (IsSplitType(Type(hwnd)) && InArrowPart(hwnd, lParam)) {
        DropDown(hwnd);
        return 0;
      }
      SetCapture(hwnd);
      State(hwnd).tracking = true;
      SetPushed(hwnd, true);
      return 0;
    }
    case WM_MOUSEMOVE:
      // Dragging off the button while the press is held shows it released, and dragging back shows
      // it pushed again.
      if (State(hwnd).tracking) SetPushed(hwnd, Inside(hwnd, lParam));
      return 0;
    case WM_LBUTTONUP: {
      ButtonState& s = State(hwnd);
      if (!s.tracking) return 0;
      const bool inside = Inside(hwnd, lParam);
      // Must be cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once. That handler
      // would otherwise treat this release as a lost capture.
      s.tracking = false;
      ReleaseCapture();
      SetPushed(hwnd, false);
      if (inside) Click(hwnd);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Another window took the capture, so the press is dropped without a click. lParam names the
      // window that gains it.
      if (State(hwnd).tracking && reinterpret_cast<HWND>(lParam) != hwnd) {
        State(hwnd).tracking = false;
        SetPushed(hwnd, false);
      }
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_SPACE && Clickable(Type(hwnd))) {
        State(hwnd).space = true;
        SetPushed(hwnd, true);
        return 0;
      }
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_KEYUP:
      // The flag makes sure that the key went down here. A Space pressed in another window and
      // released in this one doesn't click.
      if (wParam == VK_SPACE && State(hwnd).space) {
        State(hwnd).space = false;
        SetPushed(hwnd, false);
        Click(hwnd);
        return 0;
      }
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_SETFOCUS: {
      ButtonState& s = State(hwnd);
      s.focus = true;
      StateChanged(hwnd, ODA_FOCUS);
      if (Style(hwnd) & BS_NOTIFY) Notify(hwnd, BN_SETFOCUS);
      return 0;
    }
    case WM_KILLFOCUS: {
      ButtonState& s = State(hwnd);
      s.focus = false;
      // Losing the focus cancels a held Space or mouse press without a click.
      s.space = false;
      if (s.tracking) {
        s.tracking = false;
        ReleaseCapture();
      }
      SetPushed(hwnd, false);
      StateChanged(hwnd, ODA_FOCUS);
      if (Style(hwnd) & BS_NOTIFY) Notify(hwnd, BN_KILLFOCUS);
      return 0;
    }
    case WM_ENABLE:
      if (!wParam) {
        ButtonState& s = State(hwnd);
        s.space = false;
        if (s.tracking) {
          s.tracking = false;
          ReleaseCapture();
        }
        // Set directly because the repaint below covers it. SetPushed would send an owner-drawn
        // button an extra WM_DRAWITEM.
        s.pushed = false;
      }
      Repaint(hwnd);
      return 0;
    case WM_SETTEXT: {
      // The default procedure stores the new text, so it has to run before the repaint that reads
      // it.
      const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
      Repaint(hwnd);
      return result;
    }
    case WM_SETFONT:
      State(hwnd).font = reinterpret_cast<HFONT>(wParam);
      if (lParam) Repaint(hwnd);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(State(hwnd).font);
    case WM_UPDATEUISTATE:
      if (detail::UpdateCues(State(hwnd).hidden, wParam)) Repaint(hwnd);
      return 0;
    case WM_QUERYUISTATE:
      return State(hwnd).hidden;
    case BM_GETCHECK:
      return IsCheckable(Type(hwnd)) ? static_cast<LRESULT>(State(hwnd).check) : 0;
    case BM_SETCHECK: {
      const DWORD type = Type(hwnd);
      if (!IsCheckable(type)) return 0;
      WPARAM check = wParam;
      // Types with two states take indeterminate as checked, and the next line does the same for
      // any value above 2.
      if (check == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) check = BST_CHECKED;
      if (check > BST_INDETERMINATE) check = BST_CHECKED;
      ButtonState& s = State(hwnd);
      if (s.check != check) {
        s.check = check;
        Repaint(hwnd);
      }
      return 0;
    }
    case BM_GETSTATE: {
      const ButtonState& s = State(hwnd);
      // The check sits in the low two bits, below the flags: a checked button with the focus
      // returns 1 | 8 = 9.
      return static_cast<LRESULT>(s.check) | (s.pushed ? BST_PUSHED : 0) | (s.focus ? BST_FOCUS : 0);
    }
    case BM_SETSTATE:
      SetPushed(hwnd, wParam != 0);
      return 0;
    case BM_SETSTYLE: {
      // Replaces only the low 16 bits, which hold the button's styles. WS_VISIBLE, WS_GROUP and
      // the other window styles in the high half are kept.
      const DWORD style = (Style(hwnd) & ~0xFFFFu) | (static_cast<DWORD>(wParam) & 0xFFFF);
      SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(style));
      if (lParam) Repaint(hwnd);
      return 0;
    }
    case BM_CLICK:
      // Performs the click without showing a press or moving the focus.
      if (IsWindowEnabled(hwnd) && Clickable(Type(hwnd))) Click(hwnd);
      return 0;
    case BM_GETIMAGE:
      return wParam == IMAGE_ICON ? reinterpret_cast<LRESULT>(State(hwnd).icon) : 0;
    case BM_SETIMAGE: {
      if (wParam != IMAGE_ICON) return 0;
      ButtonState& s = State(hwnd);
      HICON previous = s.icon;
      // The previous handle goes back to the caller, who still owns it.
      s.icon = reinterpret_cast<HICON>(lParam);
      Repaint(hwnd);
      return reinterpret_cast<LRESULT>(previous);
    }
    case BCM_GETIDEALSIZE: {
      auto* size = reinterpret_cast<SIZE*>(lParam);
      if (!size) return FALSE;
      *size = IdealSize(hwnd);
      return TRUE;
    }
    case BCM_GETTEXTMARGIN: {
      auto* margin = reinterpret_cast<RECT*>(lParam);
      if (!margin) return FALSE;
      *margin = TextMargin(Type(hwnd));
      return TRUE;
    }
    case WM_ERASEBKGND:
      return 1;  // painting fills the whole client area
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      Paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      // Draws into the caller's DC, so no BeginPaint or EndPaint is involved.
      Paint(hwnd, reinterpret_cast<HDC>(wParam));
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace plat::comctl {

// With CS_DBLCLKS the second press of a fast pair arrives as WM_LBUTTONDBLCLK, which ButtonProc
// handles as an ordinary press.
bool RegisterButtonClass() { return detail::RegisterBarClass(WC_BUTTONW, ButtonProc, CS_DBLCLKS, -1); }

}  // namespace plat::comctl
