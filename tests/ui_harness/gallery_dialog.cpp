// q7-ui-harness dialog [--screenshot FILE.png]: a framework dialog run modally over a main window (a label,
// a check box, a group of radio buttons, OK as the default and Cancel, the resizable template's size box)
// with a message box over it (a question with its icon and three buttons). With --screenshot the picture is
// taken once both are up and painted, and both are closed with Escape; else they stay with the user.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/app/app_context.h"
#include "common/app/async_execute.h"
#include "common/app/msgbox.h"
#include "common/ui/controls/base_dialog.h"
#include "common/ui/controls/button.h"
#include "common/ui/controls/checkable_button.h"
#include "common/ui/controls/group_box.h"
#include "common/ui/controls/radio_button.h"
#include "common/ui/controls/vrn_msg_box.h"
#include "common/ui/controls/vrn_static.h"
#include "platform/comctl/commctrl.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "tests/ui_harness/gallery.h"

namespace {

const wchar_t kOwnerClass[] = L"HarnessDialogOwner";

struct Run {
  std::string screenshot;
  int settle = 3;  // timer ticks before the picture, for the display to show and paint the windows
  bool shot = false;
  bool ok = true;
  int dialogResult = -1;
  int boxResult = -1;
};
Run g_run;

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

void Press(UINT vk) {
  plat::ui::input::KeyEvent(vk, true);
  plat::ui::input::KeyEvent(vk, false);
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
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Once the box is up (its loop runs the owner's timer): waits a few ticks, takes the picture, closes it.
void OnTick(HWND owner, UINT, UINT_PTR id, DWORD) {
  HWND box = GetActiveWindow();
  wchar_t cls[16]{};
  if (box) GetClassNameW(box, cls, 16);
  const bool boxUp = box && std::wstring(cls) == WC_DIALOG && GetWindow(box, GW_OWNER) != owner;
  if (!boxUp || g_run.settle-- > 0) return;
  KillTimer(owner, id);
  PrintTopLevel(owner, "top-level");
  PrintTopLevel(GetWindow(box, GW_OWNER), "top-level");  // the dialog
  PrintTopLevel(box, "top-level");  // the box
  std::fflush(stdout);
  g_run.shot = true;
  g_run.ok = q7test::harness::WriteScreenshot(g_run.screenshot);
  if (!g_run.ok) std::fprintf(stderr, "q7-ui-harness: could not write %s\n", g_run.screenshot.c_str());
  Press(VK_ESCAPE);
}

class GalleryDialog : public CVrnBaseDialog {
 public:
  GalleryDialog() {
    SetText(L"Output Settings");
    SetResizable(true);
    SetPreferredWidth(480);  // wider and taller than the box, so both show
    SetPreferredHeight(240);
    CVrnWindowlessPanel& root = GetRootPanel();
    auto* label = new CVrnStatic();
    label->SetText(L"&Send the channels of the selected output to:");
    label->SetSpanX(2);
    root.AddChild(label);
    auto* group = new CVrnGroupBox();
    group->SetText(L"Destination");
    group->SetLayoutRow(1);
    group->SetSpanX(2);
    group->SetAlignX(kAlignFill);
    const wchar_t* choices[] = {L"&Multicast group", L"&Unicast peer", L"Memory &map"};
    for (int i = 0; i < 3; ++i) {
      auto* radio = new CVrnRadioButton();
      radio->SetText(choices[i]);
      radio->SetLayoutRow(i);
      if (i == 0) radio->SetCheck(true);
      group->AddChild(radio);
    }
    root.AddChild(group);
    auto* check = new CVrnCheckBox();
    check->SetText(L"&Compress the packets");
    check->SetLayoutRow(2);
    check->SetSpanX(2);
    check->SetCheck(true);
    root.AddChild(check);
    m_ok = new CVrnButton();
    m_ok->SetText(L"OK");
    m_ok->SetControlId(IDOK);
    m_ok->SetLayoutRow(3);
    m_ok->SetAlignX(kAlignTrailing);
    m_ok->SetWeightX(1);
    root.AddChild(m_ok);
    auto* cancel = new CVrnButton();
    cancel->SetText(L"Cancel");
    cancel->SetControlId(IDCANCEL);
    cancel->SetLayoutRow(3);
    cancel->SetLayoutColumn(1);
    root.AddChild(cancel);
  }
  void OnShow() override {
    SetDefaultButton(m_ok);
    if (g_run.screenshot.empty()) return;
    PostExecute(new CVrnAsyncLambda([this] {
      g_run.boxResult = VrnMessageBox(m_hWnd, L"The output \"Pit wall\" has unsaved changes.\nSave them first?",
                                      L"Q7", MB_YESNOCANCEL | MB_ICONQUESTION);
      EndModal(IDCANCEL);
    }));
  }

 private:
  CVrnButton* m_ok = nullptr;
};

int RunDialog(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
      g_run.screenshot = argv[++i];
    else
      return q7test::harness::Usage();
  }
  std::printf("backend %s\n", q7test::harness::ChooseBackend());
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&init);
  vrn::msgbox::SetPresenter(&vrn::ui::PresentMessageBox);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = OwnerProc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kOwnerClass;
  RegisterClassExW(&wc);
  HWND owner = CreateWindowExW(0, kOwnerClass, L"Q7", WS_POPUP | WS_CAPTION | WS_VISIBLE, 40, 40, 760, 520, nullptr,
                               nullptr, nullptr, nullptr);
  if (!owner) return 1;
  GetAppContext()->SetMainWnd(owner);
  SetActiveWindow(owner);
  if (!g_run.screenshot.empty()) SetTimer(owner, 1, 50, &OnTick);
  {
    GalleryDialog dialog;
    g_run.dialogResult = dialog.DoModalHwnd(owner);
  }
  std::printf("dialog %d box %d\n", g_run.dialogResult, g_run.boxResult);
  GetAppContext()->SetMainWnd(nullptr);
  vrn::msgbox::SetPresenter(nullptr);
  DestroyWindow(owner);
  return g_run.screenshot.empty() || (g_run.shot && g_run.ok) ? 0 : 1;
}

}  // namespace

Q7_HARNESS_GALLERY("dialog", "dialog [--screenshot FILE.png]", RunDialog);
