// The common controls' registration and the standard picture sets; the tool bar itself is toolbar_control.cpp.
#include <mutex>

#include "platform/comctl/commctrl.h"
#include "platform/comctl/date_time.h"
#include "platform/comctl/button.h"
#include "platform/comctl/static_control.h"
#include "platform/comctl/listbox.h"
#include "platform/comctl/combobox.h"
#include "platform/comctl/edit.h"
#include "platform/comctl/listview.h"
#include "platform/comctl/tab_control.h"
#include "platform/comctl/toolbar.h"
#include "platform/comctl/progress.h"
#include "platform/comctl/trackbar.h"
#include "platform/comctl/updown.h"
#include "platform/comctl/treeview.h"
#include "platform/res/resource.h"
#include "res/CommonControlsResources.h"

namespace {

constexpr UINT kStdSmallBitmap = 120;  // the strip's id in the embedded module
// Everything the tool bar does is toolbar_control.cpp's.
LRESULT ToolbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return plat::comctl::detail::ToolbarWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

namespace plat::comctl {

// Only the small colour set is served; any other id gives null. The module is built on the first
// supported request and kept until the program ends, while the picture is decoded anew on each
// call.
HBITMAP LoadStandardPictures(WPARAM set) {
  if (set != IDB_STD_SMALL_COLOR) return nullptr;
  static const plat::res::EmbeddedModule module(q7res::CommonControlsResources());
  std::span<const unsigned char> png = module.FindData("BITMAP", kStdSmallBitmap);
  return plat::gdi::DecodeImage(std::span<const std::uint8_t>(png.data(), png.size()));
}

}  // namespace plat::comctl

// The classes asked for in init are not consulted: the first valid call registers all of them.
// Later calls return the stored outcome, so a failure is not retried.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  // Checked ahead of call_once, so a malformed call does not use up the one registration. A larger
  // dwSize is accepted.
  if (init == nullptr || init->dwSize < sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
    wc.lpfnWndProc = ToolbarProc;
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Win32 takes a system colour as a class brush in the form of its index plus one, which keeps
    // index 0 distinct from no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1));
    wc.lpszClassName = TOOLBARCLASSNAMEW;
    registered = RegisterClassExW(&wc) != 0 && plat::comctl::RegisterToolTipClass() &&
                 plat::comctl::RegisterReBarClass() && plat::comctl::RegisterStatusBarClass();
    // The call stands left of && so that it runs even after an earlier failure; with registered
    // first, one failing class would keep the later ones from being registered. Where a line has
    // two calls, the second does depend on the first.
    registered = plat::comctl::RegisterTabControl() && registered;
    registered = plat::comctl::RegisterButtonClass() && plat::comctl::RegisterStaticClass() && registered;
    registered = plat::comctl::RegisterListBoxClass() && registered;
    registered = plat::comctl::RegisterEditClass() && registered;
    registered = plat::comctl::RegisterProgressClass() && registered;
    registered = plat::comctl::RegisterUpDownClass() && plat::comctl::RegisterDateTimeClass() && registered;
    registered = plat::comctl::RegisterTreeViewClass() && registered;
    registered = plat::comctl::RegisterHeaderClass() && plat::comctl::RegisterListViewClass() && registered;
    registered = plat::comctl::RegisterComboBoxClass() && registered;
    registered = plat::comctl::RegisterTrackBarClass() && registered;
  });
  return registered ? TRUE : FALSE;
}
