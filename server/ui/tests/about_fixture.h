// What the about box's tests share: the shell's services, the common controls and the rich edit, a frame
// without a window whose version block is the tests' own, an owner window, and the dialogs' files in the
// temporary home.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/event.h"
#include "common/app/path_utils.h"
#include "common/app/prefs_mgr.h"
#include "platform/base/unicode.h"
#include "platform/comctl/commctrl.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"
#include "platform/ui/window.h"
#include "server/app/main_frame.h"
#include "server/ui/about_dialog.h"
#include "server/ui/tests/ui_fixture.h"

// platform/comctl/rich_edit.h's, declared alone: that header and the HTML view's cannot meet in one file.
namespace plat::comctl {
bool LoadRichEditLibrary();
}

namespace abouttest {

namespace t = plat::ui::test;

constexpr COLORREF kLinkBlue = RGB(0, 0, 204);  // the headless engine's link colour

// A handler of an event that calls a function.
template <class Args>
class Call final : public vrn::CEventHandlerT<Args> {
 public:
  explicit Call(std::function<void(Args*)> fn) : m_fn(std::move(fn)) {}
  void Invoke(Args* args) override { m_fn(args); }
  vrn::CEventHandlerT<Args>* Clone() const override { return new Call(m_fn); }
  bool Equals(const vrn::CEventHandlerT<Args>*) const override { return false; }

 private:
  std::function<void(Args*)> m_fn;
};

inline LRESULT OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

inline std::wstring WindowText(HWND hwnd) {
  wchar_t text[512] = {};
  GetWindowTextW(hwnd, text, 512);
  return text;
}

inline RECT WindowRectOf(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return r;
}

// The colours of a window's pixels that differ from its background (the top-left pixel).
inline std::vector<COLORREF> InkOf(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  const COLORREF paper = t::Pixel(hwnd, POINT{0, 0});
  std::vector<COLORREF> ink;
  for (int y = 0; y < r.bottom; ++y)
    for (int x = 0; x < r.right; ++x)
      if (const COLORREF c = t::Pixel(hwnd, POINT{x, y}); c != paper) ink.push_back(c);
  return ink;
}

inline int Darkness(COLORREF c) { return 765 - GetRValue(c) - GetGValue(c) - GetBValue(c); }

inline COLORREF DarkestOf(const std::vector<COLORREF>& ink) {
  COLORREF darkest = RGB(255, 255, 255);
  for (COLORREF c : ink)
    if (Darkness(c) > Darkness(darkest)) darkest = c;
  return darkest;
}

class AboutDialogTest : public uitest::ShellTest {
 protected:
  void SetUp() override {
    uitest::ShellTest::SetUp();
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    ASSERT_TRUE(plat::comctl::LoadRichEditLibrary());
    q7::CWindowlessMainFrame::Options options;
    options.versionFile = plat::Utf8ToWideString(Q7_ABOUT_TEST_BLOCK);
    frame = std::make_unique<q7::CWindowlessMainFrame>(options);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = L"Q7AboutTestOwner";
    RegisterClassExW(&wc);
    owner = CreateWindowExW(0, L"Q7AboutTestOwner", L"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1024, 700,
                            nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    files.eula = Path("eula.rtf");
    files.credits = Path("credits.htm");
  }
  void TearDown() override {
    if (owner) DestroyWindow(owner);
    frame.reset();
    uitest::ShellTest::TearDown();
  }
  IPrefsMgr& Prefs() { return *GetAppContext()->GetPrefsMgr(); }
  std::wstring Path(const std::string& name) { return plat::Utf8ToWideString((home / name).string()); }
  std::wstring Url(const std::string& name) {
    std::wstring url;
    EXPECT_TRUE(GetFileUrl(Path(name), url));
    return url;
  }
  static void Press(UINT vk) {
    plat::ui::input::KeyEvent(vk, true);
    plat::ui::input::KeyEvent(vk, false);
  }

  std::unique_ptr<q7::CWindowlessMainFrame> frame;
  HWND owner = nullptr;
  q7::ui::AboutFiles files;
};

}  // namespace abouttest
