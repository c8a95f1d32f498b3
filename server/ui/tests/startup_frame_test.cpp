// The start-up frame headless: the page's calls reach the controller's dialogs after the call has
// returned and in order, F5 reloads the page through the frame's Refresh, the caption, the log alone
// without a configuration, and Visible, Show and Close on its window.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <memory>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/app/msgbox.h"
#include "common/ui/controls/window_logger.h"
#include "platform/base/unicode.h"
#include "platform/ui/input.h"
#include "platform/web/script_call.h"
#include "server/core/item.h"
#include "server/core/output_stream.h"
#include "server/core/paths.h"
#include "server/core/server.h"
#include "server/ui/startup_frame.h"
#include "server/ui/tests/ui_fixture.h"
#include "q7_version.h"

namespace {

using plat::web::CallScriptMember;
using plat::web::ScriptValue;
using q7::ui::CStartupFrame;

// Records where each items dialog was asked to open; every dialog is cancelled.
struct RecordingDialogs final : q7::IConfigDialogs {
  std::vector<std::wstring> opened;
  int Credentials(HWND, q7::CServer&, int, bool&) override { return IDCANCEL; }
  int Filters(HWND, q7::CServer&, int) override { return IDCANCEL; }
  int Cluster(HWND, q7::CServer&) override { return IDCANCEL; }
  int Items(HWND, q7::CServer&, const q7::CItemsDialogStart& start) override {
    // A null item is written as "-", so a lookup that found nothing still leaves an entry, one
    // that no expected string matches.
    opened.push_back(fmt::format(L"{} page {} output [{}]", start.item ? start.item->GetName() : L"-", start.page,
                                 start.output));
    return IDCANCEL;
  }
  int NewItem(HWND, q7::CServer&, q7::CItem&) override {
    opened.push_back(L"new item");
    return IDCANCEL;
  }
  bool MasterPassword(HWND, const std::wstring&, bool, std::string&) override { return false; }
};

// Holds one frame over the base fixture's server. A test calls Make for a hidden frame without a
// configuration, then Open if it needs the page; loads and quits count what comes back.
class StartupFrameTest : public uitest::ShellTest {
 protected:
  void TearDown() override {
    // The frame goes first, while the HTTP server, the work window and the services that the base
    // class then takes down still exist.
    frame.reset();
    uitest::ShellTest::TearDown();
  }
  // Items "A" (output "B") and "B" (output "A"), so that a swap of the two names shows.
  std::wstring WriteConfig() {
    q7::CServer server;
    for (const auto& [itemName, outputName] : {std::pair{L"A", L"B"}, std::pair{L"B", L"A"}}) {
      auto item = q7::CItem::Create();
      item->SetName(itemName);
      auto output = item->CreateOutput();
      output->Bind(item.get(), outputName);
      item->GetOutputs().Add(output);
      server.GetItems().Add(item);
    }
    const std::wstring path = (home / "Pit Wall.q7cfg").wstring();
    EXPECT_TRUE(server.SaveFile(path));
    return path;
  }
  CStartupFrame& Make() {
    CStartupFrame::Options options;
    options.dialogs = &dialogs;
    // The port of the base fixture's HTTP server, so the page comes from its route and is counted
    // in requests.
    options.controlPort = port;
    options.quit = [this] { ++quits; };
    frame = std::make_unique<CStartupFrame>(options);
    EXPECT_TRUE(frame->Create());
    return *frame;
  }
  // Opens the configuration and serves until its page has completed.
  IDispatch* Open() {
    auto* view = frame->GetConfigWindow()->GetView();
    // Set before OpenConfig so that no completion is missed. A failed load adds 0, so the wait
    // below then runs into Serve's 30 s limit and fails.
    frame->GetConfigWindow()->SetLoadObserver([this](bool ok) { loads += ok; });
    EXPECT_TRUE(frame->OpenConfig(WriteConfig()));
    EXPECT_TRUE(uitest::Serve([&] { return loads > 0; })) << "the page did not complete";
    return view->GetDocumentExternal();
  }

  // Declared before frame, whose options hold its address, so that it outlives the frame.
  RecordingDialogs dialogs;
  std::unique_ptr<CStartupFrame> frame;
  int loads = 0;
  int quits = 0;
};

TEST_F(StartupFrameTest, ThePagesCallsReachTheDialogsAfterTheyReturnedAndInOrder) {
  Make();
  IDispatch* external = Open();
  ASSERT_NE(external, nullptr);
  // The page's calls name items and outputs by web id, which is widened from UTF-8 for the script
  // string.
  const ScriptValue a = ScriptValue::String(plat::Utf8ToWideString(q7::MakeWebId("A")));
  const ScriptValue b = ScriptValue::String(plat::Utf8ToWideString(q7::MakeWebId("B")));
  ASSERT_EQ(CallScriptMember(external, L"ShowEditOutputDlg", {a, b}, nullptr), S_OK);
  // No message has been served since the call, so an entry here could only have come from inside
  // it.
  EXPECT_TRUE(dialogs.opened.empty()) << "the dialog opened inside the page's call";
  ASSERT_EQ(CallScriptMember(external, L"ShowEditInputDlg", {b}, nullptr), S_OK);
  ASSERT_EQ(CallScriptMember(external, L"ShowEditDlg", {a}, nullptr), S_OK);
  ASSERT_EQ(CallScriptMember(external, L"ShowAddItemDlg", {}, nullptr), S_OK);
  EXPECT_TRUE(dialogs.opened.empty());
  ASSERT_TRUE(uitest::Serve([&] { return dialogs.opened.size() == 4; })) << dialogs.opened.size();
  // ShowEditOutputDlg with (a, b) must give item A with output B; swapped arguments would read "B
  // page 0 output [A]", a pair the file also holds. ShowEditInputDlg opens page 1, ShowEditDlg
  // page 0 with no output.
  EXPECT_EQ(dialogs.opened, (std::vector<std::wstring>{L"A page 0 output [B]", L"B page 1 output []",
                                                       L"A page 0 output []", L"new item"}));
}

TEST_F(StartupFrameTest, F5ReloadsThePageThroughTheFramesRefresh) {
  Make();
  Open();
  frame->Show(true);
  // Taken after the first load, so that the check below counts only the reload's request.
  const int before = requests.load();
  auto* view = frame->GetConfigWindow()->GetView();
  view->SetFocus();
  // IsChild is false for the window itself, so both cases are asked.
  ASSERT_TRUE(::GetFocus() == view->GetHwnd() || ::IsChild(view->GetHwnd(), ::GetFocus()));
  // Function key codes are consecutive: 0x70 + 4 is 0x74, F5.
  plat::ui::test::Key(VK_F1 + 4);
  ASSERT_TRUE(uitest::Serve([&] { return loads == 2; }));
  EXPECT_EQ(requests.load(), before + 1);
}

TEST_F(StartupFrameTest, TheCaptionNamesTheConfigurationAndTheVersion) {
  Make();
  const std::wstring title = fmt::format(L"Voren Q7 Server (x64) ({})", Q7_FILE_VERSION);
  wchar_t text[256] = {};
  ::GetWindowTextW(frame->GetHwnd(), text, 256);
  EXPECT_EQ(std::wstring(text), title);
  Open();
  ::GetWindowTextW(frame->GetHwnd(), text, 256);
  EXPECT_EQ(std::wstring(text), L"Pit Wall - " + title);
}

TEST_F(StartupFrameTest, WithoutAConfigurationOnlyTheLogShowsAndItHearsTheLog) {
  Make();
  // IsWindowVisible is false for a child of a hidden parent, so the frame must be shown for the
  // check below to mean something.
  frame->Show(true);
  plat::ui::test::Pump();
  EXPECT_FALSE(::IsWindowVisible(frame->GetConfigWindow()->GetHwnd()));
  RECT client{}, log{};
  ::GetClientRect(frame->GetHwnd(), &client);
  ::GetWindowRect(frame->GetLogWindow()->GetHwnd(), &log);
  // A client rectangle starts at 0, so its bottom is the height; the log's is in screen
  // coordinates and needs the difference.
  EXPECT_EQ(log.bottom - log.top, client.bottom);
  GetAppContext()->GetLogMgr()->Log(kLogWarning, std::wstring(L"Clock drift of 40 ms against the vehicle"));
  ASSERT_TRUE(uitest::Serve([&] { return frame->GetLogWindow()->GetVisibleCount() > 0; }));
  CWindowLogger::LogEntry entry;
  ASSERT_TRUE(frame->GetLogWindow()->GetEntry(static_cast<int>(frame->GetLogWindow()->GetVisibleCount()) - 1, entry));
  EXPECT_NE(entry.text.find(L"Clock drift of 40 ms against the vehicle"), std::wstring::npos);
  EXPECT_EQ(entry.level, 1);
}

TEST_F(StartupFrameTest, VisibleShowAndCloseWorkOnTheWindow) {
  Make();
  EXPECT_FALSE(frame->IsVisible());  // made hidden
  frame->Show(true);
  EXPECT_TRUE(frame->IsVisible());
  EXPECT_TRUE(::IsWindowVisible(frame->GetHwnd()));
  frame->Close();  // Exit: hidden at once, the loop told to end after the caller's answer
  EXPECT_FALSE(frame->IsVisible());
  EXPECT_EQ(quits, 0);
  ASSERT_TRUE(uitest::Serve([&] { return quits == 1; }));
}

TEST_F(StartupFrameTest, TheCloseBoxEndsTheLoop) {
  Make();
  frame->Show(true);
  ::SendMessageW(frame->GetHwnd(), WM_CLOSE, 0, 0);
  // SendMessageW returns only once WM_CLOSE has been handled, so this needs no pump.
  EXPECT_FALSE(frame->IsVisible());
  EXPECT_TRUE(::IsWindow(frame->GetHwnd()));  // destroyed with the frame, after the loop
  MSG msg{};
  bool quit = false;
  // PeekMessageW hands out WM_QUIT like other messages, where GetMessageW would return 0, so the
  // loop empties the whole queue. Nothing is dispatched, and the quit is gone before TearDown
  // pumps.
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    if (msg.message == WM_QUIT) quit = true;
  EXPECT_TRUE(quit);
}

}  // namespace
