// The window template over the window base: events and the handled flag, the
// order of the maps, the cached-style upkeep, WM_GETFONT, reflected
// notifications nobody took, and the native window going with the object.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ui/core/tests/window_classes.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/ui/ui_test.h"

namespace {

// Real messages go to superclassed controls, and the tests check which layer takes them: the
// control's own message map, then the window template's map with its events, then the base class's
// procedure, which logs into g_baseSaw. All windows over that base class share this log, and it
// also fills while a window is created, so a test clears it just before the message it checks.
// COwner and CCountingActions stand at the receiving end and record what they were given.
std::vector<UINT> g_baseSaw;  // the super procedure's spy

// Logs before passing the message on, so a message counts as having reached the base class
// whatever DefWindowProcW then does with it.
LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  g_baseSaw.push_back(message);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A control over a superclass of a test-registered base class, with a map of its own in front.
class CTestStatic : public CVrnWindowImpl<CTestStatic> {
 public:
  // ATL copies the class TestStaticBase and keeps its procedure for messages the maps leave
  // unhandled. The base class must therefore be registered before the first Create, which
  // SetUpTestSuite does.
  DECLARE_WND_SUPERCLASS(L"TestVrnStatic", L"TestStaticBase")
  BEGIN_MSG_MAP(CTestStatic)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnOwnClick)
    CHAIN_MSG_MAP(CVrnWindowImpl<CTestStatic>)
  END_MSG_MAP()
  LRESULT OnOwnClick(UINT, WPARAM, LPARAM, BOOL& handled) {
    ownSawBeforeBase = g_baseSaw.size();
    // ATL presets the flag to TRUE before calling a handler. Without this line the map would stop
    // here, and neither the chained template nor its events would get the click.
    handled = FALSE;
    return 0;
  }
  // Starts at a value no test expects, so a handler that never ran cannot pass for one that ran
  // with an empty log.
  std::size_t ownSawBeforeBase = 99;
};

// An owner whose handlers do what a test says.
struct COwner {
  std::vector<std::string> log;
  bool leaveHandled = true;
  POINT lastPoint{};
  std::uint32_t lastFlags = 0;
  HWND lastOther = nullptr;
  CWin32KeyArgs lastKey;
  void OnClick(CWin32PosArgs* a) {
    log.push_back("click");
    lastPoint = a->point;
    lastFlags = a->keyFlags;
    // Written back into the event's arguments, where the sender reads it: true ends the message
    // here, false lets it go on to the super procedure.
    a->handled = leaveHandled;
  }
  void OnFocus(CWin32HWNDArgs* a) {
    log.push_back("focus");
    lastOther = a->other;
  }
  void OnKey(CWin32KeyArgs* a) {
    log.push_back("key");
    // Copied whole, so the test can read it after SendMessageW has returned without relying on the
    // argument object still being there.
    lastKey = *a;
  }
};

// The controls are locals of the test bodies and die before TearDown and before m_owner, so the
// owner pointer held by their event handlers stays valid for as long as they can fire.
class VrnWindowImplTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    uitest::RegisterTestClass(L"TestStaticBase", StaticProc);  // not "STATIC": InitCommonControlsEx registers that
    uitest::RegisterTestClass(L"VrnImplTop");
  }
  void SetUp() override {
    // The log is a global and would otherwise carry messages over from the previous test.
    g_baseSaw.clear();
    m_top = uitest::MakeTopWindow(L"VrnImplTop");
  }
  void TearDown() override {
    DestroyWindow(m_top);
    plat::ui::PumpMessages();
  }
  bool BaseSaw(UINT m) const { return std::find(g_baseSaw.begin(), g_baseSaw.end(), m) != g_baseSaw.end(); }
  HWND m_top = nullptr;
  COwner m_owner;
};

TEST_F(VrnWindowImplTest, TheLeftButtonsHandledFlagDecidesWhetherTheSuperProcedureSeesIt) {
  struct Case {
    bool subscribe;
    bool leaveHandled;
    bool baseSees;
  } cases[] = {{false, true, true}, {true, true, false}, {true, false, true}};
  for (const Case& c : cases) {
    // A new control for each case, since a handler added in one pass would still be subscribed in
    // the next.
    CTestStatic w;
    if (c.subscribe) w.OnLButtonDown.Add(new vrn::CEventHandlerImplT<COwner, CWin32PosArgs>(&m_owner, &COwner::OnClick));
    m_owner.leaveHandled = c.leaveHandled;
    ASSERT_NE(w.Create(m_top), nullptr);
    // Drops the messages of the creation. Only then does a size of 0 in OnOwnClick mean that the
    // base has not yet seen the click.
    g_baseSaw.clear();
    SendMessageW(w.GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MAKELPARAM(-5, 7));
    EXPECT_EQ(BaseSaw(WM_LBUTTONDOWN), c.baseSees) << c.subscribe << c.leaveHandled;
    EXPECT_EQ(w.ownSawBeforeBase, 0u);  // the class's own map first, the base's procedure last
  }
  EXPECT_EQ(m_owner.lastPoint.x, -5);  // signed halves of lParam
  EXPECT_EQ(m_owner.lastPoint.y, 7);
  EXPECT_EQ(m_owner.lastFlags, static_cast<std::uint32_t>(MK_LBUTTON | MK_SHIFT));
}

TEST_F(VrnWindowImplTest, EventsCarryTheMessagesValues) {
  CTestStatic w;
  w.OnContextMenu.Add(new vrn::CEventHandlerImplT<COwner, CWin32PosArgs>(&m_owner, &COwner::OnClick));
  w.OnSetFocus.Add(new vrn::CEventHandlerImplT<COwner, CWin32HWNDArgs>(&m_owner, &COwner::OnFocus));
  w.OnKeyDown.Add(new vrn::CEventHandlerImplT<COwner, CWin32KeyArgs>(&m_owner, &COwner::OnKey));
  ASSERT_NE(w.Create(m_top), nullptr);
  SendMessageW(w.GetHwnd(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(w.GetHwnd()), MAKELPARAM(300, 400));
  EXPECT_EQ(m_owner.lastPoint.x, 300);
  // WM_CONTEXTMENU carries a window in wParam, not key flags, so the handle must not turn up here.
  EXPECT_EQ(m_owner.lastFlags, 0u);
  SendMessageW(w.GetHwnd(), WM_SETFOCUS, reinterpret_cast<WPARAM>(m_top), 0);
  EXPECT_EQ(m_owner.lastOther, m_top);
  // The low word of lParam, 0x0003, is the repeat count and the high word, 0x4025, the key flags.
  SendMessageW(w.GetHwnd(), WM_KEYDOWN, 'K', 0x40250003);
  EXPECT_EQ(m_owner.lastKey.keyCode, static_cast<std::uint32_t>('K'));
  EXPECT_EQ(m_owner.lastKey.repeatCount, 3u);
  EXPECT_EQ(m_owner.lastKey.keyFlags, 0x4025u);
  EXPECT_EQ(m_owner.log, (std::vector<std::string>{"click", "focus", "key"}));
  // OnKey leaves the handled flag alone, so a subscribed handler stops the message unless it says
  // otherwise.
  EXPECT_FALSE(BaseSaw(WM_KEYDOWN));
  SendMessageW(w.GetHwnd(), WM_KEYUP, 'K', 0);
  EXPECT_TRUE(BaseSaw(WM_KEYUP));  // no handler: it goes on
}

TEST_F(VrnWindowImplTest, CreationUsesTheCachedStylesAndTheCacheFollowsTheNativeWindow) {
  CTestStatic w;
  w.SetExStyle(WS_EX_CLIENTEDGE);
  ASSERT_NE(w.Create(m_top), nullptr);
  // WS_CHILD 0x40000000, WS_VISIBLE 0x10000000 and WS_CLIPSIBLINGS 0x04000000. The second window
  // below gets WS_CLIPCHILDREN 0x02000000 as well, which makes 0x56000000.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(w.GetHwnd(), GWL_STYLE)), 0x54000000u);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(w.GetHwnd(), GWL_EXSTYLE)), static_cast<DWORD>(WS_EX_CLIENTEDGE));
  // Goes past the object straight to the native window, so GetStyle is right only if the object
  // takes notice of the change.
  SetWindowLongW(w.GetHwnd(), GWL_STYLE, static_cast<LONG>(WS_CHILD | WS_VISIBLE | WS_BORDER));
  EXPECT_EQ(w.GetStyle(), static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_BORDER));
  SetWindowLongW(w.GetHwnd(), GWL_EXSTYLE, 0);
  EXPECT_EQ(w.GetExStyle(), 0u);
  EXPECT_EQ(SendMessageW(w.GetHwnd(), WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(w.FontResource().GetFont()));
  // A cached style of 0 takes the traits' WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN.
  CTestStatic bare;
  bare.SetStyle(0);
  ASSERT_NE(bare.Create(m_top), nullptr);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(bare.GetHwnd(), GWL_STYLE)), 0x56000000u);
}

TEST_F(VrnWindowImplTest, UnhandledReflectionsGoToDefWindowProcUnderTheParentsNumber) {
  CTestStatic w;
  ASSERT_NE(w.Create(m_top), nullptr);
  g_baseSaw.clear();
  EXPECT_EQ(SendMessageW(w.GetHwnd(), OCM_COMMAND, MAKEWPARAM(5, 0), reinterpret_cast<LPARAM>(w.GetHwnd())), 0);
  EXPECT_EQ(SendMessageW(w.GetHwnd(), OCM_VKEYTOITEM, 'X', 0), -1);  // DefWindowProc's answer to WM_VKEYTOITEM
  // The reflected number is the parent's plus 0x2000 (WM_COMMAND 0x0111 becomes 0x2111). Such a
  // message skips the super procedure altogether, under either number.
  EXPECT_TRUE(g_baseSaw.empty());
}

// Counts the commands a window's actions were offered.
struct CCountingActions final : IActionHandler {
  IVrnAction* FindAction(int) override { return nullptr; }
  bool TranslateAccelerator(MSG*) override { return false; }
  bool Execute(int id) override {
    asked.push_back(id);
    // True claims the command and ends the climb. The default of -1 for known claims none of the
    // ids sent below.
    return id == known;
  }
  HWND GetHwnd() override { return nullptr; }
  int known = -1;
  std::vector<int> asked;
};

TEST_F(VrnWindowImplTest, AnUnclaimedCommandIsOfferedOnceToEachWindowUpTheChain) {
  // Three framework windows nested: a command none knows is asked of each once;
  // one the outer window knows stops there.
  CCountingActions actions[3];
  // Declared after the actions, so the windows are destroyed first and never hold a pointer to a
  // dead action handler.
  CTestStatic windows[3];
  HWND parent = m_top;
  for (int i = 0; i < 3; ++i) {
    windows[i].SetActionHandler(&actions[i]);
    // Each new window becomes the parent of the next: windows[0] sits in m_top and windows[2] is
    // the innermost.
    parent = windows[i].Create(parent);
    ASSERT_NE(parent, nullptr);
  }
  SendMessageW(windows[2].GetHwnd(), WM_COMMAND, MAKEWPARAM(700, 0), 0);
  for (const CCountingActions& a : actions) EXPECT_EQ(a.asked, std::vector<int>{700});
  for (CCountingActions& a : actions) a.asked.clear();
  actions[0].known = 701;
  SendMessageW(windows[2].GetHwnd(), WM_COMMAND, MAKEWPARAM(701, 0), 0);
  for (const CCountingActions& a : actions) EXPECT_EQ(a.asked, std::vector<int>{701});
  for (CCountingActions& a : actions) a.asked.clear();
  // Sent to the middle window: the climb goes upwards only, so the inner one is not asked.
  SendMessageW(windows[1].GetHwnd(), WM_COMMAND, MAKEWPARAM(702, 0), 0);
  EXPECT_TRUE(actions[2].asked.empty());
  EXPECT_EQ(actions[1].asked, std::vector<int>{702});
  EXPECT_EQ(actions[0].asked, std::vector<int>{702});
}

TEST_F(VrnWindowImplTest, DestroyingTheObjectDestroysItsNativeWindow) {
  HWND native;
  {
    CTestStatic w;
    native = w.Create(m_top);
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(GetAncestor(native, GA_PARENT), m_top);
  }
  EXPECT_FALSE(IsWindow(native));
  // Through the framework interface, with Delete.
  auto* w = new CTestStatic;
  IVrnWindow* iface = w;
  native = iface->Create(m_top);
  ASSERT_NE(native, nullptr);
  // From here on only the saved handle is used, not w or iface.
  iface->Delete();
  EXPECT_FALSE(IsWindow(native));
}

}  // namespace
