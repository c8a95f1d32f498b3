// q7-ui-harness menubar [--screenshot FILE.png] [--open NAME]: a frame whose rebar band "mainmenu" holds the
// command bar (File, Edit disabled, View, Help) with one menu dropped down (File unless NAME names another
// button's text): images beside their items, a checked item with an image, a checked one without, a disabled
// one with an image, a title item, shortcuts and a separator. Its first item is selected, so the hot look
// shows. It prints the frame's client area, the bar's and the open menu's rectangles; with --screenshot the picture is
// taken while the menu is open and the menu closed, else the menu stays with the user.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/language.h"
#include "common/ui/bars/command_bar.h"
#include "common/ui/bars/command_bar_control.h"
#include "common/ui/bars/menu.h"
#include "common/ui/bars/rebar.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/toolbar.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/input.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/paint.h"
#include "tests/ui_harness/gallery.h"

namespace {

constexpr int kPictures = 1000;  // the image ids of the standard pictures: 1000 + STD_...

class CMenuBarFrame : public CWindowImpl<CMenuBarFrame, CWindow, CFrameWinTraits> {
 public:
  DECLARE_WND_CLASS(L"Q7HarnessMenuBarFrame")
  BEGIN_MSG_MAP(CMenuBarFrame)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  CVrnReBar rebar;

 private:
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
    RECT client{};
    GetClientRect(&client);
    if (rebar.m_hWnd) {
      rebar.ResetMeasure();
      SIZE measured{};
      rebar.GetMeasuredSize(&measured);
      ::SetWindowPos(rebar.m_hWnd, nullptr, 0, 0, client.right, measured.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    std::printf("command %u\n", static_cast<unsigned>(LOWORD(wParam)));
    std::fflush(stdout);
    handled = FALSE;
    return 0;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    PostQuitMessage(0);
    handled = FALSE;
    return 0;
  }
};

struct Run {
  std::string screenshot;
  int settle = 3;
  bool shot = false;
  bool ok = true;
  bool announced = false;
  WNDPROC previous = nullptr;
  HWND frame = nullptr;
};
Run* g_run = nullptr;

void PrintRect(const char* what, RECT r) {
  std::printf("%s %ld %ld %ld %ld\n", what, static_cast<long>(r.left), static_cast<long>(r.top),
              static_cast<long>(r.right), static_cast<long>(r.bottom));
}

BOOL ListMenus(HWND hwnd, LPARAM lParam) {
  wchar_t name[16] = {};
  GetClassNameW(hwnd, name, 16);
  if (std::wcscmp(name, L"#32768") == 0 && IsWindowVisible(hwnd))
    reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
  return TRUE;
}

// The bar owns the menus it drops down: their idle message is where the picture is taken.
LRESULT BarIdleProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Run* run = g_run;
  // For the tests on a display: each opening once, with the menu's place, and each closing.
  if (message == WM_ENTERIDLE && run && !run->announced && lParam) {
    run->announced = true;
    RECT r{};
    GetWindowRect(reinterpret_cast<HWND>(lParam), &r);
    PrintRect("menu shown", r);
    std::fflush(stdout);
  }
  if (message == WM_EXITMENULOOP && run) {
    run->announced = false;
    std::printf("menu closed\n");
    std::fflush(stdout);
  }
  if (message == WM_ENTERIDLE && run && !run->screenshot.empty() && !run->shot) {
    if (run->settle-- > 0) {
      PostMessageW(hwnd, WM_NULL, 0, 0);
    } else {
      run->shot = true;
      std::vector<HWND> menus;
      EnumWindows(ListMenus, reinterpret_cast<LPARAM>(&menus));
      // The frame's client area (under a display the desktop draws the frame around it).
      RECT r{};
      GetClientRect(run->frame, &r);
      MapWindowPoints(run->frame, nullptr, reinterpret_cast<POINT*>(&r), 2);
      PrintRect("frame", r);
      GetWindowRect(hwnd, &r);
      PrintRect("bar", r);
      for (auto it = menus.rbegin(); it != menus.rend(); ++it) {
        GetWindowRect(*it, &r);
        PrintRect("open menu", r);
      }
      std::fflush(stdout);
      run->ok = q7test::harness::WriteScreenshot(run->screenshot);
      if (!run->ok) std::fprintf(stderr, "q7-ui-harness: could not write %s\n", run->screenshot.c_str());
      plat::ui::input::KeyEvent(VK_ESCAPE, true);
      plat::ui::input::KeyEvent(VK_ESCAPE, false);
    }
  }
  return CallWindowProcW(run ? run->previous : DefWindowProcW, hwnd, message, wParam, lParam);
}

// An action whose picture is one of the standard pictures, on the framework's cyan key colour.
class CPictureAction : public CVrnAction {
 public:
  CPictureAction(int id, int picture, HIMAGELIST pictures)
      : CVrnAction(id, -1, picture, false), m_picture(picture), m_pictures(pictures) {}
  HBITMAP LoadImageBitmap() override {
    if (m_picture < 0 || !m_pictures) return nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, 16, 16};
    HBRUSH cyan = CreateSolidBrush(RGB(0, 255, 255));
    FillRect(dc, &all, cyan);
    DeleteObject(cyan);
    ImageList_Draw(m_pictures, m_picture - kPictures, dc, 0, 0, ILD_TRANSPARENT);
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return bitmap;
  }

 private:
  int m_picture;
  HIMAGELIST m_pictures;
};

struct Menus {
  HIMAGELIST pictures = nullptr;
  std::vector<std::unique_ptr<CVrnAction>> actions;
  Menus() {
    pictures = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 15, 0);
    if (HBITMAP strip = plat::comctl::LoadStandardPictures(IDB_STD_SMALL_COLOR)) {
      ImageList_Add(pictures, strip, nullptr);
      DeleteObject(strip);
    }
  }
  ~Menus() {
    if (pictures) ImageList_Destroy(pictures);
  }
  CVrnMenuItem* Add(CVrnPopupMenu* popup, int id, const wchar_t* text, int image = -1, int key = 0,
                    int modifiers = 0) {
    actions.push_back(std::make_unique<CPictureAction>(id, image, pictures));
    CVrnAction* action = actions.back().get();
    action->SetEnabled(true);
    action->SetText(text);
    action->SetAccelKey(key);
    action->SetAccelModifiers(modifiers);
    auto* item = new CVrnMenuItem(action, id);
    popup->AddChild(item, true);
    return item;
  }
  static CVrnPopupMenu* Popup(CVrnMenuBar* bar, const wchar_t* text, int order) {
    auto* popup = new CVrnPopupMenu(0);
    popup->SetText(text);
    popup->order = order;
    bar->AddChild(popup, true);
    return popup;
  }
  CVrnMenuBar* Build() {
    auto* bar = new CVrnMenuBar(0);
    CVrnPopupMenu* file = Popup(bar, L"&File", 1);
    Add(file, 101, L"&New session", kPictures + STD_FILENEW, 'N', 0x08);
    Add(file, 102, L"&Open...", kPictures + STD_FILEOPEN, 'O', 0x08);
    Add(file, 103, L"&Save", kPictures + STD_FILESAVE, 'S', 0x08)->SetEnabled(false);
    CVrnMenuItem* record = Add(file, 104, L"&Record laps", kPictures + STD_PROPERTIES);
    record->separatorBefore = true;
    record->SetCheckable(true);
    record->SetChecked(true);
    CVrnMenuItem* follow = Add(file, 105, L"&Follow car 7");
    follow->SetCheckable(true);
    follow->SetChecked(true);
    CVrnMenuItem* title = Add(file, 106, L"@Recent files");
    title->separatorBefore = true;
    Add(file, 107, L"&1 run_0412.q7d");
    CVrnMenuItem* exit = Add(file, 108, L"E&xit", -1, 'Q', 0x08);
    exit->separatorBefore = true;
    CVrnPopupMenu* edit = Popup(bar, L"&Edit", 2);
    Add(edit, 201, L"&Undo", kPictures + STD_UNDO, 'Z', 0x08);
    CVrnPopupMenu* view = Popup(bar, L"&View", 3);
    Add(view, 301, L"&Status bar");
    Add(view, 302, L"&Properties", kPictures + STD_PROPERTIES);
    CVrnPopupMenu* help = Popup(bar, L"&Help", 4);
    Add(help, 401, L"&About Q7", kPictures + STD_HELP);
    return bar;
  }
};

int RunMenuBar(int argc, char** argv) {
  Run run;
  std::wstring open = L"File";
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      run.screenshot = argv[++i];
    } else if (std::strcmp(argv[i], "--open") == 0 && i + 1 < argc) {
      const char* name = argv[++i];
      open.assign(name, name + std::strlen(name));
    } else {
      return q7test::harness::Usage();
    }
  }
  std::printf("backend %s\n", q7test::harness::ChooseBackend());
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES | ICC_COOL_CLASSES};
  InitCommonControlsEx(&init);

  auto frame = std::make_unique<CMenuBarFrame>();
  RECT where{40, 40, 460, 340};
  if (!frame->Create(nullptr, &where, L"Q7 menu bar", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN)) return 1;
  run.frame = frame->m_hWnd;
  GetAppContext()->SetMainWnd(frame->m_hWnd);
  frame->rebar.Create(frame->m_hWnd);
  Menus menus;
  auto bar = std::make_unique<CVrnCommandBar>();
  IVrnReBarBand* band = frame->rebar.GetBand("mainmenu");
  bar->Create(frame->rebar.m_hWnd);
  bar->SetMenuBar(menus.Build());
  bar->SetMenuHandler(bar->GetMenuHandler());
  GetAppContext()->SetCommandBar(bar.get());
  bar->SetDrawFlags(kCommandBarGradientMargin);
  band->SetChild(bar.get());
  frame->ShowWindow(SW_SHOWNORMAL);
  ::SendMessageW(frame->m_hWnd, WM_SIZE, 0, 0);
  ::SetActiveWindow(frame->m_hWnd);
  ::UpdateWindow(frame->m_hWnd);

  int index = -1;
  CVrnCommandBar::CVrnCommandBarImpl* control = bar->GetControl();
  for (int i = 0; i < control->GetButtonCount(); ++i) {
    wchar_t text[64] = {};
    control->SendMessage(TB_GETBUTTONTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    std::wstring plain;
    for (const wchar_t* p = text; *p; ++p)
      if (*p != L'&') plain += *p;
    if (plain == open) index = i;
  }
  if (index < 0) {
    std::fprintf(stderr, "q7-ui-harness: no menu named %ls\n", open.c_str());
    return 2;
  }
  g_run = &run;
  run.previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(bar->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BarIdleProc)));
  // As a click on the button would: the bar takes the keyboard, then its first item is selected.
  ::SetFocus(bar->m_hWnd);
  control->SetHotItem(index);
  // Drops the menu down; the bar's hook posts one more, which selects the first item.
  ::PostMessageW(bar->m_hWnd, WM_KEYDOWN, VK_DOWN, 0);
  plat::ui::PumpMessages();
  if (run.screenshot.empty()) {
    CMessageLoop loop;
    loop.Run();
  }
  SetWindowLongPtrW(bar->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(run.previous));
  g_run = nullptr;
  GetAppContext()->SetCommandBar(nullptr);
  GetAppContext()->SetMainWnd(nullptr);
  band->SetChild(nullptr);
  if (frame->m_hWnd) frame->DestroyWindow();
  bar.reset();
  frame.reset();
  return run.screenshot.empty() || (run.shot && run.ok) ? 0 : 1;
}

}  // namespace

Q7_HARNESS_GALLERY("menubar", "menubar [--screenshot FILE.png] [--open NAME]", RunMenuBar);
