// The rich edit under a real display (a private Xvfb, the GTK backend): a drag of the mouse with xdotool
// selects text, Ctrl+C puts it on the desktop's clipboard and xclip prints it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/vrn_rich_edit.h"
#include "platform/gtk/backend.h"
#include "platform/ui/backend.h"
#include "platform/ui/input.h"
#include "tests/child_process.h"
#include "tests/xvfb/display_loop.h"
#include "tests/xvfb/xvfb.h"

namespace {

// Selects a word in a rich edit by dragging the X server's pointer, copies it with Ctrl+C and has
// xclip read it back. SetUp needs a running server before the backend, and the backend before the
// windows. The test gets the ends of the drag from At, sends them through Xdotool, and serves the
// loop until the selection, and later the xclip child, is as expected.
class RichEditDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_xvfb.Running()) GTEST_SKIP() << "no X server: " << m_xvfb.Error();
    setenv("DISPLAY", m_xvfb.Display().c_str(), 1);
    unsetenv("Q7_HEADLESS");
    ASSERT_TRUE(plat::gtk::InstallBackendIfDisplay([](const std::string&) {}));
    m_host = new CVrnPanel();
    m_host->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    m_host->SetText(L"RichEditDisplayTop");
    m_rich = new CVrnRichEdit();
    // The text is set before the window is created, so the positions asked for later already refer
    // to it.
    m_rich->SetText(L"select these words");
    m_host->AddChild(m_rich);
    ASSERT_NE(m_host->Create(nullptr), nullptr);
    m_host->SetWindowRect(RECT{100, 100, 400, 200});
  }
  void TearDown() override {
    if (m_host) m_host->Delete();
    q7test::ServeUntil([] { return true; });
  }
  std::string Xdotool(const std::string& args) {
    bool finished = false;
    std::string out = q7test::Xdotool(m_xvfb.Display(), args, &finished);
    EXPECT_TRUE(finished) << "xdotool " << args;
    return out;
  }
  // The screen point of a character's middle.
  POINT At(LONG index) {
    POINTL p{};
    // The rich edit's form of this message writes the point through wParam and takes the
    // character's index in lParam. The point is the character's top left corner in client
    // coordinates.
    SendMessageW(m_rich->GetHwnd(), EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), index);
    // Only y is moved, down into the line; x stays on the character's left edge, so a drag between
    // two such points covers whole characters.
    POINT s{p.x, p.y + 6};
    ClientToScreen(m_rich->GetHwnd(), &s);
    return s;
  }

  q7test::Xvfb m_xvfb;
  CVrnPanel* m_host = nullptr;
  CVrnRichEdit* m_rich = nullptr;
};

TEST_F(RichEditDisplayTest, AMouseSelectionCopiesToTheDesktopClipboard) {
  ASSERT_NE(Xdotool("search --sync --onlyvisible --name RichEditDisplayTop"), "");
  // In "select these words" the "t" of "these" has index 7 and the space after the word index 12,
  // so the drag runs from the left edge of one to the left edge of the other and takes in the
  // characters 7 to 11.
  const POINT from = At(7), to = At(12);
  // Press, move and release go in one xdotool command, so they arrive in this order as a single
  // drag.
  Xdotool("mousemove " + std::to_string(from.x) + " " + std::to_string(from.y) + " mousedown 1 mousemove " +
          std::to_string(to.x) + " " + std::to_string(to.y) + " mouseup 1");
  // The selection has to be complete before Ctrl+C is sent, or the copy could take less than the
  // word.
  ASSERT_TRUE(q7test::ServeUntil([&] { return m_rich->GetSelectedText() == L"these"; }))
      << std::string(m_rich->GetSelectedText().begin(), m_rich->GetSelectedText().end());
  Xdotool("key ctrl+c");
  q7test::ScopedChild reader;
  // xclip gets the text from this process, the clipboard's owner, so it is started without waiting
  // and the loop is served until it ends.
  reader.process = q7test::StartWithOutput(
      "/bin/sh", {"-c", "DISPLAY=" + m_xvfb.Display() + " timeout 20 xclip -o -selection clipboard"});
  int status = -1;
  ASSERT_TRUE(q7test::ServeUntil([&] { return reader.Ended(&status); }));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reader.text, "these");
}

}  // namespace
