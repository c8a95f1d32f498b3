/*
 * Builds a message box as a dialog and runs it until one of its buttons gives an answer.
 * MessageBoxW checks the owner, climbs to its top-level window and moves the work to that window's
 * thread if needed; RunBox then keeps the state in a Box on its stack while the modal loop runs.
 * The dialog gets a pointer to that Box with WM_INITDIALOG, where the controls are created, the
 * window sized and the default button chosen. Button presses reach BoxProc as WM_COMMAND and set
 * the result, and a nonzero result ends the loop.
 */
#include "platform/comctl/message_box.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/thread.h"
#include "platform/comctl/button.h"
#include "platform/comctl/modal_loop.h"
#include "platform/comctl/static_control.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/screen.h"

namespace {

struct Button {
  // Both the value returned to the caller and the button's control id, so the id in a WM_COMMAND
  // can be compared with it directly.
  int id;
  const wchar_t* text;
};

struct Box {
  std::wstring text;
  std::wstring caption;
  UINT type = 0;
  HWND owner = nullptr;
  std::vector<Button> buttons;
  // Zero while unanswered, which works because the ids ButtonsOf hands out are all nonzero.
  int result = 0;
};

// The order counts: Layout places the buttons from left to right, and the default button is
// selected by position.
std::vector<Button> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, L"OK"}, {IDCANCEL, L"Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, L"&Abort"}, {IDRETRY, L"&Retry"}, {IDIGNORE, L"&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, L"&Yes"}, {IDNO, L"&No"}, {IDCANCEL, L"Cancel"}};
    case MB_YESNO: return {{IDYES, L"&Yes"}, {IDNO, L"&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, L"&Retry"}, {IDCANCEL, L"Cancel"}};
    default: return {{IDOK, L"OK"}};
  }
}

const wchar_t* IconOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return IDI_ERROR;
    case MB_ICONQUESTION: return IDI_QUESTION;
    case MB_ICONWARNING: return IDI_WARNING;
    case MB_ICONINFORMATION: return IDI_INFORMATION;
    default: return nullptr;
  }
}

constexpr int kMargin = 11;
constexpr int kIconSize = 32;
constexpr int kIconGap = 12;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;

// Where a box of this size goes: centred on the owner (the primary work area
// without one), then moved into the virtual screen, its right and bottom
// edges last.
POINT PlaceBox(HWND owner, SIZE size) {
  RECT around{};
  if (!owner || !GetWindowRect(owner, &around)) around = plat::ui::Monitors().front().work;
  // An owner from 100 to 900 and a box 300 wide give x = 100 + 400 - 150 = 350.
  POINT p{around.left + (around.right - around.left) / 2 - size.cx / 2,
          around.top + (around.bottom - around.top) / 2 - size.cy / 2};
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int right = left + GetSystemMetrics(SM_CXVIRTUALSCREEN), bottom = top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  p.x = std::max(p.x, static_cast<LONG>(left));
  p.y = std::max(p.y, static_cast<LONG>(top));
  // A box wider than the virtual screen loses its left side: 2000 on a screen from 0 to 1920 is
  // put at x = -80.
  if (p.x + size.cx > right) p.x = right - size.cx;
  if (p.y + size.cy > bottom) p.y = bottom - size.cy;
  return p;
}

void Layout(HWND dialog, Box& box) {
  auto font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  HINSTANCE instance = nullptr;
  int textLeft = kMargin;
  HWND iconCtl = nullptr;
  if (const wchar_t* iconName = IconOf(box.type)) {
    iconCtl = CreateWindowExW(0, WC_STATICW, nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, kMargin, kMargin, kIconSize,
                              kIconSize, dialog,
                              reinterpret_cast<void*>(static_cast<std::intptr_t>(plat::comctl::kMessageBoxIconId)),
                              instance, nullptr);
    SendMessageW(iconCtl, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, iconName)), 0);
    textLeft += kIconSize + kIconGap;
  }
  // The text wraps at five eighths of the primary monitor's width.
  const RECT work = plat::ui::Monitors().front().work;
  // A work area 1920 wide wraps at 1200; 200 is the floor for narrow ones.
  const int wrap = std::max(200, static_cast<int>((work.right - work.left) * 5 / 8));
  RECT text{0, 0, wrap, 0};
  HDC dc = GetDC(dialog);
  HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  // DT_CALCRECT draws nothing: it sets text.right to the widest line and text.bottom to the
  // height, from which the rest of the layout follows.
  DrawTextW(dc, box.text.c_str(), static_cast<int>(box.text.size()), &text,
            DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  const int textHeight = std::max<int>(text.bottom, 1);
  int textTop = kMargin;
  // Text lower than the icon is centred beside it: 16 pixels of height start at 11 + 8 = 19.
  if (iconCtl && textHeight < kIconSize) textTop += (kIconSize - textHeight) / 2;
  const int contentBottom = std::max(textTop + textHeight, iconCtl ? kMargin + kIconSize : 0);
  const int count = static_cast<int>(box.buttons.size());
  const int row = count * kButtonWidth + (count - 1) * kButtonGap;
  // Three buttons need 3 * 75 + 2 * 6 = 237 pixels, so with both margins the client area is at
  // least 259 wide, however short the text.
  const int width = std::max(textLeft + static_cast<int>(text.right) + kMargin, row + 2 * kMargin);
  const int buttonsTop = contentBottom + kMargin + 6;
  const int height = buttonsTop + kButtonHeight + kMargin;
  HWND textCtl = CreateWindowExW(0, WC_STATICW, box.text.c_str(), WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOPREFIX,
                                 textLeft, textTop, text.right, textHeight, dialog,
                                 reinterpret_cast<void*>(static_cast<std::intptr_t>(plat::comctl::kMessageBoxTextId)),
                                 instance, nullptr);
  SendMessageW(textCtl, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  int x = (width - row) / 2;
  for (int i = 0; i < count; ++i) {
    const Button& b = box.buttons[static_cast<std::size_t>(i)];
    // WS_GROUP on the first button ends the text's group, so the arrow keys move among the buttons
    // only.
    HWND ctl = CreateWindowExW(0, WC_BUTTONW, b.text,
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | (i == 0 ? WS_GROUP : 0), x,
                               buttonsTop, kButtonWidth, kButtonHeight, dialog,
                               reinterpret_cast<void*>(static_cast<std::intptr_t>(b.id)), instance, nullptr);
    SendMessageW(ctl, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    x += kButtonWidth + kButtonGap;
  }
  // The content is the client area's; the window adds its frame and caption.
  RECT frame{0, 0, width, height};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE)));
  const SIZE size{frame.right - frame.left, frame.bottom - frame.top};
  const POINT at = PlaceBox(box.owner, size);
  SetWindowPos(dialog, nullptr, at.x, at.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool HasButton(const Box& box, int id) {
  return std::any_of(box.buttons.begin(), box.buttons.end(), [&](const Button& b) { return b.id == id; });
}

LONG_PTR BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* box = reinterpret_cast<Box*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      box = reinterpret_cast<Box*>(lParam);
      SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
      Layout(hwnd, *box);
      // MB_DEFBUTTON2 and 3 name the second and third button; one the style lacks is the first.
      const std::size_t index = (box->type & MB_DEFMASK) >> 8;
      // MB_DEFBUTTON3 on an OK and Cancel box gives index 2, past its two buttons, and falls back
      // to 0.
      const int def = box->buttons[index < box->buttons.size() ? index : 0].id;
      SendMessageW(hwnd, DM_SETDEFID, static_cast<WPARAM>(def), 0);
      SendMessageW(hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(hwnd, def)), TRUE);
      // FALSE tells the dialog code that the focus is already set; TRUE would let it choose a
      // control itself.
      return FALSE;
    }
    case WM_COMMAND: {
      // The first answer stands. The pointer is null until WM_INITDIALOG has stored it.
      if (!box || box->result) return TRUE;
      const int id = LOWORD(wParam);
      // Escape and the close box arrive as IDCANCEL, so a Yes and No box finds no match and stays
      // open.
      if (HasButton(*box, id))
        box->result = id;
      else if (id == IDCANCEL && (box->type & MB_TYPEMASK) == MB_OK)
        box->result = IDOK;  // Escape and the close box answer an OK box
      return TRUE;
    }
    default:
      return FALSE;
  }
}

int RunBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  plat::comctl::RegisterButtonClass();
  plat::comctl::RegisterStaticClass();
  Box box;
  box.text = text ? text : L"";
  box.caption = caption ? caption : L"Error";
  box.type = type;
  box.owner = owner;
  box.buttons = ButtonsOf(type);
  plat::ui::DialogTemplate tpl;
  // WS_VISIBLE is left out, so the box is laid out while hidden and RunModalDialog shows it.
  tpl.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | DS_MODALFRAME | DS_SETFONT;
  tpl.caption = box.caption;
  tpl.fontFace = L"MS Shell Dlg";
  tpl.pointSize = 8;
  // Read before the dialog exists, so that RunModalDialog can give the focus back to the window
  // that had it.
  HWND focus = GetFocus();
  HWND dialog = plat::ui::CreateDialogFromTemplate(nullptr, tpl, owner, &BoxProc, reinterpret_cast<LPARAM>(&box));
  if (!dialog) return 0;
  const bool ended = plat::comctl::detail::RunModalDialog(dialog, owner, focus, [&] { return box.result != 0; });
  return ended ? box.result : 0;
}

}  // namespace

int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The modal loop disables its owner, and disabling only a child would leave the rest of its
  // window usable.
  HWND top = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  if (top && GetWindowThreadProcessId(top, nullptr) != plat::CurrentThreadId()) {
    int result = 0;
    // The lambda can refer to this frame's variables because the caller waits until the box is
    // done.
    if (!plat::ui::RunOnThreadOf(top, [&] { result = RunBox(top, text, caption, type); })) return 0;
    return result;
  }
  return RunBox(top, text, caption, type);
}
