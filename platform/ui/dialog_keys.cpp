// The dialog keyboard: tab order, groups, Enter and Escape, mnemonics.
#include <cwctype>
#include <string>
#include <vector>

#include "platform/ui/control_messages.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_codes.h"
#include "platform/ui/input.h"

namespace {

using namespace plat::ui::dialog_codes;

// The style is read afresh on each call, so callers see the bits a control has now, not those it
// was made with.
DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
DWORD ExStyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)); }
bool Usable(HWND hwnd) { return IsWindowVisible(hwnd) && IsWindowEnabled(hwnd); }
// The key and message go along so that a control can answer for that one key; callers that only
// classify a control leave them 0 and null.
LRESULT CodeOf(HWND hwnd, WPARAM key = 0, const MSG* msg = nullptr) {
  return SendMessageW(hwnd, WM_GETDLGCODE, key, reinterpret_cast<LPARAM>(msg));
}

// The dialog's controls in tab order: children in z-order, the children of a
// usable WS_EX_CONTROLPARENT child in its place.
void Flatten(HWND parent, std::vector<HWND>& out) {
  // Children come in z-order, so restacking controls changes the tab order.
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    // A usable container with children is replaced by them and gets no entry itself. A hidden,
    // disabled or childless one is listed as a plain control, so the children of a disabled panel
    // stay out of reach.
    if ((ExStyleOf(c) & WS_EX_CONTROLPARENT) && Usable(c) && GetWindow(c, GW_CHILD))
      Flatten(c, out);
    else
      out.push_back(c);
  }
}

// ctl's place in the list: itself, or the entry it lies inside; -1 when neither.
int IndexOf(const std::vector<HWND>& list, HWND dialog, HWND ctl) {
  // The climb handles a focus deep inside a composite control: the edit within a combo box is not
  // listed, but its parent is. It stops at the dialog, which has no place in its own list.
  for (HWND w = ctl; w && w != dialog; w = GetAncestor(w, GA_PARENT)) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i] == w) return static_cast<int>(i);
  }
  return -1;
}

// The flags name what is hidden, so clearing them makes the underlines or focus marks appear.
void ShowCues(HWND dialog, WORD flags) {
  SendMessageW(dialog, WM_CHANGEUISTATE, MAKEWPARAM(kUisClear, flags), 0);
}

void FocusControl(HWND ctl) {
  if (!ctl) return;
  // 0 and -1 select the whole text, so that typing after a Tab replaces the old content.
  if (CodeOf(ctl) & kDlgcHasSetSel) SendMessageW(ctl, kEmSetSel, 0, -1);
  SetFocus(ctl);
}

// The high word is 0, the code of a button click, so the dialog handles a key and a click alike.
void SendCommand(HWND dialog, int id, HWND ctl) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(ctl));
}

bool IsPush(LRESULT code) { return (code & (kDlgcDefPushButton | kDlgcUndefPushButton)) != 0; }

// Whether the text marks ch with '&' ("&&" is a plain ampersand).
bool HasMnemonic(const std::wstring& text, wchar_t ch) {
  // The bound keeps text[i + 1] in range, so a lone '&' at the very end marks nothing.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (text[i + 1] == L'&') {
      ++i;
      continue;
    }
    // The first single '&' settles the answer. In "A&&B&c" the pair is skipped and c is the marked
    // letter.
    return std::towupper(static_cast<wint_t>(text[i + 1])) == std::towupper(static_cast<wint_t>(ch));
  }
  return false;
}

std::wstring TextOf(HWND hwnd) {
  // One character more than the length leaves room for the closing zero; the resize then cuts the
  // string to what was really copied.
  std::wstring text(static_cast<std::size_t>(std::max(GetWindowTextLengthW(hwnd), 0)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The control whose label marks ch, searching after the focus and wrapping
// round, and what it does; false when none does.
bool DoMnemonic(HWND dialog, wchar_t ch) {
  std::vector<HWND> list;
  Flatten(dialog, list);
  if (list.empty()) return false;
  // The result is -1 when the focus is outside the dialog, and the first step then lands on entry
  // 0.
  const int start = IndexOf(list, dialog, GetFocus());
  const int n = static_cast<int>(list.size());
  for (int step = 1; step <= n; ++step) {
    // With 4 entries and the focus on 2 the order is 3, 0, 1, 2: the focused control is tried
    // last, so repeated presses cycle through controls sharing a letter.
    HWND c = list[static_cast<std::size_t>(((start < 0 ? -1 : start) + step + n) % n)];
    if (!Usable(c)) continue;
    const LRESULT code = CodeOf(c);
    if (code & (kDlgcHasSetSel | kDlgcWantChars)) continue;  // their text is content, not a label
    const bool isStatic = (code & kDlgcStatic) != 0;
    if (isStatic && (StyleOf(c) & 0x0080)) continue;  // SS_NOPREFIX
    if (!HasMnemonic(TextOf(c), ch)) continue;
    const bool groupBox = (code & kDlgcButton) && (StyleOf(c) & kBsTypeMask) == kBsGroupBox;
    if (isStatic || groupBox) {
      // A label or group box only names its neighbour, so the focus goes to the next tab stop
      // after it.
      FocusControl(GetNextDlgTabItem(dialog, c, FALSE));
    } else if (IsPush(code)) {
      SendMessageW(c, kBmClick, 0, 0);
    } else if (code & kDlgcButton) {
      // Buttons that are not push buttons, such as check boxes, get the focus before the click.
      SetFocus(c);
      SendMessageW(c, kBmClick, 0, 0);
    } else {
      FocusControl(c);
    }
    return true;
  }
  return false;
}

void Dispatch(MSG* msg) {
  // Translation queues the WM_CHAR or WM_SYSCHAR that later returns to IsDialogMessageW, where
  // mnemonics are matched. Without it they would not work.
  TranslateMessage(msg);
  DispatchMessageW(msg);
}

}  // namespace

HWND GetNextDlgTabItem(HWND dialog, HWND ctl, BOOL previous) {
  std::vector<HWND> list;
  Flatten(dialog, list);
  const int n = static_cast<int>(list.size());
  if (n == 0) return nullptr;
  int at = ctl ? IndexOf(list, dialog, ctl) : -1;
  if (at < 0) at = previous ? 0 : n - 1;  // so the first step lands on the first (last) entry
  for (int step = 1; step <= n; ++step) {
    // The added n keeps the index from going negative: from 0 backwards among 4, (-1 % 4 + 4) % 4
    // is 3.
    const int i = ((previous ? at - step : at + step) % n + n) % n;
    HWND c = list[static_cast<std::size_t>(i)];
    // The search runs a full round, so ctl itself comes back when it is the one usable tab stop.
    if ((StyleOf(c) & WS_TABSTOP) && Usable(c)) return c;
  }
  return nullptr;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND ctl, BOOL previous) {
  if (!ctl || !IsChild(dialog, ctl)) return GetNextDlgTabItem(dialog, nullptr, previous);
  // ctl's run among its siblings: from the nearest WS_GROUP at or before it to the next WS_GROUP.
  HWND first = ctl;
  // Without a WS_GROUP on the way the run begins at the first sibling.
  while (!(StyleOf(first) & WS_GROUP)) {
    HWND prev = GetWindow(first, GW_HWNDPREV);
    if (!prev) break;
    first = prev;
  }
  std::vector<HWND> run;
  for (HWND w = first; w; w = GetWindow(w, GW_HWNDNEXT)) {
    if (w != first && (StyleOf(w) & WS_GROUP)) break;
    run.push_back(w);
  }
  const int n = static_cast<int>(run.size());
  int at = 0;
  for (int i = 0; i < n; ++i)
    if (run[static_cast<std::size_t>(i)] == ctl) at = i;
  // Stopping one short of a full round leaves ctl out; it is returned below when no other control
  // in the run is usable.
  for (int step = 1; step < n; ++step) {
    HWND c = run[static_cast<std::size_t>((((previous ? at - step : at + step) % n) + n) % n)];
    if (Usable(c)) return c;
  }
  return ctl;
}

BOOL IsDialogMessageW(HWND dialog, MSG* msg) {
  if (!dialog || !msg || !IsWindow(dialog)) return FALSE;
  // FALSE leaves the message to the caller's loop. From here on the answer is TRUE, also for
  // messages merely dispatched, so the loop must not dispatch them again.
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  const UINT m = msg->message;
  if (m != WM_KEYDOWN && m != WM_CHAR && m != WM_SYSCHAR && m != WM_SYSKEYDOWN) {
    Dispatch(msg);
    return TRUE;
  }
  const LRESULT code = CodeOf(msg->hwnd, msg->wParam, msg);
  if (code & kDlgcWantAllKeys) {  // the control keeps every key, Enter and Escape too
    Dispatch(msg);
    return TRUE;
  }
  if (m == WM_SYSKEYDOWN) {
    if (msg->wParam == VK_MENU) ShowCues(dialog, kUisfHideAccel | kUisfHideFocus);
    Dispatch(msg);
    return TRUE;
  }
  if (m == WM_SYSCHAR) {
    // A letter that marks no control still goes to the window, whose default processing may open a
    // menu with it.
    if (!DoMnemonic(dialog, static_cast<wchar_t>(msg->wParam))) DispatchMessageW(msg);
    return TRUE;
  }
  if (m == WM_CHAR) {
    // A control that takes characters gets what is typed; on others, such as a button, a bare
    // letter works as a mnemonic without Alt.
    if ((code & kDlgcWantChars) || !DoMnemonic(dialog, static_cast<wchar_t>(msg->wParam))) DispatchMessageW(msg);
    return TRUE;
  }
  const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  switch (msg->wParam) {
    case VK_TAB:
      // Leaving the switch here and for the arrows dispatches the key to the control that asked
      // for it.
      if (code & kDlgcWantTab) break;
      ShowCues(dialog, kUisfHideFocus);
      FocusControl(GetNextDlgTabItem(dialog, GetFocus(), shift ? TRUE : FALSE));
      return TRUE;
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN: {
      if (code & kDlgcWantArrows) break;
      ShowCues(dialog, kUisfHideFocus);
      const BOOL back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
      HWND from = GetFocus();
      HWND next = GetNextDlgGroupItem(dialog, from, back);
      if (next && next != from) {
        const LRESULT nextCode = CodeOf(next);
        FocusControl(next);
        // A radio button reached by the arrows is chosen as well.
        if (nextCode & kDlgcRadioButton) SendMessageW(next, kBmClick, 0, 0);
      }
      return TRUE;
    }
    case VK_RETURN: {
      HWND focus = GetFocus();
      // A focused push button takes Enter ahead of the dialog's default button.
      if (focus && IsChild(dialog, focus) && IsPush(CodeOf(focus))) {
        SendCommand(dialog, GetDlgCtrlID(focus), focus);
        return TRUE;
      }
      const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
      const int id = HIWORD(static_cast<std::uintptr_t>(def)) == DC_HASDEFID ? LOWORD(def) : kIdOk;
      HWND ctl = GetDlgItem(dialog, id);
      // An id without a control still sends its command, with a null handle; a disabled button
      // swallows the key.
      if (!ctl || IsWindowEnabled(ctl)) SendCommand(dialog, id, ctl);
      return TRUE;
    }
    case VK_ESCAPE: {
      HWND ctl = GetDlgItem(dialog, kIdCancel);
      if (!ctl || IsWindowEnabled(ctl)) SendCommand(dialog, kIdCancel, ctl);
      return TRUE;
    }
    default:
      break;
  }
  Dispatch(msg);
  return TRUE;
}
