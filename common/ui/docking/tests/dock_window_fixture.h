// The dock window tests' frame: the docking tests' frame with dock window objects made through it, each
// with a solid view as its client, and recorders of what their observers and events hear.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/app/notifier.h"
#include "common/ui/docking/dock_window.h"
#include "common/ui/docking/tests/dock_fixture.h"
#include "platform/com/unknown.h"

namespace docktest {

// What a dock window's observer hears (its bits) and which of its four events ran, in order.
class CHeard final : public IObserver {
 public:
  std::vector<DWORD> bits;
  std::vector<std::string> events;

  void OnNotify(void*, DWORD b) override { bits.push_back(b); }
  void Listen(CVrnDockWindow& window) {
    window.Shown.Add(new vrn::CEventHandlerImplT<CHeard, CWin32Args>(this, &CHeard::OnShown));
    window.Hidden.Add(new vrn::CEventHandlerImplT<CHeard, CWin32Args>(this, &CHeard::OnHidden));
    window.DockStateChanged.Add(new vrn::CEventHandlerImplT<CHeard, CWin32Args>(this, &CHeard::OnDockState));
    window.FloatRectChanged.Add(new vrn::CEventHandlerImplT<CHeard, CWin32Args>(this, &CHeard::OnFloatRect));
  }
  int Count(const std::string& event) const {
    int n = 0;
    for (const auto& e : events) n += e == event;
    return n;
  }
  void Clear() {
    bits.clear();
    events.clear();
  }

 private:
  void OnShown(CWin32Args*) { events.push_back("shown"); }
  void OnHidden(CWin32Args*) { events.push_back("hidden"); }
  void OnDockState(CWin32Args*) { events.push_back("dock"); }
  void OnFloatRect(CWin32Args*) { events.push_back("float"); }
};

class DockWindowTest : public DockTest {
 protected:
  struct Made {
    CComPtr<IVrnDockWindow> window;
    std::unique_ptr<CSolidView> view;
    CHeard heard;
    CVrnDockWindow& object() const { return *static_cast<CVrnDockWindow*>(window.operator->()); }
    HWND hwnd() const { return window ? window->GetHwnd() : nullptr; }
  };

  void TearDown() override {
    for (auto& m : m_made)
      if (m->window) m->window->GetSubject()->Detach(&m->heard, 0xFFFFFFFF);
    m_made.clear();
    DockTest::TearDown();
  }

  // A dock window of the frame with a view of the colour measured at 300 x 200, observed with the mask.
  Made& MakeDock(const std::wstring& name, COLORREF color = RGB(230, 240, 250), DWORD mask = 0xFFFFFFFF,
                 bool withClient = true) {
    m_made.push_back(std::make_unique<Made>());
    Made& m = *m_made.back();
    IVrnDockWindow* raw = nullptr;
    EXPECT_TRUE(m_frame->CreateDockWindow(name, &raw));
    m.window.Attach(raw);
    m.view = std::make_unique<CSolidView>(color, 300, 200);
    m.view->SetText(name);
    m.heard.Listen(m.object());
    m.window->GetSubject()->Attach(&m.heard, mask, kDeliverAnyThread);
    if (withClient) m.window->SetClientWindow(m.view.get());
    return m;
  }

  // Made, placed docked at the side and shown.
  Made& DockedAt(const std::wstring& name, int side, int width = 220, int height = 160) {
    Made& m = MakeDock(name);
    m.window->SetDockedState(side, false, true);
    m.window->SetWidth(width);
    m.window->SetHeight(height);
    m.window->ApplyState();
    return m;
  }

  std::vector<std::unique_ptr<Made>> m_made;
};

}  // namespace docktest
