#include "platform/comctl/modal_loop.h"

#include "platform/ui/dialog.h"
#include "platform/ui/input.h"

namespace plat::comctl::detail {

bool RunModalDialog(HWND dialog, HWND owner, HWND focus, const std::function<bool()>& done) {
  const bool disabled = owner && IsWindowEnabled(owner);
  if (disabled) EnableWindow(owner, FALSE);
  SetActiveWindow(dialog);  // activated before it shows: a CBT hook may still move it
  ShowWindow(dialog, SW_SHOWNORMAL);
  // Activated while hidden it found no control to focus (a hidden one takes none): now that it shows, the
  // focus goes into it, else its keys (Escape, Enter, Tab) would go to the owner it disabled.
  HWND focused = GetFocus();
  if (GetActiveWindow() == dialog && focused != dialog && !IsChild(dialog, focused)) SetFocus(dialog);
  MSG msg{};
  bool quit = false;
  while (!done() && IsWindow(dialog)) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      quit = true;
      break;
    }
    if (got < 0) break;
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (disabled) EnableWindow(owner, TRUE);
  if (IsWindow(dialog)) {
    if (owner && GetActiveWindow() == dialog) SetActiveWindow(owner);
    DestroyWindow(dialog);
  }
  if (focus && IsWindow(focus) && !quit) SetFocus(focus);
  if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
  return !quit;
}

}  // namespace plat::comctl::detail
