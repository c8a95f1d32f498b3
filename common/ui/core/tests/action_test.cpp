// Actions: accelerator tables and texts, notifications to observers,
// execution and its handled flag, delegates, and accelerators routed up the
// window chain to an action handler.
#include "common/ui/core/action.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/ui/core/tests/window_classes.h"
#include "common/ui/core/window_templates.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"

namespace {

// OnNotify appends to both vectors, so one index names one notification until a test clears codes
// alone. The subject is kept as an address for comparison and is never dereferenced.
struct CRecorder final : IObserver {
  void OnNotify(void* subject, DWORD bits) override {
    subjects.push_back(subject);
    codes.push_back(bits);
  }
  std::vector<void*> subjects;
  std::vector<DWORD> codes;
};

// The table entry of the only action in a list.
ACCEL OnlyEntry(CActionList& list) {
  ACCEL a{};
  HACCEL table = ActionList_GetAccelerators(&list);
  EXPECT_NE(table, nullptr);
  WORD vk = 0;
  BYTE fVirt = 0;
  // The entry is worked out from the action's own key and modifiers by NormaliseAccelerator; the
  // table handle is only checked for null. Taking begin() needs a list with at least one action.
  CVrnAction* action = list.actions.begin()->second;
  NormaliseAccelerator(action->GetAccelKey(), action->GetAccelModifiers(), &vk, &fVirt);
  a.fVirt = fVirt;
  a.key = vk;
  a.cmd = static_cast<WORD>(action->GetId());
  return a;
}

// The expected fVirt is the modifiers with FVIRTKEY (0x01) set: 0x08 (FCONTROL) gives 0x09, 0x1C
// (control, shift and alt) gives 0x1D, and 0x01 stays 0x01. Keys come out as virtual-key codes, so
// 'n' (0x6E) becomes 0x4E, while 0x70 is left alone as F1. The texts name the modifiers in the
// order Ctrl, Shift, Alt.
TEST(ActionAccelerators, TableEntriesAndTexts) {
  struct Case {
    int key;
    int modifiers;
    BYTE fVirt;
    WORD vk;
    const wchar_t* text;
  } cases[] = {
      {'n', 0x08, 0x09, 0x4E, L"Ctrl+N"},
      {'N', 0x08, 0x09, 0x4E, L"Ctrl+N"},  // an upper-case letter stays itself
      {'1', 0x08, 0x09, 0x31, L"Ctrl+1"},  // so does a digit
      {0x70, 0x01, 0x01, 0x70, L"F1"},
      {'n', 0x1C, 0x1D, 0x4E, L"Ctrl+Shift+Alt+N"},
      {VK_BACK, 0x01, 0x01, VK_BACK, L"Backspace"},
      {VK_TAB, 0x09, 0x09, VK_TAB, L"Ctrl+Tab"},
      {VK_RETURN, 0x01, 0x01, VK_RETURN, L"Enter"},
      {VK_ESCAPE, 0x01, 0x01, VK_ESCAPE, L"Esc"},
      {VK_SPACE, 0x05, 0x05, VK_SPACE, L"Shift+Space"},
      {192, 0x01, 0x01, 192, L"Tilde"},
      {VK_NEXT, 0x01, 0x01, VK_NEXT, L"Page Down"},
      {VK_ADD, 0x09, 0x09, VK_ADD, L"Ctrl+Num +"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CActionList list;
    CVrnAction* action = NewAction(&list, 500, -1, false);
    action->SetAccelKey(c.key);
    action->SetAccelModifiers(c.modifiers);
    ACCEL entry = OnlyEntry(list);
    EXPECT_EQ(entry.fVirt, c.fVirt);
    EXPECT_EQ(entry.key, c.vk);
    EXPECT_EQ(entry.cmd, 500);
    EXPECT_EQ(action->GetAccelText(), c.text);
  }
}

// The table is built on demand and cached: a change of key destroys it at once, and the next
// ActionList_GetAccelerators builds another. A list whose actions have no key gives null, on a
// second call as on the first.
TEST(ActionAccelerators, NoKeysNoTableAndAChangedKeyRebuildsIt) {
  CActionList list;
  CVrnAction* a = NewAction(&list, 10, -1, false);
  NewAction(&list, 11, -1, false);
  EXPECT_EQ(ActionList_GetAccelerators(&list), nullptr);
  EXPECT_EQ(ActionList_GetAccelerators(&list), nullptr);
  EXPECT_TRUE(a->GetAccelText().empty());
  a->SetAccelKey('o');
  a->SetAccelModifiers(0x08);
  HACCEL first = ActionList_GetAccelerators(&list);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ActionList_GetAccelerators(&list), first);  // cached
  const std::size_t live = plat::ui::AcceleratorLiveCount();
  a->SetAccelKey('p');
  EXPECT_EQ(plat::ui::AcceleratorLiveCount(), live - 1) << "a changed key discards the table";
  EXPECT_EQ(a->GetAccelText(), L"Ctrl+P");
  EXPECT_NE(ActionList_GetAccelerators(&list), nullptr);
}

// Nine setter calls give six codes. Both SetEnabled(true) calls report 0x400, though the second
// changes nothing, and SetChecked(false) reports 0x800. Text, image and key report only a new
// value, so the second "Run", image 7 (the one the action was made with) and the second 'r' are
// silent. 0x8 appears twice, once for the text and once for the key.
TEST(ActionObservers, WhatNotifiesAndWhatDoesNot) {
  CActionList list;
  CVrnAction* a = NewAction(&list, 20, 7, false);
  CRecorder r;
  a->GetSubject()->Attach(&r, 0xFFFF, kDeliverDefault);
  a->SetEnabled(true);
  a->SetEnabled(true);
  a->SetChecked(false);
  a->SetText(L"Run");
  a->SetText(L"Run");
  a->SetImageId(7);
  a->SetImageId(8);
  a->SetAccelKey('r');
  a->SetAccelKey('r');
  EXPECT_EQ(r.codes, (std::vector<DWORD>{0x400, 0x400, 0x800, 0x8, 0x200, 0x8}));
  EXPECT_EQ(r.subjects.front(), SubjectKey(a->GetSubject()));
  r.codes.clear();
  ActionList_Remove(&list, 20);
  EXPECT_EQ(r.codes, (std::vector<DWORD>{0x4}));
  EXPECT_EQ(ActionList_Find(&list, 20), nullptr);
}

TEST(ActionExecution, HandledFlagAndDisabledActions) {
  CActionList list;
  CVrnAction* a = NewAction(&list, 30, -1, false);
  EXPECT_TRUE(a->Execute()) << "without a handler an action reports handled";
  int runs = 0;
  std::intptr_t seenParam = 0;
  int seenKind = 0;
  // The return value of an execution is the context's handled flag. A handler that leaves the flag
  // alone counts as having handled the action, as in the delegate test, so one that declines has
  // to clear it.
  a->SetHandler([&](CVrnAction* self) {
    ++runs;
    seenKind = self->GetExecuteContext().kind;
    seenParam = self->GetExecuteContext().param;
    self->GetExecuteContext().handled = false;  // declines
  });
  struct Handler : CActionHandler {
    HWND GetHwnd() override { return nullptr; }
  } handler;
  ActionList_Add(handler.GetActions(), new CVrnAction(31, -1, -1, false));
  CVrnAction* b = ActionList_Find(handler.GetActions(), 31);
  b->SetHandler([&](CVrnAction* self) {
    ++runs;
    self->GetExecuteContext().handled = false;
  });
  EXPECT_FALSE(a->Execute());
  EXPECT_FALSE(a->ExecuteIfEnabled());
  EXPECT_FALSE(handler.Execute(31));
  std::intptr_t param = 1234;
  EXPECT_FALSE(a->ExecuteWithParam(param));
  // Each run of a overwrites seenKind and seenParam, so these come from the last one,
  // ExecuteWithParam. The four runs are Execute, ExecuteIfEnabled, handler.Execute(31) and
  // ExecuteWithParam.
  EXPECT_EQ(seenKind, 2);
  EXPECT_EQ(seenParam, 1234);
  EXPECT_EQ(runs, 4);
  a->SetEnabled(false);
  b->SetEnabled(false);
  EXPECT_FALSE(a->ExecuteIfEnabled());
  EXPECT_FALSE(handler.Execute(31));
  EXPECT_FALSE(handler.Execute(99));
  EXPECT_EQ(runs, 4) << "a disabled action never runs";
  EXPECT_EQ(handler.FindAction(31), b);
  EXPECT_EQ(handler.FindAction(99), nullptr);
}

TEST(ActionLists, AddFindDetachAndDuplicates) {
  CActionList list;
  CVrnAction* a = NewAction(&list, 40, -1, true);
  EXPECT_EQ(a->GetTextId(), 40);
  EXPECT_TRUE(a->IsCheckable());
  EXPECT_EQ(a->GetOwnerList(), &list);
  auto* twin = new CVrnAction(40, -1, -1, false);
  // Add returns the action it was given even when the id is taken, so the result does not tell
  // whether it was listed; the null owner list does. The twin stays the caller's and has to be
  // released here.
  EXPECT_EQ(ActionList_Add(&list, twin), twin);
  EXPECT_EQ(ActionList_Find(&list, 40), a) << "an id already listed leaves the list unchanged";
  EXPECT_EQ(twin->GetOwnerList(), nullptr);
  twin->Release();
  // Detaching hands the action back without destroying it: a is still usable afterwards, and its
  // release falls to the test.
  ActionList_Detach(&list, a);
  EXPECT_EQ(ActionList_Find(&list, 40), nullptr);
  EXPECT_EQ(a->GetOwnerList(), nullptr);
  a->Release();
  EXPECT_FALSE(ActionList_SetDelegateTarget(&list, 40, nullptr));
  NewAction(&list, 41, -1, false);
  EXPECT_FALSE(ActionList_SetDelegateTarget(&list, 41, nullptr)) << "not a delegate";
}

TEST(ActionDelegates, ForwardToTheTargetAndForgetItWhenItGoes) {
  CRecorder r;  // outlives the list, whose delegate tells it that it goes
  CActionList list;
  CVrnActionDelegate* d = ActionList_NewDelegate(&list, 50, -1, false);
  d->SetAccelKey('d');
  d->SetAccelModifiers(0x08);
  // Attached after the accelerator is set, so that the setters' own notifications stay out of
  // codes.
  d->GetSubject()->Attach(&r, 0xFFFF, kDeliverDefault);
  EXPECT_FALSE(d->IsEnabled());
  EXPECT_FALSE(d->IsChecked());
  EXPECT_FALSE(d->Execute());
  EXPECT_FALSE(d->ExecuteIfEnabled());

  auto* target = new CVrnAction(51, -1, -1, true);
  int runs = 0;
  target->SetHandler([&](CVrnAction*) { ++runs; });
  ASSERT_TRUE(ActionList_SetDelegateTarget(&list, 50, target));
  // A new target is reported once with both bits joined, 0x400 | 0x800 = 0xC00, since the enabled
  // and the checked state may both differ under it.
  EXPECT_EQ(r.codes, (std::vector<DWORD>{0xC00}));
  EXPECT_EQ(target->GetAccelKey(), 'd') << "the target takes the delegate's accelerator";
  EXPECT_TRUE(d->IsEnabled());
  EXPECT_TRUE(d->Execute());
  std::intptr_t p = 9;
  EXPECT_TRUE(d->ExecuteWithParam(p));
  EXPECT_EQ(runs, 2);
  target->SetChecked(true);
  EXPECT_TRUE(d->IsChecked());
  EXPECT_EQ(r.codes.back(), 0x800u) << "the target's changes reach the delegate's observers";

  r.codes.clear();
  // The delegate does not keep its target alive: this release destroys it, and the delegate's
  // pointer turns null instead of dangling.
  target->Release();
  EXPECT_TRUE(r.codes.empty()) << "a destroyed target is forgotten silently";
  EXPECT_EQ(d->GetTarget(), nullptr);
  EXPECT_FALSE(d->Execute());

  auto* second = new CVrnAction(52, -1, -1, false);
  d->SetTarget(second);
  ActionList_ClearDelegateTarget(&list, 50);
  EXPECT_EQ(second->GetAccelKey(), 0) << "an old target gives the accelerator back";
  EXPECT_EQ(d->GetTarget(), nullptr);
  second->Release();
}

// A framework window with a real action handler, inside a plain top-level window.
class CActionPanel : public CActionWindowImpl<CActionPanel>, public CActionHandler {
 public:
  DECLARE_WND_CLASS(L"ActionTestPanel")
  BEGIN_MSG_MAP(CActionPanel)
    CHAIN_MSG_MAP(CActionWindowImpl<CActionPanel>)
  END_MSG_MAP()
  IActionHandler* GetActionHandler() { return this; }
  IMenuHandler* GetMenuHandler() { return nullptr; }
  HWND GetHwnd() override { return m_hWnd; }
};

TEST(ActionRouting, AnInjectedShortcutClimbsToTheHandlerAndRunsTheAction) {
  uitest::RegisterTestClass(L"ActionTestPlain");
  HWND top = uitest::MakeTopWindow(L"ActionTestPlain");
  CActionPanel panel;
  ASSERT_NE(panel.Create(top), nullptr);
  // The focus goes to a child of the panel that has no action handler of its own, so the key
  // message has to climb to find one.
  HWND plainChild = CreateWindowExW(0, L"ActionTestPlain", L"", WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, panel, nullptr,
                                    nullptr, nullptr);
  CVrnAction* a = NewAction(panel.GetActions(), 60, -1, false);
  a->SetAccelKey('n');
  a->SetAccelModifiers(0x08);
  int runs = 0;
  a->SetHandler([&](CVrnAction*) { ++runs; });
  SetActiveWindow(top);
  SetFocus(plainChild);
  // Queues the whole chord before reading a message, then counts the key-downs that
  // RouteAccelerator takes. A routed message skips TranslateMessage and DispatchMessageW, so it
  // makes no character and does not reach the focused window. The modifiers' own key-downs pass
  // through the loop too but match no entry.
  auto press = [&](UINT vk, std::initializer_list<UINT> mods) {
    for (UINT m : mods) plat::ui::input::KeyEvent(m, true);
    plat::ui::input::KeyEvent(vk, true);
    plat::ui::input::KeyEvent(vk, false);
    for (UINT m : mods) plat::ui::input::KeyEvent(m, false);
    int routed = 0;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if ((msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) && RouteAccelerator(&msg, top)) {
        ++routed;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return routed;
  };
  // Modifiers must match exactly: with an entry for Ctrl+N, neither a bare N nor Ctrl+Shift+N is
  // routed.
  EXPECT_EQ(press('N', {VK_CONTROL}), 1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(press('N', {}), 0);
  EXPECT_EQ(press('N', {VK_CONTROL, VK_SHIFT}), 0);
  a->SetAccelKey('m');
  EXPECT_EQ(press('M', {VK_CONTROL}), 1);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(press('N', {VK_CONTROL}), 0) << "the old key is gone with the rebuilt table";
  DestroyWindow(top);
  plat::ui::PumpMessages();
}

}  // namespace
