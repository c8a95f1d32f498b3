// Window objects: message maps and the handled flag, superclasses, contained
// windows, reflection, the object table's binding and final-message rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/ui/tests/wm_fixture.h"
#include "platform/ui/ui_test.h"
#include "platform/ui/window_impl.h"

namespace {

// What a base class procedure saw: the spy on the super procedure.
std::vector<UINT> g_baseSaw;

// Records before answering, so a message counts as seen whatever is returned for it. 77 is a mark:
// a test that gets it back for WM_USER + 7 knows the answer came from this procedure and not from
// a map handler.
LRESULT BaseProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  g_baseSaw.push_back(message);
  if (message == WM_USER + 7) return 77;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

const wchar_t kBase[] = L"STATIC";  // registered here by the test, as a system control class would be

void RegisterBase() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = BaseProc;
  wc.lpszClassName = kBase;
  RegisterClassExW(&wc);
}

// KeepHandled leaves the flag as the map hands it to the handler, which ends the message there;
// ClearHandled sets it to FALSE, which passes the message on.
enum class Mode { KeepHandled, ClearHandled };

// A superclass of the base class with a map whose WM_LBUTTONDOWN handler
// does what the test says.
class CSuperStatic : public CWindowImpl<CSuperStatic> {
 public:
  DECLARE_WND_SUPERCLASS(L"TestSuperStatic", kBase)

  BEGIN_MSG_MAP(CSuperStatic)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_USER + 7, OnSeven)
  END_MSG_MAP()

  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL& handled) {
    saw.push_back(WM_LBUTTONDOWN);
    // The size of the base record on entry. A test that empties the record before sending can tell
    // from 0 here that the map ran ahead of BaseProc.
    sawBaseBefore = g_baseSaw.size();
    if (mode == Mode::ClearHandled) handled = FALSE;
    // This result reaches the sender when the flag stays set. With the flag cleared the super
    // procedure runs next and its result replaces the 5.
    return 5;
  }
  LRESULT OnSeven(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = FALSE;  // looks, then lets the base answer
    return 0;
  }
  void OnFinalMessage(HWND old) override { finals.push_back(old); }

  Mode mode = Mode::KeepHandled;
  std::vector<UINT> saw;
  std::size_t sawBaseBefore = 0;
  std::vector<HWND> finals;
};

// The same superclass without an entry for the message.
class CPlainSuper : public CWindowImpl<CPlainSuper> {
 public:
  DECLARE_WND_SUPERCLASS(L"TestPlainSuper", kBase)
  BEGIN_MSG_MAP(CPlainSuper)
  END_MSG_MAP()
};

class WindowImplTest : public wmtest::WmTest {
 protected:
  static void SetUpTestSuite() {
    // The static function here hides the one in WmTest, so the fixture's own preparation has to be
    // called by name.
    WmTest::SetUpTestSuite();
    RegisterBase();
  }
  void SetUp() override {
    WmTest::SetUp();
    g_baseSaw.clear();
    m_parent = Top(RECT{0, 0, 200, 200});
  }
  HWND m_parent = nullptr;
};

TEST_F(WindowImplTest, TheHandledFlagDecidesWhetherTheSuperProcedureSeesTheMessage) {
  auto baseSawClick = [] { return std::count(g_baseSaw.begin(), g_baseSaw.end(), WM_LBUTTONDOWN) == 1; };
  {
    CPlainSuper plain;
    ASSERT_NE(plain.Create(m_parent, nullptr), nullptr);
    g_baseSaw.clear();
    SendMessageW(plain, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 4));
    EXPECT_TRUE(baseSawClick()) << "no handler";
    plain.DestroyWindow();
  }
  // With the flag kept, the sender gets the handler's 5 and the base sees nothing. With it
  // cleared, the click goes on through BaseProc to DefWindowProcW, and the 0 expected is the
  // answer from there instead of the 5.
  struct Case {
    Mode mode;
    bool baseSees;
    LRESULT result;
  } cases[] = {{Mode::KeepHandled, false, 5}, {Mode::ClearHandled, true, 0}};
  for (const Case& c : cases) {
    CSuperStatic w;
    w.mode = c.mode;
    ASSERT_NE(w.Create(m_parent, nullptr), nullptr);
    g_baseSaw.clear();
    EXPECT_EQ(SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 4)), c.result);
    EXPECT_EQ(baseSawClick(), c.baseSees) << static_cast<int>(c.mode);
    // The map runs before the base class's procedure.
    EXPECT_EQ(w.saw, std::vector<UINT>{WM_LBUTTONDOWN});
    EXPECT_EQ(w.sawBaseBefore, 0u);
    w.DestroyWindow();
  }
}

TEST_F(WindowImplTest, ASuperclassTakesItsBaseClassAndRoutesTheRestToTheBaseProcedure) {
  CSuperStatic w;
  ASSERT_NE(w.Create(m_parent, nullptr), nullptr);
  wchar_t name[64];
  GetClassNameW(w, name, 64);
  EXPECT_EQ(std::wstring(name), L"TestSuperStatic");
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetClassInfoExW(nullptr, L"TestSuperStatic", &info));
  EXPECT_EQ(info.style, static_cast<UINT>(CS_DBLCLKS));  // the base's class styles
  EXPECT_EQ(w.m_pfnSuperWindowProc, &BaseProc);
  // Creation messages reached the base too, and a message the map lets go answers from the base.
  EXPECT_NE(std::find(g_baseSaw.begin(), g_baseSaw.end(), WM_CREATE), g_baseSaw.end());
  // OnSeven returns 0 but clears the flag, so the 0 is dropped and BaseProc's 77 comes back.
  EXPECT_EQ(SendMessageW(w, WM_USER + 7, 0, 0), 77);
  // Traits: a child without a style of its own gets WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS.
  EXPECT_EQ(w.GetStyle(), 0x56000000u);
  EXPECT_EQ(w.GetDlgCtrlID(), 0);
}

// The send nests: OnUser calls DestroyWindow, which runs OnDestroy inside it and then returns to
// OnUser, and OnFinalMessage follows once the WM_USER dispatch is over. The order matters because
// OnFinalMessage deletes the object; run from inside DestroyWindow, it would leave OnUser going on
// with a deleted object and its log member.
TEST_F(WindowImplTest, TheFinalMessageComesAfterTheOutermostMessageOfADestroyedWindow) {
  struct CSelfDestroying : CWindowImpl<CSelfDestroying> {
    BEGIN_MSG_MAP(CSelfDestroying)
      MESSAGE_HANDLER(WM_USER, OnUser)
      MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    END_MSG_MAP()
    LRESULT OnUser(UINT, WPARAM, LPARAM, BOOL&) {
      log.push_back("user");
      DestroyWindow();
      log.push_back(m_hWnd ? "handle kept inside" : "handle cleared inside");
      return 0;
    }
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
      log.push_back("destroy");
      handled = FALSE;
      return 0;
    }
    void OnFinalMessage(HWND old) override {
      log.push_back(old == created ? "final" : "final with another handle");
      delete this;  // the usual owner of a window that lives as long as its window
    }
    // Filled in by the test after Create returns, so OnFinalMessage can compare its argument with
    // a value that does not depend on m_hWnd.
    HWND created = nullptr;
    // A reference to the test's vector, because the entries are read after the object has deleted
    // itself.
    std::vector<std::string>& log;
    explicit CSelfDestroying(std::vector<std::string>& l) : log(l) {}
  };
  std::vector<std::string> log;
  // On the heap because OnFinalMessage ends with delete this; a local object would be destroyed
  // twice.
  auto* w = new CSelfDestroying(log);
  w->created = w->Create(m_parent, nullptr);
  ASSERT_NE(w->created, nullptr);
  HWND h = w->created;
  SendMessageW(h, WM_USER, 0, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"user", "destroy", "handle kept inside", "final"}));
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(WindowImplTest, DestroyingAWindowClearsTheHandleOnceAndTheObjectCanCreateAgain) {
  CSuperStatic w;
  HWND first = w.Create(m_parent, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(w.Create(m_parent, nullptr), nullptr);  // one window at a time
  ASSERT_TRUE(DestroyWindow(first));
  EXPECT_EQ(w.m_hWnd, nullptr);
  EXPECT_EQ(w.finals, std::vector<HWND>{first});
  HWND second = w.Create(m_parent, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  SendMessageW(second, WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(w.saw.size(), 1u);
}

TEST_F(WindowImplTest, AFailedBindingFailsCreationWithOutOfMemoryAndMakesNoWindow) {
  CSuperStatic w;
  plat::ui::test::FailNextObjectBinding();
  // Clears any older error, so the value read below was set by the failing Create.
  SetLastError(0);
  EXPECT_EQ(w.Create(m_parent, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_OUTOFMEMORY);
  EXPECT_EQ(GetWindow(m_parent, GW_CHILD), nullptr);
  EXPECT_TRUE(g_baseSaw.empty());
  ASSERT_NE(w.Create(m_parent, nullptr), nullptr);  // the next one binds
}

// The inner Create runs inside the outer one, from the outer window's WM_CREATE. The two OnUser
// handlers return different numbers, 2 for the outer and 1 for the inner, so an object bound to
// the wrong window shows up as a swapped answer.
TEST_F(WindowImplTest, ChildrenCreatedDuringCreationBindToTheirOwnObjects) {
  struct CInner : CWindowImpl<CInner> {
    BEGIN_MSG_MAP(CInner)
      MESSAGE_HANDLER(WM_USER, OnUser)
    END_MSG_MAP()
    LRESULT OnUser(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  };
  struct COuter : CWindowImpl<COuter> {
    BEGIN_MSG_MAP(COuter)
      MESSAGE_HANDLER(WM_CREATE, OnCreate)
      MESSAGE_HANDLER(WM_USER, OnUser)
    END_MSG_MAP()
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
      inner.Create(m_hWnd, nullptr);
      return 0;
    }
    LRESULT OnUser(UINT, WPARAM, LPARAM, BOOL&) { return 2; }
    CInner inner;
  };
  COuter outer;
  ASSERT_NE(outer.Create(m_parent, nullptr), nullptr);
  ASSERT_NE(outer.inner.m_hWnd, nullptr);
  EXPECT_EQ(GetParent(outer.inner), outer.m_hWnd);
  EXPECT_EQ(SendMessageW(outer, WM_USER, 0, 0), 2);
  EXPECT_EQ(SendMessageW(outer.inner, WM_USER, 0, 0), 1);
}

// An owner whose map 1 handles the messages of its contained edit-like child.
class COwner : public CWindowImpl<COwner> {
 public:
  // Arguments are the class the child is built on, the object whose map receives its messages and
  // the number of the map in it.
  COwner() : child(kBase, this, 1) {}
  // WM_KEYDOWN stands in both maps; the map number decides between them, so the owner's own keys
  // run OnOwnKey and the child's run OnChildKey.
  BEGIN_MSG_MAP(COwner)
    MESSAGE_HANDLER(WM_KEYDOWN, OnOwnKey)
  ALT_MSG_MAP(1)
    MESSAGE_HANDLER(WM_KEYDOWN, OnChildKey)
    MESSAGE_HANDLER(WM_CHAR, OnChildChar)
  END_MSG_MAP()
  LRESULT OnOwnKey(UINT, WPARAM, LPARAM, BOOL&) {
    log.push_back("owner key");
    return 0;
  }
  LRESULT OnChildKey(UINT, WPARAM w, LPARAM, BOOL&) {
    log.push_back("child key " + std::to_string(w));
    return 0;
  }
  LRESULT OnChildChar(UINT, WPARAM, LPARAM, BOOL& handled) {
    log.push_back("child char");
    handled = FALSE;
    return 0;
  }
  CContainedWindow child;
  std::vector<std::string> log;
};

TEST_F(WindowImplTest, AContainedWindowIsRoutedToItsOwnersAlternateMap) {
  COwner owner;
  ASSERT_NE(owner.Create(m_parent, nullptr), nullptr);
  ASSERT_NE(owner.child.Create(owner, nullptr, nullptr, WS_CHILD | WS_VISIBLE), nullptr);
  wchar_t name[64];
  GetClassNameW(owner.child, name, 64);
  EXPECT_EQ(std::wstring(name), std::wstring(L"Contained:") + kBase);
  g_baseSaw.clear();
  // 'A' is 65 as a WPARAM, hence the text "child key 65". OnChildKey keeps the message;
  // OnChildChar clears the flag, so WM_CHAR alone goes on to BaseProc.
  SendMessageW(owner.child, WM_KEYDOWN, 'A', 0);
  SendMessageW(owner.child, WM_CHAR, 'a', 0);
  SendMessageW(owner, WM_KEYDOWN, 'B', 0);
  EXPECT_EQ(owner.log, (std::vector<std::string>{"child key 65", "child char", "owner key"}));
  EXPECT_EQ(g_baseSaw, std::vector<UINT>{WM_CHAR});  // what map 1 let go reached the base class
  HWND h = owner.child;
  ASSERT_TRUE(DestroyWindow(h));
  EXPECT_EQ(owner.child.m_hWnd, nullptr);
}

TEST_F(WindowImplTest, SubclassingAnExistingWindowAndGivingItsProcedureBack) {
  HWND existing = Child(m_parent, RECT{0, 0, 10, 10}, 0, WS_VISIBLE, kBase);
  COwner owner;
  ASSERT_TRUE(owner.child.SubclassWindow(existing));
  CContainedWindow second(&owner, 1);
  EXPECT_FALSE(second.SubclassWindow(existing));  // one object of a kind per window
  EXPECT_EQ(owner.child.m_pfnSuperWindowProc, &BaseProc);
  SendMessageW(existing, WM_KEYDOWN, 'C', 0);
  EXPECT_EQ(owner.log, std::vector<std::string>{"child key 67"});
  EXPECT_EQ(owner.child.UnsubclassWindow(), existing);
  // The window must have exactly the procedure it had before, with no layer of the object left in
  // between.
  EXPECT_EQ(GetWindowLongPtrW(existing, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&BaseProc));
  g_baseSaw.clear();
  SendMessageW(existing, WM_KEYDOWN, 'D', 0);
  EXPECT_EQ(owner.log.size(), 1u);
  EXPECT_EQ(g_baseSaw, std::vector<UINT>{WM_KEYDOWN});
}

TEST_F(WindowImplTest, ASubclassedWindowsDestructionReachesItsOwnProcedureAndClearsTheObject) {
  HWND existing = Child(m_parent, RECT{0, 0, 10, 10}, 0, WS_VISIBLE, kBase);
  struct CWatch : CWindowImpl<CWatch> {
    BEGIN_MSG_MAP(CWatch)
    END_MSG_MAP()
    void OnFinalMessage(HWND old) override { final = old; }
    HWND final = nullptr;
  } watch;
  ASSERT_TRUE(watch.SubclassWindow(existing));
  g_baseSaw.clear();
  ASSERT_TRUE(DestroyWindow(existing));
  EXPECT_EQ(watch.m_hWnd, nullptr);
  EXPECT_EQ(watch.final, existing);
  // WM_NCDESTROY is the last message a window gets, so the object must still pass it on before
  // letting go of the window.
  EXPECT_NE(std::find(g_baseSaw.begin(), g_baseSaw.end(), WM_NCDESTROY), g_baseSaw.end());
  // The object is free for another window.
  HWND another = Child(m_parent, RECT{0, 0, 10, 10}, 0, WS_VISIBLE, kBase);
  EXPECT_TRUE(watch.SubclassWindow(another));
  watch.UnsubclassWindow();
}

TEST_F(WindowImplTest, AnObjectThatGoesFirstLeavesItsWindowToTheProcedureBehindIt) {
  // Declared outside the block so the handle can be used after the object has gone. The destructor
  // of w leaves the window standing, and the 77 below shows BaseProc answering for it directly.
  HWND h;
  {
    CSuperStatic w;
    h = w.Create(m_parent, nullptr);
    ASSERT_NE(h, nullptr);
  }
  ASSERT_TRUE(IsWindow(h));
  g_baseSaw.clear();
  EXPECT_EQ(SendMessageW(h, WM_USER + 7, 0, 0), 77);
  EXPECT_EQ(g_baseSaw, std::vector<UINT>{WM_USER + 7});
  DestroyWindow(h);
}

// A parent that reflects, and a child control that handles some reflected notifications.
class CReflectingParent : public CWindowImpl<CReflectingParent> {
 public:
  // Reflection comes first in the map. A WM_COMMAND with a child's handle in lParam goes to that
  // child and is finished if the child handles it; one without falls to OnCommand.
  BEGIN_MSG_MAP(CReflectingParent)
    REFLECT_NOTIFICATIONS()
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
  END_MSG_MAP()
  LRESULT OnCommand(UINT, WPARAM w, LPARAM, BOOL&) {
    commands.push_back(LOWORD(w));
    return 0;
  }
  std::vector<int> commands;
};

class CReflectedChild : public CWindowImpl<CReflectedChild> {
 public:
  // OnReflected takes three reflected messages itself. DEFAULT_REFLECTION_HANDLER covers the
  // remaining reflected numbers by calling DefWindowProc with the original number, so they do not
  // get to the base class.
  DECLARE_WND_SUPERCLASS(L"TestReflectedChild", kBase)
  BEGIN_MSG_MAP(CReflectedChild)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflected)
    MESSAGE_HANDLER(OCM_NOTIFY, OnReflected)
    MESSAGE_HANDLER(OCM_CTLCOLORSTATIC, OnReflected)
    DEFAULT_REFLECTION_HANDLER()
  END_MSG_MAP()
  LRESULT OnReflected(UINT m, WPARAM w, LPARAM l, BOOL&) {
    seen.push_back({m, w, l});
    return 42;
  }
  struct Seen {
    UINT m;
    WPARAM w;
    LPARAM l;
  };
  std::vector<Seen> seen;
};

TEST_F(WindowImplTest, ParentsReflectNotificationsToTheChildThatSentThem) {
  CReflectingParent parent;
  ASSERT_NE(parent.Create(m_parent, nullptr), nullptr);
  CReflectedChild child;
  ASSERT_NE(child.Create(parent, nullptr, nullptr, 0, 0, 12), nullptr);
  LPARAM fromChild = reinterpret_cast<LPARAM>(child.m_hWnd);
  // For WM_NOTIFY the child is found through hwndFrom in this structure; the other two messages
  // carry its handle in lParam.
  NMHDR nm{child, 12, 0xFFFFFFF4u};
  HDC dc = reinterpret_cast<HDC>(0x1234);
  struct Case {
    UINT sent;
    WPARAM w;
    LPARAM l;
    UINT reflected;
  } cases[] = {
      {WM_COMMAND, MAKEWPARAM(12, 1), fromChild, OCM_COMMAND},
      {WM_NOTIFY, 12, reinterpret_cast<LPARAM>(&nm), OCM_NOTIFY},
      {WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), fromChild, OCM_CTLCOLORSTATIC},
  };
  for (const Case& c : cases) {
    child.seen.clear();
    EXPECT_EQ(SendMessageW(parent, c.sent, c.w, c.l), 42) << c.sent;
    ASSERT_EQ(child.seen.size(), 1u) << c.sent;
    EXPECT_EQ(child.seen[0].m, c.reflected);
    // Reflection adds 0x2000 to the number: WM_COMMAND, 0x0111, arrives as 0x2111.
    EXPECT_EQ(child.seen[0].m, c.sent + 0x2000);
    EXPECT_EQ(child.seen[0].w, c.w);
    EXPECT_EQ(child.seen[0].l, c.l);
  }
  // A menu command names no child: the parent's own map takes it.
  child.seen.clear();
  // lParam is 0, so there is no window to reflect to. LOWORD of 40001 is 40001, as it fits in 16
  // bits.
  SendMessageW(parent, WM_COMMAND, 40001, 0);
  EXPECT_TRUE(child.seen.empty());
  EXPECT_EQ(parent.commands, std::vector<int>{40001});
}

TEST_F(WindowImplTest, AnUnhandledReflectionGoesToDefWindowProcUnderTheParentsNumber) {
  CReflectingParent parent;
  ASSERT_NE(parent.Create(m_parent, nullptr), nullptr);
  CReflectedChild child;
  ASSERT_NE(child.Create(parent, nullptr), nullptr);
  g_baseSaw.clear();
  // DefWindowProc answers WM_VKEYTOITEM with -1; the base class never sees the reflected number.
  EXPECT_EQ(SendMessageW(parent, WM_VKEYTOITEM, 'X', reinterpret_cast<LPARAM>(child.m_hWnd)), -1);
  EXPECT_EQ(SendMessageW(child, OCM_VKEYTOITEM, 'X', 0), -1);
  EXPECT_EQ(SendMessageW(child, OCM__BASE + WM_HSCROLL, 0, 0), 0);
  EXPECT_TRUE(g_baseSaw.empty());
  // Numbers above OCM__BASE that are no reflection pass to the base.
  SendMessageW(child, OCM__BASE + WM_KEYDOWN, 0, 0);
  // WM_KEYDOWN is not a notification a parent reflects, so OCM__BASE plus its number is treated as
  // an ordinary message and reaches BaseProc unchanged.
  EXPECT_EQ(g_baseSaw, std::vector<UINT>{OCM__BASE + WM_KEYDOWN});
}

// OnUser returns the object's own address, so a send to a window tells which object it is bound
// to. Four threads each hold 50 windows at once, which gives 200 bindings that could be mixed up.
TEST(WindowImplThreads, ObjectsCreatedOnManyThreadsBindToTheirOwnWindows) {
  struct CCounter : CWindowImpl<CCounter, CWindow, CNullTraits> {
    BEGIN_MSG_MAP(CCounter)
      MESSAGE_HANDLER(WM_USER, OnUser)
    END_MSG_MAP()
    LRESULT OnUser(UINT, WPARAM, LPARAM, BOOL&) { return reinterpret_cast<LRESULT>(this); }
  };
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Held by pointer because a window refers to its object by address, which must not change
      // when the vector grows.
      std::vector<std::unique_ptr<CCounter>> objects;
      for (int i = 0; i < 50; ++i) {
        objects.push_back(std::make_unique<CCounter>());
        RECT r{0, 0, 10, 10};
        if (!objects.back()->Create(HWND_MESSAGE, &r)) ++wrong;
      }
      for (auto& o : objects)
        if (SendMessageW(*o, WM_USER, 0, 0) != reinterpret_cast<LRESULT>(o.get())) ++wrong;
      for (auto& o : objects) o->DestroyWindow();
      for (auto& o : objects)
        if (o->m_hWnd) ++wrong;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
