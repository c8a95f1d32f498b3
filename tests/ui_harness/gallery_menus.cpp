// q7-ui-harness menus [--screenshot FILE.png]: a popup menu held open by the
// real menu loop, with accelerator texts, a checked, a disabled and a default
// item and its submenu open. The keys that open it are injected from the
// owner's idle message; with --screenshot the picture is taken there and the
// menu closed, else the menu stays with the user.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/ui/bars/menu.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "tests/ui_harness/gallery.h"

namespace {

const wchar_t kOwnerClass[] = L"HarnessMenuOwner";

struct Run {
  std::string screenshot;
  std::vector<UINT> keys;  // still to press, one per idle
  int settle = 0;          // idles left before the picture, for the display to show the windows
  bool shot = false;
  bool ok = true;
};
Run* g_run = nullptr;

void Press(UINT vk) {
  plat::ui::input::KeyEvent(vk, true);
  plat::ui::input::KeyEvent(vk, false);
}

BOOL ListMenus(HWND hwnd, LPARAM lParam) {
  wchar_t name[16] = {};
  GetClassNameW(hwnd, name, 16);
  if (std::wcscmp(name, L"#32768") == 0 && IsWindowVisible(hwnd))
    reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
  return TRUE;
}

void PrintTopLevel(HWND top, const char* kind) {
  RECT window{}, client{};
  GetWindowRect(top, &window);
  GetClientRect(top, &client);
  MapWindowPoints(top, nullptr, reinterpret_cast<POINT*>(&client), 2);
  std::printf("%s window %ld %ld %ld %ld client %ld %ld %ld %ld\n", kind, static_cast<long>(window.left),
              static_cast<long>(window.top), static_cast<long>(window.right), static_cast<long>(window.bottom),
              static_cast<long>(client.left), static_cast<long>(client.top), static_cast<long>(client.right),
              static_cast<long>(client.bottom));
}

LRESULT OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r{};
    GetClientRect(hwnd, &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_APPWORKSPACE));
    EndPaint(hwnd, &ps);
    return 0;
  }
  if (message == WM_ENTERIDLE && g_run) {
    Run& run = *g_run;
    if (!run.keys.empty()) {
      UINT vk = run.keys.front();
      run.keys.erase(run.keys.begin());
      Press(vk);
      return 0;
    }
    if (run.screenshot.empty()) return 0;  // the menu is the user's now
    if (run.settle-- > 0) {
      PostMessageW(hwnd, WM_NULL, 0, 0);  // come back at the next idle
      return 0;
    }
    if (!run.shot) {
      run.shot = true;
      std::vector<HWND> menus;
      EnumWindows(ListMenus, reinterpret_cast<LPARAM>(&menus));
      PrintTopLevel(hwnd, "top-level");
      // Menus are listed top first; print them in the order they opened.
      for (auto it = menus.rbegin(); it != menus.rend(); ++it) PrintTopLevel(*it, "menu");
      std::fflush(stdout);
      run.ok = q7test::harness::WriteScreenshot(run.screenshot);
      if (!run.ok) std::fprintf(stderr, "q7-ui-harness: could not write %s\n", run.screenshot.c_str());
    }
    Press(VK_ESCAPE);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

CVrnMenuItem* AddItem(CVrnPopupMenu* popup, CActionList* actions, int id, const wchar_t* text, int key = 0,
                      int modifiers = 0) {
  CVrnAction* action = NewAction(actions, id, -1, false);
  action->SetText(text);
  action->SetAccelKey(key);
  action->SetAccelModifiers(modifiers);
  auto* item = new CVrnMenuItem(action, id);
  popup->AddChild(item, false);
  return item;
}

int RunMenus(int argc, char** argv) {
  Run run;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
      run.screenshot = argv[++i];
    else
      return q7test::harness::Usage();
  }
  std::printf("backend %s\n", q7test::harness::ChooseBackend());

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = OwnerProc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kOwnerClass;
  RegisterClassExW(&wc);
  HWND owner = CreateWindowExW(0, kOwnerClass, L"Menus", WS_POPUP | WS_VISIBLE, 20, 20, 440, 300, nullptr, nullptr,
                               nullptr, nullptr);
  if (!owner) return 1;
  SetActiveWindow(owner);
  SetFocus(owner);

  CActionList actions;
  CVrnPopupMenu popup(0);
  AddItem(&popup, &actions, 101, L"&New\nStart a new session", 'n', 0x08);
  AddItem(&popup, &actions, 102, L"&Open...", 'o', 0x08);
  AddItem(&popup, &actions, 103, L"&Save", 's', 0x08)->SetEnabled(false);
  CVrnMenuItem* status = AddItem(&popup, &actions, 104, L"Status &Bar");
  status->separatorBefore = true;
  status->SetCheckable(true);
  status->SetChecked(true);
  auto* recent = new CVrnPopupMenu(0);
  recent->SetText(L"&Recent Files");
  AddItem(recent, &actions, 201, L"&1 run_0412.q7d");
  AddItem(recent, &actions, 202, L"&2 lap_times.q7d");
  popup.AddChild(recent, false);
  CVrnMenuItem* properties = AddItem(&popup, &actions, 105, L"@&Properties", VK_RETURN, 0x11);
  properties->separatorBefore = true;
  AddItem(&popup, &actions, 106, L"E&xit", VK_F1 + 3, 0x11);
  popup.Create();

  // Down to "Recent Files" (the separator is skipped, the disabled item is not), Right opens it.
  run.keys = {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT};
  run.settle = 3;
  g_run = &run;
  const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(popup.GetHandle(), TPM_RETURNCMD, 60, 50, owner, nullptr));
  g_run = nullptr;
  std::printf("chosen %u\n", chosen);
  DestroyWindow(owner);
  return run.screenshot.empty() || (run.shot && run.ok) ? 0 : 1;
}

}  // namespace

Q7_HARNESS_GALLERY("menus", "menus [--screenshot FILE.png]", RunMenus);
