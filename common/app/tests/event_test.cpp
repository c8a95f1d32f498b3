/*
 * Checks an event that calls its handlers in the order they were added and returns how many it
 * called. Handlers pair an object with a method and are handed over with new; the event deletes
 * them, including the temporaries given to Remove for comparison.
 */
#include <gtest/gtest.h>

#include "common/app/event.h"

namespace {
struct Args {
  std::vector<int>* order;
  bool handled = true;
};
struct Owner {
  int id;
  vrn::CEvent<Args>* subscribeDuringFire = nullptr;
  void On(Args* a) {
    a->order->push_back(id);
    // Clearing the pointer makes this a single subscription; otherwise each firing would add
    // another handler.
    if (subscribeDuringFire) {
      subscribeDuringFire->Add(new vrn::CEventHandlerImplT<Owner, Args>(this, &Owner::Other));
      subscribeDuringFire = nullptr;
    }
  }
  void Other(Args* a) { a->order->push_back(100 + id); }
};
using H = vrn::CEventHandlerImplT<Owner, Args>;
}  // namespace

TEST(Event, FiresInSubscriptionOrderWhileEnabled) {
  vrn::CEvent<Args> ev;
  Owner a{1}, b{2}, c{3};
  ev.Add(new H(&a, &Owner::On));
  ev.Add(new H(&b, &Owner::On));
  ev.Add(new H(&c, &Owner::On));
  std::vector<int> order;
  Args args{&order};
  EXPECT_EQ(ev.Fire(&args), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  ev.Enable(false);
  EXPECT_EQ(ev.Fire(&args), 0u);
  EXPECT_EQ(order.size(), 3u);
}

TEST(Event, RemoveSetAndSubscribeDuringFire) {
  vrn::CEvent<Args> ev;
  Owner a{1}, b{2};
  ev.Add(new H(&a, &Owner::On));
  ev.Add(new H(&a, &Owner::On));
  ev.Add(new H(&b, &Owner::On));
  ev.Remove(new H(&a, &Owner::On));  // equal temporary removes both copies
  EXPECT_EQ(ev.Count(), 1u);
  ev.Remove(new H(&a, &Owner::Other));  // never added: nothing removed, temporary deleted
  EXPECT_EQ(ev.Count(), 1u);
  auto* stored = new H(&a, &Owner::On);
  ev.Add(stored);
  ev.Remove(stored);  // the stored pointer itself: deleted once
  EXPECT_EQ(ev.Count(), 1u);

  b.subscribeDuringFire = &ev;
  std::vector<int> order;
  Args args{&order};
  EXPECT_EQ(ev.Fire(&args), 1u);  // the new handler waits for the next firing
  EXPECT_EQ(ev.Fire(&args), 2u);
  // The first firing gives 2 and adds Other; the second gives 2 again, then 102 from 100 + id.
  EXPECT_EQ(order, (std::vector<int>{2, 2, 102}));

  // Assignment replaces the whole list: the two handlers present before give way to this one.
  ev = new H(&a, &Owner::On);
  EXPECT_EQ(ev.Count(), 1u);
  ev.Add(nullptr);
  EXPECT_EQ(ev.Count(), 1u);
}
