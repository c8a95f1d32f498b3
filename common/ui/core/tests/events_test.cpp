#include <gtest/gtest.h>

#include <vector>

#include "common/app/event.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/notify_event.h"
#include "common/ui/core/tests/fakes.h"

namespace {

// Handlers of a window's events: each records that it ran and what handled was.
struct Owner {
  std::vector<bool> seen;
  bool setHandled = true;
  void OnClick(CWin32Args* args) {
    seen.push_back(args->handled);
    args->handled = setHandled;
  }
  void OnMove(CWin32PosArgs* args) {
    seen.push_back(args->handled);
    args->point.x += 1;  // the message's own position
  }
};
using ClickHandler = vrn::CEventHandlerImplT<Owner, CWin32Args>;

TEST(WindowEvents, LaterHandlersSeeWhatEarlierOnesLeftInTheArguments) {
  uitest::FakeWindow window;
  vrn::CEvent<CWin32Args> click;
  Owner first, second, third;
  first.setHandled = false;
  click.Add(new ClickHandler(&first, &Owner::OnClick));
  click.Add(new ClickHandler(&second, &Owner::OnClick));
  click.Add(new ClickHandler(&third, &Owner::OnClick));
  CWin32Args args{&window};
  EXPECT_TRUE(args.handled);  // preset before firing
  EXPECT_EQ(click.Fire(&args), 3u);
  EXPECT_EQ(first.seen, std::vector<bool>{true});
  EXPECT_EQ(second.seen, std::vector<bool>{false});  // the first cleared it
  EXPECT_EQ(third.seen, std::vector<bool>{true});    // the second set it again
  EXPECT_TRUE(args.handled);

  click = new ClickHandler(&first, &Owner::OnClick);  // Set: exactly one handler
  EXPECT_EQ(click.Count(), 1u);
  click.Enable(false);
  EXPECT_EQ(click.Fire(&args), 0u);
  EXPECT_EQ(first.seen.size(), 1u);
}

TEST(WindowEvents, PositionArgumentsReferToTheMessagesPoint) {
  uitest::FakeWindow window;
  vrn::CEvent<CWin32PosArgs> move;
  Owner owner;
  move.Add(new vrn::CEventHandlerImplT<Owner, CWin32PosArgs>(&owner, &Owner::OnMove));
  move.Add(new vrn::CEventHandlerImplT<Owner, CWin32PosArgs>(&owner, &Owner::OnMove));
  POINT at{10, 20};
  CWin32PosArgs args(&window, at, 0x1);
  EXPECT_EQ(move.Fire(&args), 2u);
  EXPECT_EQ(at, (POINT{12, 20}));
  EXPECT_EQ(args.sender, &window);
  EXPECT_EQ(args.keyFlags, 0x1u);
  // Removing with an equal temporary removes both copies.
  move.Remove(new vrn::CEventHandlerImplT<Owner, CWin32PosArgs>(&owner, &Owner::OnMove));
  EXPECT_FALSE(move.HasHandlers());
}

// A resource that changes and tells its window through its notification slot.
struct Resource {
  CNotifyEventHolder changed;
  int value = 0;
  void Set(int v) {
    if (v == value) return;
    value = v;
    changed.Fire();
  }
};

struct Holder {
  int changes = 0;
  void OnChanged() { ++changes; }
  int Answer() { return 42; }
};

// A callback that counts its deletion.
struct Counted : CNotifyEvent {
  explicit Counted(int* deleted) : deleted(deleted) {}
  ~Counted() override { ++*deleted; }
  LRESULT Invoke() override { return 7; }
  int* deleted;
};

TEST(ChangeNotification, TheSlotCallsItsOneCallbackWhileEnabled) {
  Resource text;
  text.Set(1);  // the slot is empty: the change is silent, and firing answers true
  EXPECT_EQ(text.changed.Fire(), 1);

  Holder window;
  text.changed.Set(CNotifyEventDispatch<Holder>::New(&window, &Holder::OnChanged));
  text.Set(2);
  text.Set(2);  // unchanged: no notification
  EXPECT_EQ(window.changes, 1);
  text.changed.Enable(false);
  text.Set(3);
  EXPECT_EQ(window.changes, 1);
  EXPECT_EQ(text.changed.Fire(), 0) << "disabled: false";
  EXPECT_EQ(window.changes, 1);
  text.changed.Enable(true);

  CNotifyEventHolder slot;
  slot.Set(CNotifyEventDispatch<Holder, int>::New(&window, &Holder::Answer));
  EXPECT_EQ(slot.Fire(), 42);  // the callback's result is passed back
}

TEST(ChangeNotification, TheSlotOwnsItsCallback) {
  int deleted = 0;
  {
    CNotifyEventHolder slot;
    slot.Set(new Counted(&deleted));
    EXPECT_EQ(slot.Fire(), 7);
    CNotifyEvent* second = new Counted(&deleted);
    slot.Set(second);
    EXPECT_EQ(deleted, 1);  // the previous one went
    slot.Set(second);       // the same one again is kept
    EXPECT_EQ(deleted, 1);
  }
  EXPECT_EQ(deleted, 2);  // the slot deleted the current one with itself
}

}  // namespace
