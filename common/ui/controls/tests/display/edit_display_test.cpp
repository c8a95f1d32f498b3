// The edit under a real display (a private Xvfb, the GTK backend): text typed with xdotool goes in, Ctrl+A
// Ctrl+C puts it on the desktop's clipboard for xclip, and what xclip offers comes in with Ctrl+V.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/vrn_edit.h"
#include "platform/gtk/backend.h"
#include "platform/ui/backend.h"
#include "platform/ui/input.h"
#include "tests/child_process.h"
#include "tests/xvfb/display_loop.h"
#include "tests/xvfb/xvfb.h"

namespace {

// Types into an edit on a private X server and exchanges its text with xclip, which stands for
// another program of the desktop. SetUp brings up the server, the backend and the windows in that
// order. The test then sends input with Xdotool and waits for each effect with ServeUntil, because
// input reaches the edit only while the loop is served. The xclip children run beside the loop for
// the same reason.
class EditDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_xvfb.Running()) GTEST_SKIP() << "no X server: " << m_xvfb.Error();
    setenv("DISPLAY", m_xvfb.Display().c_str(), 1);
    unsetenv("Q7_HEADLESS");
    ASSERT_TRUE(plat::gtk::InstallBackendIfDisplay([](const std::string&) {}));
    m_host = new CVrnPanel();
    m_host->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    m_host->SetText(L"EditDisplayTop");
    m_edit = new CVrnEdit();
    m_host->AddChild(m_edit);
    ASSERT_NE(m_host->Create(nullptr), nullptr);
    m_host->SetWindowRect(RECT{100, 100, 400, 200});
  }
  void TearDown() override {
    // The test's handler refers to a local of the test body, which is gone by now, so it is
    // removed before deleting the host or serving the loop can call it.
    plat::ui::backend::SetClipboardLostHandler(nullptr);
    // TearDown also runs after a skipped or failed SetUp, when the host may still be null.
    if (m_host) m_host->Delete();
    q7test::ServeUntil([] { return true; });
  }
  std::string Xdotool(const std::string& args) {
    bool finished = false;
    std::string out = q7test::Xdotool(m_xvfb.Display(), args, &finished);
    EXPECT_TRUE(finished) << "xdotool " << args;
    return out;
  }

  q7test::Xvfb m_xvfb;
  CVrnPanel* m_host = nullptr;
  CVrnEdit* m_edit = nullptr;
};

TEST_F(EditDisplayTest, TypedTextCopiesToAndPastesFromTheDesktopClipboard) {
  ASSERT_NE(Xdotool("search --sync --onlyvisible --name EditDisplayTop"), "");
  RECT r{};
  GetWindowRect(m_edit->GetHwnd(), &r);
  // xdotool takes screen coordinates, which GetWindowRect gives; the point lies just inside the
  // edit's top left corner. The keys typed later need the focus this click brings.
  Xdotool("mousemove " + std::to_string(r.left + 10) + " " + std::to_string(r.top + 8) + " click 1");
  ASSERT_TRUE(q7test::ServeUntil([&] { return GetFocus() == m_edit->GetHwnd(); })) << "the click never focused it";

  Xdotool("type --delay 5 'hello world'");
  ASSERT_TRUE(q7test::ServeUntil([&] { return m_edit->GetText() == L"hello world"; }))
      << std::string(m_edit->GetText().begin(), m_edit->GetText().end());

  Xdotool("key ctrl+a ctrl+c");
  q7test::ScopedChild reader;
  // Started without waiting: xclip asks the clipboard's owner for the text, and that is this
  // process, which can answer only while the loop below is served.
  reader.process = q7test::StartWithOutput(
      "/bin/sh", {"-c", "DISPLAY=" + m_xvfb.Display() + " timeout 20 xclip -o -selection clipboard"});
  int status = -1;
  ASSERT_TRUE(q7test::ServeUntil([&] { return reader.Ended(&status); }));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reader.text, "hello world");

  // Another program's text: the layer hears it took the clipboard, and Ctrl+V brings it in.
  bool lost = false;
  plat::ui::backend::SetClipboardLostHandler([&] { lost = true; });
  q7test::ScopedChild writer;
  // With -quiet xclip stays in the foreground, so the child itself goes on owning the clipboard
  // until the paste has read it.
  writer.process = q7test::StartWithOutput(
      "/bin/sh", {"-c", "printf 'from xclip' | DISPLAY=" + m_xvfb.Display() +
                            " timeout 20 xclip -quiet -selection clipboard -i"});
  // Without this wait Ctrl+V could come before xclip owns the clipboard and paste the edit's own
  // "hello world".
  ASSERT_TRUE(q7test::ServeUntil([&] { return lost; })) << writer.text;
  // Ctrl+A selects the old text, so the paste replaces it instead of adding to it.
  Xdotool("key ctrl+a ctrl+v");
  EXPECT_TRUE(q7test::ServeUntil([&] { return m_edit->GetText() == L"from xclip"; }))
      << std::string(m_edit->GetText().begin(), m_edit->GetText().end());
}

}  // namespace
