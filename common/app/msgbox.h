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
  bool hasDetail = false;
  std::wstring detail;
  int extraButtons = 0;
};

// How a box is shown. The default is headless (see below); the UI framework replaces it. detail is null
// for the forms without one; extraButtons is a set of the button flags below.
using Presenter = std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption,
                                    const std::wstring* detail, UINT style, int extraButtons)>;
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

// The buttons of the question dialog that shows a box with a detail text (bits of a button set).
inline constexpr int kButtonYes = 0x01;
inline constexpr int kButtonNo = 0x02;
inline constexpr int kButtonSave = 0x04;
inline constexpr int kButtonSaveAs = 0x08;
inline constexpr int kButtonDiscard = 0x10;
inline constexpr int kButtonOk = 0x20;
inline constexpr int kButtonCancel = 0x40;
inline constexpr int kButtonAltLabels = 0x80;  // Yes reads Merge, No reads Send

// The icon (a system icon id: 32512 application, 32513 error ... 32516 information), the buttons and the
// default buttons a box with a detail text gets from its style and extra buttons; no buttons at all means
// the style has no such dialog (the system box shows it, without the detail).
struct DetailChoice {
  int iconId;
  int buttons;
  int defaults;
};
DetailChoice ChooseDetailButtons(UINT style, int extraButtons);

}  // namespace vrn::msgbox

// The program's one way to ask the user: the pressed button's id. Without a detail text the system box; with
// one (also an empty one), the question dialog with the text as heading and the detail below it. Texts
// by number come from the string table. Any thread: the box is shown on the UI thread.
int VrnMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style, int extraButtons = 0);
int VrnMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style,
                  int extraButtons = 0);
int VrnMessageBox(HWND owner, UINT textId, UINT captionId, UINT style, int extraButtons = 0);
// A null detail is the form without one.
int VrnMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, const wchar_t* detail, UINT style,
                  int extraButtons);
int VrnMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, const std::wstring& detail,
                  UINT style, int extraButtons);
int VrnMessageBox(HWND owner, UINT textId, UINT captionId, UINT detailId, UINT style, int extraButtons);
