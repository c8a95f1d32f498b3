// The tool-bar control: buttons, their layout in rows, painting, hot tracking,
// presses, drop-downs, tool tips and the image lists.
#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/comctl/bar_shared.h"
#include "platform/comctl/toolbar.h"
#include "platform/comctl/tooltips.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace {

// Offset into the window's extra bytes where the State pointer is kept, so the window class has to
// reserve at least a pointer's size there.
constexpr int kStateSlot = 0;
constexpr int kSeparator = 8;  // a separator's width (its height in a row of its own)
constexpr int kArrow = 14;     // the arrow part of a drop-down button
constexpr int kPadX = 7;       // a button's width beyond its picture
constexpr int kPadY = 6;       // its height beyond its picture
constexpr int kImageText = 4;  // between picture and text in list style
constexpr int kDivider = 2;    // along the top without CCS_NODIVIDER
constexpr INT_PTR kNoString = -1;

// One button or separator as the bar keeps it. Its position in State::buttons is its index; the
// command id is separate and may repeat, in which case lookups by id find the first one.
struct Button {
  int image = I_IMAGENONE;
  int id = 0;
  BYTE state = 0;
  BYTE style = 0;
  DWORD_PTR data = 0;
  INT_PTR string = kNoString;  // the string index it was given, or kNoString
  // The bar's own copy, also when the text came from the string list, so measuring and drawing
  // look only here.
  std::wstring text;
  // When above zero it replaces the computed width entirely, arrow part included.
  int fixedWidth = 0;  // TBIF_SIZE
  int textWidth = -1;  // measured; -1 stale
  RECT rect{};
  // The starting value matches no rectangle the layout produces, since layout coordinates begin at
  // zero.
  RECT toolRect{-1, -1, -1, -1};  // what the tip last heard
};

// Everything one tool bar remembers between messages, created at WM_NCCREATE and deleted at
// WM_NCDESTROY. Three of its members, hot, pressed and dropped, are indexes into the button vector
// with -1 for none, so code that inserts or erases buttons must adjust them with ShiftIndexes.
struct State {
  std::vector<Button> buttons;
  std::vector<std::wstring> strings;
  UINT structSize = sizeof(TBBUTTON);
  // The picture size that was asked for, by TB_SETBITMAPSIZE or taken from an image list. Layout
  // derives the next member from it.
  SIZE bitmap{16, 15};
  SIZE picture{16, 15};  // the room a picture takes, as laid out
  SIZE least{0, 0};      // TB_SETBUTTONSIZE
  SIZE button{23, 21};   // the common size laid out
  // Widest row by the bottom of the last row, the divider included; zero height when no row shows.
  SIZE total{0, 0};
  int rows = 0;
  int textHeight = 0;
  // The list pictures are drawn from. It belongs to the caller unless it equals the own member
  // below.
  HIMAGELIST images = nullptr;
  HIMAGELIST disabled = nullptr;
  HIMAGELIST own = nullptr;  // made by TB_LOADIMAGES, destroyed with the bar
  HWND tip = nullptr;
  // True just for a tip the bar created itself; one handed over by TB_SETTOOLTIPS is not destroyed
  // with the bar.
  bool ownTip = false;
  HFONT font = nullptr;
  DWORD exStyle = 0;
  // Extra DrawText flags from TB_SETDRAWTEXTFLAGS. They affect drawing but not the measuring in
  // MeasureTexts.
  DWORD textFlags = 0;
  int hot = -1;
  int pressed = -1;  // held down with the capture
  bool pressedInside = false;
  int dropped = -1;  // its drop-down notification is running
  // Anchor highlighting: while set, moving the pointer off the buttons leaves the hot item as it
  // is.
  bool anchor = false;
  bool tracking = false;  // WM_MOUSELEAVE asked for
};

State* StateOf(HWND hwnd) { return reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, kStateSlot)); }
DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
// Tells whether the bar survived a call into the parent, which may destroy it while handling a
// notification. The state is compared by address and not read, so the test works after it was
// deleted; comparing the slot also covers a handle that now belongs to another window. Call it
// before touching the state again.
bool Alive(HWND hwnd, const State& s) { return IsWindow(hwnd) && StateOf(hwnd) == &s; }
// Right and bottom edges are outside, so a point on the border of two adjoining buttons belongs to
// just one of them.
bool Contains(const RECT& r, POINT pt) { return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom; }
bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
// Moves the rectangle by the same distance right and down, which gives the pressed look and the
// highlight under greyed text.
void Shift(RECT& r, int d) {
  r.left += d;
  r.right += d;
  r.top += d;
  r.bottom += d;
}
bool IsSep(const Button& b) { return (b.style & BTNS_SEP) != 0; }
bool Hidden(const Button& b) { return (b.state & TBSTATE_HIDDEN) != 0; }
bool Enabled(const Button& b) { return (b.state & TBSTATE_ENABLED) != 0; }
// A button the pointer or the keyboard may make hot.
bool Hotable(const Button& b) { return !IsSep(b) && !Hidden(b) && Enabled(b); }
// The index is unsigned, so a negative int cast to WPARAM becomes huge and is refused by the same
// comparison.
bool Valid(const State& s, WPARAM index) { return index < s.buttons.size(); }

int IndexOf(const State& s, int id) {
  for (std::size_t i = 0; i < s.buttons.size(); ++i)
    if (s.buttons[i].id == id) return static_cast<int>(i);
  return -1;
}

HFONT FontOf(const State& s) { return s.font ? s.font : plat::comctl::detail::StatusFont(); }

// A split button has an arrow part that is pressed separately from the rest. It takes both the
// button's drop-down style and the bar's extended style; without the extended style a drop-down
// button is one piece with no arrow, and BTNS_WHOLEDROPDOWN shows an arrow but stays one piece.
bool Split(const State& s, const Button& b) {
  return (b.style & BTNS_DROPDOWN) && (s.exStyle & TBSTYLE_EX_DRAWDDARROWS) && !(b.style & BTNS_WHOLEDROPDOWN);
}
int ArrowWidth(const State& s, const Button& b) { return (Split(s, b) || (b.style & BTNS_WHOLEDROPDOWN)) ? kArrow : 0; }
// The part whose press is a click: all but a split button's arrow part.
RECT MainPart(const State& s, const Button& b) {
  RECT r = b.rect;
  if (Split(s, b)) r.right -= kArrow;
  return r;
}
// Decides whether room is kept for a picture, not whether one can be drawn: an index beyond the
// image list still gets its room, and DrawPicture then leaves it blank.
bool HasPicture(const State& s, const Button& b) {
  return s.picture.cx > 0 && s.picture.cy > 0 && b.image != I_IMAGENONE;
}

// Sends a WM_NOTIFY-style header to the parent, which runs its code before this returns. It may
// change the buttons or destroy the bar, so callers check Alive and re-check indexes afterwards.
// The header has to be the first part of the structure the code calls for, because the parent
// casts it back.
void NotifyParent(HWND hwnd, UINT code, NMHDR* hdr, LRESULT* result) {
  *hdr = NMHDR{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), code};
  const LRESULT r = plat::comctl::detail::Notify(GetParent(hwnd), hdr);
  if (result) *result = r;
}

// ---- Tool tips -------------------------------------------------------------

TTTOOLINFOW ToolOf(HWND hwnd, const Button& b) {
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = hwnd;
  ti.uId = static_cast<UINT_PTR>(static_cast<UINT>(b.id));
  ti.rect = b.rect;
  // Makes the tip ask for the text when it is about to show; the request arrives as WM_NOTIFY at
  // the bar, which passes it to its parent.
  ti.lpszText = LPSTR_TEXTCALLBACKW;
  return ti;
}

void AddTool(HWND hwnd, State& s, Button& b) {
  if (!s.tip || IsSep(b)) return;
  TTTOOLINFOW ti = ToolOf(hwnd, b);
  SendMessageW(s.tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  // Records what the tip was told. A fresh button still has an empty rectangle here, and the next
  // Layout sends the real one because the two then differ.
  b.toolRect = b.rect;
}

// The tool goes with the last button of its id.
void RemoveTool(HWND hwnd, State& s, std::size_t index) {
  const Button& b = s.buttons[index];
  if (!s.tip || IsSep(b)) return;
  // Buttons sharing an id share one tool, since the id is its key. Deleting it while another such
  // button remains would take that button's tip away too.
  for (std::size_t i = 0; i < s.buttons.size(); ++i)
    if (i != index && !IsSep(s.buttons[i]) && s.buttons[i].id == b.id) return;
  TTTOOLINFOW ti = ToolOf(hwnd, b);
  SendMessageW(s.tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

void UpdateToolRects(HWND hwnd, State& s) {
  if (!s.tip) return;
  for (Button& b : s.buttons) {
    // Skipping unchanged rectangles keeps a layout that moved nothing from sending a message per
    // button.
    if (IsSep(b) || Same(b.rect, b.toolRect)) continue;
    TTTOOLINFOW ti = ToolOf(hwnd, b);
    SendMessageW(s.tip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&ti));
    b.toolRect = b.rect;
  }
}

// The tip is a separate window and doesn't see the bar's mouse input, so it gets a copy as a MSG.
// The tip may be one supplied by the caller and destroyed by them, hence the IsWindow test.
void Relay(const State& s, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!s.tip || !IsWindow(s.tip)) return;
  MSG msg{hwnd, message, wParam, lParam, static_cast<DWORD>(GetMessageTime()), {0, 0}};
  SendMessageW(s.tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
}

// ---- Layout ----------------------------------------------------------------

void MeasureTexts(HWND hwnd, State& s) {
  // A filled string list counts as text even when no button uses it yet, so such a bar already has
  // room for a label line.
  bool any = !s.strings.empty();
  bool stale = false;
  for (const Button& b : s.buttons) {
    any = any || !b.text.empty();
    stale = stale || (b.textWidth < 0 && !b.text.empty());
  }
  if (!any) {
    s.textHeight = 0;
    return;
  }
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, FontOf(s));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  s.textHeight = tm.tmHeight;
  // Widths are cached because Layout runs after nearly every change. Whatever alters a text or the
  // font must set textWidth back to -1, or the button keeps its former width.
  if (stale)
    for (Button& b : s.buttons) {
      if (b.textWidth >= 0) continue;
      b.textWidth = 0;
      if (b.text.empty()) continue;
      RECT r{0, 0, 0, 0};
      // Prefix handling has to match DrawLabel: with prefixes on, the '&' of "&Open" takes no
      // width, with BTNS_NOPREFIX it does.
      const UINT flags = DT_CALCRECT | DT_SINGLELINE | ((b.style & BTNS_NOPREFIX) ? DT_NOPREFIX : 0);
      DrawTextW(dc, b.text.c_str(), static_cast<int>(b.text.size()), &r, flags);
      b.textWidth = r.right - r.left;
    }
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
}

// The width of a button's picture and text, its padding included, arrow part excluded.
int ContentWidth(const State& s, const Button& b, bool list) {
  const bool picture = HasPicture(s, b);
  const int text = b.text.empty() ? 0 : std::max(b.textWidth, 0);
  int w = 0;
  if (list)
    w = (picture ? s.picture.cx : 0) + (text > 0 ? text + (picture ? kImageText : 0) : 0);
  else
    w = std::max(picture ? static_cast<int>(s.picture.cx) : 0, text);
  // A button with neither picture nor text still gets a picture's width, so it doesn't shrink to
  // its padding on a bar with pictures.
  if (w == 0) w = std::max<int>(s.picture.cx, 0);
  return w + kPadX;
}

// Recomputes the common button size, every rectangle, the row count and the total from the current
// state, then updates the tip and repaints the whole bar. Anything that changes a size, a style, a
// text or the set of buttons has to end here, because hit testing, painting and the tip all read
// the stored rectangles.
void Layout(HWND hwnd, State& s) {
  const DWORD style = StyleOf(hwnd);
  const bool list = (style & TBSTYLE_LIST) != 0;
  MeasureTexts(hwnd, s);
  // Beside a text, a list-style bar leaves no room for pictures it has no images for.
  s.picture = (list && !s.images) ? SIZE{0, 0} : s.bitmap;
  const int picture = (s.picture.cx > 0 && s.picture.cy > 0) ? static_cast<int>(s.picture.cy) : 0;
  int height = 0;
  if (list)
    height = std::max(picture, s.textHeight) + kPadY;
  else
    height = picture + (s.textHeight > 0 ? s.textHeight + (picture > 0 ? 2 : 0) : 0) + kPadY;
  // The common width starts at the larger of the caller's minimum and picture plus padding, by
  // default 16 + 7 = 23. The loop then widens it to the widest button that has no width of its
  // own.
  int width = std::max<int>(s.least.cx, std::max<int>(s.picture.cx, 0) + kPadX);
  for (const Button& b : s.buttons)
    if (!IsSep(b) && !Hidden(b) && !(b.style & BTNS_AUTOSIZE) && b.fixedWidth == 0)
      width = std::max(width, ContentWidth(s, b, list));
  s.button = SIZE{width, std::max<int>(height, s.least.cy)};

  // Rows end after a button with TBSTATE_WRAP; a row of separators alone is one separator high.
  const int top = (style & CCS_NODIVIDER) ? 0 : kDivider;
  int y = top, x = 0, widest = 0, rows = 0;
  std::size_t first = 0;
  while (first < s.buttons.size()) {
    std::size_t end = first;
    bool buttons = false;
    while (end < s.buttons.size()) {
      const Button& b = s.buttons[end++];
      // A row holding just separators and hidden buttons counts as a separator row, which makes it
      // low and lets its separators run across.
      buttons = buttons || (!IsSep(b) && !Hidden(b));
      // The bit is honoured on a hidden button as well, so hiding the last button of a row doesn't
      // merge it with the next.
      if (b.state & TBSTATE_WRAP) break;
    }
    const int rowHeight = buttons ? static_cast<int>(s.button.cy) : kSeparator;
    x = 0;
    bool shown = false;
    for (std::size_t i = first; i < end; ++i) {
      Button& b = s.buttons[i];
      if (Hidden(b)) {
        // A zero-width rectangle at the current position contains no point and takes no space, yet
        // stays at a sensible place.
        b.rect = RECT{x, y, x, y};
        continue;
      }
      shown = true;
      int w = 0;
      if (IsSep(b))
        w = buttons ? kSeparator : static_cast<int>(s.button.cx);
      else if (b.fixedWidth > 0)
        w = b.fixedWidth;
      else
        w = ((b.style & BTNS_AUTOSIZE) ? ContentWidth(s, b, list) : static_cast<int>(s.button.cx)) + ArrowWidth(s, b);
      b.rect = RECT{x, y, x + w, y + rowHeight};
      x += w;
    }
    widest = std::max(widest, x);
    // A row whose buttons are all hidden moves nothing down and isn't counted.
    if (shown) {
      y += rowHeight;
      ++rows;
    }
    first = end;
  }
  s.rows = rows;
  s.total = SIZE{widest, rows > 0 ? y : 0};
  UpdateToolRects(hwnd, s);
  InvalidateRect(hwnd, nullptr, TRUE);
}

// Lays the buttons out and resizes the window to fit. With CCS_NOPARENTALIGN it keeps its place
// and becomes as wide as its widest row; otherwise it moves to the parent's top left corner and
// takes the parent's client width. CCS_NORESIZE leaves the window alone, though the layout is
// still redone.
void AutoSize(HWND hwnd, State& s) {
  Layout(hwnd, s);
  const DWORD style = StyleOf(hwnd);
  if (style & CCS_NORESIZE) return;
  RECT window{}, client{};
  GetWindowRect(hwnd, &window);
  GetClientRect(hwnd, &client);
  // The client rectangle starts at zero, so its right edge is its width. A window 200 wide with a
  // client width of 196 has 4 for the frame, which must be added because SetWindowPos takes outer
  // sizes.
  const int frameX = (window.right - window.left) - client.right;
  const int frameY = (window.bottom - window.top) - client.bottom;
  // An empty bar has a total height of zero and still keeps room for its divider.
  const int h = std::max<int>(s.total.cy, (style & CCS_NODIVIDER) ? 0 : kDivider) + frameY;
  if (style & CCS_NOPARENTALIGN) {
    SetWindowPos(hwnd, nullptr, 0, 0, s.total.cx + frameX, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  RECT parent{};
  if (HWND p = GetParent(hwnd)) GetClientRect(p, &parent);
  SetWindowPos(hwnd, nullptr, 0, 0, parent.right, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- Buttons ---------------------------------------------------------------

// The text a TBBUTTON's iString names: a string index, a text to copy, or none.
void TakeString(const State& s, Button& b, INT_PTR string) {
  b.string = kNoString;
  b.text.clear();
  b.textWidth = -1;
  if (string == kNoString || string == 0) return;
  // Windows maps nothing in the lowest 64K of addresses, so a value below 0x10000 can't be a
  // pointer and is taken as an index. An index past the string list leaves the button without
  // text.
  if (string > 0 && string < 0x10000) {
    if (static_cast<std::size_t>(string) < s.strings.size()) {
      b.string = string;
      b.text = s.strings[static_cast<std::size_t>(string)];
    }
    return;
  }
  // Copied, so the caller may free its text once the message returns.
  if (string > 0) b.text = reinterpret_cast<const wchar_t*>(string);
}

// Keeps the stored indexes on their buttons when the vector changes. Inserting at 2 with the hot
// item at 2 makes it 3; a hot item at 1 stays. The -1 for none is below the starting index callers
// pass and is left untouched.
void ShiftIndexes(State& s, int from, int by) {
  for (int* index : {&s.hot, &s.pressed, &s.dropped})
    if (*index >= from) *index += by;
}

// Adds one button without laying out, so that AddButtons can insert many and run Layout once. The
// caller must call Layout afterwards, since the new rectangle is still empty. A place past the end
// appends.
bool Insert(HWND hwnd, State& s, std::size_t place, const TBBUTTON& t) {
  Button b;
  b.image = t.iBitmap;
  b.id = t.idCommand;
  b.state = t.fsState;
  b.style = t.fsStyle;
  b.data = t.dwData;
  if (!IsSep(b)) TakeString(s, b, t.iString);
  place = std::min(place, s.buttons.size());
  s.buttons.insert(s.buttons.begin() + static_cast<std::ptrdiff_t>(place), std::move(b));
  ShiftIndexes(s, static_cast<int>(place), 1);
  AddTool(hwnd, s, s.buttons[place]);
  return true;
}

LRESULT AddButtons(HWND hwnd, State& s, WPARAM count, LPARAM lParam) {
  // The caller's TB_BUTTONSTRUCTSIZE has to agree with the structure compiled here, as the array
  // is walked with that stride. The size starts out right, so a caller that doesn't send the
  // message passes as well.
  if (s.structSize != sizeof(TBBUTTON)) return FALSE;
  if (count == 0) return TRUE;
  const auto* buttons = reinterpret_cast<const TBBUTTON*>(lParam);
  if (!buttons || count > 0x7FFFFFFF) return FALSE;
  s.buttons.reserve(s.buttons.size() + count);
  for (WPARAM i = 0; i < count; ++i) Insert(hwnd, s, s.buttons.size(), buttons[i]);
  Layout(hwnd, s);
  return TRUE;
}

LRESULT InsertButton(HWND hwnd, State& s, WPARAM place, LPARAM lParam) {
  const auto* button = reinterpret_cast<const TBBUTTON*>(lParam);
  if (s.structSize != sizeof(TBBUTTON) || !button) return FALSE;
  const int at = static_cast<int>(place);
  // A negative place, such as -1, appends.
  Insert(hwnd, s, at < 0 ? s.buttons.size() : static_cast<std::size_t>(at), *button);
  Layout(hwnd, s);
  return TRUE;
}

LRESULT DeleteButton(HWND hwnd, State& s, WPARAM index) {
  if (!Valid(s, index)) return FALSE;
  // Before the erase, because the tool is found through the button's id and compared with the
  // other buttons.
  RemoveTool(hwnd, s, index);
  const int i = static_cast<int>(index);
  if (s.pressed == i) {
    // Cleared before releasing the capture: ReleaseCapture sends WM_CAPTURECHANGED at once, and
    // its handler would otherwise act on the press as well.
    s.pressed = -1;
    if (GetCapture() == hwnd) ReleaseCapture();
  }
  for (int* at : {&s.hot, &s.pressed, &s.dropped})
    if (*at == i) *at = -1;
  s.buttons.erase(s.buttons.begin() + static_cast<std::ptrdiff_t>(index));
  // Run after references to the deleted button were reset. Deleting 1 turns a hot item at 3 into
  // 2.
  ShiftIndexes(s, i + 1, -1);
  Layout(hwnd, s);
  return TRUE;
}

LRESULT GetButton(const State& s, WPARAM index, LPARAM lParam) {
  auto* out = reinterpret_cast<TBBUTTON*>(lParam);
  if (s.structSize != sizeof(TBBUTTON) || !out || !Valid(s, index)) return FALSE;
  const Button& b = s.buttons[index];
  *out = TBBUTTON{};
  out->iBitmap = b.image;
  out->idCommand = b.id;
  out->fsState = b.state;
  out->fsStyle = b.style;
  out->dwData = b.data;
  // A button whose text came from the string list gives back its index. Otherwise the caller gets
  // a pointer into the bar's own text, good only until the buttons or their texts change; it is
  // not the caller's to free.
  if (b.string != kNoString)
    out->iString = b.string;
  else
    out->iString = b.text.empty() ? kNoString : reinterpret_cast<INT_PTR>(b.text.c_str());
  return TRUE;
}

void InvalidateButton(HWND hwnd, const State& s, int index) {
  if (index >= 0 && Valid(s, static_cast<WPARAM>(index)))
    InvalidateRect(hwnd, &s.buttons[static_cast<std::size_t>(index)].rect, TRUE);
}

// Applies new state bits; the layout is redone when the hidden or wrap bits change.
void SetState(HWND hwnd, State& s, int index, BYTE state) {
  Button& b = s.buttons[static_cast<std::size_t>(index)];
  const BYTE was = b.state;
  b.state = state;
  // A disabled button can't stay hot. The parent gets no TBN_HOTITEMCHANGE for this, as it goes
  // past SetHot.
  if (!Enabled(b) && s.hot == index) s.hot = -1;
  // XOR leaves the bits that differ. Enabling, checking and pressing change just the look, so
  // those repaint one button and skip the layout.
  if ((was ^ state) & (TBSTATE_HIDDEN | TBSTATE_WRAP)) {
    if (Hidden(b) && s.hot == index) s.hot = -1;
    Layout(hwnd, s);
  } else {
    InvalidateButton(hwnd, s, index);
  }
}

LRESULT ChangeState(HWND hwnd, State& s, WPARAM id, BYTE bit, bool on) {
  const int i = IndexOf(s, static_cast<int>(id));
  if (i < 0) return FALSE;
  const BYTE state = s.buttons[static_cast<std::size_t>(i)].state;
  SetState(hwnd, s, i, static_cast<BYTE>(on ? state | bit : state & ~bit));
  return TRUE;
}

// Three answers: -1 for an unknown id, otherwise TRUE or FALSE, so a caller testing for nonzero
// takes a missing button for a set bit.
LRESULT StateIs(const State& s, WPARAM id, BYTE bit) {
  const int i = IndexOf(s, static_cast<int>(id));
  return i < 0 ? -1 : ((s.buttons[static_cast<std::size_t>(i)].state & bit) ? TRUE : FALSE);
}

// The index a TBBUTTONINFOW names; -1 for a wrong size or no button.
int InfoIndex(const State& s, WPARAM wParam, const TBBUTTONINFOW* info) {
  if (!info || info->cbSize != sizeof(TBBUTTONINFOW)) return -1;
  if (info->dwMask & TBIF_BYINDEX) return Valid(s, wParam) ? static_cast<int>(wParam) : -1;
  return IndexOf(s, static_cast<int>(wParam));
}

// Fills just the fields the mask asks for and returns the button's index, so 0 is a success and -1
// the failure.
LRESULT GetInfo(const State& s, WPARAM wParam, LPARAM lParam) {
  auto* info = reinterpret_cast<TBBUTTONINFOW*>(lParam);
  const int i = InfoIndex(s, wParam, info);
  if (i < 0) return -1;
  const Button& b = s.buttons[static_cast<std::size_t>(i)];
  if (info->dwMask & TBIF_IMAGE) info->iImage = b.image;
  if (info->dwMask & TBIF_STATE) info->fsState = b.state;
  if (info->dwMask & TBIF_STYLE) info->fsStyle = b.style;
  if (info->dwMask & TBIF_LPARAM) info->lParam = b.data;
  if (info->dwMask & TBIF_COMMAND) info->idCommand = b.id;
  // The width as laid out, arrow part included, which is the same measure SetInfo stores as the
  // fixed width.
  if (info->dwMask & TBIF_SIZE) info->cx = static_cast<WORD>(b.rect.right - b.rect.left);
  if ((info->dwMask & TBIF_TEXT) && info->pszText && info->cchText > 0) {
    // Cut to the buffer with one place kept for the terminator: with cchText 4, "Open" becomes
    // "Ope".
    const std::size_t n = std::min<std::size_t>(b.text.size(), static_cast<std::size_t>(info->cchText - 1));
    std::copy_n(b.text.c_str(), n, info->pszText);
    info->pszText[n] = L'\0';
  }
  return i;
}

LRESULT SetInfo(HWND hwnd, State& s, WPARAM wParam, LPARAM lParam) {
  const auto* info = reinterpret_cast<const TBBUTTONINFOW*>(lParam);
  const int i = InfoIndex(s, wParam, info);
  if (i < 0) return FALSE;
  const auto at = static_cast<std::size_t>(i);
  if (info->dwMask & TBIF_COMMAND) {
    // The tool is keyed by the id, so the old one is removed while the button still carries the
    // old id, and a new one is added after the change.
    RemoveTool(hwnd, s, at);
    s.buttons[at].id = info->idCommand;
    s.buttons[at].toolRect = RECT{-1, -1, -1, -1};
    AddTool(hwnd, s, s.buttons[at]);
  }
  Button& b = s.buttons[at];
  if (info->dwMask & TBIF_IMAGE) b.image = info->iImage;
  if (info->dwMask & TBIF_STYLE) b.style = info->fsStyle;
  if (info->dwMask & TBIF_LPARAM) b.data = info->lParam;
  if (info->dwMask & TBIF_SIZE) b.fixedWidth = info->cx;
  if (info->dwMask & TBIF_TEXT) {
    // The text no longer comes from the string list, so GetButton must stop reporting an index.
    b.string = kNoString;
    b.text = info->pszText ? std::wstring(info->pszText) : std::wstring();
    b.textWidth = -1;
  }
  if (info->dwMask & TBIF_STATE) {
    b.state = info->fsState;
    if (!Hotable(b) && s.hot == i) s.hot = -1;
  }
  Layout(hwnd, s);
  return TRUE;
}

// Returns the length without the terminator, or -1 for an unknown id. A null buffer asks for the
// length alone; there is no size parameter, so the caller's buffer must hold that length plus one.
LRESULT GetButtonText(const State& s, WPARAM id, LPARAM lParam) {
  const int i = IndexOf(s, static_cast<int>(id));
  if (i < 0) return -1;
  const std::wstring& text = s.buttons[static_cast<std::size_t>(i)].text;
  if (auto* out = reinterpret_cast<wchar_t*>(lParam)) {
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = L'\0';
  }
  return static_cast<LRESULT>(text.size());
}

LRESULT AddStrings(HWND hwnd, State& s, WPARAM module, LPARAM lParam) {
  const auto* p = reinterpret_cast<const wchar_t*>(lParam);
  if (module != 0 || !p || *p == L'\0') return -1;
  const auto first = static_cast<LRESULT>(s.strings.size());
  // The input is a run of terminated strings closed by an empty one: "Cut\0Copy\0\0" adds two.
  // Stepping by the length plus one lands on the next string or on the closing null. The result is
  // the index of the first one added.
  while (*p) {
    std::wstring text(p);
    p += text.size() + 1;
    s.strings.push_back(std::move(text));
  }
  Layout(hwnd, s);
  return first;
}

// The letter after a text's first single '&', folded; 0 for none.
wchar_t Mnemonic(const std::wstring& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (text[i + 1] != L'&') return static_cast<wchar_t>(std::towlower(text[i + 1]));
    ++i;  // "&&" is one '&'
  }
  return 0;
}

LRESULT MapAccelerator(const State& s, WPARAM ch, LPARAM lParam) {
  const auto key = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
  for (const Button& b : s.buttons) {
    // The test for a zero key matters because Mnemonic also returns 0 for a text without one, and
    // the two would compare equal. Disabled buttons do match.
    if (IsSep(b) || Hidden(b) || (b.style & BTNS_NOPREFIX) || Mnemonic(b.text) != key || key == 0) continue;
    if (auto* id = reinterpret_cast<UINT*>(lParam)) *id = static_cast<UINT>(b.id);
    return TRUE;
  }
  return FALSE;
}

// A button under the point gives its index. A separator gives -1 minus its index, so 3 becomes -4.
// A miss gives the nearest visible button in that same negative form, and -1 when there is none.
LRESULT HitTest(const State& s, LPARAM lParam) {
  const auto* pt = reinterpret_cast<const POINT*>(lParam);
  if (!pt) return -1;
  int nearest = -1;
  long best = 0;
  for (std::size_t i = 0; i < s.buttons.size(); ++i) {
    const Button& b = s.buttons[i];
    if (Hidden(b)) continue;
    if (Contains(b.rect, *pt)) return IsSep(b) ? -1 - static_cast<LRESULT>(i) : static_cast<LRESULT>(i);
    if (IsSep(b)) continue;
    // Distance outside the rectangle along one axis, 0 within its span. The right edge is already
    // outside, so a point exactly on it is 1 away.
    const long dx = pt->x < b.rect.left ? b.rect.left - pt->x : (pt->x >= b.rect.right ? pt->x - b.rect.right + 1 : 0);
    const long dy = pt->y < b.rect.top ? b.rect.top - pt->y : (pt->y >= b.rect.bottom ? pt->y - b.rect.bottom + 1 : 0);
    const long d = dx * dx + dy * dy;
    if (nearest < 0 || d < best) {
      nearest = static_cast<int>(i);
      best = d;
    }
  }
  return -1 - std::max(nearest, 0);
}

// ---- Hot item, clicks and drop-downs ----------------------------------------

// Asks the parent and moves the hot item; false when refused (the old one stays).
bool SetHot(HWND hwnd, State& s, int index, DWORD how) {
  if (index == s.hot) return true;
  NMTBHOTITEM nm{};
  nm.idOld = s.hot >= 0 ? s.buttons[static_cast<std::size_t>(s.hot)].id : 0;
  nm.idNew = index >= 0 ? s.buttons[static_cast<std::size_t>(index)].id : 0;
  // An id of 0 could be a real command, so ENTERING and LEAVING tell the parent that the old or
  // the new id means no button.
  nm.dwFlags = how | (s.hot < 0 ? HICF_ENTERING : 0) | (index < 0 ? HICF_LEAVING : 0);
  LRESULT refused = 0;
  NotifyParent(hwnd, TBN_HOTITEMCHANGE, &nm.hdr, &refused);
  // Order matters: after a destroyed bar the state must not be read, so the test for life comes
  // first.
  if (!Alive(hwnd, s) || refused) return false;
  if (index >= static_cast<int>(s.buttons.size())) index = -1;  // the parent changed the buttons
  // The hot index is read afresh here, as the parent may have inserted or deleted buttons during
  // the notification; InvalidateButton accepts an index that is out of range or -1.
  InvalidateButton(hwnd, s, s.hot);
  s.hot = index;
  InvalidateButton(hwnd, s, s.hot);
  return true;
}

// Raised bars have no hot look under the pointer; flat and list-style ones do.
bool HotTracking(HWND hwnd) { return (StyleOf(hwnd) & (TBSTYLE_FLAT | TBSTYLE_LIST)) != 0; }

// TBN_DROPDOWN for the button, its arrow shown pressed meanwhile. The answer, or TBDDRET_NODEFAULT when
// the bar went.
LRESULT DropDown(HWND hwnd, State& s, int index) {
  s.dropped = index;
  InvalidateButton(hwnd, s, index);
  // Paints the pressed look now. The parent typically runs a menu inside the notification, and the
  // button should look pressed before that begins.
  UpdateWindow(hwnd);
  NMTOOLBARW nm{};
  const Button& b = s.buttons[static_cast<std::size_t>(index)];
  nm.iItem = b.id;
  nm.tbButton.iBitmap = b.image;
  nm.tbButton.idCommand = b.id;
  nm.tbButton.fsState = b.state;
  nm.tbButton.fsStyle = b.style;
  nm.tbButton.dwData = b.data;
  // No text is passed along; a parent that wants it can ask by id.
  nm.tbButton.iString = kNoString;
  nm.rcButton = b.rect;
  LRESULT answer = 0;
  NotifyParent(hwnd, TBN_DROPDOWN, &nm.hdr, &answer);
  if (!Alive(hwnd, s)) return TBDDRET_NODEFAULT;
  // Uses the stored index and not the parameter, because ShiftIndexes has kept it on the button if
  // the parent changed the bar meanwhile.
  InvalidateButton(hwnd, s, s.dropped);
  s.dropped = -1;
  return answer;
}

bool IsDropDown(const Button& b) { return (b.style & (BTNS_DROPDOWN | BTNS_WHOLEDROPDOWN)) != 0; }

// A check button toggles, then the parent hears WM_COMMAND (id, 0, bar).
void Click(HWND hwnd, State& s, int index) {
  Button& b = s.buttons[static_cast<std::size_t>(index)];
  if (b.style & BTNS_CHECK) {
    b.state ^= TBSTATE_CHECKED;
    InvalidateButton(hwnd, s, index);
  }
  // Taken out before sending, and nothing of the bar is touched afterwards, since the command may
  // delete the button or the whole bar.
  const int id = b.id;
  SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), reinterpret_cast<LPARAM>(hwnd));
}

int HitButton(const State& s, POINT pt) {
  for (std::size_t i = 0; i < s.buttons.size(); ++i)
    if (!Hidden(s.buttons[i]) && !IsSep(s.buttons[i]) && Contains(s.buttons[i].rect, pt)) return static_cast<int>(i);
  return -1;
}

void OnMouseMove(HWND hwnd, State& s, POINT pt) {
  // TrackMouseEvent reports one leave per request, so the flag avoids asking on each move and
  // WM_MOUSELEAVE clears it to have it asked for again. If the request fails, the next move tries
  // once more.
  if (!s.tracking) {
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hwnd, 0};
    s.tracking = TrackMouseEvent(&track) != FALSE;
  }
  // During a press the capture brings moves from outside the bar too. The button looks released
  // while the pointer is off its main part and pressed again when it returns; hot tracking waits
  // until the press ends.
  if (s.pressed >= 0) {
    const bool inside = Contains(MainPart(s, s.buttons[static_cast<std::size_t>(s.pressed)]), pt);
    if (inside != s.pressedInside) {
      s.pressedInside = inside;
      InvalidateButton(hwnd, s, s.pressed);
    }
    return;
  }
  if (!HotTracking(hwnd)) return;
  const int hit = HitButton(s, pt);
  const int hot = hit >= 0 && Hotable(s.buttons[static_cast<std::size_t>(hit)]) ? hit : -1;
  if (hot < 0 && s.anchor) return;
  SetHot(hwnd, s, hot, HICF_MOUSE);
}

// Starts a press or opens a drop-down. Splitting decides which: on a split button the arrow part
// opens and the main part is an ordinary press, while an unsplit drop-down button opens wherever
// it is hit.
void OnButtonDown(HWND hwnd, State& s, POINT pt) {
  const int i = HitButton(s, pt);
  if (i < 0 || !Enabled(s.buttons[static_cast<std::size_t>(i)])) return;
  const Button& b = s.buttons[static_cast<std::size_t>(i)];
  const bool arrow = (b.style & BTNS_WHOLEDROPDOWN) || ((b.style & BTNS_DROPDOWN) && !Split(s, b)) ||
                     (Split(s, b) && !Contains(MainPart(s, b), pt));
  if (arrow) {
    // Only TBDDRET_TREATPRESSED goes on to an ordinary press. The parent has run by now, so the
    // bar has to be alive and the index still within range.
    if (DropDown(hwnd, s, i) != TBDDRET_TREATPRESSED || !Alive(hwnd, s) || !Valid(s, static_cast<WPARAM>(i))) return;
  }
  s.pressed = i;
  s.pressedInside = true;
  SetCapture(hwnd);
  InvalidateButton(hwnd, s, i);
}

void OnButtonUp(HWND hwnd, State& s, POINT pt) {
  if (s.pressed < 0) return;
  const int i = s.pressed;
  const bool inside = Contains(MainPart(s, s.buttons[static_cast<std::size_t>(i)]), pt);
  // Cleared first, so the WM_CAPTURECHANGED that ReleaseCapture sends at once finds no press to
  // cancel.
  s.pressed = -1;
  if (GetCapture() == hwnd) ReleaseCapture();
  if (!Alive(hwnd, s) || !Valid(s, static_cast<WPARAM>(i))) return;
  InvalidateButton(hwnd, s, i);
  // Releasing outside the main part cancels the click, and so does a button that was disabled
  // during the press.
  if (inside && Enabled(s.buttons[static_cast<std::size_t>(i)])) Click(hwnd, s, i);
}

// The next hot-able button from the hot one in the direction, around the end.
int NextHotable(const State& s, int step) {
  const int n = static_cast<int>(s.buttons.size());
  int i = s.hot;
  for (int k = 0; k < n; ++k) {
    // Without a hot item the search begins at the first or last button. Adding n keeps the modulus
    // from going negative: with 5 buttons, left from 0 is (0 - 1 + 5) % 5 = 4. After n steps it is
    // back at the hot button, which is returned if it is the only candidate. An empty bar skips
    // the loop and with it the modulus by zero.
    i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
    if (Hotable(s.buttons[static_cast<std::size_t>(i)])) return i;
  }
  return -1;
}

// Returns whether the key was used; an unused one goes on to the default procedure. Both DropDown
// and Click may end the bar's life, so nothing is read from the state after them.
bool OnKeyDown(HWND hwnd, State& s, WPARAM vk) {
  switch (vk) {
    case VK_LEFT:
    case VK_RIGHT: {
      const int next = NextHotable(s, vk == VK_RIGHT ? 1 : -1);
      if (next >= 0) SetHot(hwnd, s, next, HICF_ARROWKEYS);
      return true;
    }
    case VK_DOWN:
    case VK_SPACE:
    case VK_RETURN: {
      if (s.hot < 0 || !Hotable(s.buttons[static_cast<std::size_t>(s.hot)])) return false;
      if (IsDropDown(s.buttons[static_cast<std::size_t>(s.hot)])) {
        DropDown(hwnd, s, s.hot);
        return true;
      }
      // Down opens a drop-down button but doesn't click a plain one; space and return do both.
      if (vk == VK_DOWN) return false;
      Click(hwnd, s, s.hot);
      return true;
    }
    default:
      return false;
  }
}

// ---- Painting --------------------------------------------------------------

void EraseBackground(HWND hwnd, HDC dc) {
  RECT client{};
  GetClientRect(hwnd, &client);
  HWND parent = GetParent(hwnd);
  if ((StyleOf(hwnd) & TBSTYLE_TRANSPARENT) && parent) {
    // The parent erases into our DC in its own coordinates.
    POINT origin{0, 0};
    MapWindowPoints(hwnd, parent, &origin, 1);
    POINT old{};
    // For a bar at (10, 20) in the parent, the parent's point (10, 20) now falls on the bar's
    // corner. The origin has to be put back before anything else is drawn, as the bar's own
    // drawing uses client coordinates.
    OffsetWindowOrgEx(dc, origin.x, origin.y, &old);
    const LRESULT erased = SendMessageW(parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    SetWindowOrgEx(dc, old.x, old.y, nullptr);
    if (erased) return;
  }
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
}

// The greyed picture: its shape in the highlight colour, one pixel down and right, then in the shadow colour.
void DrawEmbossed(HDC dc, HIMAGELIST list, int image, int x, int y) {
  HICON icon = ImageList_GetIcon(list, image, ILD_TRANSPARENT);
  // ImageList_GetIcon creates a new icon on each call, so it is destroyed below.
  if (!icon) return;
  DrawStateW(dc, GetSysColorBrush(COLOR_BTNHIGHLIGHT), nullptr, reinterpret_cast<LPARAM>(icon), 0, x + 1, y + 1, 0, 0,
             DST_ICON | DSS_MONO);
  DrawStateW(dc, GetSysColorBrush(COLOR_BTNSHADOW), nullptr, reinterpret_cast<LPARAM>(icon), 0, x, y, 0, 0,
             DST_ICON | DSS_MONO);
  DestroyIcon(icon);
}

// An enabled button uses the normal list. A disabled one prefers the disabled list if that has the
// index, and otherwise gets the greyed form made from the normal picture. The index is checked
// against the normal list first, so a disabled list alone draws nothing.
void DrawPicture(HDC dc, const State& s, const Button& b, int x, int y) {
  if (!s.images || b.image < 0 || b.image >= ImageList_GetImageCount(s.images)) return;
  if (Enabled(b)) {
    ImageList_Draw(s.images, b.image, dc, x, y, ILD_TRANSPARENT);
  } else if (s.disabled && b.image < ImageList_GetImageCount(s.disabled)) {
    ImageList_Draw(s.disabled, b.image, dc, x, y, ILD_TRANSPARENT);
  } else {
    DrawEmbossed(dc, s.images, b.image, x, y);
  }
}

void DrawArrow(HDC dc, const RECT& part, bool enabled, int offset) {
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  HGDIOBJ old = SelectObject(dc, pen);
  const int cx = (part.left + part.right) / 2 - 2 + offset;
  const int cy = (part.top + part.bottom) / 2 - 1 + offset;
  // LineTo leaves out its end point, so the three lines are 5, 3 and 1 pixels long and form a
  // triangle pointing down.
  for (int k = 0; k < 3; ++k) {
    MoveToEx(dc, cx + k, cy + k, nullptr);
    LineTo(dc, cx + 5 - k, cy + k);
  }
  SelectObject(dc, old);
  DeleteObject(pen);
}

void DrawLabel(HDC dc, const State& s, const Button& b, RECT r, UINT flags, COLORREF color) {
  flags |= DT_SINGLELINE | s.textFlags | ((b.style & BTNS_NOPREFIX) ? DT_NOPREFIX : 0);
  // Disabled text is drawn twice: a highlight copy one pixel right and down, then the shadow
  // colour over it. The caller's colour applies to enabled buttons.
  if (!Enabled(b)) {
    RECT shifted = r;
    Shift(shifted, 1);
    SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawTextW(dc, b.text.c_str(), static_cast<int>(b.text.size()), &shifted, flags);
    color = GetSysColor(COLOR_BTNSHADOW);
  }
  SetTextColor(dc, color);
  DrawTextW(dc, b.text.c_str(), static_cast<int>(b.text.size()), &r, flags);
}

// Draws from the inside out: face, checked fill, frames, arrow, then picture and text. A split
// button has two frames, and its main part and arrow part look pressed independently; a whole
// drop-down button has one frame that sinks while its menu is open.
void DrawButton(HWND hwnd, HDC dc, const State& s, int index, COLORREF textColor) {
  const Button& b = s.buttons[static_cast<std::size_t>(index)];
  const DWORD style = StyleOf(hwnd);
  const bool flat = (style & TBSTYLE_FLAT) != 0;
  const bool list = (style & TBSTYLE_LIST) != 0;
  const bool enabled = Enabled(b);
  const bool checked = (b.state & TBSTATE_CHECKED) != 0;
  const bool hot = enabled && s.hot == index;
  const bool whole = (b.style & BTNS_WHOLEDROPDOWN) != 0;
  const bool dropped = s.dropped == index;
  const bool pressed = (b.state & TBSTATE_PRESSED) || (s.pressed == index && s.pressedInside) || (whole && dropped);
  const bool split = Split(s, b);
  const RECT main = MainPart(s, b);
  // Raised buttons have a face of their own, also on a transparent bar.
  if (!flat) FillRect(dc, &b.rect, GetSysColorBrush(COLOR_BTNFACE));
  if (checked && !pressed) {
    // The checked face: between the face and the highlight.
    const COLORREF face = GetSysColor(COLOR_BTNFACE), light = GetSysColor(COLOR_BTNHIGHLIGHT);
    HBRUSH brush =
        CreateSolidBrush(RGB((GetRValue(face) + GetRValue(light)) / 2, (GetGValue(face) + GetGValue(light)) / 2,
                             (GetBValue(face) + GetBValue(light)) / 2));
    RECT inner = main;
    FillRect(dc, &inner, brush);
    DeleteObject(brush);
  }
  RECT frame = main;
  if (pressed || checked)
    DrawEdge(dc, &frame, flat ? BDR_SUNKENOUTER : EDGE_SUNKEN, BF_RECT);
  else if (hot || !flat)
    DrawEdge(dc, &frame, flat ? BDR_RAISEDINNER : EDGE_RAISED, BF_RECT);
  RECT arrowPart{b.rect.right - kArrow, b.rect.top, b.rect.right, b.rect.bottom};
  if (split) {
    RECT part = arrowPart;
    if (dropped)
      DrawEdge(dc, &part, flat ? BDR_SUNKENOUTER : EDGE_SUNKEN, BF_RECT);
    else if (hot || pressed || !flat)
      DrawEdge(dc, &part, flat ? BDR_RAISEDINNER : EDGE_RAISED, BF_RECT);
  }
  // The arrow moves with the part it sits in: on a split button when the menu is open, on a whole
  // drop-down when the button is pressed.
  if (split || whole) DrawArrow(dc, arrowPart, enabled, (split ? dropped : pressed) ? 1 : 0);

  const int offset = pressed ? 1 : 0;
  RECT content = main;
  // The arrow of a whole drop-down lies inside the main part, so its room is taken off before
  // picture and text are placed. A split button's main part excludes it already.
  if (whole) content.right -= kArrow;
  Shift(content, offset);
  const bool picture = HasPicture(s, b);
  if (list) {
    int x = content.left + kPadX / 2;
    if (picture) {
      DrawPicture(dc, s, b, x, content.top + (content.bottom - content.top - s.picture.cy) / 2);
      x += s.picture.cx + kImageText;
    }
    if (!b.text.empty())
      DrawLabel(dc, s, b, RECT{x, content.top, content.right, content.bottom}, DT_LEFT | DT_VCENTER, textColor);
    return;
  }
  if (picture)
    DrawPicture(dc, s, b, content.left + (content.right - content.left - s.picture.cx) / 2, content.top + kPadY / 2);
  if (b.text.empty()) return;
  if (picture) {
    // Starts one pixel below the picture, within the room Layout added for the text: with a
    // picture 15 high that is 3 + 15 + 1 = 19 from the top.
    RECT under{content.left, content.top + kPadY / 2 + s.picture.cy + 1, content.right, content.bottom};
    DrawLabel(dc, s, b, under, DT_CENTER | DT_TOP, textColor);
  } else {
    DrawLabel(dc, s, b, content, DT_CENTER | DT_VCENTER, textColor);
  }
}

void DrawSeparator(HDC dc, const RECT& r) {
  RECT line = r;
  if (r.right - r.left > kSeparator) {  // a row of its own: across
    line.top = (r.top + r.bottom) / 2 - 1;
    line.bottom = line.top + 2;
    DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
  } else {
    line.left = (r.left + r.right) / 2 - 1;
    line.right = line.left + 2;
    DrawEdge(dc, &line, EDGE_ETCHED, BF_LEFT);
  }
}

// The structure is passed by reference because the parent may write to it, and Draw reads the text
// colour back from it.
LRESULT CustomDraw(HWND hwnd, NMTBCUSTOMDRAW& nm, DWORD stage) {
  nm.nmcd.dwDrawStage = stage;
  LRESULT answer = 0;
  NotifyParent(hwnd, NM_CUSTOMDRAW, &nm.nmcd.hdr, &answer);
  return answer;
}

// Paints the bar in the order custom draw expects: a question for the whole bar, one per button if
// the first answer asked for it, then the notice at the end. The divider comes before the first
// question, so skipping the default drawing doesn't remove it. The parent runs at each question,
// which is why life and indexes are tested again after it.
void Draw(HWND hwnd, State& s, HDC dc, const RECT& update) {
  const DWORD style = StyleOf(hwnd);
  if (!(style & CCS_NODIVIDER)) {
    RECT client{};
    GetClientRect(hwnd, &client);
    RECT top{0, 0, client.right, kDivider};
    DrawEdge(dc, &top, EDGE_ETCHED, BF_TOP);
  }
  HGDIOBJ oldFont = SelectObject(dc, FontOf(s));
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  NMTBCUSTOMDRAW nm{};
  nm.nmcd.hdc = dc;
  GetClientRect(hwnd, &nm.nmcd.rc);
  const LRESULT whole = CustomDraw(hwnd, nm, CDDS_PREPAINT);
  if (!Alive(hwnd, s)) return;
  if (!(whole & CDRF_SKIPDEFAULT)) {
    for (std::size_t i = 0; i < s.buttons.size(); ++i) {
      const Button& b = s.buttons[i];
      // Buttons outside the update rectangle are skipped along with their custom draw
      // notifications.
      if (Hidden(b) || !Overlap(b.rect, update)) continue;
      if (IsSep(b)) {
        if (style & TBSTYLE_FLAT) DrawSeparator(dc, b.rect);
        continue;
      }
      const int index = static_cast<int>(i);
      COLORREF text = GetSysColor(COLOR_BTNTEXT);
      LRESULT item = CDRF_DODEFAULT;
      if (whole & CDRF_NOTIFYITEMDRAW) {
        // Reset for each button, so changes the parent made for one don't carry over to the next.
        nm = NMTBCUSTOMDRAW{};
        nm.nmcd.hdc = dc;
        nm.nmcd.rc = b.rect;
        nm.nmcd.dwItemSpec = static_cast<DWORD_PTR>(static_cast<UINT>(b.id));
        nm.nmcd.lItemlParam = static_cast<LPARAM>(b.data);
        nm.nmcd.uItemState =
            (Enabled(b) && s.hot == index ? CDIS_HOT : 0) |
            ((b.state & TBSTATE_PRESSED) || s.pressed == index || s.dropped == index ? CDIS_SELECTED : 0) |
            (Enabled(b) ? 0 : CDIS_DISABLED) | ((b.state & TBSTATE_CHECKED) ? CDIS_CHECKED : 0);
        nm.clrText = text;
        nm.clrBtnFace = GetSysColor(COLOR_BTNFACE);
        nm.clrBtnHighlight = GetSysColor(COLOR_BTNHIGHLIGHT);
        nm.nStringBkMode = TRANSPARENT;
        item = CustomDraw(hwnd, nm, CDDS_ITEMPREPAINT);
        if (!Alive(hwnd, s)) return;
        text = nm.clrText;
        // The parent may have changed the DC's font.
      }
      // The size is looked at again because the parent may have removed buttons, and DrawButton is
      // given the index and fetches the button itself, since the reference above may no longer
      // hold.
      if (!(item & CDRF_SKIPDEFAULT) && i < s.buttons.size()) DrawButton(hwnd, dc, s, index, text);
      if ((item & CDRF_NOTIFYPOSTPAINT) && i < s.buttons.size()) {
        CustomDraw(hwnd, nm, CDDS_ITEMPOSTPAINT);
        if (!Alive(hwnd, s)) return;
      }
    }
  }
  if (whole & CDRF_NOTIFYPOSTPAINT) {
    nm = NMTBCUSTOMDRAW{};
    nm.nmcd.hdc = dc;
    GetClientRect(hwnd, &nm.nmcd.rc);
    CustomDraw(hwnd, nm, CDDS_POSTPAINT);
  }
  SetBkMode(dc, oldMode);
  SelectObject(dc, oldFont);
}

// ---- Image lists -----------------------------------------------------------

bool SmallSet(WPARAM set) {
  return set == IDB_STD_SMALL_COLOR || set == IDB_VIEW_SMALL_COLOR || set == IDB_HIST_SMALL_COLOR;
}

// Makes the layout follow the list's picture size. A null list leaves the size as it was; the
// caller runs Layout.
void AdoptSize(State& s, HIMAGELIST list) {
  int cx = 0, cy = 0;
  if (list && ImageList_GetIconSize(list, &cx, &cy)) s.bitmap = SIZE{cx, cy};
}

// Appends one of the standard picture sets and returns the index of its first picture, which the
// caller adds to its own image numbers. A bar without a list gets one it owns; a list already set
// is extended, including one that belongs to the caller.
LRESULT LoadImages(HWND hwnd, State& s, WPARAM set, LPARAM module) {
  if (reinterpret_cast<HINSTANCE>(module) != HINST_COMMCTRL) return -1;
  if (!s.images) {
    const int size = SmallSet(set) ? 16 : 24;
    s.own = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 15, 4);
    if (!s.own) return -1;
    s.images = s.own;
    AdoptSize(s, s.images);
  }
  // Read before adding, as this count is the index the new pictures start at.
  const int first = ImageList_GetImageCount(s.images);
  if (HBITMAP strip = plat::comctl::LoadStandardPictures(set)) {
    int cx = 0, cy = 0;
    BITMAP bm{};
    ImageList_GetIconSize(s.images, &cx, &cy);
    // Only a list of the strip's picture size takes it.
    if (GetObjectW(strip, sizeof bm, &bm) != 0 && bm.bmHeight == cy) ImageList_Add(s.images, strip, nullptr);
    DeleteObject(strip);
  }
  Layout(hwnd, s);
  return first;
}

// The previous list goes back to the caller, also one the bar made.
LRESULT SetImageList(HWND hwnd, State& s, LPARAM lParam) {
  HIMAGELIST previous = s.images;
  // Ownership passes to the caller along with the returned handle; keeping it here would destroy
  // the list a second time at WM_NCDESTROY.
  if (previous == s.own) s.own = nullptr;
  s.images = reinterpret_cast<HIMAGELIST>(lParam);
  AdoptSize(s, s.images);
  Layout(hwnd, s);
  return reinterpret_cast<LRESULT>(previous);
}

// ---- The procedure ---------------------------------------------------------

void MakeToolTip(HWND hwnd, State& s) {
  s.tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, hwnd, nullptr, nullptr, nullptr);
  s.ownTip = s.tip != nullptr;
}

POINT PointOf(LPARAM lParam) { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

// First of three handlers tried in turn. Each sets handled to true and its default case takes that
// back, so a message falls through to the next one and finally to the default procedure.
LRESULT ButtonMessage(HWND hwnd, State& s, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  switch (message) {
    case TB_BUTTONSTRUCTSIZE:
      s.structSize = static_cast<UINT>(wParam);
      return 0;
    case TB_ADDBUTTONSW:
      return AddButtons(hwnd, s, wParam, lParam);
    case TB_INSERTBUTTONW:
      return InsertButton(hwnd, s, wParam, lParam);
    case TB_DELETEBUTTON:
      return DeleteButton(hwnd, s, wParam);
    case TB_BUTTONCOUNT:
      return static_cast<LRESULT>(s.buttons.size());
    case TB_GETBUTTON:
      return GetButton(s, wParam, lParam);
    case TB_COMMANDTOINDEX:
      return IndexOf(s, static_cast<int>(wParam));
    case TB_GETITEMRECT:
    case TB_GETRECT: {
      // TB_GETRECT names the button by its command id, TB_GETITEMRECT by its index; a hidden
      // button has no rectangle to report.
      const int i = message == TB_GETRECT ? IndexOf(s, static_cast<int>(wParam)) : static_cast<int>(wParam);
      auto* out = reinterpret_cast<RECT*>(lParam);
      if (!out || i < 0 || !Valid(s, static_cast<WPARAM>(i)) || Hidden(s.buttons[static_cast<std::size_t>(i)]))
        return FALSE;
      *out = s.buttons[static_cast<std::size_t>(i)].rect;
      return TRUE;
    }
    case TB_HITTEST:
      return HitTest(s, lParam);
    case TB_GETBUTTONINFOW:
      return GetInfo(s, wParam, lParam);
    case TB_SETBUTTONINFOW:
      return SetInfo(hwnd, s, wParam, lParam);
    case TB_GETBUTTONTEXTW:
      return GetButtonText(s, wParam, lParam);
    case TB_ADDSTRINGW:
      return AddStrings(hwnd, s, wParam, lParam);
    case TB_ENABLEBUTTON:
      return ChangeState(hwnd, s, wParam, TBSTATE_ENABLED, lParam != 0);
    case TB_CHECKBUTTON:
      return ChangeState(hwnd, s, wParam, TBSTATE_CHECKED, lParam != 0);
    case TB_PRESSBUTTON:
      return ChangeState(hwnd, s, wParam, TBSTATE_PRESSED, lParam != 0);
    case TB_HIDEBUTTON:
      return ChangeState(hwnd, s, wParam, TBSTATE_HIDDEN, lParam != 0);
    case TB_ISBUTTONENABLED:
      return StateIs(s, wParam, TBSTATE_ENABLED);
    case TB_ISBUTTONCHECKED:
      return StateIs(s, wParam, TBSTATE_CHECKED);
    case TB_ISBUTTONPRESSED:
      return StateIs(s, wParam, TBSTATE_PRESSED);
    case TB_SETSTATE: {
      const int i = IndexOf(s, static_cast<int>(wParam));
      if (i < 0) return FALSE;
      SetState(hwnd, s, i, static_cast<BYTE>(LOWORD(static_cast<DWORD>(lParam))));
      return TRUE;
    }
    case TB_GETSTATE: {
      const int i = IndexOf(s, static_cast<int>(wParam));
      return i < 0 ? -1 : s.buttons[static_cast<std::size_t>(i)].state;
    }
    case TB_CHANGEBITMAP: {
      const int i = IndexOf(s, static_cast<int>(wParam));
      if (i < 0) return FALSE;
      s.buttons[static_cast<std::size_t>(i)].image = static_cast<int>(lParam);
      InvalidateButton(hwnd, s, i);
      return TRUE;
    }
    case TB_GETBITMAP: {
      const int i = IndexOf(s, static_cast<int>(wParam));
      return i < 0 ? -1 : s.buttons[static_cast<std::size_t>(i)].image;
    }
    case TB_MAPACCELERATORW:
      return MapAccelerator(s, wParam, lParam);
    default:
      handled = false;
      return 0;
  }
}

LRESULT BarMessage(HWND hwnd, State& s, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  switch (message) {
    case TB_LOADIMAGES:
      return LoadImages(hwnd, s, wParam, lParam);
    case TB_SETIMAGELIST:
      return SetImageList(hwnd, s, lParam);
    case TB_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(s.images);
    case TB_SETDISABLEDIMAGELIST: {
      HIMAGELIST previous = s.disabled;
      s.disabled = reinterpret_cast<HIMAGELIST>(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(previous);
    }
    case TB_GETDISABLEDIMAGELIST:
      return reinterpret_cast<LRESULT>(s.disabled);
    case TB_SETBITMAPSIZE:
      // Width in the low word and height in the high word; the layout must follow, since the
      // common button size is derived from it.
      s.bitmap = SIZE{LOWORD(static_cast<DWORD>(lParam)), HIWORD(static_cast<DWORD>(lParam))};
      Layout(hwnd, s);
      return TRUE;
    case TB_SETBUTTONSIZE:
      s.least = SIZE{LOWORD(static_cast<DWORD>(lParam)), HIWORD(static_cast<DWORD>(lParam))};
      Layout(hwnd, s);
      return TRUE;
    case TB_GETBUTTONSIZE:
      return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(s.button.cx), static_cast<WORD>(s.button.cy)));
    case TB_AUTOSIZE:
      AutoSize(hwnd, s);
      return 0;
    case TB_GETMAXSIZE: {
      auto* out = reinterpret_cast<SIZE*>(lParam);
      if (!out) return FALSE;
      *out = s.total;
      return TRUE;
    }
    case TB_GETROWS:
      return s.rows;
    case TB_SETSTYLE:
      SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(lParam));
      Layout(hwnd, s);
      return 0;
    case TB_GETSTYLE:
      return static_cast<LRESULT>(StyleOf(hwnd));
    case TB_SETEXTENDEDSTYLE: {
      const DWORD previous = s.exStyle;
      const auto mask = static_cast<DWORD>(wParam);
      const auto style = static_cast<DWORD>(lParam);
      // With a mask, just its bits change: 0x5 with mask 0x1 and style 0 becomes 0x4. A mask of
      // zero replaces the whole value.
      s.exStyle = mask ? (s.exStyle & ~mask) | (style & mask) : style;
      Layout(hwnd, s);
      return static_cast<LRESULT>(previous);
    }
    case TB_GETEXTENDEDSTYLE:
      return static_cast<LRESULT>(s.exStyle);
    case TB_GETTOOLTIPS:
      return reinterpret_cast<LRESULT>(s.tip);
    case TB_SETTOOLTIPS:
      // Done before the handle is overwritten, and only for a tip the bar made. The new one stays
      // the caller's and is told of the buttons that already exist.
      if (s.ownTip && s.tip && IsWindow(s.tip)) DestroyWindow(s.tip);
      s.tip = reinterpret_cast<HWND>(wParam);
      s.ownTip = false;
      for (Button& b : s.buttons) AddTool(hwnd, s, b);
      return 0;
    case TB_GETHOTITEM:
      return s.hot;
    case TB_SETHOTITEM: {
      const int previous = s.hot;
      const int i = static_cast<int>(wParam);
      const bool valid = i >= 0 && Valid(s, static_cast<WPARAM>(i)) && !IsSep(s.buttons[static_cast<std::size_t>(i)]) &&
                         !Hidden(s.buttons[static_cast<std::size_t>(i)]);
      SetHot(hwnd, s, valid ? i : -1, HICF_OTHER);
      return previous;
    }
    case TB_SETANCHORHIGHLIGHT: {
      const bool previous = s.anchor;
      s.anchor = wParam != 0;
      return previous ? TRUE : FALSE;
    }
    case TB_GETANCHORHIGHLIGHT:
      return s.anchor ? TRUE : FALSE;
    case TB_SETDRAWTEXTFLAGS: {
      const DWORD previous = s.textFlags;
      // Just the bits in the mask are replaced, so here a mask of zero changes nothing. The layout
      // doesn't depend on these flags and a repaint is enough.
      s.textFlags =
          (s.textFlags & ~static_cast<DWORD>(wParam)) | (static_cast<DWORD>(lParam) & static_cast<DWORD>(wParam));
      InvalidateRect(hwnd, nullptr, TRUE);
      return static_cast<LRESULT>(previous);
    }
    default:
      handled = false;
      return 0;
  }
}

LRESULT WindowMessage(HWND hwnd, State& s, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  // Before the handling below, which may run the parent's code and lose the bar.
  if ((message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_MOUSELEAVE)
    Relay(s, hwnd, message, wParam, lParam);
  switch (message) {
    case WM_CREATE:
      // At creation there are no buttons yet, so no tools need adding; Insert registers them one
      // by one later.
      if (StyleOf(hwnd) & TBSTYLE_TOOLTIPS) MakeToolTip(hwnd, s);
      handled = false;
      return 0;
    case WM_MOUSEMOVE:
      OnMouseMove(hwnd, s, PointOf(lParam));
      return 0;
    case WM_MOUSELEAVE:
      s.tracking = false;
      // A press keeps its hot item, because the capture still delivers the pointer's moves, and an
      // anchored bar keeps it by definition.
      if (s.pressed < 0 && !s.anchor && s.hot >= 0) SetHot(hwnd, s, -1, HICF_MOUSE);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      OnButtonDown(hwnd, s, PointOf(lParam));
      return 0;
    case WM_LBUTTONUP:
      OnButtonUp(hwnd, s, PointOf(lParam));
      return 0;
    case WM_CAPTURECHANGED:
      // Another window took the capture, for example when a dialog opened, so the press ends
      // without a click. The bar's own releases have cleared the index before they get here.
      if (s.pressed >= 0 && reinterpret_cast<HWND>(lParam) != hwnd) {
        InvalidateButton(hwnd, s, s.pressed);
        s.pressed = -1;
      }
      return 0;
    case WM_COMMAND:  // its children's and its menus' commands are the parent's
      if (HWND parent = GetParent(hwnd)) return SendMessageW(parent, WM_COMMAND, wParam, lParam);
      return 0;
    case WM_KEYDOWN:
      if (OnKeyDown(hwnd, s, wParam)) return 0;
      handled = false;
      return 0;
    case WM_NOTIFY: {
      // The tip's notifications (its text requests above all) are the parent's.
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (hdr && s.tip && hdr->hwndFrom == s.tip) {
        HWND parent = GetParent(hwnd);
        return parent ? SendMessageW(parent, WM_NOTIFY, wParam, lParam) : 0;
      }
      handled = false;
      return 0;
    }
    case WM_ERASEBKGND:
      EraseBackground(hwnd, reinterpret_cast<HDC>(wParam));
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      Draw(hwnd, s, dc, ps.rcPaint);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT: {
      auto dc = reinterpret_cast<HDC>(wParam);
      RECT client{};
      GetClientRect(hwnd, &client);
      if (lParam & PRF_ERASEBKGND) EraseBackground(hwnd, dc);
      // Printing has no update region, so the whole client area is drawn.
      Draw(hwnd, s, dc, client);
      return 0;
    }
    case WM_SETFONT:
      s.font = reinterpret_cast<HFONT>(wParam);
      // The cached widths belong to the old font and have to be marked stale before Layout
      // measures again. The bar doesn't delete the font, which remains the caller's.
      for (Button& b : s.buttons) b.textWidth = -1;
      Layout(hwnd, s);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s.font);
    case WM_STYLECHANGED:
      Layout(hwnd, s);
      return 0;
    case WM_DESTROY:
      if (s.ownTip && s.tip && IsWindow(s.tip)) DestroyWindow(s.tip);
      // The state outlives this message until WM_NCDESTROY, and later messages must find no tip to
      // send to.
      s.tip = nullptr;
      handled = false;
      return 0;
    default:
      handled = false;
      return 0;
  }
}

}  // namespace

namespace plat::comctl::detail {

// Entry point for the window class. It creates the state at WM_NCCREATE and offers the other
// messages to the button, bar and window handlers in that order. A handler may destroy the bar
// through its parent's code, so nothing here reads the state once one of them has handled the
// message.
LRESULT ToolbarWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, kStateSlot, reinterpret_cast<LONG_PTR>(new State));
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  State* s = StateOf(hwnd);
  // Windows sends some messages before WM_NCCREATE, and others may come after the state is gone;
  // those get the default treatment.
  if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // The slot is emptied before the delete, so Alive reports false to callers still on the stack
    // and a late message finds no state.
    SetWindowLongPtrW(hwnd, kStateSlot, 0);
    if (s->own) ImageList_Destroy(s->own);
    delete s;
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  bool handled = false;
  LRESULT result = ButtonMessage(hwnd, *s, message, wParam, lParam, handled);
  if (!handled) result = BarMessage(hwnd, *s, message, wParam, lParam, handled);
  if (!handled) result = WindowMessage(hwnd, *s, message, wParam, lParam, handled);
  return handled ? result : DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace plat::comctl::detail
