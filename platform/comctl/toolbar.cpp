// The tool bar's window class: so far the image list and the standard picture sets.
#include <mutex>

#include "platform/comctl/commctrl.h"
#include "platform/comctl/button.h"
#include "platform/comctl/static_control.h"
#include "platform/comctl/listbox.h"
#include "platform/comctl/edit.h"
#include "platform/comctl/tab_control.h"
#include "platform/res/resource.h"
#include "res/CommonControlsResources.h"

namespace {

constexpr UINT kStdSmallBitmap = 120;  // the strip's id in the embedded module
constexpr int kListSlot = 0;           // window extra bytes: the image list the tool bar made

bool SmallSet(WPARAM set) { return set == IDB_STD_SMALL_COLOR || set == IDB_VIEW_SMALL_COLOR || set == IDB_HIST_SMALL_COLOR; }

HIMAGELIST OwnList(HWND hwnd) { return reinterpret_cast<HIMAGELIST>(GetWindowLongPtrW(hwnd, kListSlot)); }

LRESULT LoadImages(HWND hwnd, WPARAM set, LPARAM module) {
  if (reinterpret_cast<HINSTANCE>(module) != HINST_COMMCTRL) return -1;
  HIMAGELIST list = OwnList(hwnd);
  if (list == nullptr) {
    const int size = SmallSet(set) ? 16 : 24;
    list = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 15, 4);
    if (list == nullptr) return -1;
    SetWindowLongPtrW(hwnd, kListSlot, reinterpret_cast<LONG_PTR>(list));
  }
  const int first = ImageList_GetImageCount(list);
  if (HBITMAP strip = plat::comctl::LoadStandardPictures(set)) {
    int cx = 0, cy = 0;
    BITMAP bm{};
    ImageList_GetIconSize(list, &cx, &cy);
    // Only a list of the strip's picture size takes it.
    if (GetObjectW(strip, sizeof bm, &bm) != 0 && bm.bmHeight == cy) ImageList_Add(list, strip, nullptr);
    DeleteObject(strip);
  }
  return first;
}

LRESULT ToolbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case TB_BUTTONSTRUCTSIZE:
      return 0;
    case TB_LOADIMAGES:
      return LoadImages(hwnd, wParam, lParam);
    case TB_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(OwnList(hwnd));
    case WM_NCDESTROY:
      if (HIMAGELIST list = OwnList(hwnd)) ImageList_Destroy(list);
      SetWindowLongPtrW(hwnd, kListSlot, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

namespace plat::comctl {

HBITMAP LoadStandardPictures(WPARAM set) {
  if (set != IDB_STD_SMALL_COLOR) return nullptr;
  static const plat::res::EmbeddedModule module(q7res::CommonControlsResources());
  std::span<const unsigned char> png = module.FindData("BITMAP", kStdSmallBitmap);
  return plat::gdi::DecodeImage(std::span<const std::uint8_t>(png.data(), png.size()));
}

}  // namespace plat::comctl

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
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
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1));
    wc.lpszClassName = TOOLBARCLASSNAMEW;
    registered = RegisterClassExW(&wc) != 0 && plat::comctl::RegisterToolTipClass() &&
                 plat::comctl::RegisterReBarClass() && plat::comctl::RegisterStatusBarClass();
    registered = plat::comctl::RegisterTabControl() && registered;
    registered = plat::comctl::RegisterButtonClass() && plat::comctl::RegisterStaticClass() && registered;
    registered = plat::comctl::RegisterListBoxClass() && registered;
    registered = plat::comctl::RegisterEditClass() && registered;
  });
  return registered ? TRUE : FALSE;
}
