/*
 * Routes every message box through one replaceable presenter. The VrnMessageBox overloads turn
 * pointers and string ids into strings and end in Present, which calls the installed presenter or,
 * when there is none, Headless. Headless shows nothing: it logs the text, records the call for
 * TakeCalls and answers from the queue filled by QueueAnswer, or else with the default button of
 * the style. One mutex guards the presenter, the answers and the recorded calls.
 */
#include "common/app/msgbox.h"

#include <deque>
#include <mutex>
#include <span>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/app/string_res.h"

namespace vrn::msgbox {

namespace {
std::mutex g_mutex;
Presenter g_presenter;
std::deque<int> g_answers;
std::vector<Call> g_calls;

// The icon picks the log level: error, warning, or information for the rest. Caption "Save", text
// "Disk full" and detail "code 5" are logged as "Save: Disk full (code 5)".
int Headless(HWND owner, const std::wstring& text, const std::wstring& caption, const std::wstring* detail,
             UINT style, int extraButtons) {
  if (ILogMgr* log = GetAppContext()->GetLogMgr()) {
    int level = (style & MB_ICONMASK) == MB_ICONERROR ? kLogError
                : (style & MB_ICONMASK) == MB_ICONWARNING ? kLogWarning
                                                           : kLogInfo;
    std::wstring line = caption.empty() ? text : caption + L": " + text;
    if (detail && !detail->empty()) line += L" (" + *detail + L")";
    log->Log(level, line);
  }
  // Taken only after logging, so the log's sinks never run under this mutex.
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.push_back({owner, text, caption, style, detail != nullptr, detail ? *detail : std::wstring(), extraButtons});
  // Answers are used up first in, first out, one per box, whatever buttons the box has; a queued
  // value is not checked against the style.
  if (!g_answers.empty()) {
    int answer = g_answers.front();
    g_answers.pop_front();
    return answer;
  }
  return DefaultButton(style);
}
}  // namespace

void SetPresenter(Presenter presenter) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_presenter = std::move(presenter);
}

bool HasPresenter() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<bool>(g_presenter);
}

void QueueAnswer(int button) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers.push_back(button);
}

// Returns the calls recorded since the last take and empties the list, which otherwise keeps
// growing while no presenter is set.
std::vector<Call> TakeCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::exchange(g_calls, {});
}

// The arrays hold the buttons in the order the style numbers them, so the default-button bits,
// shifted down, serve as the index.
int DefaultButton(UINT style) {
  static constexpr int kOk[] = {IDOK}, kOkCancel[] = {IDOK, IDCANCEL}, kAbort[] = {IDABORT, IDRETRY, IDIGNORE},
                       kYesNoCancel[] = {IDYES, IDNO, IDCANCEL}, kYesNo[] = {IDYES, IDNO},
                       kRetryCancel[] = {IDRETRY, IDCANCEL};
  std::span<const int> buttons;
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = kOkCancel; break;
    case MB_ABORTRETRYIGNORE: buttons = kAbort; break;
    case MB_YESNOCANCEL: buttons = kYesNoCancel; break;
    case MB_YESNO: buttons = kYesNo; break;
    case MB_RETRYCANCEL: buttons = kRetryCancel; break;
    default: buttons = kOk; break;
  }
  const std::size_t index = (style & MB_DEFMASK) >> 8;
  // MB_YESNOCANCEL with MB_DEFBUTTON2 gives index 1, IDNO. MB_OK with MB_DEFBUTTON2 also gives 1,
  // past its single button, and falls back to IDOK.
  return index < buttons.size() ? buttons[index] : buttons[0];
}

// Maps a style to an icon number, a set of button bits and a default. The caller's extra bits are
// joined to the buttons of the style.
DetailChoice ChooseDetailButtons(UINT style, int extra) {
  int icon = 32512;  // IDI_APPLICATION
  switch (style & MB_ICONMASK) {
    case MB_ICONERROR: icon = 32513; break;
    case MB_ICONQUESTION: icon = 32514; break;
    case MB_ICONWARNING: icon = 32515; break;
    case MB_ICONINFORMATION: icon = 32516; break;
    default: break;
  }
  // Only the second button is recognised as another default; with MB_DEFBUTTON3 the first one is
  // used.
  const bool second = (style & MB_DEFMASK) == MB_DEFBUTTON2;
  switch (style & MB_TYPEMASK) {
    case MB_OK: return {icon, extra | kButtonOk, extra | kButtonOk};
    case MB_OKCANCEL: return {icon, extra | kButtonOk | kButtonCancel, second ? kButtonCancel : kButtonOk};
    case MB_YESNOCANCEL:
      return {icon, extra | kButtonYes | kButtonNo | kButtonCancel, second ? kButtonNo : kButtonYes};
    case MB_YESNO: return {icon, extra | kButtonYes | kButtonNo, second ? kButtonNo : kButtonYes};
    // Types without a case, such as MB_RETRYCANCEL, get just the extra buttons and no default.
    default: return {icon, extra, 0};
  }
}

namespace {
int Present(HWND owner, const std::wstring& text, const std::wstring& caption, const std::wstring* detail, UINT style,
            int extra) {
  Presenter presenter;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Copied under the lock and called outside it: a box may stay open for long, and a presenter
    // that opens another box or calls SetPresenter would otherwise block on the mutex its own
    // thread holds.
    presenter = g_presenter;
  }
  return presenter ? presenter(owner, text, caption, detail, style, extra)
                   : Headless(owner, text, caption, detail, style, extra);
}
// A std::wstring must not be built from a null pointer, so null becomes empty text.
std::wstring Text(const wchar_t* text) { return text ? text : L""; }
}  // namespace

}  // namespace vrn::msgbox

int VrnMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style, int extra) {
  return vrn::msgbox::Present(owner, text, caption, nullptr, style, extra);
}

int VrnMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style, int extra) {
  return VrnMessageBox(owner, vrn::msgbox::Text(text), vrn::msgbox::Text(caption), style, extra);
}

int VrnMessageBox(HWND owner, UINT textId, UINT captionId, UINT style, int extra) {
  return VrnMessageBox(owner, LoadStringResource(textId), LoadStringResource(captionId),
                       style, extra);
}

int VrnMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, const wchar_t* detail, UINT style,
                  int extra) {
  // A null detail means a box without a detail part, while an empty string still counts as one:
  // Present then gets a pointer to it, not null.
  if (!detail) return VrnMessageBox(owner, text, caption, style, extra);
  return VrnMessageBox(owner, vrn::msgbox::Text(text), vrn::msgbox::Text(caption), std::wstring(detail), style, extra);
}

int VrnMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, const std::wstring& detail,
                  UINT style, int extra) {
  return vrn::msgbox::Present(owner, text, caption, &detail, style, extra);
}

int VrnMessageBox(HWND owner, UINT textId, UINT captionId, UINT detailId, UINT style, int extra) {
  return VrnMessageBox(owner, LoadStringResource(textId), LoadStringResource(captionId),
                       LoadStringResource(detailId), style, extra);
}
