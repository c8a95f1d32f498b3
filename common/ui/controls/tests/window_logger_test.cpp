// The log window: storing, counting, trimming and filtering lines from any thread; the one refresh request
// a worker leaves queued; following the end except while the scroll box is dragged; what rows are drawn;
// copying, clearing, the context menu and the two events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/app/app_context.h"
#include "common/ui/bars/command_bar.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/controls/window_logger.h"
#include "platform/base/unicode.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/global_memory.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;
namespace in = plat::ui::input;
using Entry = CWindowLogger::LogEntry;

std::wstring ClipboardText() {
  std::wstring text = L"<none>";
  if (!OpenClipboard(nullptr)) return L"<not opened>";
  if (HGLOBAL block = GetClipboardData(CF_UNICODETEXT)) {
    const auto* p = static_cast<const wchar_t*>(GlobalLock(block));
    text = p ? p : L"<unlocked>";
    GlobalUnlock(block);
  }
  CloseClipboard();
  return text;
}

struct Events {
  std::vector<std::wstring> activated;
  std::vector<int> selections;
  void Activated(Entry* e) { activated.push_back(e->text); }
  void Selected(int* row) { selections.push_back(*row); }
};

class WindowLoggerTest : public controlstest::TopLevelTest {
 protected:
  void SetUp() override {
    TopLevelTest::SetUp();
    m_log = CWindowLogger::CreateInstance();
    ASSERT_NE(m_log, nullptr);
    ASSERT_NE(m_log->Create(m_top), nullptr);
    m_log->SetWindowRect(RECT{0, 0, 300, 200});
    t::Pump();
    m_log->OnEntryActivated.Add(new vrn::CEventHandlerImplT<Events, Entry>(&m_events, &Events::Activated));
    m_log->OnSelectionChanged.Add(new vrn::CEventHandlerImplT<Events, int>(&m_events, &Events::Selected));
  }
  void TearDown() override {
    GetAppContext()->SetCommandBar(nullptr);
    m_log->DestroyWindow();
    m_log->Release();
    TopLevelTest::TearDown();
  }
  HWND List() { return m_log->GetList()->GetHwnd(); }
  int ListCount() { return static_cast<int>(SendMessageW(List(), LB_GETCOUNT, 0, 0)); }
  int Top() { return static_cast<int>(SendMessageW(List(), LB_GETTOPINDEX, 0, 0)); }
  int PageRows() {
    RECT c{};
    ::GetClientRect(List(), &c);
    return c.bottom / static_cast<int>(SendMessageW(List(), LB_GETITEMHEIGHT, 0, 0));
  }
  POINT RowPoint(int row, int x = 100) {
    const int h = static_cast<int>(SendMessageW(List(), LB_GETITEMHEIGHT, 0, 0));
    POINT p{x, (row - Top()) * h + h / 2};
    ClientToScreen(List(), &p);
    return p;
  }
  static std::vector<std::wstring> Shown(CWindowLogger& log) {
    std::vector<std::wstring> texts;
    Entry e;
    for (int row = 0; log.GetEntry(row, e); ++row) texts.push_back(e.text);
    return texts;
  }

  CWindowLogger* m_log = nullptr;
  Events m_events;
};

TEST_F(WindowLoggerTest, TheNewestLinesAreKeptAndTheListFollowsTheEnd) {
  std::deque<Entry> full;
  for (std::size_t i = 0; i < CWindowLogger::kMaxEntries; ++i) full.push_back(Entry{std::to_wstring(i), 2, 0});
  m_log->SetEntries(full);
  m_log->AddEntry(Entry{L"newest", 0, 0});
  std::deque<Entry> now;
  EXPECT_EQ(m_log->GetEntries(now), 200001u);
  EXPECT_EQ(now.front().text, L"5000");
  EXPECT_EQ(now.back().text, L"newest");
  EXPECT_EQ(m_log->GetInformationCount(), 205000u);  // counted as added since the last clear
  EXPECT_EQ(m_log->GetErrorCount(), 1u);
  EXPECT_EQ(ListCount(), 200001);
  EXPECT_EQ(Top(), 200001 - PageRows());  // the last row shows
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(List(), SB_VERT, &si);
  EXPECT_EQ(si.nPos, si.nMax - static_cast<int>(si.nPage) + 1);

  // Many parts at once trim only once: the log can stay above the limit until a later trim.
  m_log->SetEntries(full);
  std::wstring text;
  for (int i = 0; i < 6000; ++i) text += (i ? L"\n" : L"") + std::to_wstring(i);
  m_log->AddText(text);
  EXPECT_EQ(m_log->GetEntries(now), 206000u);
  EXPECT_EQ(now.back().text, L"5999");
  EXPECT_EQ(m_log->GetInformationCount(), 205000u);  // plain lines are not counted
}

// Long lines meet a bound in bytes long before the count (143,041 lines of 2,000 characters held 1.15 GB):
// the oldest go, the newest stay in order, counted as added, shown to the last one.
TEST_F(WindowLoggerTest, LongLinesAreBoundedInBytesToo) {
  const std::size_t perEntry = CWindowLogger::EntryBytes(Entry{std::wstring(2000, L'x'), 2, 0});
  const std::size_t lines = CWindowLogger::kMaxBytes / perEntry * 5 / 4;  // a quarter past the bound
  for (std::size_t i = 0; i < lines; ++i) {
    std::wstring text = std::to_wstring(i);
    text.resize(2000, L'.');
    m_log->AddEntry(Entry{std::move(text), 2, 0});
  }
  EXPECT_LE(m_log->GetStoredBytes(), CWindowLogger::kMaxBytes);
  EXPECT_GE(m_log->GetStoredBytes(), CWindowLogger::kMaxBytes / 8 * 7);
  const std::size_t kept = m_log->GetVisibleCount();
  EXPECT_LT(kept, lines);
  EXPECT_EQ(m_log->GetStoredBytes(), kept * perEntry);
  Entry first, last;
  ASSERT_TRUE(m_log->GetEntry(0, first));
  ASSERT_TRUE(m_log->GetEntry(static_cast<int>(kept) - 1, last));
  EXPECT_EQ(std::stoul(first.text), lines - kept) << "the newest are kept, none between them lost";
  EXPECT_EQ(std::stoul(last.text), lines - 1);
  EXPECT_EQ(m_log->GetInformationCount(), lines);
  EXPECT_EQ(ListCount(), static_cast<int>(kept));
  // Plain text of many long lines at once makes room the same way, and comes whole after what stays.
  std::wstring text;
  for (std::size_t i = 0; i < 5000; ++i) text += (i ? L"\n" : L"") + std::wstring(2000, L'y');
  m_log->AddText(text);
  EXPECT_LE(m_log->GetStoredBytes(), CWindowLogger::kMaxBytes);
  ASSERT_TRUE(m_log->GetEntry(static_cast<int>(m_log->GetVisibleCount()) - 5000, first));
  EXPECT_EQ(first.text, std::wstring(2000, L'y'));
  ASSERT_TRUE(m_log->GetEntry(static_cast<int>(m_log->GetVisibleCount()) - 5001, last));
  EXPECT_EQ(std::stoul(last.text), lines - 1);
  m_log->Clear();
  EXPECT_EQ(m_log->GetStoredBytes(), 0u);
}

TEST_F(WindowLoggerTest, AFilterKeepsShowingTheSameEntriesAcrossATrim) {
  // Levels of the first 5,000 entries (those a trim erases) and of the rest.
  const struct {
    const char* name;
    int headLevel;
  } layouts[] = {{"head of other levels", 2}, {"head of errors", 0}, {"head mixed", -1}};
  for (const auto& layout : layouts) {
    std::deque<Entry> full;
    for (std::size_t i = 0; i < CWindowLogger::kMaxEntries; ++i) {
      const int level = i < CWindowLogger::kTrimCount && layout.headLevel >= 0 ? layout.headLevel
                                                                             : static_cast<int>(i % 4);
      full.push_back(Entry{std::to_wstring(i), level, 0});
    }
    m_log->SetFilter(nullptr);
    m_log->SetEntries(full);
    m_log->SetFilter(new CWindowLogger::CItemFilterByType(true, false, false));
    const std::vector<std::wstring> before = Shown(*m_log);
    m_log->AddEntry(Entry{L"late error", 0, 0});
    std::vector<std::wstring> want;
    for (std::size_t i = CWindowLogger::kTrimCount; i < full.size(); ++i)
      if (full[i].level == 0) want.push_back(full[i].text);
    want.push_back(L"late error");
    const std::vector<std::wstring> after = Shown(*m_log);
    EXPECT_EQ(after.size(), want.size()) << layout.name;
    EXPECT_TRUE(after == want) << layout.name;
    // The rows before the trim, less the erased ones, in order.
    std::vector<std::wstring> survivors;
    for (const auto& s : before)
      if (std::stoul(s) >= CWindowLogger::kTrimCount) survivors.push_back(s);
    survivors.push_back(L"late error");
    EXPECT_TRUE(after == survivors) << layout.name;
    EXPECT_EQ(ListCount(), static_cast<int>(want.size())) << layout.name;
  }
}

TEST_F(WindowLoggerTest, WorkersStoreEveryLineAndLeaveOneRefreshRequestQueued) {
  constexpr int kThreads = 4, kLines = 25000;
  std::vector<std::thread> workers;
  for (int w = 0; w < kThreads; ++w)
    workers.emplace_back([this, w] {
      for (int i = 0; i < kLines; ++i) {
        const std::wstring line = std::to_wstring(w) + L":" + std::to_wstring(i) + L"\n";
        LogRecord record{w % 3, 0, 0, line.c_str(), line.c_str(), nullptr};
        m_log->Write(&record);
      }
    });
  for (auto& w : workers) w.join();
  std::deque<Entry> all;
  ASSERT_EQ(m_log->GetEntries(all), static_cast<std::size_t>(kThreads * kLines));
  std::set<std::wstring> unique;
  for (const Entry& e : all) unique.insert(e.text);
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_EQ(ListCount(), 0);  // the list learns the count on the UI thread only
  int queued = 0;
  MSG msg;
  std::vector<MSG> requests;
  while (PeekMessageW(&msg, nullptr, CWindowLogger::kRefreshMessage, CWindowLogger::kRefreshMessage, PM_REMOVE)) {
    ++queued;
    requests.push_back(msg);
  }
  EXPECT_EQ(queued, 1);
  for (const MSG& m : requests) DispatchMessageW(&m);
  EXPECT_EQ(ListCount(), kThreads * kLines);
  EXPECT_EQ(m_log->GetErrorCount() + m_log->GetWarningCount() + m_log->GetInformationCount(),
            static_cast<std::uint64_t>(kThreads * kLines));
}

// The same through the log manager while the UI thread keeps refreshing and painting the list: the
// lines that the workers store and the rows drawn meanwhile share the entries (the sanitizer build runs
// this for races), one refresh request is queued at most whenever the queue is looked at, and the list
// ends with every line.
TEST_F(WindowLoggerTest, WorkersLogThroughTheManagerWhileTheListRefreshesAndPaints) {
  constexpr int kThreads = 4, kLines = 25000;
  ILogMgr* manager = nullptr;
  ASSERT_TRUE(CreateLogMgr(&manager));
  manager->AddLogger(m_log);
  std::atomic<int> running{kThreads};
  std::vector<std::thread> workers;
  for (int w = 0; w < kThreads; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; i < kLines; ++i)
        manager->Log(w % 3, std::to_wstring(w) + L":" + std::to_wstring(i), 1700000000 + i);
      --running;
    });
  int mostQueued = 0, refreshes = 0, lastCount = 0;
  bool shrank = false;
  for (bool last = false; !last;) {
    last = running.load() == 0;  // one more round after the last line: its request is in the queue
    std::vector<MSG> requests;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, CWindowLogger::kRefreshMessage, CWindowLogger::kRefreshMessage, PM_REMOVE))
      requests.push_back(msg);
    mostQueued = std::max(mostQueued, static_cast<int>(requests.size()));
    for (const MSG& m : requests) DispatchMessageW(&m);
    refreshes += static_cast<int>(requests.size());
    shrank = shrank || ListCount() < lastCount;
    lastCount = ListCount();
    UpdateWindow(List());  // the visible rows drawn from the entries the workers are adding to
    if (!last) plat::ui::WaitForInput(1);
  }
  for (auto& w : workers) w.join();
  manager->RemoveLogger(m_log);
  manager->Release();
  EXPECT_EQ(mostQueued, 1);
  EXPECT_GE(refreshes, 1);
  EXPECT_FALSE(shrank);
  EXPECT_EQ(ListCount(), kThreads * kLines);
  EXPECT_EQ(Top(), kThreads * kLines - PageRows());  // it followed the end
  std::deque<Entry> all;
  ASSERT_EQ(m_log->GetEntries(all), static_cast<std::size_t>(kThreads * kLines));
  std::set<std::wstring> unique;
  for (const Entry& e : all) {
    const std::size_t at = e.text.find(L":    ");  // after the time stamp
    ASSERT_NE(at, std::wstring::npos) << plat::WideToUtf8String(e.text);
    unique.insert(e.text.substr(at + 5));
  }
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_TRUE(unique.count(L"3:24999\n"));
}

TEST_F(WindowLoggerTest, RecordsBecomeRowsWithPrefixDepthAndLevel) {
  m_log->SetFilter(new CWindowLogger::CItemFilterByType(true, true, true));
  LogRecord record{1, 1700000000, 2, L"deep", L"deep", reinterpret_cast<void*>(0x1234)};
  m_log->Log(&record);  // time stamps on: the sink base puts the prefix in front
  m_log->AddText(L"plain");
  m_log->SetFilter(nullptr);
  Entry e;
  ASSERT_TRUE(m_log->GetEntry(0, e));
  const std::size_t colon = e.text.find(L":    ");
  ASSERT_NE(colon, std::wstring::npos);
  EXPECT_EQ(e.text.substr(colon + 5), L"    deep\n");
  EXPECT_EQ(e.level, 1);
  EXPECT_EQ(e.userValue, 0x1234u);
  ASSERT_TRUE(m_log->GetEntry(1, e));
  EXPECT_EQ(e.level, 3);
  EXPECT_FALSE(m_log->GetEntry(2, e));
  EXPECT_FALSE(m_log->GetEntry(-1, e));
  EXPECT_EQ(m_log->GetWarningCount(), 1u);
  CWindowLogger::CItemFilterByType all(true, true, true);
  EXPECT_FALSE(all.Match(Entry{L"x", 3, 0}));
  const struct {
    bool e, w, i;
    int level;
    bool want;
  } matches[] = {{true, false, false, 0, true}, {true, false, false, 1, false}, {false, true, false, 1, true},
                 {false, false, true, 2, true}, {false, false, true, 0, false}};
  for (const auto& m : matches)
    EXPECT_EQ(CWindowLogger::CItemFilterByType(m.e, m.w, m.i).Match(Entry{L"", m.level, 0}), m.want) << m.level;
}

TEST_F(WindowLoggerTest, RowsAreDrawnWithIconsAndShadingAndNothingPastTheCount) {
  m_log->AddEntry(Entry{L"", 0, 0});
  m_log->AddText(L"");
  RedrawWindow(m_log->GetHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  const int h = static_cast<int>(SendMessageW(List(), LB_GETITEMHEIGHT, 0, 0));
  auto reddish = [](COLORREF c) { return GetRValue(c) > 150 && GetGValue(c) < 100; };
  bool iconRow0 = false, iconRow1 = false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 18; ++x) {
      iconRow0 = iconRow0 || reddish(t::Pixel(List(), POINT{x, y}));
      iconRow1 = iconRow1 || t::Pixel(List(), POINT{x, h + y}) != ColorAdjustLuma(m_log->GetRowBackColor(), -25, TRUE);
    }
  EXPECT_TRUE(iconRow0);   // the error's red sign
  EXPECT_FALSE(iconRow1);  // a plain line: the odd row's shade only
  EXPECT_EQ(t::Pixel(List(), POINT{150, h / 2}), m_log->GetRowBackColor());

  // A row past the count, as after a trim on another thread: nothing drawn.
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 40, 20);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(mem, bitmap);
  RECT all{0, 0, 40, 20};
  HBRUSH marker = CreateSolidBrush(RGB(255, 0, 255));
  FillRect(mem, &all, marker);
  DeleteObject(marker);
  for (UINT row : {2u, 1000000u}) {
    DRAWITEMSTRUCT dis{ODT_LISTBOX, 0, row, ODA_DRAWENTIRE, ODS_SELECTED, List(), mem, all, 0};
    SendMessageW(m_log->GetHwnd(), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis));
    EXPECT_EQ(GetPixel(mem, 20, 10), RGB(255, 0, 255)) << row;
  }
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
}

TEST_F(WindowLoggerTest, ClearAndCopyAndTheContextMenu) {
  m_log->AddEntry(Entry{L"one", 0, 0});
  m_log->AddEntry(Entry{L"two", 1, 0});
  m_log->AddText(L"three");
  m_log->SetFilter(new CWindowLogger::CItemFilterByType(true, false, false));
  m_log->CopyToClipboard();
  EXPECT_EQ(ClipboardText(), L"one");  // the visible rows only
  m_log->SetFilter(nullptr);
  m_log->CopyToClipboard();
  EXPECT_EQ(ClipboardText(), L"one\r\ntwo\r\nthree");

  // Without a command bar no menu opens.
  t::ChooseNextMenuCommand(0);
  t::Click(RowPoint(0), in::Button::Right);
  EXPECT_EQ(t::LastTrackedMenu().menu, nullptr);
  t::ChooseNextMenuCommand(0);  // the answer stays for the next menu; take it back by opening one cancelled
  CVrnCommandBar bar;
  GetAppContext()->SetCommandBar(&bar);
  t::Click(RowPoint(0), in::Button::Right);
  HMENU menu = t::LastTrackedMenu().menu;
  ASSERT_NE(menu, nullptr);
  std::vector<std::wstring> texts;
  UINT clearId = 0;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    if (text[0]) texts.push_back(text);
    if (std::wstring(text) == L"C&lear") clearId = GetMenuItemID(menu, i);
  }
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"Copy to Clipboard", L"C&lear"}));
  ASSERT_NE(clearId, 0u);
  m_events.selections.clear();
  t::ChooseNextMenuCommand(clearId);
  t::Click(RowPoint(0), in::Button::Right);
  EXPECT_EQ(m_log->GetVisibleCount(), 0u);
  EXPECT_EQ(m_log->GetErrorCount() + m_log->GetWarningCount() + m_log->GetInformationCount(), 0u);
  EXPECT_EQ(ListCount(), 0);
  EXPECT_EQ(m_events.selections, std::vector<int>{-1});
  m_log->CopyToClipboard();
  EXPECT_EQ(ClipboardText(), L"");
}

TEST_F(WindowLoggerTest, DoubleClickActivatesTheSelectedEntryOnly) {
  t::DoubleClick(RowPoint(2));  // an empty log: no selection
  EXPECT_TRUE(m_events.activated.empty());
  for (const wchar_t* s : {L"a", L"b", L"c"}) m_log->AddEntry(Entry{s, 2, 0});
  t::DoubleClick(RowPoint(1));
  EXPECT_EQ(m_events.activated, std::vector<std::wstring>{L"b"});
  EXPECT_EQ(m_events.selections, std::vector<int>{1});
}

TEST_F(WindowLoggerTest, NewLinesDoNotScrollWhileTheScrollBoxIsDragged) {
  for (int i = 0; i < 500; ++i) m_log->AddEntry(Entry{std::to_wstring(i), 2, 0});
  const int top = Top();
  ASSERT_EQ(top, 500 - PageRows());
  // The scroll box sits at the bottom of the bar: press on it and drag it up.
  RECT w{};
  GetWindowRect(List(), &w);
  RECT c{};
  ::GetClientRect(List(), &c);
  POINT origin{0, 0};
  ClientToScreen(List(), &origin);
  const POINT box{origin.x + c.right + 8, origin.y + c.bottom - 17 - 4};
  in::MouseMove(box);
  in::MouseButton(in::Button::Left, true, box);
  t::Pump();
  t::MoveMouse(POINT{box.x, box.y - 60});
  const int dragged = Top();
  EXPECT_LT(dragged, top);
  m_log->AddEntry(Entry{L"while dragging", 2, 0});
  EXPECT_EQ(Top(), dragged);
  EXPECT_EQ(ListCount(), 501);
  in::MouseButton(in::Button::Left, false, POINT{box.x, box.y - 60});
  t::Pump();
  m_log->AddEntry(Entry{L"after", 2, 0});
  EXPECT_EQ(Top(), 502 - PageRows());
}

}  // namespace

// The log window made after start-up shows the lines logged before it existed (the control port's among
// them) ahead of the lines that come once it is the manager's.
TEST_F(WindowLoggerTest, TheWindowShowsTheStartUpLinesLoggedBeforeItWasAdded) {
  ILogMgr* manager = nullptr;
  ASSERT_TRUE(CreateLogMgr(&manager));
  manager->Log(kLogInfo, std::wstring(L"Q7 starting; control port 8888"), 1700000000);
  manager->Log(kLogWarning, std::wstring(L"a warning before the window"), 1700000001);
  manager->AddLogger(m_log);
  manager->Log(kLogInfo, std::wstring(L"after the window"), 1700000002);
  manager->RemoveLogger(m_log);
  manager->Release();
  std::deque<Entry> all;
  ASSERT_EQ(m_log->GetEntries(all), 3u);
  EXPECT_NE(all[0].text.find(L"Q7 starting; control port 8888"), std::wstring::npos);
  EXPECT_EQ(all[1].level, kLogWarning);
  EXPECT_NE(all[2].text.find(L"after the window"), std::wstring::npos);
}
