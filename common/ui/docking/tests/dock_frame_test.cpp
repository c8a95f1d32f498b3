// The frame and its client: the view in the middle, focus and activation, keyboard shortcuts before
// dispatch, showing, the icon, and what the frame's destruction leaves.
#include <gtest/gtest.h>

#include "common/ui/core/action.h"
#include "common/ui/docking/dock_window.h"
#include "common/ui/docking/tests/dock_fixture.h"

namespace docktest {
namespace {

namespace t = plat::ui::test;

// The fixture sets no view, so what is read here is the client window's own painting. The redraw
// with RDW_UPDATENOW paints before the call returns, so the pixels can be read at once without
// pumping messages.
TEST_F(DockTest, WithoutAViewTheClientShowsTheWorkspaceColour) {
  HWND client = m_frame->GetClient()->m_hWnd;
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(::GetAncestor(client, GA_PARENT), Frame());
  ::RedrawWindow(Frame(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  EXPECT_EQ(t::Pixel(client, POINT{20, 20}), GetSysColor(COLOR_APPWORKSPACE));
  EXPECT_EQ(t::Pixel(client, POINT{500, 300}), GetSysColor(COLOR_APPWORKSPACE));
}

TEST_F(DockTest, AViewFillsTheClientAfterEveryResizeAndTakesTheFocus) {
  CSolidView view(RGB(10, 120, 10), 300, 200);
  m_frame->SetClientView(&view);
  ASSERT_NE(view.m_hWnd, nullptr);
  EXPECT_EQ(::GetAncestor(view.m_hWnd, GA_PARENT), m_frame->GetClient()->m_hWnd);
  EXPECT_EQ(::GetFocus(), view.m_hWnd);
  // With a pane on the left the middle no longer starts at the frame's left edge, so the
  // comparisons below also prove that the view follows the docked layout and not just the frame's
  // client area.
  MakePane(dock::kSideLeft, 200, 80);
  // These are outer sizes, frame and caption included, so the expected rectangles are read back
  // from the client and the kit, not computed. The run first shrinks the frame, then grows it past
  // its starting size.
  for (SIZE size : {SIZE{900, 600}, SIZE{400, 300}, SIZE{1200, 800}}) {
    ::SetWindowPos(Frame(), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SCOPED_TRACE(size.cx);
    EXPECT_EQ(InFrame(view.m_hWnd), InFrame(m_frame->GetClient()->m_hWnd));
    EXPECT_EQ(InFrame(view.m_hWnd), Kit().MiddleRect());
  }
  ::RedrawWindow(Frame(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  // The view covers the client from its corner, so a point read through the client window gives
  // the view's colour, where an uncovered client would show the workspace colour.
  EXPECT_EQ(t::Pixel(m_frame->GetClient()->m_hWnd, POINT{5, 5}), RGB(10, 120, 10));

  // The frame's focus goes to the view.
  ::SetFocus(m_frame->GetClient()->m_hWnd);
  ::SetFocus(Frame());
  EXPECT_EQ(::GetFocus(), view.m_hWnd);
}

// Both views live on the stack: the frame makes and destroys their windows but leaves the objects
// to the test.
TEST_F(DockTest, ANewViewReplacesOnlyTheOldViewsWindowAndAViewSetEarlyComesWithTheClient) {
  CSolidView first(RGB(200, 0, 0), 10, 10), second(RGB(0, 0, 200), 10, 10);
  m_frame->SetClientView(&first);
  // Kept before the swap, because first.m_hWnd is null afterwards and the old handle is still
  // needed to ask whether its window is gone.
  HWND old = first.m_hWnd;
  m_frame->SetClientView(&second);
  EXPECT_FALSE(::IsWindow(old));
  EXPECT_EQ(first.m_hWnd, nullptr);  // the object lives on, without its window
  EXPECT_TRUE(::IsWindow(second.m_hWnd));
  EXPECT_TRUE(::IsWindow(m_frame->GetClient()->m_hWnd));
  EXPECT_EQ(m_frame->GetClientView(), &second);
  m_frame->SetClientView(&second);  // the same view: nothing happens
  EXPECT_TRUE(::IsWindow(second.m_hWnd));
  m_frame->SetClientView(nullptr);
  EXPECT_EQ(second.m_hWnd, nullptr);

  // Set before the frame exists, the view is made with the client and fills it.
  CVrnDockFrame early;
  // Declared after the frame, so destroyed before it. The frame's window is therefore destroyed by
  // hand at the end, while both objects are still alive.
  CSolidView view(RGB(0, 200, 0), 10, 10);
  early.SetClientView(&view);
  EXPECT_EQ(view.m_hWnd, nullptr);
  ASSERT_NE(early.Create(nullptr), nullptr);
  ::SetWindowPos(early.m_hWnd, nullptr, 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_NE(view.m_hWnd, nullptr);
  EXPECT_EQ(::GetAncestor(view.m_hWnd, GA_PARENT), early.GetClient()->m_hWnd);
  RECT r{}, frame{};
  ::GetClientRect(view.m_hWnd, &r);
  ::GetClientRect(early.m_hWnd, &frame);
  // This frame was given no bars and no panes, so the view must span the whole client area.
  EXPECT_EQ(r.right, frame.right);
  EXPECT_EQ(r.bottom, frame.bottom);
  ::DestroyWindow(early.m_hWnd);
}

TEST_F(DockTest, TheViewsMeasureRaisesTheFramesMinimumTrackingSize) {
  // Asks the frame directly with a zeroed structure, so the minimum returned is what the frame's
  // handling wrote and no default from the system.
  auto minimum = [&] {
    MINMAXINFO mmi{};
    ::SendMessageW(Frame(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    return mmi.ptMinTrackSize;
  };
  MakePane(dock::kSideLeft, 200, 80);
  const POINT without = minimum();
  // 205 is the pane's 200 plus 5 for the splitter bar beside it.
  EXPECT_GE(without.x, 205);  // the kit keeps room for the docked pane
  CSolidView view(RGB(0, 0, 0), 300, 200);
  m_frame->SetClientView(&view);
  const POINT with = minimum();
  // Taking the difference cancels borders, bars and the docked pane, which count in both answers;
  // what remains is the view's preferred size, 300 x 200.
  EXPECT_EQ(with.x - without.x, 300);
  EXPECT_EQ(with.y - without.y, 200);
}

// A framework view with a plain child control to hold the focus.
struct FocusScene {
  CSolidView view{RGB(0, 0, 0), 10, 10};
  HWND a = nullptr;
  HWND b = nullptr;
  // The view goes in first: its window exists once the frame has a client, and both controls need
  // it as their parent.
  FocusScene(CVrnDockFrame& frame) {
    frame.SetClientView(&view);
    a = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, view.m_hWnd, nullptr, nullptr, nullptr);
    b = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 30, 0, 20, 20, view.m_hWnd, nullptr, nullptr, nullptr);
  }
};

TEST_F(DockTest, ActivationGivesTheFocusBackAndTellsTheContext) {
  FocusScene scene(*m_frame);
  ASSERT_NE(scene.a, nullptr);
  // Sends the message without a real activation. A null other window stands for one outside the
  // program, a handle for one of the program's own.
  auto activate = [&](WORD state, HWND other) {
    ::SendMessageW(Frame(), WM_ACTIVATE, MAKEWPARAM(state, 0), reinterpret_cast<LPARAM>(other));
  };
  // A known start, so that the first deactivation is seen to change the state.
  GetAppContext()->SetAppActive(true);
  ::SetFocus(scene.a);
  activate(WA_INACTIVE, nullptr);
  EXPECT_FALSE(GetAppContext()->IsAppActive());
  // From another window of the program: nothing remembered, the state unchanged (the default
  // processing focuses the frame, so its view).
  ::SetFocus(scene.b);
  HWND other = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  activate(WA_INACTIVE, other);
  EXPECT_FALSE(GetAppContext()->IsAppActive());
  activate(WA_ACTIVE, other);
  EXPECT_FALSE(GetAppContext()->IsAppActive());
  EXPECT_EQ(::GetFocus(), scene.view.m_hWnd);
  activate(WA_ACTIVE, nullptr);
  EXPECT_TRUE(GetAppContext()->IsAppActive());
  // The focus returns to a, not b: a was remembered when the program was left with a null window,
  // and the switch to and from the program's own window neither recorded b nor dropped a.
  EXPECT_EQ(::GetFocus(), scene.a);
  ::DestroyWindow(other);

  // A remembered window hidden meanwhile is not used: the frame's default focuses the view.
  activate(WA_INACTIVE, nullptr);
  ::ShowWindow(scene.a, SW_HIDE);
  ::SetFocus(nullptr);
  // The focus was cleared just before, so finding it on the view proves that this activation put
  // it there.
  activate(WA_ACTIVE, nullptr);
  EXPECT_TRUE(GetAppContext()->IsAppActive());
  EXPECT_EQ(::GetFocus(), scene.view.m_hWnd);
}

TEST_F(DockTest, AShortcutInAChildControlRunsTheFramesActionOnce) {
  FocusScene scene(*m_frame);
  int runs = 0;
  CVrnAction* action = NewAction(m_frame->GetFrameActions().GetActions(), 57600, -1, false);
  action->SetAccelKey('n');
  action->SetAccelModifiers(0x08);  // Ctrl
  action->SetHandler([&](CVrnAction*) { ++runs; });
  ::SetFocus(scene.a);
  // A key message carries no modifiers, so Ctrl has to be down in the keyboard state when the
  // frame looks at N.
  plat::ui::input::KeyEvent(VK_CONTROL, true);
  t::Pump();
  MSG ctrlN{scene.a, WM_KEYDOWN, 'N', 0, 0, {0, 0}};
  EXPECT_TRUE(m_frame->PreTranslateMessage(&ctrlN));
  // Pumped before counting, so a second run through a posted message would show up as well.
  t::Pump();
  EXPECT_EQ(runs, 1);
  // Other messages are not the frame's to take.
  MSG up{scene.a, WM_KEYUP, 'N', 0, 0, {0, 0}};
  MSG character{scene.a, WM_CHAR, 'n', 0, 0, {0, 0}};
  // Ctrl is still held here, so Q is turned down for having no action, not for a missing modifier.
  MSG other{scene.a, WM_KEYDOWN, 'Q', 0, 0, {0, 0}};
  EXPECT_FALSE(m_frame->PreTranslateMessage(&up));
  EXPECT_FALSE(m_frame->PreTranslateMessage(&character));
  EXPECT_FALSE(m_frame->PreTranslateMessage(&other));
  // Let go so that the pressed key does not carry over into later tests.
  plat::ui::input::KeyEvent(VK_CONTROL, false);
  t::Pump();
  EXPECT_EQ(runs, 1);
}

TEST_F(DockTest, ShowFrameAnswersThePreviousVisibilityAndANewImageSetsTheIcon) {
  // SetUp has shown the frame, so the four answers run true, false, false, true: each gives the
  // state before its own call.
  EXPECT_TRUE(m_frame->ShowFrame(SW_HIDE));
  EXPECT_FALSE(m_frame->ShowFrame(SW_HIDE));
  EXPECT_FALSE(m_frame->ShowFrame(SW_SHOW));
  EXPECT_TRUE(m_frame->ShowFrame(SW_SHOW));

  // A shared system icon, which nobody here may destroy; it is taken out of the resource again at
  // the end.
  HICON icon = LoadIconW(nullptr, IDI_INFORMATION);
  ASSERT_NE(icon, nullptr);
  t::MessageSpy spy;
  m_frame->IconResource().AttachIcon(icon);
  const auto sets = spy.Of(Frame(), {WM_SETICON});
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].wParam, ICON_BIG);
  EXPECT_EQ(sets[0].lParam, reinterpret_cast<LPARAM>(icon));
  EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(Frame(), WM_GETICON, ICON_BIG, 0)), icon);
  m_frame->IconResource().AttachIcon(nullptr);
}

TEST_F(DockTest, TheFramesDestructionLeavesItsWindowToTheKitsProcedure) {
  auto frame = std::make_unique<CVrnDockFrame>();
  ASSERT_NE(frame->Create(nullptr), nullptr);
  // Both handles are copied out first, since the objects holding them go with the reset.
  HWND hwnd = frame->m_hWnd;
  HWND client = frame->GetClient()->m_hWnd;
  ASSERT_TRUE(::IsWindow(client));
  frame.reset();
  EXPECT_TRUE(::IsWindow(hwnd));  // not destroyed here
  ::SetWindowTextW(hwnd, L"still served");
  wchar_t text[32] = {};
  // 12 is the length of "still served": the window still stores and returns its text without the
  // frame object.
  EXPECT_EQ(::GetWindowTextW(hwnd, text, 32), 12);
  ::SendMessageW(hwnd, WM_SIZE, 0, MAKELPARAM(300, 200));  // nothing of the objects is reached
  EXPECT_TRUE(::DestroyWindow(hwnd));
  EXPECT_FALSE(::IsWindow(hwnd));
}

TEST_F(DockTest, CreateDockWindowHandsOutANamedDockWindowWithOneReference) {
  EXPECT_FALSE(m_frame->CreateDockWindow(L"Details", nullptr));
  IVrnDockWindow* window = nullptr;
  ASSERT_TRUE(m_frame->CreateDockWindow(L"Details", &window));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->GetName(), L"Details");
  void* again = nullptr;
  // A successful query adds a reference, so the count goes from 1 to 2 and the two releases below
  // answer 1 and 0. After the second the pointer must not be used.
  EXPECT_EQ(window->QueryInterface(uuidof<IVrnDockWindow>(), &again), S_OK);
  EXPECT_EQ(again, window);
  EXPECT_EQ(window->Release(), 1u);
  EXPECT_EQ(window->Release(), 0u);
}

TEST_F(DockTest, TheWindowClassesAndStyles) {
  wchar_t name[64] = {};
  ::GetClassNameW(Frame(), name, 64);
  EXPECT_STREQ(name, L"VrnDockFrame");
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(Frame(), GWL_EXSTYLE)) & 0x40100u, 0x40100u);
  // Masked, so the listed bits must be set while others may be too: the shown frame also has
  // WS_VISIBLE. The manager's style below is compared whole.
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(Frame(), GWL_STYLE)) & 0x06CF0000u, 0x06CF0000u);
  HWND client = m_frame->GetClient()->m_hWnd;
  ::GetClassNameW(client, name, 64);
  EXPECT_STREQ(name, L"VrnDockClient");
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(client, GWL_STYLE)) & 0x56000000u, 0x56000000u);
  EXPECT_NE(::GetWindowLongW(client, GWL_EXSTYLE) & WS_EX_CONTROLPARENT, 0);
  HWND manager = m_frame->GetDockFrameImpl()->GetAutoHideManager().m_hWnd;
  ::GetClassNameW(manager, name, 64);
  EXPECT_STREQ(name, L"VrnDockManager");
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(manager, GWL_STYLE)), 0x46C00000u);
  EXPECT_FALSE(m_frame->GetDockFrameImpl()->GetAutoHideManager().UnpinActivePane());  // nothing slid out
  ::GetClassNameW(Kit().SiteWindow(dock::kSideLeft), name, 64);
  EXPECT_STREQ(name, L"VrnDockSite");
  // Side -1 leaves the pane undocked, so the style checked is that of a pane as created.
  Pane& pane = MakePane(-1, 0, 0);
  ::GetClassNameW(pane.hwnd(), name, 64);
  EXPECT_STREQ(name, L"VrnDockWindow");
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(pane.hwnd(), GWL_STYLE)) & 0x96CF0000u, 0x96CF0000u);
  EXPECT_EQ(Kit().GetSettings().flags, 7u);
}

}  // namespace
}  // namespace docktest
