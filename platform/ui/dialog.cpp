// The "#32770" class: its default procedure, the template table and the
// dialogs made from it, and the size box.
#include "platform/ui/dialog.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/base/last_error.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/dialog_codes.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace {

using namespace plat::ui::dialog_codes;

constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// What the dialog manager keeps per dialog (UI thread of the dialog only; the
// table itself is shared).
struct DialogInfo {
  HFONT font = nullptr;       // WM_GETFONT's answer
  HFONT ownedFont = nullptr;  // the template's font, deleted with the dialog (its controls use it too)
  int defId = 1;  // IDOK until DM_SETDEFID says otherwise
  HWND focus = nullptr;  // the control that had the focus when the dialog lost it
  SIZE baseUnits{6, 13};
};

// Not recursive: code run under this lock must not send a message or move the focus, since the
// handlers come back through WithInfo or HasInfo and would deadlock. The callers copy a field out
// and act after the lock is released.
std::mutex g_infoLock;
// Allocated once and never deleted, so no static destructor can take the table away from a window
// that is still being destroyed at exit.
std::unordered_map<HWND, DialogInfo>& Infos() {
  static auto* infos = new std::unordered_map<HWND, DialogInfo>;
  return *infos;
}

// The lookup creates a default entry for an unknown window, so calling this for a window that is
// no dialog would make HasInfo report it as one. The plain auto return type copies the result,
// which therefore stays valid after the lock is gone.
template <class F>
auto WithInfo(HWND dialog, F&& f) {
  std::lock_guard<std::mutex> lock(g_infoLock);
  return f(Infos()[dialog]);
}

// Counts instead of indexing, so that asking adds no entry. Having an entry is what marks a window
// as a dialog here.
bool HasInfo(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_infoLock);
  return Infos().count(hwnd) != 0;
}

// The procedure a dialog being made gets on its first message.
thread_local DLGPROC t_pendingProc = nullptr;
// A separate flag, because a null procedure is a legal value to hand over. The first WM_NCCREATE
// on the thread clears it before the procedure runs, so a dialog made from inside that procedure
// cannot pick up the outer one's value.
thread_local bool t_pendingArmed = false;

std::mutex g_templateLock;
std::map<std::pair<HINSTANCE, int>, plat::ui::DialogTemplate>& Templates() {
  static auto* table = new std::map<std::pair<HINSTANCE, int>, plat::ui::DialogTemplate>;
  return *table;
}

DLGPROC ProcOf(HWND hwnd) { return reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hwnd, DWLP_DLGPROC)); }

bool IsFocusable(HWND hwnd) { return hwnd && IsWindow(hwnd) && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd); }

// Gives the focus to a control of the dialog; a control that selects its
// text (an edit) gets all of it selected.
void FocusControl(HWND ctl) {
  if (!ctl) return;
  if (SendMessageW(ctl, WM_GETDLGCODE, 0, 0) & kDlgcHasSetSel) SendMessageW(ctl, kEmSetSel, 0, -1);
  SetFocus(ctl);
}

// The saved control may have been destroyed, moved out, hidden or disabled in the meantime; the
// first tab stop then takes its place. SetFocus runs with the lock released, because a focus
// change leads to DialogFocusChanged, which takes it again.
void RestoreFocus(HWND dialog) {
  HWND saved = WithInfo(dialog, [](DialogInfo& i) { return i.focus; });
  if (!(saved && IsChild(dialog, saved) && IsFocusable(saved))) saved = GetNextDlgTabItem(dialog, nullptr, FALSE);
  if (saved) SetFocus(saved);
}

// With the focus outside the dialog the earlier saved control is kept, not cleared.
void SaveFocus(HWND dialog) {
  HWND focus = GetFocus();
  if (focus && IsChild(dialog, focus)) WithInfo(dialog, [&](DialogInfo& i) { i.focus = focus; });
}

bool IsPushButton(HWND hwnd) {
  return hwnd && (SendMessageW(hwnd, WM_GETDLGCODE, 0, 0) & (kDlgcDefPushButton | kDlgcUndefPushButton)) != 0;
}

void SetButtonType(HWND button, DWORD type) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(button, GWL_STYLE));
  // A button already of this type gets no message, which spares a needless repaint on each focus
  // change.
  if ((style & kBsTypeMask) == type) return;
  // Only the low 16 style bits belong to the control, and of these just the type nibble is
  // replaced: 0x50018001 set to type 0 sends 0x8000. TRUE asks for a redraw.
  SendMessageW(button, kBmSetStyle, ((style & 0xFFFF) & ~kBsTypeMask) | type, TRUE);
}

// The dialog a control belongs to: the nearest "#32770" ancestor that is not
// itself a control of another dialog's.
HWND DialogOf(HWND hwnd) {
  // A later hit overwrites an earlier one: for a button on a child dialog inside a top-level
  // dialog the answer is the top-level one. The search begins at the parent, so a dialog is not
  // its own answer.
  HWND found = nullptr;
  for (HWND w = hwnd ? GetAncestor(hwnd, GA_PARENT) : nullptr; w; w = GetAncestor(w, GA_PARENT)) {
    if (HasInfo(w)) found = w;
    // Tested after the lookup, so the top-level window itself still counts, while the climb stops
    // before it reaches the desktop.
    if (!(GetWindowLongW(w, GWL_STYLE) & WS_CHILD)) break;
  }
  return found;
}

// The default look goes with the focus: a focused push button shows it; with
// the focus elsewhere, the default id's button does.
void UpdateDefaultLook(HWND dialog, HWND focus) {
  // When neither the focused window nor the default id's control is a push button, wanted stays
  // null and the walk below leaves no button with the default look.
  HWND wanted = IsPushButton(focus) ? focus : nullptr;
  if (!wanted) {
    const int id = WithInfo(dialog, [](DialogInfo& i) { return i.defId; });
    HWND def = GetDlgItem(dialog, id);
    if (IsPushButton(def)) wanted = def;
  }
  // The callback must be a plain function pointer, so its lambda can capture nothing; the wanted
  // button travels through the LPARAM. The enumeration finishes before this local goes out of
  // scope.
  struct Walk {
    HWND wanted;
  } walk{wanted};
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM p) -> BOOL {
        auto* w = reinterpret_cast<Walk*>(p);
        if (child != w->wanted && (SendMessageW(child, WM_GETDLGCODE, 0, 0) & kDlgcDefPushButton))
          SetButtonType(child, kBsPushButton);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));
  if (wanted) SetButtonType(wanted, kBsDefPushButton);
}

// The top window is sent the message separately because EnumChildWindows visits descendants only.
void BroadcastUiState(HWND top, WPARAM wParam) {
  SendMessageW(top, kWmUpdateUiState, wParam, 0);
  EnumChildWindows(
      top,
      [](HWND child, LPARAM p) -> BOOL {
        SendMessageW(child, kWmUpdateUiState, static_cast<WPARAM>(p), 0);
        return TRUE;
      },
      static_cast<LPARAM>(wParam));
}

LRESULT DefaultDialogProcessing(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      // Sent to the dialog itself so that its procedure can choose the background; the brush comes
      // back as the direct answer, not through DWLP_MSGRESULT.
      auto brush = reinterpret_cast<HBRUSH>(SendMessageW(hwnd, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(hwnd)));
      if (!brush) brush = GetSysColorBrush(COLOR_BTNFACE);
      RECT client{};
      GetClientRect(hwnd, &client);
      if (dc) FillRect(dc, &client, brush);
      return 1;
    }
    case WM_SHOWWINDOW:
      if (!wParam) SaveFocus(hwnd);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_ACTIVATE:
      // A nonzero high word means the window is minimized, and then no control is given the focus.
      if (LOWORD(wParam) == WA_INACTIVE)
        SaveFocus(hwnd);
      else if (!HIWORD(wParam))
        RestoreFocus(hwnd);
      return 0;
    case WM_SETFOCUS:
      RestoreFocus(hwnd);
      return 0;
    // Closing destroys nothing here: it is turned into the Cancel command, posted for the
    // procedure to act on. A disabled Cancel button blocks it; without such a button the command
    // still goes out, with a null handle.
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(hwnd, kIdCancel);
      if (!cancel || IsWindowEnabled(cancel))
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(kIdCancel, 0), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case DM_SETDEFID:
      WithInfo(hwnd, [&](DialogInfo& i) { i.defId = static_cast<int>(wParam); });
      // A focused push button keeps the default look even when the id changes; the new default
      // button shows it once the focus is elsewhere.
      UpdateDefaultLook(hwnd, GetFocus() && IsChild(hwnd, GetFocus()) ? GetFocus() : nullptr);
      return TRUE;
    case DM_GETDEFID: {
      const int id = WithInfo(hwnd, [](DialogInfo& i) { return i.defId; });
      // Id 0 stands for no default and gives plain 0. Id 1 gives 0x534B0001, so callers can tell
      // an id from no answer by the high word.
      return id ? static_cast<LRESULT>(MAKELONG(static_cast<WORD>(id), DC_HASDEFID)) : 0;
    }
    case WM_NEXTDLGCTL: {
      HWND next = lParam ? reinterpret_cast<HWND>(wParam)
                         : GetNextDlgTabItem(hwnd, GetFocus(), wParam != 0 ? TRUE : FALSE);
      FocusControl(next);
      return 0;
    }
    case WM_CHANGEUISTATE:
      // A child dialog passes the request to its parent; a dialog that is not a child turns it
      // into WM_UPDATEUISTATE for its whole tree.
      if (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD)
        SendMessageW(GetAncestor(hwnd, GA_PARENT), message, wParam, lParam);
      else
        BroadcastUiState(hwnd, wParam);
      return 0;
    case WM_SETFONT:
      // Only the reported font changes. ownedFont stays as it was, so a font set by the program is
      // not deleted with the dialog and the template's font still is.
      WithInfo(hwnd, [&](DialogInfo& i) { i.font = reinterpret_cast<HFONT>(wParam); });
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(WithInfo(hwnd, [](DialogInfo& i) { return i.font; }));
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

SIZE BaseUnitsOf(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE extent{};
  GetTextExtentPoint32W(dc, kLetters, 52, &extent);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  // The average letter width, rounded: 52 letters 338 pixels wide give 338 / 26 = 13, then (13 +
  // 1) / 2 = 7. A height of 13 stands in when the metrics call yields none.
  return SIZE{(extent.cx / 26 + 1) / 2, tm.tmHeight > 0 ? tm.tmHeight : 13};
}

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height.
// With units 6x13, position (7, 7) and size 50x14 give left 11, top 11, width 75, height 23.
// Position and size are rounded separately, so controls of equal size stay equal wherever they
// stand.
RECT ToPixels(SIZE units, int x, int y, int cx, int cy) {
  const int left = MulDiv(x, units.cx, 4), top = MulDiv(y, units.cy, 8);
  return RECT{left, top, left + MulDiv(cx, units.cx, 4), top + MulDiv(cy, units.cy, 8)};
}

// ---- the size box ----

struct SizeBoxDrag {
  // Null when no drag is running.
  HWND box = nullptr;
  POINT start{};
  SIZE startSize{};
};
thread_local SizeBoxDrag t_drag;

void DrawGrip(HWND hwnd, HDC dc) {
  RECT r{};
  GetClientRect(hwnd, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  // Diagonal lines in the corner, in runs of highlight, shadow, shadow and a gap.
  HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  HGDIOBJ old = SelectObject(dc, light);
  const int size = std::min(r.right, r.bottom);
  // Each d is one diagonal, d pixels in from the corner. From a size of 14 up, d runs from 1 to 12
  // and draws three ribs; at size 10 it stops at 8, which leaves two.
  for (int d = 1; d < size - 1 && d < 13; ++d) {
    const int phase = (d - 1) % 4;
    if (phase == 3) continue;
    SelectObject(dc, phase == 0 ? light : shadow);
    MoveToEx(dc, r.right - d, r.bottom, nullptr);
    LineTo(dc, r.right, r.bottom - d);
  }
  // The pens must be out of the device context before they are deleted.
  SelectObject(dc, old);
  DeleteObject(shadow);
  DeleteObject(light);
}

LRESULT SizeBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const bool sizeBox = (GetWindowLongW(hwnd, GWL_STYLE) & (SBS_SIZEBOX | SBS_SIZEGRIP)) != 0;
  // Ordinary scroll bars share this class and get only the default handling.
  if (!sizeBox) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_NCHITTEST:
      // Reporting a frame corner makes presses arrive as WM_NCLBUTTONDOWN, which is why both
      // button messages start the drag.
      return HTBOTTOMRIGHT;
    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONDOWN: {
      HWND top = GetAncestor(hwnd, GA_ROOT);
      RECT r{};
      if (!top || top == hwnd || !GetWindowRect(top, &r)) return 0;
      POINT p{};
      // Screen coordinates, because the box moves along with the corner it drags and client
      // coordinates would shift under the cursor.
      GetCursorPos(&p);
      t_drag = SizeBoxDrag{hwnd, p, SIZE{r.right - r.left, r.bottom - r.top}};
      SetCapture(hwnd);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (t_drag.box == hwnd && GetCapture() == hwnd) {
        POINT p{};
        GetCursorPos(&p);
        // Computed from the starting size and the total cursor travel, so steps do not add up
        // errors: 400x300 grabbed at (500, 400) with the cursor now at (530, 390) becomes 430x290.
        SetWindowPos(GetAncestor(hwnd, GA_ROOT), nullptr, 0, 0, t_drag.startSize.cx + p.x - t_drag.start.x,
                     t_drag.startSize.cy + p.y - t_drag.start.y, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    case WM_LBUTTONUP:
      if (t_drag.box == hwnd) {
        // Cleared first, so the WM_CAPTURECHANGED that ReleaseCapture causes finds no drag to end.
        t_drag.box = nullptr;
        ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Another window taking the capture ends the drag; the size reached so far stays.
      if (t_drag.box == hwnd && reinterpret_cast<HWND>(lParam) != hwnd) t_drag.box = nullptr;
      return 0;
    case WM_SETCURSOR:
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (HDC dc = BeginPaint(hwnd, &ps)) {
        DrawGrip(hwnd, dc);
        EndPaint(hwnd, &ps);
      }
      return 0;
    }
    case WM_ERASEBKGND:
      // Claims the erase without painting, since DrawGrip fills the background itself.
      return 1;
    case WM_PRINTCLIENT:
      DrawGrip(hwnd, reinterpret_cast<HDC>(wParam));
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace plat::ui {

void RegisterDialogClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_SAVEBITS;
    wc.lpfnWndProc = &DefDlgProcW;
    // Room for the DWLP_ slots, among them the procedure and the message result that DefDlgProcW
    // reads and writes.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = WC_DIALOG;
    RegisterClassExW(&wc);
    WNDCLASSEXW sb{};
    sb.cbSize = sizeof sb;
    // The grip is drawn from the bottom right corner, so any change of size needs a full repaint.
    sb.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS | CS_GLOBALCLASS;
    sb.lpfnWndProc = &SizeBoxProc;
    sb.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    sb.lpszClassName = WC_SCROLLBARW;
    RegisterClassExW(&sb);
  });
}

void RegisterDialogTemplate(HINSTANCE module, int id, DialogTemplate tpl) {
  std::lock_guard<std::mutex> lock(g_templateLock);
  Templates()[{module, id}] = std::move(tpl);
}

void UnregisterDialogTemplate(HINSTANCE module, int id) {
  std::lock_guard<std::mutex> lock(g_templateLock);
  Templates().erase({module, id});
}

HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate& tpl, HWND parent, DLGPROC proc, LPARAM init) {
  RegisterDialogClasses();
  HFONT font = nullptr;
  if ((tpl.style & (DS_SETFONT | DS_FIXEDSYS)) && !tpl.fontFace.empty()) {
    LOGFONTW lf{};
    // Negative asks for the character height, not the cell height. At the fixed 96 dots per inch,
    // 8 points give -11.
    lf.lfHeight = -MulDiv(tpl.pointSize, 96, 72);
    lf.lfWeight = tpl.weight;
    lf.lfItalic = tpl.italic ? 1 : 0;
    lf.lfCharSet = tpl.charset;
    // At most LF_FACESIZE - 1 characters are copied; the zeroed structure supplies the terminator.
    tpl.fontFace.copy(lf.lfFaceName, LF_FACESIZE - 1);
    font = CreateFontIndirectW(&lf);
  }
  const SIZE units = BaseUnitsOf(font);
  const bool child = (tpl.style & WS_CHILD) != 0;
  DWORD exStyle = tpl.exStyle;
  if (tpl.style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
  if (tpl.style & DS_CONTROL) exStyle |= WS_EX_CONTROLPARENT;
  RECT r = ToPixels(units, tpl.x, tpl.y, tpl.cx, tpl.cy);
  // The template gives the client area. The rectangle grows outwards by the frame, so left and top
  // may become negative.
  AdjustWindowRectEx(&r, tpl.style, FALSE, exStyle);
  const int width = r.right - r.left, height = r.bottom - r.top;
  // Top-level positions count from the parent's client area unless DS_ABSALIGN makes them screen
  // positions; a child's already are parent coordinates.
  if (!child && parent && !(tpl.style & DS_ABSALIGN)) {
    POINT origin{0, 0};
    ClientToScreen(parent, &origin);
    r = RECT{r.left + origin.x, r.top + origin.y, r.left + origin.x + width, r.top + origin.y + height};
  }
  // Centring replaces the position worked out above. Around an owner spanning 100 to 900, a dialog
  // 300 wide starts at 100 + (800 - 300) / 2 = 350.
  if ((tpl.style & DS_CENTER) && !child) {
    RECT around{};
    HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    if (!owner || !GetWindowRect(owner, &around)) around = plat::ui::Monitors().front().work;
    const int x = around.left + (around.right - around.left - width) / 2;
    const int y = around.top + (around.bottom - around.top - height) / 2;
    r = RECT{x, y, x + width, y + height};
  }
  // The conditional yields a temporary string, which this reference keeps alive to the end of the
  // function.
  const std::wstring& cls = tpl.className.empty() ? std::wstring(WC_DIALOG) : tpl.className;
  t_pendingProc = proc;
  t_pendingArmed = true;
  // Created hidden even if the template says visible, so it is not seen half built; ShowWindow
  // comes at the end.
  HWND dialog = CreateWindowExW(exStyle, cls.c_str(), tpl.caption.c_str(), tpl.style & ~WS_VISIBLE, r.left, r.top,
                                width, height, parent, nullptr, instance, reinterpret_cast<void*>(init));
  // Needed when no WM_NCCREATE reached DefDlgProcW, as after an early failure: a leftover value
  // would go to the next dialog made on this thread.
  t_pendingArmed = false;
  t_pendingProc = nullptr;
  if (!dialog) {
    if (font) DeleteObject(font);
    return nullptr;
  }
  // The template's font is the dialog's: it goes with the dialog, whatever the procedure does with WM_SETFONT.
  WithInfo(dialog, [&](DialogInfo& i) {
    i.baseUnits = units;
    if (font) i.font = i.ownedFont = font;
  });
  if (font) SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (const DialogItemTemplate& item : tpl.items) {
    RECT ir = ToPixels(units, item.x, item.y, item.cx, item.cy);
    HWND ctl = CreateWindowExW(item.exStyle | WS_EX_NOPARENTNOTIFY, item.className.c_str(), item.text.c_str(),
                               item.style | WS_CHILD, ir.left, ir.top, ir.right - ir.left, ir.bottom - ir.top, dialog,
                               reinterpret_cast<void*>(static_cast<std::intptr_t>(item.id)), instance, nullptr);
    if (!ctl) {
      // Saved because DestroyWindow may overwrite it. The destruction also releases the font,
      // through WM_NCDESTROY.
      const DWORD error = GetLastError();
      DestroyWindow(dialog);
      SetLastError(error);
      return nullptr;
    }
    if (font) SendMessageW(ctl, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
  const LRESULT focusIt = SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), init);
  // The procedure may have destroyed the dialog while handling WM_INITDIALOG; its font and entry
  // are then gone too.
  if (!IsWindow(dialog)) return nullptr;
  // The procedure may also have removed the first control. For a dialog still hidden the choice is
  // only stored, and RestoreFocus applies it on activation.
  if (focusIt && first && IsChild(dialog, first)) {
    WithInfo(dialog, [&](DialogInfo& i) { i.focus = first; });
    if (IsWindowVisible(dialog)) FocusControl(first);
  }
  if (tpl.style & WS_VISIBLE) ShowWindow(dialog, SW_SHOWNORMAL);
  return IsWindow(dialog) ? dialog : nullptr;
}

}  // namespace plat::ui

LRESULT DefDlgProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    WithInfo(hwnd, [](DialogInfo&) { return 0; });  // every "#32770" window has its entry from now on
    if (t_pendingArmed) {
      t_pendingArmed = false;
      SetWindowLongPtrW(hwnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(t_pendingProc));
    }
  }
  LRESULT result = 0;
  bool done = false;
  if (DLGPROC proc = ProcOf(hwnd)) {
    // Cleared before each call, so a procedure that answers TRUE without storing a result returns
    // 0 and not the value of an earlier message.
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
    const LONG_PTR answer = proc(hwnd, message, wParam, lParam);
    // The result slot can be read only while the window exists.
    if (answer && IsWindow(hwnd)) {
      result = plat::ui::detail::DialogAnswersDirectly(message) ? answer : GetWindowLongPtrW(hwnd, DWLP_MSGRESULT);
      done = true;
    } else if (answer) {
      done = true;  // the procedure destroyed the dialog
    } else if (message == WM_INITDIALOG) {
      done = true;  // FALSE: the procedure placed the focus itself
    }
  }
  if (!done && IsWindow(hwnd)) result = DefaultDialogProcessing(hwnd, message, wParam, lParam);
  // Done after the procedure and the defaults have seen the message. The child controls are
  // destroyed by now, so none still uses the font.
  if (message == WM_NCDESTROY) {
    std::lock_guard<std::mutex> lock(g_infoLock);
    auto it = Infos().find(hwnd);
    if (it != Infos().end()) {
      if (it->second.ownedFont) DeleteObject(it->second.ownedFont);
      Infos().erase(it);
    }
    if (t_drag.box && !IsWindow(t_drag.box)) t_drag.box = nullptr;
  }
  return result;
}

LRESULT plat::ui::DefDialogProcessing(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefaultDialogProcessing(dialog, message, wParam, lParam);
}

HWND CreateDialogParamW(HINSTANCE instance, const wchar_t* templateName, HWND parent, DLGPROC proc, LPARAM init) {
  const auto id = static_cast<int>(reinterpret_cast<std::uintptr_t>(templateName));
  plat::ui::DialogTemplate tpl;
  {
    std::lock_guard<std::mutex> lock(g_templateLock);
    auto it = Templates().find({instance, id});
    if (it == Templates().end()) it = Templates().find({nullptr, id});
    // A value above 0xFFFF is a pointer to a name, not an id. It is refused even if the lookup
    // succeeded, since the shortened number could match a template by chance.
    if (reinterpret_cast<std::uintptr_t>(templateName) > 0xFFFF || it == Templates().end()) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    // Copied so that creation runs without the lock: the dialog's procedure may then register
    // templates or open dialogs itself.
    tpl = it->second;
  }
  return plat::ui::CreateDialogFromTemplate(instance, tpl, parent, proc, init);
}

BOOL MapDialogRect(HWND dialog, RECT* rect) {
  // Checked first because WithInfo would otherwise add an entry for a window that is no dialog.
  if (!rect || !HasInfo(dialog)) return FALSE;
  const SIZE units = WithInfo(dialog, [](DialogInfo& i) { return i.baseUnits; });
  *rect = RECT{MulDiv(rect->left, units.cx, 4), MulDiv(rect->top, units.cy, 8), MulDiv(rect->right, units.cx, 4),
               MulDiv(rect->bottom, units.cy, 8)};
  return TRUE;
}

void plat::ui::detail::DialogFocusChanged(HWND, HWND to) {
  // When the focus goes to no window, the saved control and the button looks stay as they are.
  if (!to) return;
  HWND dialog = DialogOf(to);
  if (!dialog) return;
  WithInfo(dialog, [&](DialogInfo& i) { i.focus = to; });
  UpdateDefaultLook(dialog, to);
}
