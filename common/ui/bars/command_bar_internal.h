// What the command bar's sources share: the module's two locks, the
// registered messages and the per-thread message hook.
#pragma once

#include <mutex>

#include "platform/ui/window.h"

namespace commandbar {

// Guards one-time initialisations and the registered message ids.
std::mutex& StaticInitLock();
// Guards the message-hook table and the start and end of a menu's tracking.
std::mutex& WindowCreationLock();
// 0 when the lock could not be taken for this call.
UINT AutoPopupMessage();
UINT GetBarMessage();
// The calling thread's hook: installed or shared; false when the lock is busy.
bool AcquireMessageHook();
void ReleaseMessageHook();

}  // namespace commandbar
