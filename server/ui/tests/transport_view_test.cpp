// The terminal view on a transport double: capture and flush (colours read back as runs of the rich
// edit), the 64 columns, the kept 250 lines, the 16383 cap of a run, one chunk per direction run, live
// update by a click on its check box, SetItem's observers, the context menu's actions and the clipboard,
// and the byte observers against the UI thread from four threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ui/bars/menu.h"
#include "common/ui/controls/checkable_button.h"
#include "platform/comctl/rich_edit.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/global_memory.h"
#include "platform/ui/ui_test.h"
#include "server/core/input_stream.h"
#include "server/core/item.h"
#include "server/ui/tests/ui_fixture.h"
#include "server/ui/transport_view.h"
#include "tests/transports/test_transport.h"

namespace {

using q7::CDefaultTransportView;
namespace t = plat::ui::test;

class TransportViewTest : public uitest::ShellTest {
 protected:
  void SetUp() override {
    uitest::ShellTest::SetUp();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"TransportViewTop";
    RegisterClassExW(&wc);
    top = CreateWindowExW(0, L"TransportViewTop", nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 800, 500, nullptr, nullptr,
                          nullptr, nullptr);
    item = q7::CItem::Create();
    item->SetName(L"Car 1");
    auto owned = std::make_unique<q7::testing::CRecordingTransport>();
    transport = owned.get();
    item->GetInputStream()->SetTransport(std::move(owned));
    view = std::make_unique<CDefaultTransportView>();
    view->Create(top);
    view->SetItemRect(RECT{0, 0, 700, 400}, 0);
    ShowWindow(top, SW_SHOW);
    plat::ui::PumpMessages();
  }
  void TearDown() override {
    if (view) view->SetItem({});
    view.reset();
    item.reset();
    DestroyWindow(top);
    plat::ui::PumpMessages();
    uitest::ShellTest::TearDown();
  }
  // The check box ticked as the user does it: a click on it.
  void Tick() {
    RECT r{};
    GetWindowRect(view->GetLiveUpdate()->GetHwnd(), &r);
    t::Click(POINT{r.left + 6, (r.top + r.bottom) / 2});
    plat::ui::PumpMessages();
  }
  void Attach() {
    view->SetItem(item);
    Tick();
    ASSERT_TRUE(view->GetLiveUpdate()->GetCheck());
  }
  void Rx(const std::string& s) { transport->OnReceived(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
  void Tx(const std::string& s) { transport->OnSent(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
  void Tick250() { Advance(CDefaultTransportView::kTimerPeriodMs); }
  HWND Edit() { return view->GetTerminal()->GetHwnd(); }
  std::wstring Text() { return view->GetTerminal()->GetText(); }
  int Lines() { return static_cast<int>(SendMessageW(Edit(), EM_GETLINECOUNT, 0, 0)); }
  std::wstring Line(int i) {
    const LRESULT start = SendMessageW(Edit(), EM_LINEINDEX, static_cast<WPARAM>(i), 0);
    const LRESULT n = SendMessageW(Edit(), EM_LINELENGTH, static_cast<WPARAM>(start), 0);
    return Text().substr(static_cast<std::size_t>(start), static_cast<std::size_t>(n));
  }
  // (from, to, text colour) of each run of the terminal.
  std::vector<std::tuple<std::size_t, std::size_t, COLORREF>> Runs() {
    std::vector<std::tuple<std::size_t, std::size_t, COLORREF>> out;
    for (const auto& r : plat::comctl::test::RichEditRuns(Edit()))
      if (r.to > r.from) out.emplace_back(r.from, r.to, r.format.crTextColor);
    return out;
  }

  HWND top = nullptr;
  std::shared_ptr<q7::CItem> item;
  q7::testing::CRecordingTransport* transport = nullptr;
  std::unique_ptr<CDefaultTransportView> view;
};

TEST_F(TransportViewTest, BuiltFromItsDescription) {
  CDefaultTransportView& v = *view;
  ASSERT_TRUE(v.GetLiveUpdate());
  ASSERT_TRUE(v.GetTerminal());
  EXPECT_EQ(v.GetLiveUpdate()->GetText(), L"Enable Live Update");
  EXPECT_FALSE(v.GetLiveUpdate()->GetCheck());
  EXPECT_TRUE(v.GetTerminal()->GetReadOnly());
  EXPECT_TRUE(v.GetTerminal()->GetMultiLine());
  EXPECT_EQ(std::wstring(v.GetTerminal()->FontResource().GetLogFont().lfFaceName), L"Courier New");
  EXPECT_EQ(v.GetTerminal()->FontResource().GetLogFont().lfHeight, -14);
  EXPECT_TRUE(GetWindowLongW(Edit(), GWL_STYLE) & WS_VSCROLL);
  EXPECT_TRUE(GetWindowLongW(Edit(), GWL_EXSTYLE) & WS_EX_STATICEDGE);
  EXPECT_FALSE(GetWindowLongW(Edit(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  EXPECT_EQ(v.FindAction(CDefaultTransportView::kCopyAction)->GetText(), L"Copy to Clipboard");
  EXPECT_EQ(v.FindAction(CDefaultTransportView::kClearAction)->GetText(), L"Clear");
  EXPECT_EQ(v.FindAction(CDefaultTransportView::kCopyAction)->GetImageId(), 1021);
  CVrnPopupMenu* menu = v.GetContextMenu();
  ASSERT_EQ(menu->GetChildCount(), 2);
  EXPECT_TRUE(menu->GetChild(0)->separatorAfter);
  EXPECT_EQ(v.GetReceivedFormat().dwMask, static_cast<DWORD>(CFM_COLOR | CFM_BACKCOLOR));
  EXPECT_EQ(v.GetSentFormat().dwMask, static_cast<DWORD>(CFM_COLOR));
  EXPECT_EQ(v.GetOverflowFormat().crTextColor, RGB(255, 128, 42));
}

TEST_F(TransportViewTest, SentThenReceivedOnOneLineInTheirColours) {
  Attach();
  Tx("AT\r\n");
  Rx("OK\r\n");
  Tick250();
  EXPECT_EQ(Text(), L"AT..OK..");
  using R = std::tuple<std::size_t, std::size_t, COLORREF>;
  EXPECT_EQ(Runs(), (std::vector<R>{R{0, 4, RGB(192, 0, 0)}, R{4, 8, RGB(0, 192, 0)}}));
  for (const auto& r : plat::comctl::test::RichEditRuns(Edit())) {
    if (r.from >= 4 && r.to > r.from) {
      EXPECT_EQ(r.format.crBackColor, RGB(0, 0, 0)) << "green on black";
    }
  }
}

TEST_F(TransportViewTest, ColumnsFilteringAndTheKeptLines) {
  Attach();
  struct Case {
    std::string bytes;
    std::vector<std::wstring> lines;
  };
  const std::vector<Case> cases = {
      {std::string(100, 'x'), {std::wstring(64, L'x'), std::wstring(36, L'x')}},
      {std::string("\t\r\n\x7f\xc8", 5), {L"....."}},
      {std::string("a\0b", 3), {L"a.b"}},
      {std::string(), {L""}},  // a zero-length block shows nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    view->OnClear();
    Rx(c.bytes);
    Tick250();
    ASSERT_EQ(Lines(), static_cast<int>(c.lines.size()));
    for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(Line(static_cast<int>(i)), c.lines[i]);
  }
  // A run continues the current line from its column.
  view->OnClear();
  Rx(std::string(60, 'a'));
  Tick250();
  Tx(std::string(10, 'b'));
  Tick250();
  EXPECT_EQ(Line(0), std::wstring(60, L'a') + std::wstring(4, L'b'));
  EXPECT_EQ(Line(1), std::wstring(6, L'b'));

  // 300 lines in three ticks: the last 250 stay.
  view->OnClear();
  for (int part = 0; part < 3; ++part) {
    std::string bytes;
    for (int i = part * 100; i < part * 100 + 100; ++i) bytes += std::string(64, static_cast<char>('A' + i % 26));
    Rx(bytes);
    Tick250();
  }
  EXPECT_EQ(Lines(), 250);
  EXPECT_EQ(Line(0), std::wstring(64, static_cast<wchar_t>(L'A' + 50 % 26)));
  EXPECT_EQ(Line(249), std::wstring(64, static_cast<wchar_t>(L'A' + 299 % 26)));
}

TEST_F(TransportViewTest, ARunPastTheCapTurnsOrangeAndKeepsTheBlockThatPassedIt) {
  Attach();
  const std::string block(1000, 'z');
  struct Case {
    int blocks;
    std::size_t kept;
    COLORREF colour;
  };
  // 17 blocks: the 17th takes the run from 16000 past 16383 and is kept; an 18th is dropped.
  for (const Case& c : {Case{17, 17000, RGB(0, 192, 0)}, Case{19, 17000, RGB(255, 128, 42)}}) {
    SCOPED_TRACE(c.blocks);
    view->OnClear();
    for (int i = 0; i < c.blocks; ++i) Rx(block);
    const auto pending = view->GetPending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.front().text.size(), c.kept);
    EXPECT_EQ(pending.front().overflow, c.colour == RGB(255, 128, 42));
    Tick250();
    for (const auto& [from, to, colour] : Runs()) EXPECT_EQ(colour, c.colour);
    EXPECT_EQ(Lines(), 250) << "17000 characters are 266 lines, of which the last 250 stay";
    EXPECT_EQ(Line(249), std::wstring(17000 % 64, L'z'));
  }
  // The direction's change starts a new run; alternating directions make one chunk each.
  view->OnClear();
  Rx("a");
  Rx("b");
  Tx("c");
  Rx("d");
  Tx("");
  const auto pending = view->GetPending();
  ASSERT_EQ(pending.size(), 4u);
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& p : pending) got.emplace_back(p.text, p.received);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"ab", true}, {"c", false}, {"d", true}, {"", false}}));
}

TEST_F(TransportViewTest, LiveUpdateSetItemAndDetaching) {
  // Unticked: nothing is captured.
  view->SetItem(item);
  EXPECT_EQ(transport->GetRxObserverCount(), 0u);
  Rx("before");
  Tick250();
  EXPECT_TRUE(view->GetPending().empty());
  EXPECT_EQ(Text(), L"");
  Tick();
  EXPECT_EQ(transport->GetRxObserverCount(), 1u);
  EXPECT_EQ(transport->GetTxObserverCount(), 1u);
  Rx("after");
  Tick250();
  EXPECT_EQ(Text(), L"after") << "only what arrives once ticked";
  // The same item again: one observer per list, the terminal cleared each time.
  for (int i = 0; i < 2; ++i) {
    view->SetItem(item);
    EXPECT_EQ(transport->GetRxObserverCount(), 1u);
    EXPECT_EQ(transport->GetTxObserverCount(), 1u);
    EXPECT_EQ(Text(), L"");
    Rx("again");
    Tick250();
    EXPECT_EQ(Text(), L"again");
  }
  // Unticked: disconnected at once, later bytes add nothing.
  Tick();
  EXPECT_FALSE(view->GetLiveUpdate()->GetCheck());
  EXPECT_EQ(transport->GetRxObserverCount(), 0u);
  Rx("later");
  Tick250();
  EXPECT_EQ(Text(), L"again");
  Tick();
  view->SetItem({});
  EXPECT_EQ(transport->GetRxObserverCount(), 0u);
  EXPECT_EQ(transport->GetTxObserverCount(), 0u);
  EXPECT_EQ(view->GetRxObserverId(), 0);
  EXPECT_EQ(view->GetTxObserverId(), 0);
  Rx("gone");
  Tick250();
  EXPECT_EQ(Text(), L"");
  // An item that went: nothing connects, detaching still zeroes.
  view->SetItem(item);
  item.reset();
  transport = nullptr;
  view->SetItem({});
  EXPECT_EQ(view->GetRxObserverId(), 0);
}

TEST_F(TransportViewTest, TheMenusActionsFollowTheTextAndCopyTakesTheWholeText) {
  Attach();
  // The menu's own path (no command bar here tracks it): the actions' states as it leaves them.
  SendMessageW(Edit(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Edit()), MAKELPARAM(10, 10));
  plat::ui::PumpMessages();
  EXPECT_FALSE(view->FindAction(CDefaultTransportView::kCopyAction)->IsEnabled());
  EXPECT_FALSE(view->FindAction(CDefaultTransportView::kClearAction)->IsEnabled());
  Rx("hello world");
  Tick250();
  SendMessageW(Edit(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Edit()), MAKELPARAM(10, 10));
  plat::ui::PumpMessages();
  EXPECT_TRUE(view->FindAction(CDefaultTransportView::kCopyAction)->IsEnabled());
  EXPECT_TRUE(view->FindAction(CDefaultTransportView::kClearAction)->IsEnabled());
  // A selection of part of it: the copy takes all.
  SendMessageW(Edit(), EM_SETSEL, 0, 5);
  ASSERT_TRUE(view->Execute(CDefaultTransportView::kCopyAction));
  ASSERT_TRUE(OpenClipboard(nullptr));
  HGLOBAL block = GetClipboardData(CF_UNICODETEXT);
  ASSERT_TRUE(block);
  const std::wstring copied(static_cast<const wchar_t*>(GlobalLock(block)));
  GlobalUnlock(block);
  CloseClipboard();
  EXPECT_EQ(copied, L"hello world");
  ASSERT_TRUE(view->Execute(CDefaultTransportView::kClearAction));
  EXPECT_EQ(Text(), L"");
  // A character typed into it changes no text (read-only).
  Rx("abc");
  Tick250();
  SetFocus(Edit());
  SendMessageW(Edit(), WM_CHAR, 'q', 0);
  EXPECT_EQ(Text(), L"abc");
}

TEST_F(TransportViewTest, FourThreadsFloodWhileTheUiFlushesAndDetachesMidFlood) {
  Attach();
  std::atomic<bool> detached{false};
  std::atomic<int> running{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      const std::string block(16, static_cast<char>('a' + k));
      ++running;
      for (int i = 0; i < 100000; ++i) {
        if (k % 2) Tx(block);
        else Rx(block);
      }
    });
  // Flush a few ticks meanwhile, then detach while they run.
  while (running.load() < 4) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) Tick250();
  view->SetItem({});
  detached = true;
  // ResetView emptied the list: nothing may join it any more.
  EXPECT_TRUE(view->GetPending().empty());
  for (auto& th : threads) th.join();
  EXPECT_TRUE(view->GetPending().empty()) << "a callback ran after DetachTransport returned";
  EXPECT_EQ(transport->GetRxObserverCount(), 0u);
}

TEST_F(TransportViewTest, AViewDestroyedWhileAttachedLeavesNoObserverBehind) {
  Attach();
  ASSERT_EQ(transport->GetRxObserverCount(), 1u);
  view.reset();  // attached
  EXPECT_EQ(transport->GetRxObserverCount(), 0u);
  EXPECT_EQ(transport->GetTxObserverCount(), 0u);
  Rx("after the view");  // freed memory were it still connected (ASan)
  Tx("after the view");
}

}  // namespace
