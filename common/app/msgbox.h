// The message-box service. Without a window system it is headless: it logs
// the text, records the call and answers with the button the caller (a test,
// or an automation client) asked for; the UI framework installs the real box.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/types.h"

// Style flags and button identifiers with their Windows values.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFBUTTON4 = 0x300;
inline constexpr UINT MB_DEFMASK = 0xF00;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

namespace vrn::msgbox {

struct Call {
  HWND owner;
  std::wstring text;
  std::wstring caption;
  UINT style;
};

// How a box is shown. The default is headless (see below); the UI framework replaces it.
using Presenter = std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style)>;
void SetPresenter(Presenter presenter);
// Whether a presenter shows the boxes; without one they only go to the log.
bool HasPresenter();

// Headless answers: the button to give for the next boxes (FIFO); when none is
// queued, the style's default button: the first by default, the second or third
// with MB_DEFBUTTON2 / MB_DEFBUTTON3 ("Delete?" with MB_YESNO | MB_DEFBUTTON2
// answers IDNO). A default beyond the style's buttons is its first button.
void QueueAnswer(int button);
std::vector<Call> TakeCalls();  // the calls made since the last TakeCalls
int DefaultButton(UINT style);

}  // namespace vrn::msgbox

int VrnMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style, int reserved = 0);
int VrnMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style, int reserved = 0);
