// The window templates: accelerators, commands and the drop-down query up
// the window chain, menu handlers first, posted work in order and never for
// a window that is gone, and automatic control ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "common/ui/core/tests/window_classes.h"
#include "common/ui/core/window_templates.h"
#include "platform/base/thread.h"
#include "platform/ui/ui_test.h"
#include "tests/wait.h"

namespace {

std::vector<UINT> g_baseSaw;  // the super procedure's spy

LRESULT BaseProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  g_baseSaw.push_back(message);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

struct CFakeActions final : IActionHandler {
  IVrnAction* FindAction(int) override { return nullptr; }
  bool TranslateAccelerator(MSG*) override {
    ++translations;
    return translates;
  }
  bool Execute(int id) override {
    asked.push_back(id);
    return known.count(id) != 0;
  }
  HWND GetHwnd() override { return nullptr; }
  std::set<int> known;
  bool translates = false;
  int translations = 0;
  std::vector<int> asked;
};

struct CFakeMenu final : IMenuHandler {
  bool OnCommand(int id, LRESULT*, void* param) override {
    asked.push_back(id);
    sawParam = sawParam || param;
    return ids.count(id) != 0;
  }
  bool OnInitMenuPopup(HMENU menu) override {
    opened.push_back(menu);
    return true;
  }
  std::set<int> ids;
  std::vector<int> asked;
  std::vector<HMENU> opened;
  bool sawParam = false;
};

// A framework control: a superclass of a test base class with the templates' maps.
class CTestControl : public CActionWindowImpl<CTestControl> {
 public:
  DECLARE_WND_SUPERCLASS(L"TemplateTestControl", L"TemplateTestBase")
  BEGIN_MSG_MAP(CTestControl)
    CHAIN_MSG_MAP(CActionWindowImpl<CTestControl>)
  END_MSG_MAP()
  IActionHandler* GetActionHandler() { return actions; }
  IMenuHandler* GetMenuHandler() { return menu; }
  bool QueryParent() override { return dropDownOpen || CActionWindowImpl<CTestControl>::QueryParent(); }

  IActionHandler* actions = nullptr;
  IMenuHandler* menu = nullptr;
  bool dropDownOpen = false;  // as a combo box answers
};

class WindowTemplatesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    uitest::RegisterTestClass(L"TemplateTestBase", BaseProc);
    uitest::RegisterTestClass(L"TemplateTestPlain");
  }
  void SetUp() override {
    g_baseSaw.clear();
    // A non-framework top-level window, a framework panel in it, a framework control in that.
    m_top = uitest::MakeTopWindow(L"TemplateTestPlain");
    ASSERT_NE(m_panel.Create(m_top), nullptr);
    ASSERT_NE(m_control.Create(m_panel), nullptr);
    m_spy = std::make_unique<plat::ui::test::MessageSpy>();
  }
  void TearDown() override {
    m_spy.reset();
    DestroyWindow(m_top);
    plat::ui::PumpMessages();
  }
  std::vector<plat::ui::test::Received> Of(HWND h, UINT m) const { return m_spy->Of(h, {m}); }

  HWND m_top = nullptr;
  CTestControl m_panel, m_control;
  CFakeActions m_panelActions, m_controlActions;
  CFakeMenu m_menu;
  std::unique_ptr<plat::ui::test::MessageSpy> m_spy;
};

TEST_F(WindowTemplatesTest, AcceleratorTranslationWalksUpUntilAWindowTranslatesOrDoesNotKnowTheMessage) {
  MSG key{m_control, WM_KEYDOWN, 'S', 0, 0, {0, 0}};
  auto send = [&](WPARAM walk) {
    m_spy->Clear();
    return SendMessageW(m_control, WM_VRN_TRANSLATE_ACCELERATOR, walk, reinterpret_cast<LPARAM>(&key));
  };
  // Between windows, without a handler: 1, and nothing is sent further.
  EXPECT_EQ(send(0), 1);
  EXPECT_EQ(m_spy->All().size(), 1u);
  // The first sender walks: the panel does not translate, the plain top window does not know the message.
  EXPECT_EQ(send(1), 1);
  ASSERT_EQ(Of(m_panel, WM_VRN_TRANSLATE_ACCELERATOR).size(), 1u);
  EXPECT_EQ(Of(m_panel, WM_VRN_TRANSLATE_ACCELERATOR)[0].wParam, 0u);
  EXPECT_EQ(Of(m_top, WM_VRN_TRANSLATE_ACCELERATOR).size(), 1u);
  // The panel's accelerators translate it: 2, and the walk ends there.
  m_panel.actions = &m_panelActions;
  m_panelActions.translates = true;
  EXPECT_EQ(send(1), 2);
  EXPECT_TRUE(Of(m_top, WM_VRN_TRANSLATE_ACCELERATOR).empty());
  // The control's own: nothing is sent up at all.
  m_control.actions = &m_controlActions;
  m_controlActions.translates = true;
  EXPECT_EQ(send(1), 2);
  EXPECT_TRUE(Of(m_panel, WM_VRN_TRANSLATE_ACCELERATOR).empty());
  EXPECT_EQ(m_panelActions.translations, 1);
}

TEST_F(WindowTemplatesTest, CommandsGoToTheMenuHandlerThenTheActionsThenUpToTheFirstNonFrameworkParent) {
  // Nobody knows it: false after the plain top window answered 0.
  EXPECT_FALSE(m_control.ExecuteCommandUp(500));
  ASSERT_EQ(Of(m_panel, WM_VRN_EXECUTE_COMMAND).size(), 1u);
  EXPECT_EQ(Of(m_panel, WM_VRN_EXECUTE_COMMAND)[0].lParam, 500);
  EXPECT_EQ(Of(m_top, WM_VRN_EXECUTE_COMMAND).size(), 1u);
  // The panel's actions execute it.
  m_spy->Clear();
  m_panel.actions = &m_panelActions;
  m_panelActions.known = {500};
  EXPECT_EQ(SendMessageW(m_control, WM_VRN_EXECUTE_COMMAND, 0, 500), 1);
  EXPECT_TRUE(Of(m_top, WM_VRN_EXECUTE_COMMAND).empty());
  // A menu handler is asked first, without a parameter; the actions only for what it does not take.
  m_control.menu = &m_menu;
  m_control.actions = &m_controlActions;
  m_menu.ids = {600};
  m_controlActions.known = {600, 601};
  EXPECT_TRUE(m_control.ExecuteCommandUp(600));
  EXPECT_TRUE(m_control.ExecuteCommandUp(601));
  EXPECT_EQ(m_menu.asked, (std::vector<int>{600, 601}));
  EXPECT_EQ(m_controlActions.asked, std::vector<int>{601});
  EXPECT_FALSE(m_menu.sawParam);
}

TEST_F(WindowTemplatesTest, OnlyMenuAndAcceleratorCommandsAreExecuted) {
  m_panel.actions = &m_panelActions;
  m_panelActions.known = {700};
  LPARAM child = reinterpret_cast<LPARAM>(m_control.m_hWnd);
  struct Case {
    WORD code;
    LPARAM control;
    bool executed;
  } cases[] = {
      {0, 0, true},      // a menu command
      {1, 0, true},      // an accelerator
      {0, child, true},  // a button's click (code 0): executed, which is why children get ids of their own
      {5, child, false}, // a control's notification
  };
  for (const Case& c : cases) {
    m_panelActions.asked.clear();
    m_spy->Clear();
    SendMessageW(m_panel, WM_COMMAND, MAKEWPARAM(700, c.code), c.control);
    EXPECT_EQ(m_panelActions.asked.size(), c.executed ? 1u : 0u) << c.code << " " << c.control;
    if (!c.executed) {
      EXPECT_TRUE(Of(m_top, WM_VRN_EXECUTE_COMMAND).empty());
    }
  }
}

TEST_F(WindowTemplatesTest, PopupMenuInitialisationReachesTheMenuHandlerAndTheDefaultProcedure) {
  HMENU popup = reinterpret_cast<HMENU>(0x5150);
  m_control.menu = &m_menu;
  g_baseSaw.clear();
  EXPECT_EQ(SendMessageW(m_control, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0), 0);
  EXPECT_EQ(m_menu.opened, std::vector<HMENU>{popup});
  EXPECT_EQ(g_baseSaw, std::vector<UINT>{WM_INITMENUPOPUP});
}

TEST_F(WindowTemplatesTest, TheDropDownQueryEndsAtTheWindowThatKnowsItsState) {
  EXPECT_EQ(SendMessageW(m_control, WM_VRN_QUERY_PARENT, 0, 0), 0);  // the plain top window answers 0
  m_panel.dropDownOpen = true;
  EXPECT_EQ(SendMessageW(m_control, WM_VRN_QUERY_PARENT, 0, 0), 1);
  m_spy->Clear();
  EXPECT_TRUE(m_control.QueryParent());
  EXPECT_TRUE(Of(m_top, WM_VRN_QUERY_PARENT).empty());
}

// Many children in one parent: each new one finds its automatic id in constant time (a look-up per id tried,
// a bounded number of tries), so 20,000 of them build in linear time; the first 8,192 get distinct ids, and
// each is found again by its id.
TEST_F(WindowTemplatesTest, TwentyThousandChildrenGetTheirIdsInLinearTime) {
  m_spy.reset();  // no trace of 20,000 creations
  constexpr int kChildren = 20000;
  constexpr int kRange = kVrnLastAutoCtrlId - kVrnFirstAutoCtrlId + 1;
  std::vector<std::unique_ptr<CTestControl>> children;
  std::set<int> ids{m_control.GetDlgCtrlID()};
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(std::make_unique<CTestControl>());
    ASSERT_NE(children.back()->Create(m_panel), nullptr);
    const int id = children.back()->GetDlgCtrlID();
    ASSERT_GE(id, kVrnFirstAutoCtrlId);
    ASSERT_LE(id, kVrnLastAutoCtrlId);
    if (static_cast<int>(ids.size()) < kRange) {
      EXPECT_TRUE(ids.insert(id).second) << "child " << i << " shares id " << id << " while others are free";
      EXPECT_EQ(GetDlgItem(m_panel, id), children.back()->m_hWnd);
    }
  }
  EXPECT_EQ(static_cast<int>(ids.size()), kRange);
  for (auto& c : children) DestroyWindow(c->m_hWnd);
  // Their ids are free again: a new child takes one no sibling has.
  CTestControl again;
  ASSERT_NE(again.Create(m_panel), nullptr);
  EXPECT_EQ(GetDlgItem(m_panel, again.GetDlgCtrlID()), again.m_hWnd);
  EXPECT_NE(again.GetDlgCtrlID(), m_control.GetDlgCtrlID());
}

TEST_F(WindowTemplatesTest, ChildrenWithoutAnIdGetAutomaticIdsClearOfCommandIds) {
  CTestControl more[3];
  std::set<int> ids;
  for (CTestControl& c : more) {
    ASSERT_NE(c.Create(m_panel), nullptr);
    int id = c.GetDlgCtrlID();
    EXPECT_GE(id, kVrnFirstAutoCtrlId);
    EXPECT_LE(id, kVrnLastAutoCtrlId);
    ids.insert(id);
  }
  ids.insert(m_control.GetDlgCtrlID());
  EXPECT_EQ(ids.size(), 4u);  // distinct among the siblings
  CTestControl given;
  ASSERT_NE(given.Create(m_panel, nullptr, nullptr, 0, 0, 1234), nullptr);
  EXPECT_EQ(given.GetDlgCtrlID(), 1234);
  // A click from a child without an id asks for its automatic id, which no action has.
  m_panel.actions = &m_panelActions;
  m_panelActions.known = {1, 2, 6, 7, 25000, 25001, 0xE800, 0xE801, 0xEB00};
  SendMessageW(m_panel, WM_COMMAND, MAKEWPARAM(more[0].GetDlgCtrlID(), 0), reinterpret_cast<LPARAM>(more[0].m_hWnd));
  ASSERT_EQ(m_panelActions.asked.size(), 1u);
  EXPECT_EQ(m_panelActions.known.count(m_panelActions.asked[0]), 0u);
}

// Work objects that count what happened to them.
struct CCounted final : IVrnAsyncExecute {
  CCounted(std::atomic<int>& ran, std::atomic<int>& released) : ran(ran), released(released) {}
  void Execute() override { ++ran; }
  void Release() override {
    ++released;
    delete this;
  }
  std::atomic<int>& ran;
  std::atomic<int>& released;
};

TEST_F(WindowTemplatesTest, PostedWorkRunsOnTheWindowsThreadInEachPostersOrder) {
  constexpr int kThreads = 4, kPosts = 1000;
  std::vector<std::vector<int>> seen(kThreads);  // touched by the window's thread only
  const DWORD ui = plat::CurrentThreadId();
  std::atomic<int> offThread{0}, failed{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i)
        if (!m_control.PostAsync([&, t, i] {
              if (plat::CurrentThreadId() != ui) ++offThread;
              seen[t].push_back(i);
            }))
          ++failed;
    });
  auto total = [&] {
    std::size_t n = 0;
    for (auto& s : seen) n += s.size();
    return n;
  };
  EXPECT_TRUE(q7test::WaitUntil([&] {
    plat::ui::PumpMessages();
    return total() == kThreads * kPosts;
  }));
  for (auto& p : posters) p.join();
  plat::ui::PumpMessages();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(offThread, 0);
  for (auto& s : seen) {
    ASSERT_EQ(s.size(), static_cast<std::size_t>(kPosts));
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
  }
  EXPECT_EQ(SendMessageW(m_control, WM_VRN_ASYNC_EXECUTE, 0, 0), 0);  // no object: nothing
}

TEST_F(WindowTemplatesTest, WorkForAWindowThatIsGoneNeverRunsAndIsReleased) {
  std::atomic<int> ran{0}, released{0};
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(PostAsyncExecute(m_control, new CCounted(ran, released)));
  HWND gone = m_control;
  ASSERT_TRUE(m_control.DestroyWindow());
  EXPECT_EQ(released, 100);
  EXPECT_FALSE(PostAsyncExecute(gone, new CCounted(ran, released)));
  EXPECT_FALSE(m_control.PostAsync([&] { ++ran; }));  // the object has no window now
  plat::ui::PumpMessages();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(released, 101);
}

}  // namespace
