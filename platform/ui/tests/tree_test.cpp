/*
 * Exercises the window tree through the window calls: procedure chains, window data, child ids,
 * parents and owners, z-order, hit testing, destruction, activation and parent notification. The
 * tests build small trees with the WmTest fixture, then compare the handles the calls return and
 * the messages the fixture's spy recorded with what is expected. Window procedures and the CBT
 * hook are plain functions without a context argument, so they report through the globals below.
 * Those globals outlive a test: a test clears a log before the part it measures, and sets the
 * previous-procedure pointers or the hook handle before relying on them.
 */
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/ui/dlg_items.h"
#include "platform/ui/hooks.h"
#include "platform/ui/tests/wm_fixture.h"

using namespace wmtest;

namespace {

// The procedure SuperProc forwards to. It has to be set before a window of the superclass is
// created, because creation already sends messages through SuperProc.
WNDPROC g_base = nullptr;
std::vector<std::string> g_order;  // which procedure saw a message, in order

// Logs only the one probe message, so creation and destruction traffic does not disturb the
// expected order, and passes everything on to the base.
LRESULT SuperProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 7) g_order.push_back("super");
  return CallWindowProcW(g_base, hwnd, message, wParam, lParam);
}

WNDPROC g_sub1Prev = nullptr;
WNDPROC g_sub2Prev = nullptr;
// Takes itself off at WM_NCDESTROY before forwarding, so the next procedure in the chain finds
// itself installed as the current one. With both subclasses on, SubProc2 puts SubProc1 back,
// SubProc1 then puts SuperProc back, and the base runs last.
LRESULT SubProc1(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 7) g_order.push_back("sub1");
  WNDPROC prev = g_sub1Prev;
  if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(prev));
  return CallWindowProcW(prev, hwnd, message, wParam, lParam);
}
LRESULT SubProc2(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 7) g_order.push_back("sub2");
  WNDPROC prev = g_sub2Prev;
  if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(prev));
  return CallWindowProcW(prev, hwnd, message, wParam, lParam);
}

// Holds a copy of the class name, since the window may be destroyed before the test compares the
// events.
struct CbtEvent {
  int code;
  std::wstring cls;
};
std::vector<CbtEvent> g_cbt;
HHOOK g_cbtHook = nullptr;
// The window whose activation CbtProc refuses; null refuses none. A test that sets it must reset
// it, or later activations of that window fail too.
HWND g_refuseActivate = nullptr;

std::wstring ClassOf(HWND h) {
  wchar_t name[64];
  int n = GetClassNameW(h, name, 64);
  return std::wstring(name, static_cast<std::size_t>(n));
}

// Records creations, destructions and activations, and returns 1 to refuse one. It refuses a
// creation when the window's name is "refuse" and an activation when the window is
// g_refuseActivate; the event is logged before the decision, so refused requests count as well.
// Everything else goes on down the hook chain.
LRESULT CbtProc(int code, WPARAM wParam, LPARAM lParam) {
  HWND h = reinterpret_cast<HWND>(wParam);
  if (code == HCBT_CREATEWND) {
    // At this point the class and the name are taken from the creation parameters, not asked of
    // the window, which is not fully created yet.
    auto* cbt = reinterpret_cast<CBT_CREATEWNDW*>(lParam);
    g_cbt.push_back({code, cbt->lpcs->lpszClass});
    // A window may be created without a name, and a std::wstring cannot be built from null.
    if (std::wstring(cbt->lpcs->lpszName ? cbt->lpcs->lpszName : L"") == L"refuse") return 1;
  } else if (code == HCBT_DESTROYWND || code == HCBT_ACTIVATE) {
    g_cbt.push_back({code, ClassOf(h)});
    if (code == HCBT_ACTIVATE && h == g_refuseActivate) return 1;
  }
  return CallNextHookEx(g_cbtHook, code, wParam, lParam);
}

}  // namespace

TEST_F(WmTest, ClassInfoLetsASuperclassSeeEveryMessageBeforeItsBase) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // Class names are matched without regard to case; the name handed back is the one that was
  // registered.
  ASSERT_TRUE(GetClassInfoExW(nullptr, L"wmplain", &wc));
  EXPECT_EQ(std::wstring(wc.lpszClassName), L"WmPlain");
  EXPECT_EQ(wc.cbWndExtra, 16);
  // The superclass keeps the rest of the description it just read, including the 16 extra bytes
  // the base may rely on, and changes only the procedure and the name.
  g_base = wc.lpfnWndProc;
  wc.lpfnWndProc = SuperProc;
  wc.lpszClassName = L"WmSuper";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  EXPECT_FALSE(GetClassInfoExW(nullptr, L"NoSuchClass", &wc));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);

  HWND w = Make(0, RECT{0, 0, 10, 10}, nullptr, 0, L"WmSuper");
  g_order.clear();
  On(w, WM_USER + 7, [](HWND, WPARAM, LPARAM) {
    g_order.push_back("base");
    return LRESULT{5};
  });
  // The 5 comes from the handler at the end of the chain, so SuperProc must hand the result back
  // as well as the message.
  EXPECT_EQ(SendMessageW(w, WM_USER + 7, 0, 0), 5);
  EXPECT_EQ(g_order, (std::vector<std::string>{"super", "base"}));
  EXPECT_EQ(ClassOf(w), L"WmSuper");
  // Room for three characters and the terminator: "WmSuper" becomes "WmS", and the returned count
  // leaves the terminator out.
  wchar_t small[4];
  EXPECT_EQ(GetClassNameW(w, small, 4), 3);  // cut to the buffer
  EXPECT_EQ(std::wstring(small), L"WmS");

  // Two subclasses run newest first and unwind as the window goes.
  g_order.clear();
  // SetWindowLongPtrW returns the procedure it replaces, which is what each subclass must forward
  // to. Both must be stored before the next message is sent, or the chain would call a null or
  // stale pointer.
  g_sub1Prev = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubProc1)));
  g_sub2Prev = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubProc2)));
  EXPECT_EQ(g_sub1Prev, SuperProc);
  SendMessageW(w, WM_USER + 7, 0, 0);
  EXPECT_EQ(g_order, (std::vector<std::string>{"sub2", "sub1", "super", "base"}));
  WNDPROC seenAtEnd = nullptr;
  // This handler runs in the base, after both subclasses have handled WM_NCDESTROY, so it sees the
  // procedure they left behind.
  On(w, WM_NCDESTROY, [&](HWND h, WPARAM, LPARAM) {
    seenAtEnd = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(h, GWLP_WNDPROC));
    return LRESULT{0};
  });
  DestroyWindow(w);
  EXPECT_EQ(seenAtEnd, SuperProc);  // both subclasses took themselves off on the way down
  // The class can only go once its last window is destroyed; removing it keeps the name free for
  // another registration.
  UnregisterClassW(L"WmSuper", nullptr);
}

TEST_F(WmTest, WindowDataSlotsAndStyleChanges) {
  HWND w = Make(WS_POPUP, RECT{0, 0, 10, 10});
  // The extra bytes are the class's 16; a slot past them is refused.
  EXPECT_EQ(SetWindowLongPtrW(w, DWLP_MSGRESULT, 77), 0);
  EXPECT_EQ(GetWindowLongPtrW(w, DWLP_MSGRESULT), 77);
  EXPECT_EQ(SetWindowLongPtrW(w, DWLP_DLGPROC, 5), 0);
  // Writing the second slot must leave the first alone: each holds 8 bytes, at offsets 0 and 8.
  EXPECT_EQ(GetWindowLongPtrW(w, DWLP_MSGRESULT), 77);
  // A slot may legitimately hold 0, so only the error code tells a refusal from a stored zero; it
  // is cleared first so that an old error cannot pass for a new one.
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrW(w, DWLP_USER), 0);  // 16 + 8 > 16
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  EXPECT_EQ(GetWindowLongPtrW(w, -100), 0);

  // A style change passes through WM_STYLECHANGING, which may alter it.
  On(w, WM_STYLECHANGING, [](HWND, WPARAM which, LPARAM l) {
    // The structure is the caller's own, so what the handler writes to styleNew is what gets
    // stored.
    auto* ss = reinterpret_cast<STYLESTRUCT*>(l);
    if (which == static_cast<WPARAM>(GWL_STYLE)) ss->styleNew |= WS_BORDER;
    return LRESULT{0};
  });
  DWORD before = static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE));
  // The return value is the style before the change, while the stored style below also has the
  // WS_BORDER that only the handler asked for.
  EXPECT_EQ(static_cast<DWORD>(SetWindowLongW(w, GWL_STYLE, static_cast<LONG>(before | WS_VSCROLL))), before);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)), before | WS_VSCROLL | WS_BORDER);
  EXPECT_EQ(Names(w, {WM_STYLECHANGING, WM_STYLECHANGED}),
            (std::vector<std::string>{"WM_STYLECHANGING", "WM_STYLECHANGED"}));
  auto changed = Spy().Of(w, {WM_STYLECHANGED});
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].wParam, static_cast<WPARAM>(GWL_STYLE));

  HWND c = Child(w, RECT{0, 0, 5, 5}, 0, WS_VISIBLE, kPlain, 42);
  EXPECT_EQ(GetDlgCtrlID(c), 42);
  EXPECT_EQ(GetDlgItem(w, 42), c);
  EXPECT_EQ(GetDlgItem(w, 43), nullptr);

  // DefWindowProc keeps the text and the icons.
  EXPECT_TRUE(SetWindowTextW(w, L"Title"));
  // Two characters plus the terminator fit; the full length of 5 is still reported by
  // GetWindowTextLengthW.
  wchar_t text[3];
  EXPECT_EQ(GetWindowTextW(w, text, 3), 2);
  EXPECT_EQ(std::wstring(text), L"Ti");
  EXPECT_EQ(GetWindowTextLengthW(w), 5);
  // A made-up handle is enough here, because the test only checks that the same value comes back.
  auto icon = reinterpret_cast<HICON>(std::uintptr_t{0x1230});
  // WM_SETICON answers with the icon it replaces, here none. The small and the big icon are kept
  // apart, so the big one is still 0 afterwards.
  EXPECT_EQ(SendMessageW(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon)), 0);
  EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(icon));
  EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_BIG, 0), 0);
}

// GetDlgItem finds a child by its id among 100,000 siblings in constant time, and answers as a walk of the
// z-order would: the top one of several with an id, none once an id is changed, moved or destroyed away.
TEST_F(WmTest, DlgItemsFollowIdsThroughChangesAmongManySiblings) {
  HWND w = Top(RECT{0, 0, 50, 50});
  HWND other = Top(RECT{60, 0, 50, 50});
  std::vector<HWND> kids;
  // The ids run from 1000 to 100999 in creation order, so kids[i] has id 1000 + i.
  for (int i = 0; i < 100000; ++i) kids.push_back(Make(WS_CHILD, RECT{0, 0, 1, 1}, w, 0, kPlain, 1000 + i));
  // A stride of 997 samples 101 children spread over the whole range.
  for (int i = 0; i < 100000; i += 997) EXPECT_EQ(GetDlgItem(w, 1000 + i), kids[static_cast<std::size_t>(i)]);
  EXPECT_EQ(GetDlgItem(w, 999), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONTROL_ID_NOT_FOUND));
  EXPECT_EQ(GetDlgItem(other, 1000), nullptr);

  // Several with one id: the top one, as the z-order goes.
  HWND a = kids[10], b = kids[20];
  // Now a and b share id 1010. Since a was created earlier it lies above b and wins, and b's old
  // id 1020 has no window left.
  SetWindowLongPtrW(b, GWLP_ID, 1010);
  EXPECT_EQ(GetDlgItem(w, 1010), a);
  EXPECT_EQ(GetDlgItem(w, 1020), nullptr);
  EXPECT_TRUE(plat::ui::HasDlgItem(w, 1010));
  EXPECT_FALSE(plat::ui::HasDlgItem(w, 1020));
  EXPECT_FALSE(plat::ui::HasDlgItem(other, 1010));
  // Only the z-order changes here, not an id, so an id lookup has to follow raises as well.
  SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(GetDlgItem(w, 1010), b);
  // With the winner gone, the next window with the same id must be found again, not nothing.
  DestroyWindow(b);
  EXPECT_EQ(GetDlgItem(w, 1010), a);
  SetWindowLongW(a, GWLP_ID, 7);
  EXPECT_EQ(GetDlgItem(w, 1010), nullptr);
  EXPECT_EQ(GetDlgItem(w, 7), a);

  // Moved to another parent, its id goes with it.
  SetParent(a, other);
  EXPECT_EQ(GetDlgItem(w, 7), nullptr);
  EXPECT_EQ(GetDlgItem(other, 7), a);
  // An id beyond an int is found as GetDlgCtrlID gives it.
  SetWindowLongPtrW(a, GWLP_ID, static_cast<LONG_PTR>(0x1FFFFFFFFLL));
  EXPECT_EQ(GetDlgItem(other, GetDlgCtrlID(a)), a);
  // The remaining children go with their parent, and lookups on the dead handle must find nothing.
  DestroyWindow(w);
  EXPECT_EQ(GetDlgItem(w, 1001), nullptr);
  EXPECT_FALSE(plat::ui::HasDlgItem(w, 1001));
  DestroyWindow(other);
}

TEST_F(WmTest, OwnerAndParentAreKeptApart) {
  HWND top = Top(RECT{0, 0, 300, 300});
  HWND child = Child(top, RECT{10, 10, 100, 100});
  HWND grandchild = Child(child, RECT{1, 1, 20, 20});
  // The handle given is a grandchild, but an owner is always a top-level window, so ownership
  // climbs to the root of that grandchild.
  HWND popup = Make(WS_POPUP, RECT{50, 50, 80, 80}, grandchild);  // owned by the top-level window
  EXPECT_EQ(GetParent(child), top);
  // For a popup GetParent answers with the owner, whereas GA_PARENT asks for the real parent and
  // finds none.
  EXPECT_EQ(GetParent(popup), top);
  EXPECT_EQ(GetWindow(popup, GW_OWNER), top);
  EXPECT_EQ(GetAncestor(popup, GA_PARENT), nullptr);
  EXPECT_EQ(GetAncestor(grandchild, GA_ROOT), top);
  EXPECT_EQ(GetAncestor(popup, GA_ROOTOWNER), top);
  EXPECT_TRUE(IsChild(top, grandchild));
  // IsChild follows parents only, never owners.
  EXPECT_FALSE(IsChild(top, popup));
  EXPECT_EQ(GetWindow(child, GW_OWNER), nullptr);

  // A WS_CHILD window needs a parent.
  EXPECT_EQ(CreateWindowExW(0, kPlain, L"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);

  // SetParent: a child moves to another parent, on top of its new siblings; null makes it a top-level window.
  HWND other = Child(top, RECT{150, 150, 200, 200});
  HWND first = Child(grandchild, RECT{0, 0, 1, 1});
  HWND second = Child(grandchild, RECT{0, 0, 1, 1});
  // SetParent returns the former parent.
  EXPECT_EQ(SetParent(grandchild, other), child);
  EXPECT_EQ(GetWindow(grandchild, GW_CHILD), first);  // its own children keep their order
  EXPECT_EQ(GetWindow(first, GW_HWNDNEXT), second);
  EXPECT_EQ(GetParent(grandchild), other);
  EXPECT_EQ(GetWindow(child, GW_CHILD), nullptr);
  // The position relative to the parent is kept: (1, 1, 20, 20) inside a parent at (150, 150)
  // gives (151, 151, 170, 170) on screen.
  EXPECT_EQ(WindowRect(grandchild), (RECT{151, 151, 170, 170}));
  // At this point other is the parent of grandchild, so accepting the call would close a loop in
  // the tree.
  EXPECT_EQ(SetParent(other, grandchild), nullptr);  // no cycles
  EXPECT_EQ(SetParent(grandchild, nullptr), other);
  EXPECT_EQ(GetAncestor(grandchild, GA_ROOT), grandchild);
  // As a new top-level window it also comes on top of the existing ones.
  EXPECT_EQ(GetTopWindow(nullptr), grandchild);
}

TEST_F(WmTest, ZOrderQueriesAndChanges) {
  HWND top = Top(RECT{0, 0, 300, 300});
  HWND a = Child(top, RECT{0, 0, 10, 10});
  HWND b = Child(top, RECT{0, 0, 10, 10});
  HWND c = Child(top, RECT{0, 0, 10, 10});
  // Children stack in creation order, the first on top.
  auto order = [&] {
    std::vector<HWND> v;
    for (HWND h = GetWindow(top, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) v.push_back(h);
    return v;
  };
  EXPECT_EQ(order(), (std::vector<HWND>{a, b, c}));
  EXPECT_EQ(GetWindow(b, GW_HWNDPREV), a);
  EXPECT_EQ(GetWindow(b, GW_HWNDFIRST), a);
  EXPECT_EQ(GetWindow(b, GW_HWNDLAST), c);
  ASSERT_TRUE(SetWindowPos(c, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(order(), (std::vector<HWND>{c, a, b}));
  // The second argument names the window to be placed after, so c lands directly below a and not
  // above it.
  ASSERT_TRUE(SetWindowPos(c, a, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(order(), (std::vector<HWND>{a, c, b}));
  ASSERT_TRUE(SetWindowPos(a, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(order(), (std::vector<HWND>{c, b, a}));

  std::vector<HWND> all;
  // A lambda without captures is needed to serve as a plain callback, so the vector travels
  // through the LPARAM. Returning TRUE keeps the enumeration going.
  EnumChildWindows(
      top,
      [](HWND h, LPARAM p) {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  EXPECT_EQ(all, (std::vector<HWND>{c, b, a}));

  // A topmost window stays above the others.
  HWND high = Top(RECT{0, 0, 10, 10});
  HWND low = Top(RECT{0, 0, 10, 10});
  ASSERT_TRUE(SetWindowPos(high, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  // HWND_TOP raises a window only within its own group: low goes above the ordinary windows but
  // stays below the topmost one.
  ASSERT_TRUE(SetWindowPos(low, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  EXPECT_EQ(GetTopWindow(nullptr), high);
  EXPECT_EQ(GetWindow(high, GW_HWNDNEXT), low);
  EXPECT_TRUE(GetWindowLongW(high, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

// The sibling links against a plain list through random raises, lowerings,
// placements, reparentings, creations and destructions: both walks, the ends
// and the first child always agree with it.
TEST_F(WmTest, SiblingStepsFollowEveryZOrderChange) {
  HWND parents[2] = {Top(RECT{0, 0, 300, 300}), Top(RECT{0, 0, 300, 300})};
  // The expected order of each parent's children, index 0 being the top. Every operation below is
  // applied both to the windows and to this list.
  std::vector<HWND> model[2];
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < 12; ++i) model[p].push_back(Child(parents[p], RECT{0, 0, 10, 10}));
  }
  auto check = [&](int step) {
    for (int p = 0; p < 2; ++p) {
      std::vector<HWND> down, up;
      // The size limit ends the walk one entry past the expected length, so sibling links that
      // form a loop give a mismatch instead of an endless loop.
      for (HWND h = GetWindow(parents[p], GW_CHILD); h && down.size() <= model[p].size(); h = GetWindow(h, GW_HWNDNEXT)) down.push_back(h);
      ASSERT_EQ(down, model[p]) << "step " << step;
      if (model[p].empty()) continue;
      EXPECT_EQ(GetWindow(model[p].front(), GW_HWNDFIRST), model[p].front()) << "step " << step;
      EXPECT_EQ(GetWindow(model[p].front(), GW_HWNDLAST), model[p].back()) << "step " << step;
      // Walks the backward links from the bottom. The result comes out reversed and is turned
      // round for the comparison, so a link that is right in one direction only is still caught.
      for (HWND h = model[p].back(); h && up.size() <= model[p].size(); h = GetWindow(h, GW_HWNDPREV)) up.push_back(h);
      ASSERT_EQ(std::vector<HWND>(up.rbegin(), up.rend()), model[p]) << "step " << step;
    }
  };
  // A fixed seed repeats the same sequence, so the step number in a failure can be reached again.
  std::mt19937 rng(77);
  // Needs n of at least 1, since n - 1 would wrap round at 0.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int step = 0; step < 400; ++step) {
    const int p = static_cast<int>(pick(2));
    std::vector<HWND>& list = model[p];
    // Refills before picking, so a window to act on exists and a removal below leaves at least one
    // in the list.
    if (list.size() < 2) {
      list.push_back(Child(parents[p], RECT{0, 0, 10, 10}));
      continue;
    }
    const std::size_t i = pick(list.size());
    const HWND h = list[i];
    switch (pick(6)) {
      case 0:
        ASSERT_TRUE(SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        list.insert(list.begin(), h);
        break;
      case 1:
        ASSERT_TRUE(SetWindowPos(h, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        list.push_back(h);
        break;
      case 2: {
        // May pick h itself, a case handled separately below.
        const HWND after = list[pick(list.size())];
        ASSERT_TRUE(SetWindowPos(h, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
        if (after != h) {
          // h has to be taken out first, because that shifts the entries behind it; only then is
          // the place of after looked up. For {a, b, c} with h = a and after = c the list becomes
          // {b, c, a}.
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
          list.insert(std::find(list.begin(), list.end(), after) + 1, h);
        } else {
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
          list.insert(list.begin(), h);  // after itself: as to the top
        }
        break;
      }
      case 3:
        ASSERT_TRUE(DestroyWindow(h));
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      case 4:
        list.push_back(Child(parents[p], RECT{0, 0, 10, 10}));
        break;
      case 5:  // to the other parent, where it comes on top
        // The return value checks the old parent as well, so a child that the tree and the list
        // place under different parents is noticed.
        ASSERT_EQ(SetParent(h, parents[1 - p]), parents[p]);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        model[1 - p].insert(model[1 - p].begin(), h);
        break;
    }
    check(step);
  }
}

TEST_F(WmTest, WindowFromPointSkipsDisabledTransparentAndHiddenChildren) {
  HWND top = Top(RECT{100, 100, 400, 400});
  HWND disabled = Child(top, RECT{0, 0, 50, 50}, 0, WS_VISIBLE | WS_DISABLED);
  HWND transparent = Child(top, RECT{60, 0, 110, 50});
  // A window that answers HTTRANSPARENT lets the search go on to what lies beneath it, here its
  // parent.
  Answer(transparent, WM_NCHITTEST, HTTRANSPARENT);
  HWND hidden = Child(top, RECT{120, 0, 170, 50}, 0, 0);
  HWND normal = Child(top, RECT{180, 0, 230, 50});
  HWND inner = Child(normal, RECT{5, 5, 20, 20});
  // The points are in screen coordinates and top starts at (100, 100). So (170, 110) is (70, 10)
  // inside top, on the transparent child, and (230, 110) is (130, 10), on the hidden one. (281,
  // 101) is just inside normal but short of inner, which starts at (285, 105) on screen.
  struct Case {
    POINT pt;
    HWND expected;
  } cases[] = {
      {{110, 110}, top},    // over the disabled child
      {{170, 110}, top},    // over the transparent child
      {{130 + 100, 110}, top},  // over the hidden child
      {{281, 101}, normal}, {{290, 110}, inner}, {{99, 99}, nullptr}, {{500, 500}, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowFromPoint(c.pt), c.expected) << c.pt.x << "," << c.pt.y;
  (void)disabled;
  (void)hidden;
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{10, 10}), disabled);  // every child counts here
  // Inside the parent but over no child gives the parent itself; a point outside it gives null.
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{250, 250}), top);
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{-1, 0}), nullptr);

  // Of two top-level windows the upper one answers; a disabled top-level window answers nothing.
  HWND above = Top(RECT{150, 150, 200, 200});
  EXPECT_EQ(WindowFromPoint(POINT{160, 160}), above);
  EnableWindow(above, FALSE);
  // The disabled window is passed over, so the one beneath it answers.
  EXPECT_EQ(WindowFromPoint(POINT{160, 160}), top);
}

TEST_F(WmTest, DestroyOrderTakesOwnedWindowsAndReportsToTheHook) {
  g_cbt.clear();
  g_cbtHook = SetWindowsHookExW(WH_CBT, CbtProc, nullptr, 0);
  ASSERT_NE(g_cbtHook, nullptr);
  HWND owner = Top(RECT{0, 0, 100, 100});
  HWND child = Child(owner, RECT{0, 0, 10, 10}, 0, WS_VISIBLE, kDoubleClicks);
  // Created with child as its parent, yet as a popup it is owned by child's top-level window and
  // therefore goes when owner does.
  HWND popup = Make(WS_POPUP | WS_VISIBLE, RECT{0, 0, 10, 10}, child);
  ASSERT_EQ(g_cbt.size(), 5u);  // three creations, and the two shown top-level windows' activations
  // The events alternate: owner is created and activated, child is created, then popup is created
  // and activated. That puts child's creation at index 2.
  EXPECT_EQ(g_cbt[0].code, HCBT_CREATEWND);
  EXPECT_EQ(g_cbt[0].cls, L"WmPlain");
  EXPECT_EQ(g_cbt[2].cls, L"WmDoubleClicks");

  // The hook refuses a creation: no message reaches the window.
  EXPECT_EQ(CreateWindowExW(0, kPlain, L"refuse", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);

  // Drops the refused creation too, which was logged before it was refused.
  g_cbt.clear();
  Spy().Clear();
  ASSERT_TRUE(DestroyWindow(owner));
  std::vector<std::pair<HWND, std::string>> seen;
  for (const auto& m : Spy().All())
    if (m.message == WM_DESTROY || m.message == WM_NCDESTROY)
      seen.push_back({m.hwnd, plat::ui::test::MessageName(m.message)});
  // The owned popup is gone completely before owner hears anything. Then WM_DESTROY runs from
  // parent to child while the children still exist, and WM_NCDESTROY comes child first, so the
  // parent's is the last message.
  EXPECT_EQ(seen, (std::vector<std::pair<HWND, std::string>>{{popup, "WM_DESTROY"},
                                                              {popup, "WM_NCDESTROY"},
                                                              {owner, "WM_DESTROY"},
                                                              {child, "WM_DESTROY"},
                                                              {child, "WM_NCDESTROY"},
                                                              {owner, "WM_NCDESTROY"}}));
  std::vector<int> codes;
  std::vector<std::wstring> classes;
  for (const auto& e : g_cbt) {
    codes.push_back(e.code);
    classes.push_back(e.cls);
  }
  // One event for each window destroyed, although a single DestroyWindow call was made, and no
  // activation among them.
  EXPECT_EQ(codes, (std::vector<int>{HCBT_DESTROYWND, HCBT_DESTROYWND, HCBT_DESTROYWND}));
  EXPECT_EQ(classes, (std::vector<std::wstring>{L"WmPlain", L"WmPlain", L"WmDoubleClicks"}));
  EXPECT_FALSE(IsWindow(popup));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_TRUE(UnhookWindowsHookEx(g_cbtHook));
  // The hook is already removed, so removing it again must fail.
  EXPECT_FALSE(UnhookWindowsHookEx(g_cbtHook));
}

TEST_F(WmTest, ActivationAsksTheHookFirstAndMovesTheFocus) {
  HWND first = Top(RECT{0, 0, 100, 100});
  HWND edit = Child(first, RECT{0, 0, 10, 10});
  // Without WS_VISIBLE the window is created hidden and is not activated, so first stays active
  // until ShowWindow below.
  HWND second = Top(RECT{200, 0, 300, 100}, WS_POPUP);
  ASSERT_EQ(GetActiveWindow(), first);
  SetFocus(edit);
  g_cbt.clear();
  g_cbtHook = SetWindowsHookExW(WH_CBT, CbtProc, nullptr, 0);
  Spy().Clear();
  ShowWindow(second, SW_SHOW);
  EXPECT_EQ(GetActiveWindow(), second);
  ASSERT_EQ(g_cbt.size(), 1u);
  EXPECT_EQ(g_cbt[0].code, HCBT_ACTIVATE);
  EXPECT_EQ(Names(first, {WM_NCACTIVATE, WM_ACTIVATE}), (std::vector<std::string>{"WM_NCACTIVATE", "WM_ACTIVATE"}));
  EXPECT_EQ(Names(second, {WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS}),
            (std::vector<std::string>{"WM_NCACTIVATE", "WM_ACTIVATE", "WM_SETFOCUS"}));
  // The focus left the inactive window, telling it where it went.
  auto kill = Spy().Of(edit, {WM_KILLFOCUS});
  ASSERT_EQ(kill.size(), 1u);
  // WM_KILLFOCUS names the window gaining the focus and WM_SETFOCUS the one losing it, so the two
  // messages must point at each other's window.
  EXPECT_EQ(kill[0].wParam, reinterpret_cast<WPARAM>(second));
  auto set = Spy().Of(second, {WM_SETFOCUS});
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].wParam, reinterpret_cast<WPARAM>(edit));
  EXPECT_EQ(GetFocus(), second);

  // A refusal leaves everything as it was.
  g_refuseActivate = first;
  // Null reports the failure; on success the call returns the window that was active before.
  EXPECT_EQ(SetActiveWindow(first), nullptr);
  EXPECT_EQ(GetActiveWindow(), second);
  EXPECT_EQ(SetFocus(edit), nullptr);  // its top-level window cannot be activated
  EXPECT_EQ(GetFocus(), second);
  // Both the refusal and the hook must be gone before the next part, which activates first again.
  g_refuseActivate = nullptr;
  UnhookWindowsHookEx(g_cbtHook);

  // SetFocus into another top-level window activates it first.
  Spy().Clear();
  // The return value is the former focus window, even though the activation in between moves
  // things as well.
  EXPECT_EQ(SetFocus(edit), second);
  EXPECT_EQ(GetActiveWindow(), first);
  EXPECT_EQ(GetFocus(), edit);
  auto activate = Spy().Of(first, {WM_ACTIVATE});
  ASSERT_EQ(activate.size(), 1u);
  // WA_ACTIVE tells an activation by a call from one by a mouse click; lParam names the window
  // that lost activation.
  EXPECT_EQ(LOWORD(activate[0].wParam), WA_ACTIVE);
  EXPECT_EQ(activate[0].lParam, reinterpret_cast<LPARAM>(second));

  // Destroying the focused child hands the focus to its parent; the active window's end activates another.
  DestroyWindow(edit);
  EXPECT_EQ(GetFocus(), first);
  DestroyWindow(first);
  // The remaining visible top-level window takes over. Once that is destroyed as well, neither an
  // active nor a focused window is left.
  EXPECT_EQ(GetActiveWindow(), second);
  DestroyWindow(second);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(WmTest, ParentsHearOfTheirChildrenAndTheApplicationOfItsActivation) {
  HWND top = Top(RECT{0, 0, 100, 100});
  Spy().Clear();
  HWND child = Child(top, RECT{0, 0, 10, 10}, 0, WS_VISIBLE, kPlain, 7);
  // WS_EX_NOPARENTNOTIFY suppresses the notice, which is why only one message is expected from two
  // creations.
  HWND quiet = Child(top, RECT{0, 0, 10, 10}, WS_EX_NOPARENTNOTIFY);
  auto created = Spy().Of(top, {WM_PARENTNOTIFY});
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(LOWORD(created[0].wParam), WM_CREATE);
  // The high word carries the child's id, the 7 given at its creation.
  EXPECT_EQ(HIWORD(created[0].wParam), 7);
  EXPECT_EQ(created[0].lParam, reinterpret_cast<LPARAM>(child));
  // The creation sequence of a visible child: its client area is known before WM_CREATE, WM_SIZE and WM_MOVE
  // follow, then it is shown.
  EXPECT_EQ(Names(child),
            (std::vector<std::string>{"WM_NCCREATE", "WM_NCCALCSIZE", "WM_CREATE", "WM_SIZE", "WM_MOVE",
                                      "WM_SHOWWINDOW", "WM_WINDOWPOSCHANGING", "WM_WINDOWPOSCHANGED"}));

  Spy().Clear();
  SendMessageW(child, WM_CLOSE, 0, 0);  // DefWindowProc destroys
  EXPECT_FALSE(IsWindow(child));
  auto destroyed = Spy().Of(top, {WM_PARENTNOTIFY});
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(LOWORD(destroyed[0].wParam), WM_DESTROY);
  DestroyWindow(quiet);
  // The count is still the one from child, so the end of quiet was not reported either.
  EXPECT_EQ(Spy().Of(top, {WM_PARENTNOTIFY}).size(), 1u);

  // The application loses activation with its last active window.
  Spy().Clear();
  DestroyWindow(top);
  auto app = Spy().Of(top, {WM_ACTIVATEAPP});
  ASSERT_EQ(app.size(), 1u);
  EXPECT_EQ(app[0].wParam, static_cast<WPARAM>(FALSE));
  // Creating a visible window when none is active brings activation back to the application, and
  // the new window is told with TRUE.
  HWND again = Top(RECT{0, 0, 10, 10});
  auto back = Spy().Of(again, {WM_ACTIVATEAPP});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].wParam, static_cast<WPARAM>(TRUE));
}
