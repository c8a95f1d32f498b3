// What the galleries of modal dialogs share: a main window to own the dialog and a timer on it (run by the
// dialog's own loop) that waits a few ticks for the dialog to show and paint and prints the top-levels'
// rectangles; with --screenshot it then takes the picture and closes the dialog with Escape.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "platform/ui/caret.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "tests/ui_harness/gallery.h"

namespace q7test::harness {

struct ModalShot {
  std::string screenshot;
  int settle = 3;  // timer ticks before the picture, for the display to show and paint the dialog
  bool shot = false;
  bool ok = true;
  std::function<void(HWND dialog)> beforeShot;  // puts the dialog in a fixed state for the picture
  const char* dialogWords = "top-level window";  // the words the dialog's rectangle is printed with
  // The run's exit code: 0 unless a picture was asked for and not written.
  int ExitCode() const { return screenshot.empty() || (shot && ok) ? 0 : 1; }
};

inline ModalShot& CurrentModalShot() {
  static ModalShot shot;
  return shot;
}

inline void PrintTopLevel(HWND top, const char* words = "top-level window") {
  RECT window{}, client{};
  GetWindowRect(top, &window);
  GetClientRect(top, &client);
  MapWindowPoints(top, nullptr, reinterpret_cast<POINT*>(&client), 2);
  std::printf("%s %ld %ld %ld %ld client %ld %ld %ld %ld\n", words, static_cast<long>(window.left),
              static_cast<long>(window.top), static_cast<long>(window.right), static_cast<long>(window.bottom),
              static_cast<long>(client.left), static_cast<long>(client.top), static_cast<long>(client.right),
              static_cast<long>(client.bottom));
}

inline LRESULT ModalOwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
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

// Once the dialog is up: a few ticks, the picture, then Escape.
inline void ModalShotTick(HWND owner, UINT, UINT_PTR id, DWORD) {
  ModalShot& run = CurrentModalShot();
  HWND dialog = GetActiveWindow();
  if (!dialog || dialog == owner || run.settle-- > 0) return;
  KillTimer(owner, id);
  if (run.screenshot.empty()) {
    // Shown for the user (or a driver of input): where it is, once.
    PrintTopLevel(owner);
    PrintTopLevel(dialog, run.dialogWords);
    std::fflush(stdout);
    return;
  }
  if (run.beforeShot) run.beforeShot(dialog);
  HideCaret(nullptr);  // a blinking caret would make two pictures of one dialog differ
  RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  PrintTopLevel(owner);
  PrintTopLevel(dialog, run.dialogWords);
  std::fflush(stdout);
  run.shot = true;
  run.ok = WriteScreenshot(run.screenshot);
  if (!run.ok) std::fprintf(stderr, "q7-ui-harness: could not write %s\n", run.screenshot.c_str());
  plat::ui::input::KeyEvent(VK_ESCAPE, true);
  plat::ui::input::KeyEvent(VK_ESCAPE, false);
}

// The main window (its class registered under the name), active, with the picture's timer when one is asked.
inline HWND MakeModalOwner(const wchar_t* className) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ModalOwnerProc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = className;
  RegisterClassExW(&wc);
  HWND owner = CreateWindowExW(0, className, L"Q7", WS_POPUP | WS_CAPTION | WS_VISIBLE, 40, 40, 640, 520, nullptr,
                               nullptr, nullptr, nullptr);
  if (!owner) return nullptr;
  SetActiveWindow(owner);
  SetTimer(owner, 1, 50, &ModalShotTick);
  return owner;
}

}  // namespace q7test::harness
