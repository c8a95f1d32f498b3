/*
 * Wraps ChooseColorW in an object and turns its plain function hook into virtual calls. DoModal
 * publishes the object in a thread-local pointer while the dialog runs; HookProc reads that
 * pointer and passes the two messages it knows to the object.
 */
#include "platform/comdlg/color_dialog_wrapper.h"

#include <algorithm>
#include <mutex>

#include "platform/ui/input.h"

namespace {
// The dialog object whose dialog runs on this thread (a nested one replaces it for its run).
thread_local CColorDialog* t_running = nullptr;

UINT ColorOkMessage() {
  static std::once_flag once;
  static UINT message = 0;
  std::call_once(once, [] { message = RegisterWindowMessageW(COLOROKSTRINGW); });
  return message;
}
}  // namespace

CColorDialog::CColorDialog(COLORREF initial, DWORD flags, HWND parent) {
  m_cc.lStructSize = sizeof m_cc;
  m_cc.hwndOwner = parent;
  m_cc.rgbResult = initial;
  m_cc.lpCustColors = CustomColors();
  m_cc.Flags = flags | CC_ENABLEHOOK;
  m_cc.lpfnHook = &CColorDialog::HookProc;
}

COLORREF* CColorDialog::CustomColors() {
  static COLORREF colors[16] = {};
  // The initializer runs once, at the first call, so later calls return the array as the user left
  // it and do not turn it white again.
  static const bool filled = [] {
    std::fill(std::begin(colors), std::end(colors), RGB(255, 255, 255));
    return true;
  }();
  static_cast<void>(filled);
  return colors;
}

LONG_PTR CColorDialog::DoModal(HWND parent) {
  if (parent) m_cc.hwndOwner = parent;
  if (!m_cc.hwndOwner) m_cc.hwndOwner = GetActiveWindow();
  ColorOkMessage();
  CColorDialog* outer = t_running;
  t_running = this;
  const BOOL chosen = ChooseColorW(&m_cc);
  // Gives the hook back to the object that was running before, or to none.
  t_running = outer;
  return chosen ? IDOK : IDCANCEL;
}

UINT_PTR CColorDialog::HookProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  CColorDialog* self = t_running;
  if (!self) return 0;
  if (message == WM_INITDIALOG) return self->OnInitDialog(dialog);
  if (message == ColorOkMessage()) return self->OnColorOK(dialog);
  return 0;
}
