// Argument records of the framework windows' events. Each begins with the
// raising window and the handled flag: the window sets handled before firing
// and treats its message as finished when a handler left it true.
#pragma once

#include <cstdint>

#include "common/app/event.h"
#include "common/ui/core/window_interfaces.h"
#include "platform/base/types.h"

struct CWin32Args {
  IVrnWindow* sender = nullptr;
  bool handled = true;
  // The message's values and, where the event answers it, the answer; 0 for events without a message.
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
};

struct CWin32PosArgs : CWin32Args {
  CWin32PosArgs(IVrnWindow* from, POINT& at, std::uint32_t flags) : CWin32Args{from, true}, point(at), keyFlags(flags) {}
  // The message's position: client coordinates, screen coordinates for a context menu.
  POINT& point;
  std::uint32_t keyFlags;  // the MK_ state of a mouse message; 0 for a context menu
};

struct CWin32KeyArgs : CWin32Args {
  std::uint32_t keyCode = 0;      // low 16 bits of wParam
  std::uint32_t repeatCount = 0;  // low word of lParam
  std::uint32_t keyFlags = 0;     // high word of lParam
};

struct CWin32HWNDArgs : CWin32Args {
  // The window losing the focus for a focus gain, the one gaining it for a loss.
  HWND other = nullptr;
};
