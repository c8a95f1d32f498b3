// The loop our own modal dialogs (the message box, the common dialogs) run.
#pragma once

#include <functional>

#include "platform/ui/window.h"

namespace plat::comctl::detail {

// Activates and shows dialog, then runs the thread's queue through the dialog's keyboard (IsDialogMessageW)
// until done() or the dialog is gone, with owner (when enabled) disabled meanwhile. Afterwards the owner is
// enabled and activated again, the dialog destroyed and the focus given back to focus. A WM_QUIT ends the loop
// and is posted again; false then.
bool RunModalDialog(HWND dialog, HWND owner, HWND focus, const std::function<bool()>& done);

}  // namespace plat::comctl::detail
