// Combo boxes under a real display (a private Xvfb, the GTK backend): the X server's click on the arrow
// shows the list as a popup under the face holding the pointer, a click outside closes it without a
// choice, a click on a row chooses it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ui/controls/combo_box.h"
#include "common/ui/controls/tests/display/display_host.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"

namespace {

using Trace = std::vector<std::string>;

struct Recorder {
  Trace fired;
  void Drop(CWin32Args*) { fired.push_back("drop"); }
  void Sel(CWin32Args*) { fired.push_back("sel"); }
};

class ComboDisplayTest : public controlstest::DisplayHostTest {
 protected:
  ComboDisplayTest() : DisplayHostTest(L"ComboDisplayTop", RECT{100, 100, 400, 300}) {}
  void SetUp() override {
    DisplayHostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_combo = new CVrnComboBox();
    m_combo->SetPreferredWidth(150);
    m_host->AddChild(m_combo);
    CreateHost();
    for (const wchar_t* t : {L"TCP", L"UDP", L"UDP multicast", L"Serial", L"Bluetooth", L"CAN"})
      m_combo->AddItem(t, 0);
    m_combo->DropDownEvent.Add(new vrn::CEventHandlerImplT<Recorder, CWin32Args>(&m_seen, &Recorder::Drop));
    m_combo->SelChangeEvent.Add(new vrn::CEventHandlerImplT<Recorder, CWin32Args>(&m_seen, &Recorder::Sel));
    WaitShown();
  }
  COMBOBOXINFO Info() const {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    SendMessageW(m_combo->GetHwnd(), CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(&info));
    return info;
  }
  void ClickAt(POINT p) {
    Xdotool("mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1");
  }
  POINT Arrow() const {
    const RECT b = Info().rcButton;
    POINT p{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
    ClientToScreen(m_combo->GetHwnd(), &p);
    return p;
  }

  CVrnComboBox* m_combo = nullptr;
  Recorder m_seen;
};

TEST_F(ComboDisplayTest, TheServersClicksOpenCloseAndChoose) {
  ClickAt(Arrow());
  ASSERT_TRUE(q7test::ServeUntil([&] { return m_combo->IsDroppedDown(); })) << "the list never dropped";
  HWND list = Info().hwndList;
  ASSERT_TRUE(q7test::ServeUntil([&] { return IsWindowVisible(list) != FALSE; }));
  RECT face{}, shown{};
  GetWindowRect(m_combo->GetHwnd(), &face);
  GetWindowRect(list, &shown);
  EXPECT_EQ(shown.top, face.bottom);
  EXPECT_EQ(shown.left, face.left);
  EXPECT_EQ(GetCapture(), list);
  // The popup is a window of the display's own, mapped where the layer put it.
  const std::string found = Xdotool("search --sync --onlyvisible --class . getwindowgeometry %@");
  EXPECT_NE(found.find(std::to_string(shown.left) + "," + std::to_string(shown.top)), std::string::npos) << found;
  EXPECT_EQ(m_seen.fired, (Trace{"drop"}));

  // Outside the list and the face: closed, nothing chosen.
  ClickAt(POINT{380, 280});
  ASSERT_TRUE(q7test::ServeUntil([&] { return !m_combo->IsDroppedDown(); })) << "the list stayed";
  EXPECT_EQ(SendMessageW(m_combo->GetHwnd(), CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(m_seen.fired, (Trace{"drop"}));

  // Open again and click the third row.
  ClickAt(Arrow());
  ASSERT_TRUE(q7test::ServeUntil([&] { return m_combo->IsDroppedDown(); }));
  const int h = static_cast<int>(SendMessageW(m_combo->GetHwnd(), CB_GETITEMHEIGHT, 0, 0));
  POINT row{30, 2 * h + h / 2};
  ClientToScreen(list, &row);
  ClickAt(row);
  ASSERT_TRUE(q7test::ServeUntil([&] { return !m_combo->IsDroppedDown(); })) << "the click chose nothing";
  EXPECT_EQ(SendMessageW(m_combo->GetHwnd(), CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(m_seen.fired, (Trace{"drop", "drop", "sel"}));
  EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace
