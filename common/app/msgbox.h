// The message-box service. Without a window system it is headless: it logs
// the text, records the call and answers with the button the caller (a test,
// or an automation client) asked for; the UI framework installs the real box.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/ui/dialog.h"  // the MB_ styles and ID answers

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
