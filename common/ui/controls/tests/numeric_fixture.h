// What the number and date fields' tests share: a panel that reflects notifications in a top-level, the
// fields made in it, the balloon an edit shows, and a recorder of change events.
#pragma once

#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/controls/vrn_edit.h"
#include "platform/comctl/edit.h"
#include "platform/comctl/tooltips.h"
#include "platform/ui/ui_test.h"

namespace numerictest {

struct Changes {
  int count = 0;
  void Changed(CWin32Args*) { ++count; }
};

// The balloon's title and text while one shows, else "(none)".
inline std::wstring Balloon(HWND edit) {
  HWND balloon = plat::comctl::EditBalloonWindow(edit);
  if (!balloon) return L"(none)";
  wchar_t title[100] = {};
  TTGETTITLE get{sizeof get, 0, 100, title};
  SendMessageW(balloon, TTM_GETTITLE, 0, reinterpret_cast<LPARAM>(&get));
  wchar_t text[200] = {};
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = edit;
  ti.uId = reinterpret_cast<UINT_PTR>(edit);
  ti.lpszText = text;
  SendMessageW(balloon, TTM_GETTOOLINFOW, 200, reinterpret_cast<LPARAM>(&ti));
  return std::wstring(title) + L": " + text;
}

class FieldTest : public controlstest::TopLevelTest {
 protected:
  // The field goes into the panel and gets its window there, at (10, 10) 200 x 24 (an edit and its up-down).
  template <class Field>
  Field* Make(Field* field) {
    m_panel.AddChild(field);
    if (!m_panel.GetHwnd()) {
      EXPECT_NE(m_panel.Create(m_top), nullptr);
      m_panel.SetWindowRect(RECT{0, 0, 300, 200});
    } else {
      EXPECT_NE(field->Create(m_panel.GetHwnd()), nullptr);
    }
    field->SetItemRect(RECT{10, 10, 210, 34}, 0);
    ::SetFocus(field->GetHwnd());
    plat::ui::test::Pump();
    return field;
  }
  void Watch(CVrnEdit& e) {
    e.ChangedEvent.Add(new vrn::CEventHandlerImplT<Changes, CWin32Args>(&m_changes, &Changes::Changed));
  }
  static POINT ScreenCentre(HWND hwnd, int dy = 0) {
    RECT r{};
    GetClientRect(hwnd, &r);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2 + dy};
    ClientToScreen(hwnd, &p);
    return p;
  }
  void TearDown() override {
    m_panel.DestroyWindow();
    TopLevelTest::TearDown();
  }
  CVrnPanel m_panel;
  Changes m_changes;
};

}  // namespace numerictest
