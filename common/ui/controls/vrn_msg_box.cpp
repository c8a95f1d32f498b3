/*
 * Shows message boxes centred on their owner and routes boxes with a detail text to an installed
 * dialog. PresentMessageBox settles the owner, moves to its thread, then calls the installed maker
 * or CVrnMsgBox::Show. Show and CentreHook share g_hook: whichever exchanges the handle out first
 * removes the hook.
 */
#include "common/ui/controls/vrn_msg_box.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "common/app/app_context.h"
#include "platform/base/thread.h"
#include "platform/comctl/message_box.h"
#include "platform/ui/hooks.h"
#include "platform/ui/input.h"
#include "platform/ui/screen.h"

namespace {

// The hook that centres the box being opened; set from its installation to the first activation.
std::atomic<HHOOK> g_hook{nullptr};

LRESULT CentreHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code != HCBT_ACTIVATE) {
    CallNextHookEx(g_hook.load(), code, wParam, lParam);
    return 0;
  }
  HWND box = reinterpret_cast<HWND>(wParam);
  HWND owner = box ? GetWindow(box, GW_OWNER) : nullptr;
  RECT boxRect{}, ownerRect{};
  if (box && owner && GetWindowRect(box, &boxRect) && GetWindowRect(owner, &ownerRect)) {
    // The virtual screen spans all monitors, and its left or top is negative when one lies left of
    // or above the primary.
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int right = left + GetSystemMetrics(SM_CXVIRTUALSCREEN), bottom = top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    const int w = boxRect.right - boxRect.left, h = boxRect.bottom - boxRect.top;
    const int cx = ownerRect.left + (ownerRect.right - ownerRect.left) / 2;
    const int cy = ownerRect.top + (ownerRect.bottom - ownerRect.top) / 2;
    // An owner from 0 to 200 has cx 100; a box 300 wide would start at -50 and is moved to left,
    // here 0.
    int x = std::max(cx - w / 2, left), y = std::max(cy - h / 2, top);
    if (x + w > right) x = right - w;
    if (y + h > bottom) y = bottom - h;
    MoveWindow(box, x, y, w, h, FALSE);
  }
  // Runs even when the box could not be placed, so the hook lasts for one activation only.
  if (HHOOK hook = g_hook.exchange(nullptr)) UnhookWindowsHookEx(hook);
  return 0;
}

std::mutex g_makerLock;
vrn::ui::DetailDialogMaker& Maker() {
  static auto* maker = new vrn::ui::DetailDialogMaker;
  return *maker;
}

}  // namespace

int CVrnMsgBox::Show(const wchar_t* text, const wchar_t* caption, UINT type) {
  g_hook = SetWindowsHookExW(WH_CBT, &CentreHook, nullptr, 0);
  HWND focus = GetFocus();
  IAppContext* context = GetAppContext();
  IVrnDialog* previous = context->GetModalDialog();
  // While registered, this box returns a null GetHwnd, so a further box without an owner resolves
  // to the main window.
  context->SetModalDialog(this);
  const int result = MessageBoxW(m_owner, text, caption, type);
  context->SetModalDialog(previous);
  // A box that never activated leaves its hook behind: it goes now.
  if (HHOOK hook = g_hook.exchange(nullptr)) UnhookWindowsHookEx(hook);
  // Messages handled while the box was up may have destroyed the window that had the focus.
  if (focus && IsWindow(focus)) SetFocus(focus);
  return result;
}

namespace vrn::ui {

void SetDetailDialogMaker(DetailDialogMaker maker) {
  std::lock_guard<std::mutex> lock(g_makerLock);
  Maker() = std::move(maker);
}

HWND ResolveMessageBoxOwner(HWND owner) {
  if (owner) return owner;
  IAppContext* context = GetAppContext();
  IVrnDialog* modal = context->GetModalDialog();
  HWND window = modal ? modal->GetHwnd() : nullptr;
  return window ? window : context->GetMainWnd();
}

int PresentMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, const std::wstring* detail,
                      UINT style, int extraButtons) {
  owner = ResolveMessageBoxOwner(owner);
  // Boxes belong to the UI thread: a worker's call runs there while the worker waits.
  if (owner && GetWindowThreadProcessId(owner, nullptr) != plat::CurrentThreadId()) {
    int result = 0;
    // The nested call finds the owner set and the thread matching, so it goes straight on to show
    // the box.
    plat::ui::RunOnThreadOf(owner, [&] { result = PresentMessageBox(owner, text, caption, detail, style, extraButtons); });
    return result;
  }
  if (detail) {
    const vrn::msgbox::DetailChoice choice = vrn::msgbox::ChooseDetailButtons(style, extraButtons);
    DetailDialogMaker maker;
    {
      // Copied under the lock but called outside it: a dialog that installs a maker or shows
      // another detail box would otherwise deadlock on this mutex.
      std::lock_guard<std::mutex> lock(g_makerLock);
      maker = Maker();
    }
    if (choice.buttons != 0 && maker)
      return maker(owner, text, caption, *detail, choice.iconId, choice.buttons, choice.defaults);
  }
  CVrnMsgBox box(owner);
  return box.Show(text.c_str(), caption.c_str(), style);
}

}  // namespace vrn::ui
