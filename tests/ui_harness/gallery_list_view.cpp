// q7-ui-harness list-view [--menu] [--menu-shot FILE.png] [--screenshot FILE.png]: the framework's list view
// with three columns, grid lines, check boxes, pictures, a sort arrow on the first column and row 2 selected
// with the focus in the list. It prints where the display tests click ("menu-at X Y", a point on row 2) and
// what happens: "menu l t r b" when its own context menu ("Select All", "Clear Selection") shows,
// "selected N" after each selection change (the rows selected).
// --menu opens that menu with a right click at menu-at itself; with --screenshot the picture is taken while
// it is open (then the menu and the gallery close). --menu-shot writes the picture once the menu shows,
// however it was opened, and leaves the menu open.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/ui/bars/command_bar.h"
#include "common/ui/controls/panel.h"
#include "common/ui/views/list_view.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/drag_image.h"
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

// --drag N: two lists side by side, "Laps" (at least 30 rows, the first N selected) and "Selection"
// (8 rows, accepting only row 3). It prints "drag-from X Y" (on a selected row, where a drag starts),
// "drop-at X Y" (on row 3 of "Selection"), "begin-drag" with the rows BeginDrag carries and "drop R" for
// each Drop. With --screenshot the harness drags itself (press at drag-from, a move along the row, a
// move to drop-at) and takes the picture while the drag is held there ("drag-image l t r b" gives the
// picture's place), or, with --drop, after the release. Left running it waits for a real drag;
// --move-shot writes the screen once "Selection" accepts row 3 under the pointer, --after-shot once a drop
// has been told.
struct DragOptions {
  int rows = 0;
  bool drop = false;
  std::string screenshot, moveShot, afterShot;
};

DragOptions g_drag;
constexpr UINT kTakeMoveShot = WM_APP + 1;
constexpr UINT kTakeAfterShot = WM_APP + 2;

void PrintImagePlace() {
  HWND image = plat::ui::DragImageWindow();
  RECT r{-1, -1, -1, -1};
  if (image && IsWindowVisible(image)) GetWindowRect(image, &r);
  std::printf("drag-image %ld %ld %ld %ld\n", static_cast<long>(r.left), static_cast<long>(r.top),
              static_cast<long>(r.right), static_cast<long>(r.bottom));
}

LRESULT ShotProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kTakeMoveShot || message == kTakeAfterShot) {
    const bool move = message == kTakeMoveShot;
    if (move) PrintImagePlace();
    const bool ok = q7test::harness::WriteScreenshot(move ? g_drag.moveShot : g_drag.afterShot);
    std::printf("%s %s\n", move ? "move-shot" : "after-shot", ok ? "written" : "failed");
    std::fflush(stdout);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

struct DragScene {
  CVrnPanel* top = nullptr;
  CVrnListView* laps = nullptr;
  CVrnListView* selection = nullptr;
  HWND shots = nullptr;
  POINT from{}, dropAt{};
  bool moveShotTaken = false;

  class CBegin final : public vrn::CEventHandlerT<CVrnListView::CBeginDragArgs> {
   public:
    void Invoke(CVrnListView::CBeginDragArgs* a) override {
      std::printf("begin-drag");
      for (std::int32_t row : a->rows) std::printf(" %d", row);
      std::printf("\n");
      std::fflush(stdout);
      a->drag = new CVrnDragDrop(nullptr);
    }
    CEventHandlerT* Clone() const override { return new CBegin(); }
    bool Equals(const CEventHandlerT*) const override { return false; }
  };
  class COver final : public vrn::CEventHandlerT<CVrnListView::CDropArgs> {
   public:
    explicit COver(DragScene* scene) : m_scene(scene) {}
    void Invoke(CVrnListView::CDropArgs* a) override {
      a->accept = a->row == 3;
      if (a->accept && !g_drag.moveShot.empty() && !m_scene->moveShotTaken) {
        m_scene->moveShotTaken = true;
        PostMessageW(m_scene->shots, kTakeMoveShot, 0, 0);  // once the picture has followed the pointer
      }
    }
    CEventHandlerT* Clone() const override { return new COver(m_scene); }
    bool Equals(const CEventHandlerT*) const override { return false; }

   private:
    DragScene* m_scene;
  };
  class CDrop final : public vrn::CEventHandlerT<CVrnListView::CDropArgs> {
   public:
    explicit CDrop(DragScene* scene) : m_scene(scene) {}
    void Invoke(CVrnListView::CDropArgs* a) override {
      std::printf("drop %d\n", a->row);
      std::fflush(stdout);
      if (!g_drag.afterShot.empty()) PostMessageW(m_scene->shots, kTakeAfterShot, 0, 0);  // after the drag's end
    }
    CEventHandlerT* Clone() const override { return new CDrop(m_scene); }
    bool Equals(const CEventHandlerT*) const override { return false; }

   private:
    DragScene* m_scene;
  };

  // weight 0: the column keeps its width, and the dragged picture (a row's bounds) that width too.
  static CVrnListView* NewList(const wchar_t* title, int width, int weight) {
    auto* list = new CVrnListView();
    list->SetAlignX(kAlignFill);
    list->SetAlignY(kAlignFill);
    list->SetWeightX(1);
    list->SetWeightY(1);
    list->SetShowHeader(true);
    list->SetSingleSelection(false);
    list->GetColumns().Add(new CVrnListViewColumn(title, width, CVrnListViewColumn::Weight{weight}));
    return list;
  }

  explicit DragScene(POINT at) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ShotProc;
    wc.lpszClassName = L"Q7HarnessListDragShots";
    RegisterClassExW(&wc);
    shots = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBorder(0);
    laps = NewList(L"Lap", 190, 0);
    laps->SetLayoutColumn(0);
    selection = NewList(L"Selection", 200, 1);
    selection->SetLayoutColumn(1);
    top->AddChild(laps);
    top->AddChild(selection);
    top->Create(nullptr);
    laps->AttachImageList(MakePictures(), LVSIL_SMALL);
    const int count = std::max(30, g_drag.rows);
    for (int i = 0; i < count; ++i) {
      const std::wstring text = L"Lap " + std::to_wstring(i + 1) + L"  1:" + std::to_wstring(31 + i % 9) + L".4" +
                                std::to_wstring(i % 10);
      LVITEMW item{};
      item.mask = LVIF_TEXT | LVIF_IMAGE;
      item.iItem = i;
      item.pszText = const_cast<wchar_t*>(text.c_str());
      item.iImage = i % 4;
      laps->Ctrl::InsertItem(&item);
    }
    const wchar_t* stints[] = {L"Stint 1 (soft)",   L"Stint 2 (medium)", L"Stint 3 (hard)",  L"Stint 4 (medium)",
                               L"Stint 5 (soft)",   L"Stint 6 (wet)",    L"Stint 7 (inter)", L"Stint 8 (hard)"};
    for (int i = 0; i < 8; ++i) selection->InsertItem(i, stints[i]);
    top->SetWindowRect(RECT{at.x, at.y, at.x + 560, at.y + 430});
    for (int i = 0; i < g_drag.rows; ++i) laps->Ctrl::SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
    laps->BeginDrag.Add(new CBegin());
    selection->DragOver.Add(new COver(this));
    selection->Drop.Add(new CDrop(this));
    plat::ui::PumpMessages();
    RECT r{};
    laps->Ctrl::GetItemRect(std::min(2, g_drag.rows - 1), &r, LVIR_BOUNDS);
    from = POINT{60, (r.top + r.bottom) / 2};
    ::ClientToScreen(laps->m_hWnd, &from);
    selection->Ctrl::GetItemRect(3, &r, LVIR_BOUNDS);
    dropAt = POINT{40, (r.top + r.bottom) / 2};
    ::ClientToScreen(selection->m_hWnd, &dropAt);
    std::printf("drag-from %ld %ld\ndrop-at %ld %ld\n", static_cast<long>(from.x), static_cast<long>(from.y),
                static_cast<long>(dropAt.x), static_cast<long>(dropAt.y));
    std::fflush(stdout);
  }
  // The harness's own drag, as a user's: press, a move along the row that starts it, a move to drop-at.
  void Drag(bool release) {
    namespace input = plat::ui::input;
    input::MouseMove(from);
    input::MouseButton(input::Button::Left, true, from);
    plat::ui::PumpMessages();
    input::MouseMove(POINT{from.x + 12, from.y});
    plat::ui::PumpMessages();
    input::MouseMove(dropAt);
    plat::ui::PumpMessages();
    PrintImagePlace();
    if (release) {
      input::MouseButton(input::Button::Left, false, dropAt);
      plat::ui::PumpMessages();
    }
    std::fflush(stdout);
  }
  ~DragScene() {
    if (laps->GetDragDrop()) laps->CancelDrag();
    ReleaseCapture();
    top->Delete();
    DestroyWindow(shots);
  }
};

int RunListViewDrag(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--drag" && i + 1 < argc) {
      g_drag.rows = std::atoi(argv[++i]);
    } else if (arg == "--drop") {
      g_drag.drop = true;
    } else if (arg == "--screenshot" && i + 1 < argc) {
      g_drag.screenshot = argv[++i];
    } else if (arg == "--move-shot" && i + 1 < argc) {
      g_drag.moveShot = argv[++i];
    } else if (arg == "--after-shot" && i + 1 < argc) {
      g_drag.afterShot = argv[++i];
    } else {
      return q7test::harness::Usage();
    }
  }
  if (g_drag.rows < 1 || g_drag.rows > 1000) {
    std::fprintf(stderr, "q7-ui-harness: --drag takes 1 to 1000 rows\n");
    return 2;
  }
  std::vector<char*> rest{argv[0], argv[1]};
  std::string picture = "--screenshot";
  if (!g_drag.screenshot.empty()) {
    rest.push_back(picture.data());
    rest.push_back(g_drag.screenshot.data());
  }
  std::unique_ptr<DragScene> scene;
  return q7test::harness::ShowGallery(
      static_cast<int>(rest.size()), rest.data(),
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<DragScene>(POINT{10, 10});
        if (!g_drag.screenshot.empty()) scene->Drag(g_drag.drop);
        return {scene->top->GetHwnd()};
      },
      [&] { scene.reset(); });
}

int RunListView(int argc, char** argv) {
  for (int i = 2; i < argc; ++i)
    if (std::strcmp(argv[i], "--drag") == 0) return RunListViewDrag(argc, argv);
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

Q7_HARNESS_GALLERY("list-view",
                   "list-view [--menu] [--menu-shot FILE.png] [--screenshot FILE.png] | --drag N [--drop] "
                   "[--screenshot FILE.png] [--move-shot FILE.png] [--after-shot FILE.png]",
                   RunListView);
