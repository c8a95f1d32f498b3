#include "common/app/msgbox.h"

#include <deque>
#include <mutex>
#include <span>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"

namespace vrn::msgbox {

namespace {
std::mutex g_mutex;
Presenter g_presenter;
std::deque<int> g_answers;
std::vector<Call> g_calls;

int Headless(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style) {
  if (ILogMgr* log = GetAppContext()->GetLogMgr()) {
    int level = (style & MB_ICONMASK) == MB_ICONERROR ? kLogError
                : (style & MB_ICONMASK) == MB_ICONWARNING ? kLogWarning
                                                           : kLogInfo;
    log->Log(level, caption.empty() ? text : caption + L": " + text);
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.push_back({owner, text, caption, style});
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

std::vector<Call> TakeCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::exchange(g_calls, {});
}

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
  return index < buttons.size() ? buttons[index] : buttons[0];
}

}  // namespace vrn::msgbox

int VrnMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style, int) {
  vrn::msgbox::Presenter presenter;
  {
    std::lock_guard<std::mutex> lock(vrn::msgbox::g_mutex);
    presenter = vrn::msgbox::g_presenter;
  }
  return presenter ? presenter(owner, text, caption, style) : vrn::msgbox::Headless(owner, text, caption, style);
}

int VrnMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style, int reserved) {
  return VrnMessageBox(owner, std::wstring(text ? text : L""), std::wstring(caption ? caption : L""), style, reserved);
}
