// q7-ui-harness list-view [--menu] [--menu-shot FILE.png] [--screenshot FILE.png]: the framework's list view
// with three columns, grid lines, check boxes, pictures, a sort arrow on the first column and row 2 selected
// with the focus in the list. It prints where the display tests click ("menu-at X Y", a point on row 2) and
// what happens: "menu l t r b" when its own context menu ("Select All", "Clear Selection") shows,
// "selected N" after each selection change (the rows selected).
// --menu opens that menu with a right click at menu-at itself; with --screenshot the picture is taken while
// it is open (then the menu and the gallery close). --menu-shot writes the picture once the menu shows,
// however it was opened, and leaves the menu open.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/ui/bars/command_bar.h"
#include "common/ui/controls/panel.h"
#include "common/ui/views/list_view.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "tests/ui_harness/gallery.h"

namespace {

struct Options {
  bool openMenu = false;
  std::string menuShot;
  std::string screenshot;  // with --menu: taken while the menu is open
};

// Four 16 x 16 pictures: filled squares of the signal colours on the cyan key.
HIMAGELIST MakePictures() {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 4, 0);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP strip = CreateCompatibleBitmap(screen, 64, 16);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, strip);
  const COLORREF key = RGB(0, 255, 255);
  const COLORREF colours[] = {RGB(0, 128, 0), RGB(224, 160, 0), RGB(192, 0, 0), RGB(0, 64, 192)};
  RECT all{0, 0, 64, 16};
  HBRUSH keyBrush = CreateSolidBrush(key);
  FillRect(dc, &all, keyBrush);
  DeleteObject(keyBrush);
  for (int i = 0; i < 4; ++i) {
    RECT r{i * 16 + 2, 2, i * 16 + 14, 14};
    HBRUSH brush = CreateSolidBrush(colours[i]);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  ImageList_AddMasked(list, strip, key);
  DeleteObject(strip);
  return list;
}

class CPrintSelected final : public vrn::CEventHandlerT<CWin32Args> {
 public:
  explicit CPrintSelected(CVrnListView* list) : m_list(list) {}
  void Invoke(CWin32Args*) override {
    std::printf("selected %u\n", m_list->Ctrl::GetSelectedCount());
    std::fflush(stdout);
  }
  CEventHandlerT* Clone() const override { return new CPrintSelected(m_list); }
  bool Equals(const CEventHandlerT*) const override { return false; }

 private:
  CVrnListView* m_list;
};

struct ListScene {
  CVrnPanel* top = nullptr;
  CVrnListView* list = nullptr;
  CVrnCommandBar bar;  // the engine of popup menus
  POINT menuAt{};

  explicit ListScene(POINT at) {
    GetAppContext()->SetCommandBar(&bar);
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBorder(0);
    list = new CVrnListView();
    list->SetAlignX(kAlignFill);
    list->SetAlignY(kAlignFill);
    list->SetWeightX(1);
    list->SetWeightY(1);
    list->SetShowHeader(true);
    list->SetGridLines(true);
    list->SetCheckBoxes(true);
    list->SetSingleSelection(false);
    top->AddChild(list);
    CVrnListViewColumnList& columns = list->GetColumns();
    columns.BeginUpdate();
    auto* channel = new CVrnListViewColumn(L"Channel", 120, CVrnListViewColumn::Weight{1});
    channel->SetHeaderFormat(HDF_SORTUP);
    columns.Add(channel);
    auto* value = new CVrnListViewColumn(L"Value", 90, CVrnListViewColumn::Weight{0});
    value->SetHeaderFormat(HDF_RIGHT);
    columns.Add(value);
    columns.Add(new CVrnListViewColumn(L"Unit", 70, CVrnListViewColumn::Weight{0}));
    columns.EndUpdate();
    list->AttachImageList(MakePictures(), LVSIL_SMALL);
    struct Row {
      const wchar_t* channel;
      const wchar_t* value;
      const wchar_t* unit;
      int image;
      bool checked;
    };
    const Row rows[] = {
        {L"Engine Speed", L"11850", L"rpm", 0, true},     {L"Oil Pressure", L"4.21", L"bar", 1, true},
        {L"Brake Pressure Front", L"62.5", L"bar", 2, false}, {L"Throttle Position", L"98.4", L"%", 0, true},
        {L"Gear", L"6", L"", 3, false},                     {L"Coolant Temperature", L"104", L"°C", 1, false},
        {L"Lap Distance", L"3412", L"m", 3, true},
    };
    top->Create(nullptr);
    for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) {
      LVITEMW item{};
      item.mask = LVIF_TEXT | LVIF_IMAGE;
      item.iItem = i;
      item.pszText = const_cast<wchar_t*>(rows[i].channel);
      item.iImage = rows[i].image;
      list->Ctrl::InsertItem(&item);
      list->Ctrl::SetItemText(i, 1, rows[i].value);
      list->Ctrl::SetItemText(i, 2, rows[i].unit);
      list->Ctrl::SetCheckState(i, rows[i].checked);
    }
    top->SetWindowRect(RECT{at.x, at.y, at.x + 420, at.y + 200});
    list->SelectOnly(2);
    list->SetFocus();
    list->SelectionChanged.Add(new CPrintSelected(list));
    RECT row{};
    list->Ctrl::GetItemRect(2, &row, LVIR_BOUNDS);
    menuAt = POINT{60, (row.top + row.bottom) / 2};
    ::ClientToScreen(list->m_hWnd, &menuAt);
  }
  ~ListScene() {
    top->Delete();
    GetAppContext()->SetCommandBar(nullptr);
  }
};

Options g_options;
ListScene* g_scene = nullptr;
WNDPROC g_ownerProc = nullptr;
bool g_menuSeen = false;
int g_settle = 3;  // idles before the menu counts as shown

BOOL FindMenu(HWND hwnd, LPARAM lParam) {
  wchar_t name[16] = {};
  GetClassNameW(hwnd, name, 16);
  if (std::wcscmp(name, L"#32768") == 0 && IsWindowVisible(hwnd)) *reinterpret_cast<HWND*>(lParam) = hwnd;
  return TRUE;
}

// The menu loop idles at its owner, the command bar's window: the menu shows by then.
LRESULT MenuOwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ENTERIDLE && !g_menuSeen) {
    HWND menu = nullptr;
    EnumWindows(FindMenu, reinterpret_cast<LPARAM>(&menu));
    if (menu && g_settle-- > 0) {
      PostMessageW(hwnd, WM_NULL, 0, 0);  // come back at the next idle: a display shows the menu by then
    } else if (menu) {
      g_menuSeen = true;
      RECT r{};
      GetWindowRect(menu, &r);
      std::printf("menu %ld %ld %ld %ld\n", static_cast<long>(r.left), static_cast<long>(r.top),
                  static_cast<long>(r.right), static_cast<long>(r.bottom));
      const std::string shot = g_options.openMenu && !g_options.screenshot.empty() ? g_options.screenshot
                                                                                   : g_options.menuShot;
      if (!shot.empty()) {
        const bool ok = q7test::harness::WriteScreenshot(shot);
        std::printf(ok ? "menu-shot written\n" : "menu-shot failed\n");
      }
      std::fflush(stdout);
      if (g_options.openMenu && !g_options.screenshot.empty()) {
        plat::ui::input::KeyEvent(VK_ESCAPE, true);
        plat::ui::input::KeyEvent(VK_ESCAPE, false);
      }
    }
  }
  return CallWindowProcW(g_ownerProc, hwnd, message, wParam, lParam);
}

int RunListView(int argc, char** argv) {
  std::vector<char*> rest{argv[0], argv[1]};
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--menu") == 0) {
      g_options.openMenu = true;
    } else if (std::strcmp(argv[i], "--menu-shot") == 0 && i + 1 < argc) {
      g_options.menuShot = argv[++i];
    } else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      g_options.screenshot = argv[++i];
    } else {
      return q7test::harness::Usage();
    }
  }
  // With the menu the picture is taken inside its loop; the common run only shows the scene.
  std::string picture = "--screenshot";
  if (!g_options.openMenu && !g_options.screenshot.empty()) {
    rest.push_back(picture.data());
    rest.push_back(g_options.screenshot.data());
  }
  std::unique_ptr<ListScene> scene;
  auto hookMenus = [&] {
    HWND owner = scene->bar.GetOwnerWindow();
    g_ownerProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(owner, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MenuOwnerProc)));
    std::printf("menu-at %ld %ld\n", static_cast<long>(scene->menuAt.x), static_cast<long>(scene->menuAt.y));
    std::fflush(stdout);
  };
  auto unhookMenus = [&] {
    if (scene) SetWindowLongPtrW(scene->bar.GetOwnerWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_ownerProc));
    g_scene = nullptr;
    scene.reset();
  };
  if (g_options.openMenu) {
    // The menu's own loop takes the picture and closes it; the right click that opens it runs inside the pump.
    std::printf("backend %s\n", q7test::harness::ChooseBackend());
    scene = std::make_unique<ListScene>(POINT{10, 10});
    g_scene = scene.get();
    hookMenus();
    plat::ui::PumpMessages();
    RECT window{};
    GetWindowRect(scene->top->GetHwnd(), &window);
    std::printf("top-level window %ld %ld %ld %ld\n", static_cast<long>(window.left), static_cast<long>(window.top),
                static_cast<long>(window.right), static_cast<long>(window.bottom));
    plat::ui::input::MouseMove(scene->menuAt);
    plat::ui::input::MouseButton(plat::ui::input::Button::Right, true, scene->menuAt);
    plat::ui::input::MouseButton(plat::ui::input::Button::Right, false, scene->menuAt);
    plat::ui::PumpMessages();
    const bool shown = g_menuSeen;
    unhookMenus();
    plat::ui::PumpMessages();
    return shown ? 0 : 1;
  }
  return q7test::harness::ShowGallery(
      static_cast<int>(rest.size()), rest.data(),
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<ListScene>(POINT{10, 10});
        g_scene = scene.get();
        hookMenus();
        return {scene->top->GetHwnd()};
      },
      unhookMenus);
}

}  // namespace

Q7_HARNESS_GALLERY("list-view", "list-view [--menu] [--menu-shot FILE.png] [--screenshot FILE.png]", RunListView);
