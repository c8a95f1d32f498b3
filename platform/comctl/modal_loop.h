// The loop of the modal dialogs the platform layer runs itself (the message box, the common dialogs):
// the owner's top-level disabled, the dialog activated before it shows, the thread's messages served
// through the dialog keyboard until the dialog says it is done or is gone, then the owner and the
// focus given back and the dialog destroyed. A WM_QUIT ends the loop and is posted again.
#pragma once

#include <functional>

#include "platform/ui/window.h"

namespace plat::comctl {

// False when WM_QUIT ended it.
bool RunModalDialog(HWND dialog, HWND owner, HWND focus, const std::function<bool()>& done);

}  // namespace plat::comctl
