// The main frame, headless, over a real page server on ::1: its menus, bands, tool bar and panels as built,
// the dock colour by theme, the placement by work area and stored value, the commands without a
// configuration and by the keyboard, the idle jobs and the details refresh on a manual clock, the close in
// its order, and a configuration opened in a box's nested loop during a load.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/app_context.h"
#include "common/app/prefs_mgr.h"
#include "common/ui/bars/command_bar.h"
#include "common/ui/bars/menu.h"
#include "common/ui/bars/rebar.h"
#include "common/ui/bars/status_bar.h"
#include "common/ui/bars/tool_bar.h"
#include "common/ui/controls/window_logger.h"
#include "common/ui/core/theme.h"
#include "common/ui/docking/dock_theme.h"
#include "common/ui/rich/image_composite.h"
#include "platform/registry/registry.h"
#include "platform/comctl/commctrl.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/dialog.h"
#include "platform/ui/screen.h"
#include "server/app/config_hosts.h"
#include "server/app/server_controller.h"
#include "server/pipeline/credentials.h"
#include "server/core/server.h"
#include "server/core/context.h"
#include "server/ui/cluster_manager_ctrl.h"
#include "server/ui/item_details_view.h"
#include "server/ui/main_frame.h"
#include "server/ui/main_html.h"
#include "server/ui/transport_view.h"
#include "common/ui/controls/checkable_button.h"
#include "server/core/input_stream.h"
#include "server/core/item.h"
#include "server/transports/stat_counter.h"
#include "platform/comctl/rich_edit.h"
#include "tests/free_port.h"
#include "server/ui/tests/ui_fixture.h"
#include "common/app/path_utils.h"
#include "platform/base/unicode.h"
#include "platform/ui/input.h"
#include "tests/command.h"
#include "tests/temp_home.h"
#include "tests/ui/dialog_script.h"

namespace {

using q7::ui::CMainFrame;

// The native menu's entries without mnemonics and shortcuts: "-" for a separator.
std::vector<std::wstring> Entries(HMENU menu) {
  std::vector<std::wstring> out;
  // Separators count as items here, so the expected lists in the tests name each of them as "-".
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    MENUITEMINFOW info{};
    // The structure is rebuilt for each item because GetMenuItemInfoW overwrites cch with the
    // length it copied; reusing it would leave the next item a shorter buffer. cbSize has to be
    // set or the call fails.
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STRING;
    wchar_t text[128] = {};
    info.dwTypeData = text;
    info.cch = 128;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    if (info.fType & MFT_SEPARATOR) {
      out.push_back(L"-");
      continue;
    }
    std::wstring t = text;
    // The shortcut follows a tab in the native text, so "&Open...\tCtrl+O" would end up as
    // "Open...". Without a tab, find gives npos and substr keeps the whole string.
    t = t.substr(0, t.find(L'\t'));
    std::erase(t, L'&');
    out.push_back(t);
  }
  return out;
}

// SetUp builds no frame: a test first sets the preferences, monitors or dialogs it needs and then
// calls Make, since the frame takes them in as it is built. Keys and queued messages go through
// Press and Loop, which stand in for the application's message loop.
class MainFrameTest : public uitest::ShellTest {
 protected:
  // The frame goes first because it was given the page server and port that the base fixture owns;
  // the simulated monitors are put back next, and the base is taken down last.
  void TearDown() override {
    frame.reset();
    plat::ui::SetMonitors({});
    uitest::ShellTest::TearDown();
  }
  void SetUp() override {
    uitest::ShellTest::SetUp();
    // The tool bar, status bar and rebar window classes must be registered before a frame creates
    // its bars; ICC_COOL_CLASSES is the set with the rebar.
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES | ICC_COOL_CLASSES};
    InitCommonControlsEx(&controls);
  }
  // Builds a frame from the fixture's current fields, so theme and dialogs have to be set before
  // the call. An empty path means no configuration. The new frame is constructed before the
  // assignment drops an older one, so tests that make several call frame.reset() in between; the
  // returned reference dies with that reset. A failed CreateFrame is recorded, but the frame is
  // returned all the same.
  CMainFrame& Make(const std::wstring& config = {}) {
    CMainFrame::Options options;
    options.httpServer = http;
    options.controlPort = port;
    options.theme = theme;
    options.dialogs = dialogs;
    // The callback writes into this fixture, which outlives the frame because TearDown resets it.
    options.closeTrace = [this](const char* step) { trace.push_back(step); };
    frame = std::make_unique<CMainFrame>(config, options);
    EXPECT_TRUE(frame->CreateFrame());
    return *frame;
  }
  IPrefsMgr& Prefs() { return *GetAppContext()->GetPrefsMgr(); }
  // The id must be one of the frame's actions, as the result is dereferenced at once; the same
  // holds for Checked.
  bool Enabled(int id) { return frame->FindAction(id)->IsEnabled(); }
  bool Checked(int id) { return frame->FindAction(id)->IsChecked(); }
  // A key through the frame's filter, as q7's loop has it, then what it queued.
  void Press(UINT vk, std::initializer_list<UINT> modifiers) {
    // Modifiers go down in the order given and come up in reverse, as a hand would do it: for 'D'
    // with {VK_CONTROL, VK_MENU} that is Ctrl, Alt, D down, D up, Alt up, Ctrl up. The window
    // meant to get the key needs the keyboard focus, so tests bring the frame to the foreground
    // first.
    for (UINT m : modifiers) plat::ui::input::KeyEvent(m, true);
    plat::ui::input::KeyEvent(vk, true);
    plat::ui::input::KeyEvent(vk, false);
    for (auto m = std::rbegin(modifiers); m != std::rend(modifiers); ++m) plat::ui::input::KeyEvent(*m, false);
    Loop();
  }
  // Drains the thread's queue and returns once it is empty, without waiting for new messages. It
  // does not call OnIdle, so idle jobs stay queued until a test calls that itself or closes the
  // frame.
  void Loop() {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // PeekMessageW returns WM_QUIT like another message, where GetMessageW would return zero.
      // The exit code is kept for the test and the draining goes on, so messages queued behind it
      // still run.
      if (msg.message == WM_QUIT) {
        quits.push_back(static_cast<int>(msg.wParam));
        continue;
      }
      // Some tests drain the queue after frame.reset(), hence the null check. A message the frame
      // claims, such as a shortcut key, is neither translated nor dispatched, otherwise the
      // focused window would act on it as well.
      if (frame && frame->PreTranslateMessage(&msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // Writes a configuration with a single item and returns its path. The item name goes into the
  // XML unescaped, so it must hold no quotes, ampersands or angle brackets. The fixed team and
  // description turn up in the details caption: "Simulator" is shown as "Simulator Q7 (Sines)".
  std::wstring WriteConfig(const std::string& name, const std::wstring& item) {
    const std::string text = "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items><Item Name=\"" +
                             plat::WideToUtf8String(item) +
                             "\" Team=\"Q7\" Description=\"Sines\"><Input/><Outputs/></Item></Items></Telemetry>\n";
    q7test::WriteFile(home / name, text);
    return plat::Utf8ToWideString((home / name).string());
  }

  // Shared with the frame through Options, so a test can read here which theme the frame chose.
  q7::SharedColorTheme theme = std::make_shared<std::atomic<q7::EColorTheme>>(q7::eColorThemeLight);
  // Stays null unless a test points it at its own dialogs before Make; that object has to outlive
  // the frame.
  q7::IConfigDialogs* dialogs = nullptr;
  std::unique_ptr<CMainFrame> frame;
  std::vector<std::string> trace;
  // Exit codes of the WM_QUIT messages Loop met, in order; a clean single exit leaves {0}.
  std::vector<int> quits;
};

TEST_F(MainFrameTest, MenusBandsToolBarAndPanelsAsBuilt) {
  CMainFrame& f = Make();
  CVrnMenuBar* bar = f.GetCommandBar()->GetMenuBar();
  ASSERT_EQ(bar->GetChildCount(), 4);
  std::vector<std::wstring> tops;
  for (int i = 0; i < bar->GetChildCount(); ++i) {
    std::wstring t = bar->GetChild(i)->GetText();
    std::erase(t, L'&');
    tops.push_back(t);
  }
  EXPECT_EQ(tops, (std::vector<std::wstring>{L"File", L"View", L"Tools", L"Help"}));
  const auto menu = [&](int i) {
    CVrnPopupMenu* popup = bar->GetChild(i)->AsPopupMenu();
    // A popup may not have its native menu yet, and Entries reads only native menus, so it is
    // created on demand.
    if (!popup->GetHandle()) popup->Create();
    return Entries(popup->GetHandle());
  };
  EXPECT_EQ(menu(0), (std::vector<std::wstring>{L"New", L"Open...", L"Close", L"-", L"Save", L"Save As...", L"-",
                                                L"Edit...", L"-", L"Recent Configurations", L"-", L"Exit"}));
  EXPECT_EQ(menu(1), (std::vector<std::wstring>{L"Show Details", L"Show Messages", L"-", L"Refresh"}));
  EXPECT_EQ(menu(2), (std::vector<std::wstring>{L"Filters...", L"Security...", L"Fault Tolerance...", L"-",
                                                L"Options"}));
  EXPECT_EQ(menu(3), (std::vector<std::wstring>{L"Help Topics", L"Release Notes...", L"-",
                                                L"Check for Software Update...", L"-", L"Send Error Report...", L"-",
                                                L"About"}));
  EXPECT_EQ(f.GetRecentMenu()->GetTextResource().GetText(), L"Recent Configurations");

  // The bands in order, their children, fill modes and the tool bar's row.
  CVrnReBar* rebar = f.GetReBar();
  ASSERT_EQ(rebar->GetBandCount(), 4);
  const char* names[] = {"mainmenu", "mainlogo", "maintoolbar", "mainclustermanager"};
  // Looking a band up by name and comparing its index checks both that it exists and that it sits
  // in the expected place.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rebar->GetBand(names[i])->GetIndex(), i) << names[i];
  EXPECT_EQ(rebar->GetBand("mainmenu")->GetChild(), f.GetCommandBar());
  EXPECT_EQ(rebar->GetBand("mainlogo")->GetChild(), f.GetLogo());
  EXPECT_EQ(rebar->GetBand("mainlogo")->GetAlign(), 0);
  EXPECT_TRUE(rebar->GetBand("maintoolbar")->GetBreak());
  EXPECT_FALSE(rebar->GetBand("mainlogo")->GetBreak());
  EXPECT_EQ(rebar->GetBand("maintoolbar")->GetChild(), f.GetToolBar());
  EXPECT_EQ(rebar->GetBand("mainclustermanager")->GetChild(), f.GetClusterManager());
  EXPECT_EQ(rebar->GetBand("mainclustermanager")->GetAlign(), 2);
  // The cluster manager has its band from the start, but its window stays hidden in a frame
  // without a configuration.
  EXPECT_FALSE(::IsWindowVisible(f.GetClusterManager()->GetHwnd()));
  EXPECT_NE(rebar->GetStyle() & RBS_VARHEIGHT, 0u);
  // The logo rests on frame 0 of its strip, its click off until the update check wants it.
  auto* strip = dynamic_cast<CVrnImageAnimateTransition*>(f.GetLogo()->GetTransition());
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->GetFrame(), 0);
  // Frames 1 to 12 are the animated range; the resting frame 0 lies outside it.
  EXPECT_EQ(strip->GetFirstFrame(), 1);
  EXPECT_EQ(strip->GetLastFrame(), 12);
  EXPECT_EQ(strip->GetFrameSize().cx, 108);
  EXPECT_EQ(strip->GetFrameSize().cy, 24);
  EXPECT_FALSE(f.GetLogo()->OnLButtonUp.IsEnabled());

  // The tool bar: flat, not a list, five buttons with two separators between.
  CVrnToolBar* tools = f.GetToolBar();
  const DWORD style = static_cast<DWORD>(::GetWindowLongW(tools->GetHwnd(), GWL_STYLE));
  EXPECT_NE(style & TBSTYLE_FLAT, 0u);
  EXPECT_EQ(style & TBSTYLE_LIST, 0u);
  std::vector<int> ids;
  for (int i = 0; i < tools->GetButtonCount(); ++i) ids.push_back(tools->GetButton(i)->GetId());
  EXPECT_EQ(ids, (std::vector<int>{CMainFrame::kOpen, CMainFrame::kSave, CMainFrame::kEdit, CMainFrame::kFilters,
                                   CMainFrame::kSecurity}));
  // GetButtonCount above gives the buttons alone, while the native control also counts separators:
  // 5 buttons + 2 separators = 7.
  const int native = static_cast<int>(::SendMessageW(tools->GetHwnd(), TB_BUTTONCOUNT, 0, 0));
  int separators = 0;
  for (int i = 0; i < native; ++i) {
    TBBUTTON b{};
    ::SendMessageW(tools->GetHwnd(), TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b));
    separators += (b.fsStyle & BTNS_SEP) != 0;
  }
  EXPECT_EQ(native, 7);
  EXPECT_EQ(separators, 2);

  // The status bar is hidden, its "stats" pane 80 wide.
  EXPECT_FALSE(::IsWindowVisible(f.GetStatusBar()->GetHwnd()));
  EXPECT_EQ(f.GetStatusBar()->GetPane("stats")->GetWidth(), 80);

  // The panels: Messages holds the log, pinned to the bottom bar; Details holds the view, not shown yet.
  EXPECT_EQ(f.GetMessagesPanel()->GetClientWindow(), f.GetWindowLogger());
  EXPECT_EQ(f.GetMessagesPanel()->GetText(), L"Messages");
  EXPECT_TRUE(f.GetMessagesPanel()->IsPinned());
  EXPECT_EQ(f.GetMessagesPanel()->GetDockSides(), 8u);
  EXPECT_EQ(f.GetDetailsPanel()->GetClientWindow(), f.GetDetailsView());
  EXPECT_EQ(f.GetDetailsPanel()->GetDockSides(), 2u);
  EXPECT_EQ(f.GetDetailsPanel()->GetWidth(), 550);
  int cx = 0, cy = 0;
  // The smallest width equals the starting width of 550, so the panel can be made wider than it
  // begins but not narrower.
  f.GetDetailsPanel()->GetMinTrackSize(&cx, &cy);
  EXPECT_EQ(cx, 550);
  EXPECT_EQ(cy, 380);
  EXPECT_TRUE(Checked(CMainFrame::kShowMessages));
  EXPECT_FALSE(Checked(CMainFrame::kShowDetails));
  EXPECT_EQ(f.GetDetailsView()->GetCaptionText(), L"Please select an item");
}

TEST_F(MainFrameTest, TheDockColourFollowsTheThemePreference) {
  // Of the values tried, 0 alone gives the light theme; 1, the out-of-range 5 and the negative -1
  // all give dark. Both colours are greys with equal channels, so the byte order of COLORREF makes
  // no difference.
  struct Case {
    int preference;
    q7::EColorTheme theme;
    COLORREF colour;
  } cases[] = {{0, q7::eColorThemeLight, 0xF8F8F8}, {1, q7::eColorThemeDark, 0xA4A4A4},
               {5, q7::eColorThemeDark, 0xA4A4A4}, {-1, q7::eColorThemeDark, 0xA4A4A4}};
  for (const Case& c : cases) {
    // The preference has to be in place before Make, because the frame under test is the one built
    // right after it.
    Prefs().SetInt("Voren.QM.Preferences.ColorTheme", c.preference);
    CMainFrame& f = Make();
    EXPECT_EQ(f.GetColorTheme(), c.theme) << c.preference;
    EXPECT_EQ(theme->load(), c.theme) << "the routes' theme is the frame's";
    EXPECT_EQ(GetDockTheme(), c.colour) << c.preference;
    EXPECT_EQ(f.GetReBar()->GetBackColor(), c.colour) << c.preference;
    EXPECT_EQ(f.GetDetailsView()->GetColorTheme(), static_cast<int>(c.theme));
    // Drops the frame before the next round, so that two frames never share the theme and the dock
    // colour.
    frame.reset();
  }
}

TEST_F(MainFrameTest, OnlyShownAndHiddenOfTheTwoPanelsMoveTheChecks) {
  CMainFrame& f = Make();
  ASSERT_TRUE(Checked(CMainFrame::kShowMessages));
  IVrnDockWindow* messages = f.GetMessagesPanel();
  // Hidden by itself (its close box does so): the mark goes.
  messages->SetVisible(false);
  ASSERT_FALSE(messages->IsVisible());
  EXPECT_FALSE(Checked(CMainFrame::kShowMessages));
  // Docking changes and floating moves of the panel, and another subject's hidden event, leave the mark.
  CVrnAction* show = f.FindAction(CMainFrame::kShowMessages);
  // The panel is still hidden, so the mark is set by hand to disagree with it. If one of the next
  // two notifications moved the mark, it would be cleared and the check would fail.
  show->SetChecked(true);
  f.OnNotify(messages->GetSubject(), kDockWindowDockState | kDockWindowFloatRect | kDockWindowTransparency);
  EXPECT_TRUE(Checked(CMainFrame::kShowMessages));
  // An unrelated action serves as a foreign subject: the event is the right one, but it does not
  // come from either panel, so the frame has to compare the subject as well as the event bits.
  CVrnAction other(1, -1, -1, false);
  f.OnNotify(other.GetSubject(), kDockWindowHidden);
  EXPECT_TRUE(Checked(CMainFrame::kShowMessages));
  // The same event from the panel's own subject clears the mark, which shows that the two calls
  // before were ignored for their content and not because OnNotify does nothing.
  f.OnNotify(messages->GetSubject(), kDockWindowHidden);
  EXPECT_FALSE(Checked(CMainFrame::kShowMessages));
  // Shown again: the mark comes back through the notification.
  messages->SetVisible(true);
  EXPECT_TRUE(Checked(CMainFrame::kShowMessages));
}

TEST_F(MainFrameTest, PlacementByWorkAreaAndStoredValue) {
  // The default rectangle centred in an 800 x 600 work area.
  plat::ui::SetMonitors({plat::ui::Monitor{RECT{0, 0, 800, 600}, RECT{0, 0, 800, 600}}});
  // The preferred size is 1024 x 500. The width is cut to the 800 available, so left is 0 and
  // right is 800; the height fits, so top is (600 - 500) / 2 = 50 and bottom is 550.
  const RECT r = CMainFrame::CenterDefaultRect(CMainFrame::kPreferredWidth, CMainFrame::kPreferredHeight);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(r.right, 800);
  EXPECT_EQ(r.bottom, 550);
  // Back to the default monitor, which the rectangles below are worked out for. They fit a 1920 x
  // 1080 area: (1920 - 1024) / 2 = 448 and (1080 - 500) / 2 = 290. The growth to 600 keeps the top
  // edge, so the bottom is 290 + 600 = 890 and the window is no longer centred vertically.
  plat::ui::SetMonitors({});
  struct Case {
    const wchar_t* stored;
    RECT normal;
  } cases[] = {
      {L"", RECT{448, 290, 1472, 890}},              // 1024 x 500, grown to the tracking minimum of 600
      {L"1,2,3", RECT{448, 290, 1472, 890}},         // not four integers: the default
      {L"100,80,1100,760", RECT{100, 80, 1100, 760}},
  };
  for (const Case& c : cases) {
    // Stored as left, top, right, bottom. The last case is 1000 x 680, already taller than the
    // minimum of 600, so it comes back unchanged.
    Prefs().SetString("Voren.QM.Layout.MainFrameWindowPos", c.stored);
    CMainFrame& f = Make();
    EXPECT_FALSE(::IsWindowVisible(f.m_hWnd)) << "restored hidden";
    RECT w{};
    ::GetWindowRect(f.m_hWnd, &w);
    EXPECT_EQ(w.left, c.normal.left) << c.stored;
    EXPECT_EQ(w.top, c.normal.top) << c.stored;
    EXPECT_EQ(w.right, c.normal.right) << c.stored;
    EXPECT_EQ(w.bottom, c.normal.bottom) << c.stored;
    frame.reset();
  }
}

TEST_F(MainFrameTest, WithoutAConfigurationTheStartPageShowsAndTheServerCommandsAreOff) {
  CMainFrame& f = Make();
  f.Show(true);
  ::SetForegroundWindow(f.m_hWnd);
  EXPECT_EQ(f.GetClientView(), f.GetStartPage());
  EXPECT_EQ(f.GetStartPage()->GetLocation().GetUrl(), L"res://" + GetModulePath() + L"/main.htm");
  EXPECT_EQ(f.GetController(), nullptr);
  // These commands act on a loaded configuration or on its server, and there is no controller yet;
  // the second list has to work without one.
  for (int id : {CMainFrame::kSave, CMainFrame::kSaveAs, CMainFrame::kClose, CMainFrame::kRefresh, CMainFrame::kEdit,
                 CMainFrame::kShowDetails, CMainFrame::kFilters, CMainFrame::kSecurity, CMainFrame::kFaultTolerance,
                 CMainFrame::kHelpTopics})
    EXPECT_FALSE(Enabled(id)) << id;
  for (int id : {CMainFrame::kNew, CMainFrame::kOpen, CMainFrame::kExit, CMainFrame::kShowMessages, CMainFrame::kOptions,
                 CMainFrame::kAbout})
    EXPECT_TRUE(Enabled(id)) << id;
  // Both shortcuts below belong to commands just found disabled. The request count is taken first,
  // so a page load caused by F5 would show as a difference.
  const int requests0 = requests;
  Press('D', {VK_CONTROL, VK_MENU});
  Press(VK_F1 + 4, {});  // F5
  EXPECT_FALSE(f.GetDetailsPanel()->IsVisible());
  EXPECT_EQ(requests, requests0) << "F5 loads no page";
  // Ctrl+Alt+E toggles the log and its mark.
  Press('E', {VK_CONTROL, VK_MENU});
  EXPECT_FALSE(f.GetMessagesPanel()->IsVisible());
  EXPECT_FALSE(Checked(CMainFrame::kShowMessages));
  Press('E', {VK_CONTROL, VK_MENU});
  EXPECT_TRUE(f.GetMessagesPanel()->IsVisible());
  EXPECT_TRUE(Checked(CMainFrame::kShowMessages));
  // Ctrl+N: an empty server, whose items the control port answers; the configuration page shows.
  Press('N', {VK_CONTROL});
  ASSERT_NE(f.GetController(), nullptr);
  EXPECT_EQ(f.GetClientView(), f.GetConfigWindow());
  EXPECT_TRUE(Enabled(CMainFrame::kShowDetails));
  EXPECT_TRUE(Enabled(CMainFrame::kSaveAs));
  EXPECT_FALSE(Enabled(CMainFrame::kSave));
  // Asked over the control port as an outside client would, with a limit of 10 seconds so that a
  // silent server fails the test and does not hang it.
  const std::string items =
      q7test::RunCommand("curl -sS --max-time 10 http://[::1]:" + std::to_string(port) + "/ui/Items");
  EXPECT_EQ(items.find("Simulator"), std::string::npos) << items;
  // An empty or failed reply would also lack "Simulator"; finding the "Items" key proves that the
  // server did answer.
  EXPECT_NE(items.find("\"Items\""), std::string::npos) << items;
  // Now Ctrl+Alt+D docks the Details panel at the left, and its mark follows.
  Press('D', {VK_CONTROL, VK_MENU});
  EXPECT_TRUE(f.GetDetailsPanel()->IsVisible());
  EXPECT_TRUE(Checked(CMainFrame::kShowDetails));
  EXPECT_EQ(f.GetDetailsPanel()->GetDockSide(), 1);
}

TEST_F(MainFrameTest, IdleJobsOnePerPassAndTheDetailsRefreshAtMostOnceASecond) {
  CMainFrame& f = Make(WriteConfig("one.q7cfg", L"Simulator"));
  q7::CItemDetailsView* details = f.GetDetailsView();
  // Without this the refresh made at start-up could still hold back the next one, and the counts
  // below would depend on it.
  Advance(2000);  // well past the refresh the frame began with
  std::vector<int> ran;
  f.RunWhenIdle([&] { ran.push_back(1); });
  f.RunWhenIdle([&] { ran.push_back(2); });
  const int refreshes = details->GetRefreshCount();
  // OnIdle runs one job and returns whether more are waiting: true after the first, as the second
  // is still queued, and false after the second. Jobs run in the order they were added.
  EXPECT_TRUE(f.OnIdle());
  EXPECT_EQ(ran, (std::vector<int>{1}));
  EXPECT_FALSE(f.OnIdle());
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(details->GetRefreshCount(), refreshes) << "no refresh while jobs ran";
  // Then one refresh, and none until more than a second has passed.
  EXPECT_FALSE(f.OnIdle());
  EXPECT_EQ(details->GetRefreshCount(), refreshes + 1);
  // The refresh needs more than 1000 ms since the last one: at 1000 it is still held back, and the
  // extra millisecond makes 1001.
  clock->Advance(1000);
  EXPECT_FALSE(f.OnIdle());
  EXPECT_EQ(details->GetRefreshCount(), refreshes + 1) << "exactly a second is not more than one";
  clock->Advance(1);
  f.OnIdle();
  EXPECT_EQ(details->GetRefreshCount(), refreshes + 2);
  // A selection refreshes at the next idle pass, and captions the item.
  clock->Advance(10);
  // Only 10 ms have passed since the last refresh, so the one-second limit alone would hold this
  // one back; a selection has to override it.
  f.SelectItemInDetails(L"Simulator");
  f.OnIdle();
  EXPECT_EQ(details->GetRefreshCount(), refreshes + 3);
  EXPECT_EQ(details->GetCaptionText(), L"Simulator Q7 (Sines)");
  // A name that matches no item is shown as it stands, without team or description, and the
  // caption changes at once, before an idle pass. An empty name brings back the prompt.
  f.SelectItemInDetails(L"Nobody");
  EXPECT_EQ(details->GetCaptionText(), L"Nobody");
  f.SelectItemInDetails(L"");
  EXPECT_EQ(details->GetCaptionText(), L"Please select an item");
}

TEST_F(MainFrameTest, TheCloseRunsInItsOrderAndStoresThePlacement) {
  CMainFrame& f = Make(WriteConfig("one.q7cfg", L"Simulator"));
  f.Show(true);
  bool jobRan = false;
  // Nothing in this test calls OnIdle, so the job is still queued when the close begins and has to
  // be run by the close itself.
  f.RunWhenIdle([&] {
    jobRan = true;
    EXPECT_FALSE(::IsWindowVisible(f.m_hWnd)) << "jobs run once the frame is hidden";
    EXPECT_NE(f.GetController(), nullptr);
  });
  // Close only queues the work. A caller inside one of the frame's own handlers can therefore
  // return before the frame is torn down; the Loop below carries the close out.
  f.Close();
  EXPECT_TRUE(trace.empty()) << "Exit closes once the caller has returned";
  Loop();
  // The order matters. Jobs may still use the controller, so they run before it goes. The details
  // view is detached from the server before the controller that holds the server is destroyed, and
  // the window itself goes last.
  EXPECT_EQ(trace, (std::vector<std::string>{"placement", "hidden", "jobs", "details detached", "controller gone",
                                             "Messages closed", "Details closed", "destroyed"}));
  EXPECT_TRUE(jobRan);
  EXPECT_EQ(f.GetController(), nullptr);
  EXPECT_EQ(f.GetDetailsView()->GetServer(), nullptr);
  EXPECT_EQ(f.m_hWnd, nullptr);
  // One WM_QUIT with exit code 0; a second one would show as another entry.
  EXPECT_EQ(quits, (std::vector<int>{0}));
  // In the user's hive at once, under the layout key ("MainFrame\\WindowPos" names a key and its value).
  plat::RegKey key;
  // The layout key and "MainFrame" are joined without a separator, so the layout key has to end in
  // one.
  ASSERT_EQ(key.Open(plat::RegHive::CurrentUser, std::wstring(GetAppContext()->GetLayoutKey()) + L"MainFrame"), 0u)
      << q7test::ReadFile(plat::RegHiveFile(plat::RegHive::CurrentUser));
  std::wstring value;
  ASSERT_EQ(key.QueryString(L"WindowPos", value, 64), 0u);
  // The rectangle of a frame started without a stored position, in the left, top, right, bottom
  // form that the placement test reads back.
  EXPECT_EQ(value, L"448,290,1472,890");
  // size is both input and output: it must hold the buffer's size before the call.
  DWORD show = 0, size = sizeof show;
  ASSERT_EQ(key.QueryValue(L"ShowCmd", nullptr, &show, &size), 0u);
  // 1 is SW_SHOWNORMAL, so the stored state is that of a normal window and not that of the hidden
  // one the close made of it.
  EXPECT_EQ(show, 1u);
}

// The dialogs of a load: its master-password prompt runs a nested loop, in which an automation client's
// ConfigLoad arrives.
struct NestedLoadDialogs final : q7::IConfigDialogs {
  // These dialogs have no part in a load; each cancels, so one opened by mistake changes nothing
  // and does not block the test.
  int Credentials(HWND, q7::CServer&, int, bool&) override { return IDCANCEL; }
  int Filters(HWND, q7::CServer&, int) override { return IDCANCEL; }
  int Cluster(HWND, q7::CServer&) override { return IDCANCEL; }
  int Items(HWND, q7::CServer&, const q7::CItemsDialogStart&) override { return IDCANCEL; }
  int NewItem(HWND, q7::CServer&, q7::CItem&) override { return IDCANCEL; }
  // Run once, inside the next master-password prompt, to stand for whatever arrives in that
  // prompt's nested message loop.
  std::function<void()> during;
  std::string password;
  int prompts = 0;
  bool MasterPassword(HWND, const std::wstring&, bool, std::string& out) override {
    ++prompts;
    // The hook is emptied before it is called, so a further prompt raised from inside it cannot
    // run it again. It runs before the password is handed over, while the load that asked is still
    // waiting.
    if (during) std::exchange(during, nullptr)();
    out = password;
    return true;
  }
};

TEST_F(MainFrameTest, AConfigLoadInAPromptsNestedLoopWaitsForTheLoadToEnd) {
  // A configuration whose credential store has a master password.
  NestedLoadDialogs nested;
  nested.password = "pit-wall";
  {
    // This host accepts posted functions and drops them, as the writer only has to save a file.
    // The block ends the writer before the frame opens the same path.
    q7::CHeadlessConfigHost host([](std::function<void()>) { return true; });
    q7::CConfig writer(host, nested);
    // One stored password gives the file a credential store, so that opening it has to ask for the
    // master password.
    writer.GetServer()->GetCredentials()->AddPassword("Alpha", "one");
    writer.GetPath() = plat::Utf8ToWideString((home / "store.q7cfg").string());
    ASSERT_TRUE(writer.Save());
  }
  const std::wstring store = plat::Utf8ToWideString((home / "store.q7cfg").string());
  const std::wstring later = WriteConfig("later.q7cfg", L"Later");
  // Must come before Make, which copies the pointer into the frame's options.
  dialogs = &nested;
  CMainFrame& f = Make();
  q7::CConfig* loading = nullptr;
  // Prompts raised while the file was written are discounted, so the count of 1 below belongs to
  // the load alone. The hook is set only now for the same reason.
  nested.prompts = 0;
  nested.during = [&] {
    // The frame already points at the new controller while it loads, which is how a nested request
    // could replace it under the running load.
    loading = f.GetController();
    ASSERT_NE(loading, nullptr);
    EXPECT_TRUE(loading->IsBusy());
    // Refused for now, with false as the result, but remembered: both requests are carried out
    // after the load has finished.
    EXPECT_FALSE(f.OpenConfig(later));  // as CComQ7Application::ConfigLoad calls it
    EXPECT_FALSE(f.OnNew());
    EXPECT_EQ(f.GetController(), loading) << "the loading controller stays";
  };
  EXPECT_TRUE(f.OpenConfig(store));
  EXPECT_EQ(nested.prompts, 1);
  ASSERT_NE(f.GetController(), nullptr);
  // The same pointer as seen inside the prompt, so no other controller took its place during the
  // load.
  EXPECT_EQ(f.GetController(), loading);
  EXPECT_EQ(f.GetController()->GetPath(), store);
  // Then the two requests follow in their order: the later file, then a new configuration.
  ASSERT_TRUE(uitest::Serve([&] { return f.GetController() && f.GetController()->GetPath().empty(); }))
      << (f.GetController() ? plat::WideToUtf8String(f.GetController()->GetPath()) : std::string("no controller"));
  // Anything still queued runs now. Had the later file been opened after the new configuration,
  // the path would no longer be empty and the server would hold one item.
  Loop();
  EXPECT_TRUE(f.GetController()->GetPath().empty());
  EXPECT_EQ(f.GetController()->GetServer()->GetItems().Size(), 0u);
}

TEST_F(MainFrameTest, TwentyFramesMadeAndGoneLeaveTheWindowAndGdiCounts) {
  using plat::gdi::Kind;
  // A first frame is made and dropped before counting, so that objects created once and kept for
  // the life of the process are in the baseline and do not look like a leak.
  Make();
  frame.reset();
  Loop();
  const auto count = [] {
    int n = 0;
    // EnumWindows visits top-level windows. The counter travels through the LPARAM because a
    // lambda with captures cannot become a callback, and the TRUE after the comma keeps the
    // enumeration going.
    EnumWindows([](HWND, LPARAM p) { return ++*reinterpret_cast<int*>(p), TRUE; }, reinterpret_cast<LPARAM>(&n));
    return n;
  };
  const auto gdi = [] {
    std::vector<std::size_t> n;
    // Counted per kind, so a leak in one kind cannot be hidden by a drop in another.
    for (Kind k : {Kind::Dc, Kind::Pen, Kind::Brush, Kind::Font, Kind::Bitmap, Kind::Region, Kind::Icon})
      n.push_back(plat::gdi::LiveCount(k));
    return n;
  };
  const int windows = count();
  const std::vector<std::size_t> objects = gdi();
  for (int i = 0; i < 20; ++i) {
    Make();
    frame->Show(true);
    Loop();
    frame.reset();
    // Messages left over from the destroyed frame are handled here, before the next round or the
    // final counts.
    Loop();
  }
  EXPECT_EQ(count(), windows);
  EXPECT_EQ(gdi(), objects);
}

// The command bar's menus wait for input in WM_ENTERIDLE: each opening counted there and closed by Escape.
int g_openings = 0;
// The bar's own procedure, held in a global because a window procedure has no room for captured
// state. It must be set before the first message reaches EscapeOnIdle.
WNDPROC g_barProc = nullptr;
LRESULT EscapeOnIdle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // An open menu runs its own modal loop and sends this message to its owner when the queue is
  // empty. The Escape queued here is what ends that loop; without it the click that opened the
  // menu would not return to the test.
  if (message == WM_ENTERIDLE) {
    ++g_openings;
    plat::ui::input::KeyEvent(VK_ESCAPE, true);
    plat::ui::input::KeyEvent(VK_ESCAPE, false);
  }
  return CallWindowProcW(g_barProc, hwnd, message, wParam, lParam);
}

TEST_F(MainFrameTest, AHundredMenuOpeningsAndClosingsLeaveNothingBehind) {
  CMainFrame& f = Make();
  f.Show(true);
  Loop();
  HWND bar = f.GetCommandBar()->GetHwnd();
  RECT file{};
  // Button 0 is the File menu. The rectangle is in the bar's client coordinates, so its centre is
  // converted to screen coordinates before it is clicked.
  ASSERT_TRUE(::SendMessageW(bar, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&file)));
  POINT at{(file.left + file.right) / 2, (file.top + file.bottom) / 2};
  ::ClientToScreen(bar, &at);
  const auto windows = [] {
    int n = 0;
    EnumWindows([](HWND, LPARAM p) { return ++*reinterpret_cast<int*>(p), TRUE; }, reinterpret_cast<LPARAM>(&n));
    return n;
  };
  const int before = windows();
  // Counts are taken before the loop and compared after it, so a hook or popup window left behind
  // by even one of the hundred openings shows.
  const int hooks = commandbar::test::HookUseCount();
  g_barProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EscapeOnIdle)));
  g_openings = 0;
  for (int i = 0; i < 100; ++i) {
    plat::ui::test::Click(at);
    Loop();
    // Exactly one idle message per opening: a lower count means the menu did not open, a higher
    // one that a single Escape did not close it. Stopping here also names the round that failed.
    ASSERT_EQ(g_openings, i + 1) << "opening " << i;
    ASSERT_FALSE(f.GetCommandBar()->IsMenuActive());
  }
  ::SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_barProc));
  // The bar has its own procedure back by now, so the frame's teardown no longer passes through
  // EscapeOnIdle.
  EXPECT_EQ(windows(), before);
  EXPECT_EQ(commandbar::test::HookUseCount(), hooks);
}

TEST_F(MainFrameTest, TheVisualStyleIsChosenOnAThemeChange) {
  CMainFrame& f = Make();
  EXPECT_EQ(f.GetCommandBarStyle(), 0) << "the bar keeps its style until the first theme change";
  ::SendMessageW(f.m_hWnd, WM_THEMECHANGED, 0, 0);
  // No visual theme's name here (and no screen reader): style 1.
  EXPECT_EQ(f.GetCommandBarStyle(), 1);
  EXPECT_EQ(f.GetCommandBar()->GetDrawFlags(), 1u);
}

}  // namespace

namespace {

// Help > About: the about box runs modally over the frame, its texts from q7's version block and the
// preferences; closing it leaves the frame as it was.
TEST_F(MainFrameTest, TheAboutActionRunsTheAboutBoxModallyOverTheFrame) {
  CMainFrame& f = Make();
  f.Show(true);
  ::SetForegroundWindow(f.m_hWnd);
  Prefs().SetString("Voren.QM.InstallerVersion", L"1.1.2");
  Prefs().SetString("Voren.QM.InstallerReleaseType", L"Beta");
  std::wstring caption, version;
  HWND owner = nullptr;
  bool frameEnabled = true;
  q7test::DialogScript script;
  // Execute below blocks until the box closes, so what holds only during the modal run is read in
  // this step and compared afterwards.
  script.Set({[&](HWND dialog) {
    wchar_t text[128] = {};
    ::GetWindowTextW(dialog, text, 128);
    caption = text;
    owner = ::GetWindow(dialog, GW_OWNER);
    frameEnabled = ::IsWindowEnabled(f.m_hWnd) != FALSE;
    // Closes the box; without a key from inside the step, Execute would not return.
    plat::ui::input::KeyEvent(VK_ESCAPE, true);
    plat::ui::input::KeyEvent(VK_ESCAPE, false);
  }});
  ASSERT_TRUE(f.FindAction(CMainFrame::kAbout)->Execute());
  // Proves that the step ran. Otherwise the checks below would be judging the initial values and
  // not the dialog.
  EXPECT_EQ(script.StepsRun(), 1u);
  EXPECT_EQ(caption, L"About Q7");
  EXPECT_EQ(owner, f.m_hWnd);
  EXPECT_FALSE(frameEnabled) << "modal over the frame";
  // The owner has to be enabled again after the modal run, or the frame would take no more input.
  EXPECT_TRUE(::IsWindowEnabled(f.m_hWnd));
  EXPECT_TRUE(script.boxes.empty());
}

}  // namespace

namespace {

// Pixels of the window's client area as WM_PRINT draws them, counted by colour.
int CountPixels(HWND hwnd, COLORREF colour) {
  RECT r{};
  GetClientRect(hwnd, &r);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made compatible with the screen and not with the new memory DC, which starts with a monochrome
  // bitmap and would give one without colours.
  HBITMAP canvas = CreateCompatibleBitmap(screen, r.right, r.bottom);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, canvas);
  // PRF_ERASEBKGND has the background drawn too; without it the black behind the text could be
  // missing from the count.
  SendMessageW(hwnd, WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
  int n = 0;
  // Only exact matches count, so blended pixels at the edges of smoothed glyphs are left out.
  // GetPixel per point is slow but enough for one control.
  for (int y = 0; y < r.bottom; ++y)
    for (int x = 0; x < r.right; ++x)
      if (GetPixel(dc, x, y) == colour) ++n;
  // A bitmap still selected into a DC cannot be deleted, so the old one is selected back first.
  SelectObject(dc, old);
  DeleteObject(canvas);
  DeleteDC(dc);
  return n;
}

}  // namespace

TEST_F(MainFrameTest, DetailsShowTheSelectedItemAndItsTerminalOfARealUdpSender) {
  const int udpPort = q7test::FreeTcpPort();
  ASSERT_NE(udpPort, 0);
  const std::string text =
      "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items><Item Name=\"Car UDP\" Team=\"Q7\">"
      "<Input><Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol><Transport id=\"Network.UDPServer\">"
      "<Address name=\"\" port=\"" + std::to_string(udpPort) +
      "\"/></Transport></Input><Outputs/></Item></Items></Telemetry>\n";
  q7test::WriteFile(home / "udp.q7cfg", text);
  // Has to come before Make: loading the file looks up "Network.UDPServer" by its id, and the item
  // would otherwise get no transport.
  ASSERT_TRUE(q7::InitialisePipelineComponents());  // the transports by their ids, as q7 registers them
  CMainFrame& f = Make(plat::Utf8ToWideString((home / "udp.q7cfg").string()));
  f.Show(true);
  ASSERT_NE(f.GetController(), nullptr);
  q7::CServer* server = f.GetController()->GetServer();
  ASSERT_NE(server, nullptr);
  std::shared_ptr<q7::CItem> item;
  // The item is found by walking the map and comparing names; the shared pointer then keeps it
  // alive for the rest of the test.
  for (const auto& [key, i] : server->GetItems().GetMap())
    if (i && i->GetName() == L"Car UDP") item = i;
  ASSERT_TRUE(item);
  q7::CTransport* transport = item->GetInputStream()->GetDevice().GetTransport();
  ASSERT_TRUE(transport);
  // The input opens some time after the load, so the test keeps handling messages until it is
  // open. A datagram sent earlier would be lost, as UDP does not repeat it.
  ASSERT_TRUE(uitest::Serve([&] {
    Loop();
    return transport->IsOpen();
  })) << "the UDP input opens";

  Press('D', {VK_CONTROL, VK_MENU});
  ASSERT_TRUE(f.GetDetailsPanel()->IsVisible());
  f.SelectItemInDetails(L"Car UDP");
  Loop();
  q7::CItemDetailsView* details = f.GetDetailsView();
  EXPECT_EQ(details->GetCaptionText(), L"Car UDP Q7");
  std::vector<std::wstring> names;
  // The three groups are read one after the other, so the expected list fixes both the order
  // within each group and that of the groups.
  for (const auto* rows : {&details->GetGeneralRows(), &details->GetMetricsRows(), &details->GetAdvancedRows()})
    for (const auto& row : *rows) names.push_back(row->name->GetText());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Input", L"MetaData ID", L"Event/Venue", L"Driver", L"Vehicle ID",
                                               L"Session", L"Device Type/Serial", L"Receiving [KB/s]",
                                               L"Received [KB]", L"Received Packets", L"Dropped Packets",
                                               L"Sequence Errors", L"Max Queue Size", L"Running Queue Size"}));
  EXPECT_TRUE(IsWindowVisible(details->GetGeneralRows()[0]->name->GetHwnd()));
  q7::CDefaultTransportView* view = details->GetDefaultView();
  ASSERT_EQ(details->GetCurrentView(), view);
  ASSERT_TRUE(IsWindowVisible(view->GetTerminal()->GetHwnd()));

  // A click on "Enable Live Update".
  RECT box{};
  // Measured once and used for all three clicks, which relies on the view not moving meanwhile.
  // The click lands 6 pixels from the left edge, on the box and not on its label.
  GetWindowRect(view->GetLiveUpdate()->GetHwnd(), &box);
  plat::ui::test::Click(POINT{box.left + 6, (box.top + box.bottom) / 2});
  Loop();
  ASSERT_TRUE(view->GetLiveUpdate()->GetCheck());
  // Ticking the box registers the view as an observer of received data; this count is how the test
  // follows attaching and detaching.
  EXPECT_EQ(transport->GetRxObserverCount(), 1u);

  auto send = [&](const std::string& payload) {
    // The sender is a separate process, so the datagram crosses a real socket. Its error output is
    // merged in, and a text of any kind fails the check below.
    const std::string out = q7test::RunCommand("python3 " + q7test::ShellQuote(std::string(Q7_TEST_SOURCE_DIR) + "/server/ui/tests/send_udp.py") +
                                               " " + std::to_string(udpPort) + " " + q7test::ShellQuote(payload) + " 2>&1");
    EXPECT_EQ(out, "");
  };

  // The backslashes reach the script as plain text. The terminal later shows the bytes 00 and 7f
  // as one dot each, which gives "hello.. world".
  send("hello\\x00\\x7f world");
  ASSERT_TRUE(uitest::Serve([&] {
    Loop();
    return !view->GetPending().empty();
  })) << "the datagram was captured; state " << item->GetState() << " rx " << transport->GetStatus()->RxBytes.GetTotal()
       << " open " << transport->IsOpen() << " " << plat::WideToUtf8String(transport->GetDescription()) << " want " << udpPort;
  // Captured data waits in the pending buffer and reaches the terminal only after time has passed
  // on the manual clock, hence the step of 250 ms before the text is read.
  Advance(250);
  Loop();
  EXPECT_EQ(view->GetTerminal()->GetText(), L"hello.. world");
  for (const auto& r : plat::comctl::test::RichEditRuns(view->GetTerminal()->GetHwnd()))
    if (r.to > r.from) {
      EXPECT_EQ(r.format.crTextColor, RGB(0, 192, 0));
      EXPECT_EQ(r.format.crBackColor, RGB(0, 0, 0));
    }
  // Both limits are set low because the exact number of pixels depends on the font; they only tell
  // drawn text on a black ground from an empty or wrongly coloured control.
  EXPECT_GT(CountPixels(view->GetTerminal()->GetHwnd(), RGB(0, 192, 0)), 20) << "green glyphs";
  EXPECT_GT(CountPixels(view->GetTerminal()->GetHwnd(), RGB(0, 0, 0)), 1000) << "on black";

  // Unticked: later datagrams add nothing.
  plat::ui::test::Click(POINT{box.left + 6, (box.top + box.bottom) / 2});
  Loop();
  ASSERT_FALSE(view->GetLiveUpdate()->GetCheck());
  EXPECT_EQ(transport->GetRxObserverCount(), 0u);
  // The received total is noted before sending. Waiting for it to grow proves that the datagram
  // arrived, so the unchanged text below means it was not captured, and not that it was late or
  // lost.
  const std::uint64_t before = transport->GetStatus()->RxBytes.GetTotal();
  send("more");
  ASSERT_TRUE(uitest::Serve([&] {
    Loop();
    return transport->GetStatus()->RxBytes.GetTotal() > before;
  })) << "the input still received it";
  // The same step as before, so a wrongly captured datagram would have had time to reach the
  // terminal.
  Advance(250);
  Loop();
  EXPECT_EQ(view->GetTerminal()->GetText(), L"hello.. world");

  // Ticked again, then no item selected: detached.
  plat::ui::test::Click(POINT{box.left + 6, (box.top + box.bottom) / 2});
  Loop();
  EXPECT_EQ(transport->GetRxObserverCount(), 1u);
  // The box is still ticked here, so dropping the selection has to remove the observer by itself;
  // one left behind would keep getting data for an item no longer shown.
  f.SelectItemInDetails(L"");
  EXPECT_EQ(transport->GetRxObserverCount(), 0u);
  EXPECT_EQ(transport->GetTxObserverCount(), 0u);
  EXPECT_EQ(details->GetCurrentView(), nullptr);
  EXPECT_EQ(details->GetPages()->GetCurSel(), 0);
  EXPECT_FALSE(details->GetRowsContainer()->IsVisible());
}
