// What a key event of the display means to the window layer's translator:
// the virtual key of a GDK key value and the set-1 scan code of an X key code.
#pragma once

#include <optional>

#include "platform/base/types.h"
#include "platform/ui/input.h"

namespace plat::gtk {

// The virtual key of a key event, 0 when the layer has none. keyval is the
// event's own; firstGroupKeyval the unshifted key value of the event's key
// code in the first layout group, which gives the letters, digits and
// punctuation so that Ctrl+N means N under any layout. Keypad key values
// are taken as they come (Num Lock decides between digits and navigation).
UINT VirtualKeyOf(unsigned keyval, unsigned firstGroupKeyval);

struct ScanCode {
  UINT code = 0;  // 0: a key a PC keyboard does not have
  bool extended = false;
};
// The scan code of an X key code: X key codes are the kernel's input codes
// plus 8, and those equal set-1 scan codes up to F12; the keys past them
// (arrows, the navigation block, the keypad's Enter and slash, the right
// Ctrl and Alt, the Windows keys) are extended keys with their set-1 codes.
ScanCode ScanCodeOf(unsigned hardwareKeycode);

// A button of the display (1 left, 2 middle, 3 right); none for the others.
std::optional<plat::ui::input::Button> LayerButtonOf(unsigned displayButton);

// Wheel steps as WM_MOUSEWHEEL counts them. Smooth scrolling reports deltas in
// notches, positive towards the user; they add up until a whole step is due.
class WheelSteps {
 public:
  // The WHEEL_DELTA multiple to send now (0: none yet), positive away from the user.
  int Smooth(double deltaY);
  static int Notch(bool up);

 private:
  double m_pending = 0;
};

}  // namespace plat::gtk
