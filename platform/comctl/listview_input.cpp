// The list view's input: keys, the mouse (selection, check boxes, clicks, drag start), the label edit and
// the info tip.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/comctl/edit.h"
#include "platform/comctl/listview_internal.h"
#include "platform/ui/input.h"
#include "platform/ui/screen.h"

namespace plat::comctl::lv {

namespace {

// Turns the list view's raw input into state changes and notifications to its parent. A left press
// records its row and point in ListView; what follows decides whether it becomes a click, a drag
// or, after a delay, a label edit. Keys and presses share MoveTo for focus and selection, while
// EditLabel and EndEdit run a child EDIT whose subclass ends it on Enter, Escape or loss of focus.
// A notification may destroy the list or delete rows, so StateOf is asked again after such calls,
// and null means stop.
constexpr UINT VK_F2_KEY = 0x71;
WNDPROC g_editClassProc = nullptr;  // every label edit is an "EDIT": one class procedure under the subclass

bool Multi(HWND hwnd) { return !(Style(hwnd) & LVS_SINGLESEL); }
bool Down(int vk) { return GetKeyState(vk) < 0; }

// A virtual list's state pictures are its owner's: the click is all it hears of them.
void ToggleCheck(HWND hwnd, int row) {
  ListView& lv = State(hwnd);
  if (IsVirtual(lv)) return;
  const UINT index = (RowState(lv, row) & LVIS_STATEIMAGEMASK) >> 12;
  SetRowState(hwnd, row, INDEXTOSTATEIMAGEMASK(index == 2 ? 1 : 2), LVIS_STATEIMAGEMASK);
}

// Moves the focus to row: with Ctrl alone the selection stays, with Shift the rows from the mark are selected,
// else the row alone is.
void MoveTo(HWND hwnd, int row, bool ctrl, bool shift) {
  ListView& lv = State(hwnd);
  if (!Valid(lv, row)) return;
  // Shift is tested first, so it wins over Ctrl. A single-selection list skips both branches and
  // always selects the row alone.
  if (Multi(hwnd) && shift) {
    // The mark is left where it is, so repeated Shift moves stretch or shrink the range from the
    // same end. With mark 3, moving to 6 asks for 3 to 6, and then to 5 asks for 3 to 5. A missing
    // or outdated mark makes the range the row itself.
    const int anchor = lv.mark >= 0 && Valid(lv, lv.mark) ? lv.mark : row;
    SelectRange(hwnd, anchor, row);
    SetRowState(hwnd, row, LVIS_FOCUSED, LVIS_FOCUSED);
  } else if (Multi(hwnd) && ctrl) {
    SetRowState(hwnd, row, LVIS_FOCUSED, LVIS_FOCUSED);
  } else {
    ClearSelection(hwnd, row);
    SetRowState(hwnd, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // A plain move sets the mark that a later Shift range starts from. The state is fetched anew
    // because the parent has been notified by now.
    if (ListView* still = StateOf(hwnd)) still->mark = row;
  }
  if (ListView* still = StateOf(hwnd)) EnsureVisible(*still, row, false);
}

NMITEMACTIVATE Activation(int row, int subItem, POINT at, UINT keys) {
  NMITEMACTIVATE nm{};
  nm.iItem = row;
  nm.iSubItem = subItem;
  nm.ptAction = at;
  nm.uKeyFlags = keys;
  return nm;
}

// Callers may come here straight after another notification, so the list and the row are checked
// again before the parent is told.
void Activate(HWND hwnd, int row, int subItem, POINT at) {
  ListView* lv = StateOf(hwnd);
  if (!lv || !Valid(*lv, row)) return;
  NMITEMACTIVATE nm = Activation(row, subItem, at, 0);
  Notify(*lv, LVN_ITEMACTIVATE, &nm.hdr);
}

// Ends the press before giving up the capture. ReleaseCapture sends WM_CAPTURECHANGED before it
// returns, and the releasing flag lets CaptureLost tell this loss from one caused by another
// window.
void LetCaptureGo(HWND hwnd) {
  ListView& lv = State(hwnd);
  lv.pressing = false;
  lv.releasing = true;
  if (GetCapture() == hwnd) ReleaseCapture();
  if (ListView* still = StateOf(hwnd)) still->releasing = false;
}

// A row is hit on its first column's parts, or anywhere under full-row selection.
int RowAt(ListView& lv, POINT at, LVHITTESTINFO& info) {
  info.pt = at;
  const int row = SubItemHitTest(lv, info);
  if (row < 0) return -1;
  if (info.iSubItem > 0 && !(lv.exStyle & LVS_EX_FULLROWSELECT)) return -1;
  return row;
}

// Keeps Enter and Escape from the dialog manager and the EDIT class, and turns them into the end
// of the edit. The rest goes on to the class procedure.
LRESULT EditSubclass(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND list = GetParent(edit);
  switch (message) {
    case WM_GETDLGCODE:
      // Without DLGC_WANTALLKEYS a dialog would take Enter and Escape for its default and cancel
      // buttons, and the edit would not see them.
      return DLGC_WANTALLKEYS | CallWindowProcW(g_editClassProc, edit, message, wParam, lParam);
    case WM_KEYDOWN:
      if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
        EndEdit(list, wParam == VK_ESCAPE);
        return 0;
      }
      break;
    case WM_CHAR:
      // A single-line EDIT beeps at these two characters, so they are dropped here.
      if (wParam == L'\r' || wParam == 0x1B) return 0;
      break;
    case WM_KILLFOCUS: {
      // The class procedure goes first because EndEdit destroys this window. The test after it
      // skips an edit that is already ending or is no longer the list's current one.
      const LRESULT result = CallWindowProcW(g_editClassProc, edit, message, wParam, lParam);
      ListView* lv = StateOf(list);
      if (lv && lv->edit == edit && !lv->endingEdit) EndEdit(list, false);
      return result;
    }
    default:
      break;
  }
  return CallWindowProcW(g_editClassProc, edit, message, wParam, lParam);
}

}  // namespace

// The parent hears of the key before it acts, so the count and the focus are read only afterwards.
// Movement keys just compute a target, which is clamped and handed to MoveTo at the end; the other
// keys act and return.
LRESULT KeyDown(HWND hwnd, WPARAM key) {
  ListView& lv = State(hwnd);
  NMLVKEYDOWN told{};
  told.wVKey = static_cast<WORD>(key);
  Notify(lv, LVN_KEYDOWN, &told.hdr);
  ListView* still = StateOf(hwnd);
  if (!still) return 0;
  const int count = Count(*still);
  const int current = still->focused;
  const bool ctrl = Down(VK_CONTROL);
  const bool shift = Down(VK_SHIFT);
  // One row less than a page keeps a row in common between pages, and at least 1 makes the key
  // move even in a tiny window. With 10 rows to a page, focus 4 goes to 13.
  const int page = std::max(1, PerPage(*still) - 1);
  int target = -1;
  switch (key) {
    case VK_UP: target = current <= 0 ? 0 : current - 1; break;
    case VK_DOWN: target = current < 0 ? 0 : current + 1; break;
    case VK_HOME: target = 0; break;
    case VK_END: target = count - 1; break;
    case VK_PRIOR: target = current < 0 ? 0 : current - page; break;
    case VK_NEXT: target = current < 0 ? 0 : current + page; break;
    case VK_LEFT:
    case VK_RIGHT:
      SetScrollX(*still, still->scrollX + (key == VK_LEFT ? -16 : 16));
      return 0;
    case VK_SPACE:
      if (current >= 0 && (still->exStyle & LVS_EX_CHECKBOXES) && !ctrl) ToggleCheck(hwnd, current);
      else if (current >= 0 && ctrl && Multi(hwnd))
        SetRowState(hwnd, current, (RowState(*still, current) & LVIS_SELECTED) ^ LVIS_SELECTED, LVIS_SELECTED);
      return 0;
    case VK_F2_KEY:
      if (current >= 0 && (Style(hwnd) & LVS_EDITLABELS)) EditLabel(hwnd, current);
      return 0;
    case VK_RETURN: {
      NMHDR hdr{};
      Notify(*still, NM_RETURN, &hdr);
      still = StateOf(hwnd);
      // Enter activates the focused row only while it is also selected; Ctrl with an arrow can
      // leave the focus on an unselected row.
      if (still && current >= 0 && (RowState(*still, current) & LVIS_SELECTED)) Activate(hwnd, current, 0, POINT{});
      return 0;
    }
    default:
      return 0;
  }
  // An empty list has no valid range: std::clamp needs its upper bound not below its lower one,
  // and count - 1 would be -1.
  if (count == 0) return 0;
  MoveTo(hwnd, std::clamp(target, 0, count - 1), ctrl, shift);
  return 0;
}

// Settles an open edit and the focus first, since both can send messages that change the list, and
// only then hit-tests. Selection changes at the press, except that a row already selected in a
// group keeps the group until ButtonUp.
LRESULT ButtonDown(HWND hwnd, WPARAM keys, LPARAM at, bool doubleClick) {
  if (State(hwnd).edit) EndEdit(hwnd, false);
  if (GetFocus() != hwnd) SetFocus(hwnd);
  ListView* lv = StateOf(hwnd);
  if (!lv) return 0;
  // A second press within the double-click time cancels the label edit that the first click had
  // scheduled.
  KillTimer(hwnd, kEditTimer);
  lv->editOnRelease = false;
  const POINT p{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
  LVHITTESTINFO info{};
  const int row = RowAt(*lv, p, info);
  // No press is recorded for a double click, so the release that follows finds pressing false and
  // reports no further click.
  if (doubleClick) {
    NMITEMACTIVATE nm = Activation(row, row >= 0 ? info.iSubItem : 0, p, static_cast<UINT>(keys));
    Notify(*lv, NM_DBLCLK, &nm.hdr);
    if (row >= 0) Activate(hwnd, row, info.iSubItem, p);
    return 0;
  }
  if (row >= 0 && info.flags == LVHT_ONITEMSTATEICON && (lv->exStyle & LVS_EX_CHECKBOXES)) {
    ToggleCheck(hwnd, row);
    return 0;
  }
  const bool ctrl = (keys & MK_CONTROL) != 0;
  const bool shift = (keys & MK_SHIFT) != 0;
  if (row < 0) {
    if (!ctrl && !shift) ClearSelection(hwnd, -1);
  } else {
    const UINT state = RowState(*lv, row);
    // Taken before the selection changes below. A click that merely selects the row must not open
    // its label; only one on a row that was already focused and alone in the selection may.
    const bool onlySelected = lv->focused == row && (state & LVIS_SELECTED) && lv->selectedCount == 1;
    if (Multi(hwnd) && ctrl) {
      // The XOR flips the one bit: a selected row gives 0, an unselected one LVIS_SELECTED. The
      // other rows keep their state.
      SetRowState(hwnd, row, (state & LVIS_SELECTED) ^ LVIS_SELECTED, LVIS_SELECTED);
      SetRowState(hwnd, row, LVIS_FOCUSED, LVIS_FOCUSED);
      if (ListView* still = StateOf(hwnd)) still->mark = row;
    } else if (Multi(hwnd) && shift) {
      MoveTo(hwnd, row, false, true);
    } else if (!(state & LVIS_SELECTED)) {
      MoveTo(hwnd, row, false, false);
    } else {
      SetRowState(hwnd, row, LVIS_FOCUSED, LVIS_FOCUSED);  // the selection stays for a drag
    }
    lv = StateOf(hwnd);
    if (!lv) return 0;
    lv->editOnRelease = onlySelected && (Style(hwnd) & LVS_EDITLABELS) && info.flags == LVHT_ONITEMLABEL;
  }
  // A press on empty space is recorded too, with row -1, so that its release still reports a
  // click; MouseMove ignores such a press.
  lv->pressing = true;
  lv->pressAt = p;
  lv->pressRow = row;
  lv->pressSubItem = row >= 0 ? info.iSubItem : 0;
  SetCapture(hwnd);
  return 0;
}

// Completes a press that did not become a drag. The press data is copied out first, because
// releasing the capture and each notification can end the list's state. The click is reported at
// the point of the press, not of the release.
LRESULT ButtonUp(HWND hwnd) {
  ListView& lv = State(hwnd);
  if (!lv.pressing) return 0;
  const int row = lv.pressRow;
  const int subItem = lv.pressSubItem;
  const POINT at = lv.pressAt;
  const bool edit = lv.editOnRelease;
  LetCaptureGo(hwnd);
  ListView* still = StateOf(hwnd);
  if (!still) return 0;
  // A plain press on one of several selected rows selects it alone once it is not a drag.
  if (row >= 0 && !Down(VK_CONTROL) && !Down(VK_SHIFT) && still->selectedCount > 1) MoveTo(hwnd, row, false, false);
  still = StateOf(hwnd);
  if (!still) return 0;
  NMITEMACTIVATE nm = Activation(row, subItem, at, 0);
  Notify(*still, NM_CLICK, &nm.hdr);
  still = StateOf(hwnd);
  if (!still) return 0;
  if (row >= 0 && (still->exStyle & LVS_EX_ONECLICKACTIVATE)) Activate(hwnd, row, subItem, at);
  // Waits out the double-click time, so that a second press can still cancel the edit through
  // KillTimer.
  if (edit && StateOf(hwnd)) SetTimer(hwnd, kEditTimer, GetDoubleClickTime(), nullptr);
  return 0;
}

LRESULT MouseMove(HWND hwnd, LPARAM at) {
  ListView& lv = State(hwnd);
  if (!lv.pressing || lv.pressRow < 0) return 0;
  const POINT p{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
  // The press stays a click while both distances are below the system's limits. With limits of 4,
  // a move of 3 across and 3 down does nothing, and 4 in either direction starts the drag.
  if (std::abs(p.x - lv.pressAt.x) < GetSystemMetrics(SM_CXDRAG) &&
      std::abs(p.y - lv.pressAt.y) < GetSystemMetrics(SM_CYDRAG))
    return 0;
  const int row = lv.pressRow;
  const POINT from = lv.pressAt;
  lv.editOnRelease = false;
  // Clears pressing, so one press starts at most one drag and its release sends no click.
  LetCaptureGo(hwnd);
  ListView* still = StateOf(hwnd);
  if (!still || !Valid(*still, row)) return 0;
  NMLISTVIEW nm{};
  nm.iItem = row;
  nm.ptAction = from;
  nm.lParam = RowParam(*still, row);
  Notify(*still, LVN_BEGINDRAG, &nm.hdr);
  return 0;
}

void CaptureLost(HWND hwnd) {
  ListView& lv = State(hwnd);
  if (!lv.releasing) lv.pressing = false;
}

// The press selects, the release notifies. A press on a selected row only moves the focus, so a
// menu can act on the whole selection.
LRESULT RightButton(HWND hwnd, UINT message, WPARAM wParam, LPARAM at) {
  const POINT p{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
  if (message == WM_RBUTTONDOWN) {
    if (State(hwnd).edit) EndEdit(hwnd, false);
    if (GetFocus() != hwnd) SetFocus(hwnd);
    ListView* lv = StateOf(hwnd);
    if (!lv) return 0;
    LVHITTESTINFO info{};
    const int row = RowAt(*lv, p, info);
    if (row >= 0 && !(RowState(*lv, row) & LVIS_SELECTED)) MoveTo(hwnd, row, false, false);
    else if (row >= 0) SetRowState(hwnd, row, LVIS_FOCUSED, LVIS_FOCUSED);
    else if (!(wParam & (MK_CONTROL | MK_SHIFT))) ClearSelection(hwnd, -1);
    return 0;
  }
  ListView& lv = State(hwnd);
  LVHITTESTINFO info{};
  const int row = RowAt(lv, p, info);
  NMITEMACTIVATE nm = Activation(row, row >= 0 ? info.iSubItem : 0, p, static_cast<UINT>(wParam));
  if (Notify(lv, NM_RCLICK, &nm.hdr) != 0) return 0;  // the parent took it: no context menu
  // The default handling of the release is what produces WM_CONTEXTMENU.
  return DefWindowProcW(hwnd, message, wParam, at);
}

// Returns the new edit, or null when the row is invalid, the parent refuses with a nonzero answer,
// or the window can't be made. An edit already open is ended and stored first.
HWND EditLabel(HWND hwnd, int row) {
  ListView* lv = StateOf(hwnd);
  if (!lv || !Valid(*lv, row)) return nullptr;
  if (lv->edit) EndEdit(hwnd, false);
  lv = StateOf(hwnd);
  if (!lv || !Valid(*lv, row)) return nullptr;
  EnsureVisible(*lv, row, false);
  std::wstring text = CellText(*lv, row, 0);
  // The parent gets a writable copy; the edit itself is filled from text, so changes to the copy
  // don't show in it.
  std::vector<wchar_t> buffer(text.begin(), text.end());
  buffer.push_back(L'\0');
  NMLVDISPINFOW info{};
  info.item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
  info.item.iItem = row;
  info.item.pszText = buffer.data();
  info.item.cchTextMax = static_cast<int>(buffer.size());
  info.item.state = RowState(*lv, row);
  info.item.lParam = RowParam(*lv, row);
  if (Notify(*lv, LVN_BEGINLABELEDITW, &info.hdr) != 0) return nullptr;
  lv = StateOf(hwnd);
  // While being asked, the parent may have deleted the row or opened an edit of its own.
  if (!lv || !Valid(*lv, row) || lv->edit) return nullptr;
  RECT label{};
  ItemRect(*lv, row, LVIR_LABEL, label);
  RECT client{};
  GetClientRect(hwnd, &client);
  // Widens a short label to 100 pixels where the client area allows it, and never narrows it. A
  // label from 20 to 50 ends at 120 in a client 300 wide, and at 80 in one 80 wide.
  label.right = std::max<LONG>(label.right, std::min<LONG>(client.right, label.left + 100));
  HWND edit = CreateWindowExW(0, WC_EDITW, text.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL,
                              label.left, label.top - 1, label.right - label.left, label.bottom - label.top + 2, hwnd,
                              nullptr, nullptr, nullptr);
  if (!edit) return nullptr;
  SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(lv->font ? lv->font : GetStockObject(DEFAULT_GUI_FONT)), 0);
  const auto previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditSubclass)));
  if (!g_editClassProc) g_editClassProc = previous;
  // Recorded before the focus moves, because EditSubclass compares its window with this field when
  // the focus is lost.
  lv->edit = edit;
  lv->editRow = row;
  SetFocus(edit);
  SendMessageW(edit, EM_SETSEL, 0, -1);
  return edit;
}

// Reads the text, asks the parent, stores an accepted label and then destroys the window. The
// endingEdit flag stays set throughout, so a focus loss or a call made by the parent meanwhile
// returns at once instead of ending the edit twice.
void EndEdit(HWND hwnd, bool cancel) {
  ListView* lv = StateOf(hwnd);
  if (!lv || !lv->edit || lv->endingEdit) return;
  lv->endingEdit = true;
  HWND edit = lv->edit;
  const int row = lv->editRow;
  KillTimer(hwnd, kEditTimer);
  std::vector<wchar_t> text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
  GetWindowTextW(edit, text.data(), static_cast<int>(text.size()));
  NMLVDISPINFOW info{};
  info.item.mask = LVIF_TEXT;
  info.item.iItem = row;
  // A null text is how the parent learns that the edit was cancelled.
  info.item.pszText = cancel ? nullptr : text.data();
  info.item.cchTextMax = cancel ? 0 : static_cast<int>(text.size());
  info.item.lParam = RowParam(*lv, row);
  const LRESULT answer = Notify(*lv, LVN_ENDLABELEDITW, &info.hdr);
  lv = StateOf(hwnd);
  if (lv) {
    lv->edit = nullptr;
    lv->editRow = -1;
    // The label is stored only on a nonzero answer. A virtual list holds no text of its own, so
    // its parent has to keep the new label itself.
    if (answer != 0 && !cancel && Valid(*lv, row) && !IsVirtual(*lv)) {
      LVITEMW item{};
      item.iSubItem = 0;
      item.pszText = text.data();
      SendMessageW(hwnd, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    }
  }
  // The focus goes back to the list only if the edit still has it; if the user moved on to another
  // window, it stays there.
  if (GetFocus() == edit && IsWindow(hwnd)) SetFocus(hwnd);
  DestroyWindow(edit);
  if (ListView* still = StateOf(hwnd)) still->endingEdit = false;
}

// Creates the tooltip on first use, then follows the row under the mouse. One tool covers the
// whole list, so the tooltip can't notice a change of row by itself.
void TrackInfoTip(HWND hwnd, LPARAM at) {
  ListView& lv = State(hwnd);
  if (!(lv.exStyle & LVS_EX_INFOTIP)) return;
  if (!lv.tip) {
    lv.tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP, 0, 0, 0, 0, hwnd, nullptr, nullptr, nullptr);
    if (!lv.tip) return;
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = hwnd;
    tool.uId = kTipId;
    tool.rect = RECT{0, 0, 32767, 32767};  // the whole list, whatever its size
    // The text is requested when the tip is about to show, and InfoTipText answers from tipRow.
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(lv.tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  LVHITTESTINFO info{};
  const int row = RowAt(lv, POINT{GET_X_LPARAM(at), GET_Y_LPARAM(at)}, info);
  if (row == lv.tipRow) return;
  lv.tipRow = row;
  // Another row: a tip on view goes, and the next rest asks for this row's.
  if (IsWindowVisible(lv.tip)) SendMessageW(lv.tip, TTM_POP, 0, 0);
}

// Offers the parent the row's label as the default text, which it may replace in the buffer. With
// no row under the mouse the text stays empty.
LRESULT InfoTipText(HWND hwnd, NMTTDISPINFOW* info) {
  ListView& lv = State(hwnd);
  lv.tipText.clear();
  if (Valid(lv, lv.tipRow) && (lv.exStyle & LVS_EX_INFOTIP)) {
    const std::wstring label = CellText(lv, lv.tipRow, 0);
    std::vector<wchar_t> buffer(INFOTIPSIZE, L'\0');
    // Copies at most INFOTIPSIZE - 1 characters, so the last zero of the buffer remains as the
    // terminator.
    std::copy_n(label.c_str(), std::min<std::size_t>(label.size(), INFOTIPSIZE - 1), buffer.data());
    NMLVGETINFOTIPW tip{};
    tip.pszText = buffer.data();
    tip.cchTextMax = INFOTIPSIZE;
    tip.iItem = lv.tipRow;
    tip.lParam = RowParam(lv, lv.tipRow);
    Notify(lv, LVN_GETINFOTIPW, &tip.hdr);
    // The parent may have filled the buffer to its end, so the terminator is put back before the
    // text is read as a string.
    buffer.back() = L'\0';
    if (ListView* still = StateOf(hwnd)) still->tipText = buffer.data();
  }
  // The tooltip reads this pointer after the call returns, so it must point into the list's state,
  // not into the local buffer.
  if (ListView* still = StateOf(hwnd)) info->lpszText = still->tipText.data();
  return 0;
}

}  // namespace plat::comctl::lv
