// Scripted answers for the modal dialogs a test opens: each dialog that activates runs the script's next
// step (posted to it, so its own loop runs the step); message boxes are recorded by their text and answered
// with boxAnswer (IDOK unless a test sets it). One script per thread, while a DialogScript lives.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/comctl/button.h"
#include "platform/comctl/message_box.h"
#include "platform/ui/dialog.h"
#include "platform/ui/hooks.h"
#include "platform/ui/window.h"

namespace q7test {

class DialogScript {
 public:
  using Step = std::function<void(HWND dialog)>;

  DialogScript() {
    Current() = this;
    m_cbt = SetWindowsHookExW(WH_CBT, &Cbt, nullptr, 0);
    m_get = SetWindowsHookExW(WH_GETMESSAGE, &GetMsg, nullptr, 0);
  }
  ~DialogScript() {
    UnhookWindowsHookEx(m_cbt);
    UnhookWindowsHookEx(m_get);
    Current() = nullptr;
  }
  DialogScript(const DialogScript&) = delete;
  DialogScript& operator=(const DialogScript&) = delete;

  void Set(std::vector<Step> steps) {
    m_steps = std::move(steps);
    m_next = 0;
    boxes.clear();
  }
  std::size_t StepsRun() const { return m_next; }

  std::vector<std::wstring> boxes;
  int boxAnswer = IDOK;  // the button each message box is answered with

  // The first descendant with the id (non-zero) or of the class.
  static HWND FindChild(HWND parent, int id, const wchar_t* cls) {
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
      wchar_t name[32] = {};
      GetClassNameW(c, name, 32);
      if ((id != 0 && GetDlgCtrlID(c) == id) || (cls != nullptr && std::wstring(name) == cls)) return c;
      if (HWND inner = FindChild(c, id, cls)) return inner;
    }
    return nullptr;
  }
  static void Press(HWND dialog, int id) { SendMessageW(FindChild(dialog, id, nullptr), BM_CLICK, 0, 0); }

 private:
  static constexpr UINT kRunStep = WM_APP + 77;
  static DialogScript*& Current() {
    static thread_local DialogScript* current = nullptr;
    return current;
  }
  static LRESULT Cbt(int code, WPARAM wParam, LPARAM lParam) {
    DialogScript* s = Current();
    if (code == HCBT_ACTIVATE && s != nullptr) {
      HWND dialog = reinterpret_cast<HWND>(wParam);
      wchar_t cls[32] = {};
      GetClassNameW(dialog, cls, 32);
      HWND text = GetDlgItem(dialog, plat::comctl::kMessageBoxTextId);
      if (text != nullptr && std::wstring(cls) == L"#32770") {
        wchar_t buffer[1024] = {};
        GetWindowTextW(text, buffer, 1024);
        s->boxes.push_back(buffer);
        PostMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(s->boxAnswer), 0);
      } else if (s->m_next < s->m_steps.size()) {
        PostMessageW(dialog, kRunStep, 0, 0);
      }
    }
    return CallNextHookEx(s != nullptr ? s->m_cbt : nullptr, code, wParam, lParam);
  }
  static LRESULT GetMsg(int code, WPARAM wParam, LPARAM lParam) {
    DialogScript* s = Current();
    auto* msg = reinterpret_cast<MSG*>(lParam);
    if (code >= 0 && s != nullptr && msg->message == kRunStep && s->m_next < s->m_steps.size()) {
      msg->message = WM_NULL;
      Step step = s->m_steps[s->m_next++];
      step(msg->hwnd);
    }
    return CallNextHookEx(s != nullptr ? s->m_get : nullptr, code, wParam, lParam);
  }

  std::vector<Step> m_steps;
  std::size_t m_next = 0;
  HHOOK m_cbt = nullptr;
  HHOOK m_get = nullptr;
};

}  // namespace q7test
