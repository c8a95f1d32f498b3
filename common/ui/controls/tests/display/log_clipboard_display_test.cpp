// The log window under a real display (a private Xvfb, the GTK backend): its context menu opened and
// "Copy to Clipboard" chosen by the X server's own right click, pointer move and click, and the rows read
// back from the desktop's clipboard by another program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "common/app/app_context.h"
#include "common/ui/bars/command_bar.h"
#include "common/ui/controls/tests/display/display_host.h"
#include "common/ui/controls/window_logger.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "tests/child_process.h"
#include "tests/ui/clipboard_text.h"

namespace {

using Entry = CWindowLogger::LogEntry;

class LogClipboardDisplayTest : public controlstest::DisplayHostTest {
 public:
  static LogClipboardDisplayTest* s_self;  // the running test, for the menu owner's procedure

 protected:
  LogClipboardDisplayTest() : DisplayHostTest(L"LogDisplayTop", RECT{100, 100, 500, 400}) {}
  void SetUp() override {
    DisplayHostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    CreateHost();
    m_log = CWindowLogger::CreateInstance();
    ASSERT_NE(m_log, nullptr);
    ASSERT_NE(m_log->Create(m_host->GetHwnd()), nullptr);
    m_log->SetWindowRect(RECT{0, 0, 400, 300});
    GetAppContext()->SetCommandBar(&m_bar);
    m_owner = m_bar.GetOwnerWindow();
    ASSERT_NE(m_owner, nullptr);
    s_self = this;
    m_ownerProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(m_owner, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LogClipboardDisplayTest::OwnerProc)));
  }
  void TearDown() override {
    s_self = nullptr;
    GetAppContext()->SetCommandBar(nullptr);
    if (m_log) {
      m_log->DestroyWindow();
      m_log->Release();
    }
    DisplayHostTest::TearDown();
  }

  // Whether the child ended (its output read meanwhile); the caller serves the display while it runs.
  static bool Ended(q7test::ScopedChild& child, int* status) {
    if (child.process.pid < 0) return true;
    q7test::ReadOutputFor(child.process.fd, child.text, 1);
    if (waitpid(child.process.pid, status, WNOHANG) != child.process.pid) return false;
    child.process.pid = -1;
    child.Wait();
    return true;
  }
  void Start(q7test::ScopedChild& child, const std::string& command) {
    child.process =
        q7test::StartWithOutput("/bin/sh", {"-c", "DISPLAY=" + m_xvfb.Display() + " timeout 20 " + command});
  }

  // The menu's loop tells its owner when it waits: first the pointer is moved onto the first item, then,
  // once the menu has it highlighted under the pointer, the button is clicked there. Each step is an
  // xdotool of its own, started without waiting, so the menu's loop goes on serving the display.
  static LRESULT OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LogClipboardDisplayTest* self = s_self;
    if (self && message == WM_MENUSELECT && HIWORD(wParam) != 0xFFFF)
      self->m_highlighted = GetMenuItemID(reinterpret_cast<HMENU>(lParam), 0) == LOWORD(wParam) ? 1 : 0;
    if (self && message == WM_ENTERIDLE) self->MenuIdle(reinterpret_cast<HWND>(lParam));
    return CallWindowProcW(self ? self->m_ownerProc : DefWindowProcW, hwnd, message, wParam, lParam);
  }
  void MenuIdle(HWND popup) {
    int status = 0;
    if (m_step == 0) {
      RECT r{};
      GetWindowRect(popup, &r);
      m_hover = POINT{(r.left + r.right) / 2, r.top + 8};  // inside the first item, below the menu's frame
      Start(m_hoverer, "xdotool mousemove " + std::to_string(m_hover.x) + " " + std::to_string(m_hover.y));
      m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      m_step = 1;
    } else if (m_step == 1) {
      POINT at{};
      GetCursorPos(&at);
      if (Ended(m_hoverer, &status) && at.x == m_hover.x && at.y == m_hover.y && m_highlighted == 1) {
        Start(m_clicker, "xdotool click 1");
        m_step = 2;
        return;
      }
    } else {
      return;  // the click ends the menu
    }
    if (std::chrono::steady_clock::now() > m_deadline) {
      ADD_FAILURE() << "the first item never showed highlighted under the pointer";
      m_step = 2;
      PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
      return;
    }
    plat::ui::WaitForInput(10);
    PostMessageW(m_owner, WM_NULL, 0, 0);  // look again at the menu's next wait
  }

  CWindowLogger* m_log = nullptr;
  CVrnCommandBar m_bar;
  HWND m_owner = nullptr;
  WNDPROC m_ownerProc = nullptr;
  int m_step = 0;
  int m_highlighted = -1;
  POINT m_hover{-1, -1};
  std::chrono::steady_clock::time_point m_deadline;
  q7test::ScopedChild m_hoverer, m_clicker;
};

LogClipboardDisplayTest* LogClipboardDisplayTest::s_self = nullptr;

TEST_F(LogClipboardDisplayTest, CopyChosenFromTheContextMenuPutsTheRowsOnTheDesktopsClipboard) {
  m_log->AddEntry(Entry{L"one", 0, 0});
  m_log->AddEntry(Entry{L"two", 1, 0});
  m_log->AddText(L"caf\u00e9 three");
  ASSERT_TRUE(q7test::PutClipboardText(L"before"));  // what xclip reads unless the menu's command ran
  WaitShown();

  POINT row{60, 8};
  ClientToScreen(m_log->GetList()->GetHwnd(), &row);
  Xdotool("mousemove " + std::to_string(row.x) + " " + std::to_string(row.y) + " click 3");
  ASSERT_TRUE(q7test::ServeUntil([&] { return m_step == 2; })) << "no menu opened at step " << m_step;
  int status = -1;
  ASSERT_TRUE(q7test::ServeUntil([&] { return Ended(m_clicker, &status); })) << m_clicker.text;
  EXPECT_EQ(status, 0) << m_clicker.text;

  q7test::ScopedChild reader;
  Start(reader, "xclip -o -selection clipboard");
  ASSERT_TRUE(q7test::ServeUntil([&] { return Ended(reader, &status); }));
  EXPECT_EQ(status, 0) << reader.text;
  EXPECT_EQ(reader.text, "one\r\ntwo\r\ncaf\xc3\xa9 three");
  EXPECT_EQ(m_log->GetVisibleCount(), 3u);  // copying leaves the log as it was
}

}  // namespace
