/*
 * Checks the packet action tree and the counters each action carries. A tree is built by
 * constructing every child with its parent, which appends it to the parent's list and leaves the
 * parent to delete it. The tests then rearrange that list, push packets in at the top and read
 * what reached the leaf, or walk the tree with a visitor. The statistics tests use counters
 * without a tree and pass the time in themselves, so rates come out exact; two of them run several
 * threads against one counter object.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server/pipeline/action_root.h"
#include "server/pipeline/debug_actions.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/pipeline/test_host.h"

using namespace q7;
using q7::testing::CRecordAction;
using q7::testing::CTraceVisitor;

namespace {

// Records its deletion and the parent it had by then, so a test can see who deleted it and how often.
struct Ledger {
  // Names in the order the destructors ran; an action deleted twice would appear twice.
  std::vector<std::string> deleted;
  // Runs parallel to deleted: entry i belongs to the action named in deleted[i].
  std::vector<bool> parentClearedFirst;
};

// Its destructor body runs before the base class destructor, which is where the children go, so a
// parent's name is recorded ahead of its children's.
class CLedgerAction final : public CPacketAction {
 public:
  CLedgerAction(IPacketAction* parent, std::string name, Ledger& ledger)
      : CPacketAction(parent), m_label(std::move(name)), m_ledger(ledger) {}
  ~CLedgerAction() override {
    m_ledger.deleted.push_back(m_label);
    m_ledger.parentClearedFirst.push_back(GetParent() == nullptr);
  }
  const char* GetTypeName() override { return "Ledger"; }

 private:
  std::string m_label;
  // Held by reference, so the ledger has to be declared before the tree that reports to it and
  // outlive it.
  Ledger& m_ledger;
};

}  // namespace

// The rule behind the table: no children gives 1, children that are all 0 give 0, all 1 give 1,
// and a mixture or any 2 gives 2. So {1, 0} comes out as 2.
TEST(Action, StateCombinesChildren) {
  struct Case {
    std::vector<int> children;
    int expected;
  } cases[] = {{{}, 1}, {{1, 0}, 2}, {{0, 0}, 0}, {{0}, 0}, {{1, 2}, 2}, {{2}, 2}, {{1, 1, 1}, 1}, {{0, 2}, 2}};
  for (const Case& c : cases) {
    CPacketDebug parent(nullptr);
    for (int s : c.children) (new CRecordAction(&parent))->state = s;
    EXPECT_EQ(parent.GetState(), c.expected) << c.children.size() << " children";
  }
  CPacketRxMC rx(nullptr);
  // Differs from CPacketDebug, which reports 1 when it has no children.
  EXPECT_EQ(rx.GetState(), 0);
  new CRecordAction(&rx);
  EXPECT_EQ(rx.GetState(), 0);  // whatever its children say
}

TEST(Action, ChildListOperations) {
  CPacketDebug parent(nullptr);
  auto* a = new CPacketDebug(&parent);
  auto* b = new CPacketDebug(&parent);
  auto* c = new CPacketDebug(&parent);
  EXPECT_EQ(parent.GetChildCount(), 3u);
  EXPECT_EQ(parent.GetChild(2), c);  // created last, appended last
  EXPECT_EQ(a->GetParent(), &parent);
  EXPECT_EQ(a->GetRoot(), nullptr);  // no root above

  // Lives on the stack, so it must not be in the list when the parent deletes its children.
  CPacketDebug stranger(nullptr);
  // An action that is not in the list gets the child count as its index, here 3, one past the last
  // valid index.
  EXPECT_EQ(parent.IndexOf(&stranger), 3u);
  EXPECT_FALSE(parent.MoveChild(&stranger, 0));
  // A target index past the end is cut back to the end: {a, b, c} becomes {b, c, a}.
  EXPECT_TRUE(parent.MoveChild(a, 100));
  EXPECT_EQ(parent.GetChildren(), (std::vector<IPacketAction*>{b, c, a}));
  EXPECT_TRUE(parent.MoveChild(a, 0));
  EXPECT_EQ(parent.GetChildren(), (std::vector<IPacketAction*>{a, b, c}));
  // Starts at a value no lookup here can return, so the 2 below must have been written by
  // FindChild.
  std::size_t index = 99;
  EXPECT_TRUE(parent.FindChild(c, &index));
  EXPECT_EQ(index, 2u);
  EXPECT_FALSE(parent.FindChild(&stranger, &index));

  // Sets only the pointer; the parent's list does not gain an entry, as the unchanged count below
  // shows.
  stranger.SetParent(&parent);
  parent.RemoveChild(&stranger);  // not a child: its parent pointer is cleared anyway
  EXPECT_EQ(stranger.GetParent(), nullptr);
  EXPECT_EQ(parent.GetChildCount(), 3u);

  // Removal detaches without deleting: b is still used below, and it would leak if it were not
  // inserted again.
  parent.RemoveChild(b);
  EXPECT_EQ(b->GetParent(), nullptr);
  parent.InsertChild(b, 1);
  b->SetParent(&parent);
  EXPECT_EQ(parent.GetChildren(), (std::vector<IPacketAction*>{a, b, c}));
  // Index 50 in a list of three still inserts the child, so ownership is taken whatever the index.
  parent.InsertChild(new CPacketDebug(nullptr), 50);
  EXPECT_EQ(parent.GetChildCount(), 4u);
}

TEST(Action, DeletingTheRootDeletesEachActionOnce) {
  Ledger ledger;
  // On the heap because Release below destroys it.
  auto* root = new CPacketActionRoot(nullptr);
  auto* top = new CLedgerAction(root, "top", ledger);
  new CLedgerAction(top, "inner1", ledger);
  auto* inner2 = new CLedgerAction(top, "inner2", ledger);
  new CLedgerAction(inner2, "leaf", ledger);
  new CLedgerAction(root, "second", ledger);
  root->Release();
  // Depth first in list order: top goes before its own children, and inner2's leaf goes before
  // root's second child.
  EXPECT_EQ(ledger.deleted, (std::vector<std::string>{"top", "inner1", "inner2", "leaf", "second"}));
  // Each action is detached before it is deleted, so its destructor cannot reach a parent that is
  // itself being torn down.
  for (bool cleared : ledger.parentClearedFirst) EXPECT_TRUE(cleared);

  // DeleteChildren empties the list; the action itself stays.
  Ledger second;
  CPacketDebug holder(nullptr);
  new CLedgerAction(&holder, "x", second);
  holder.DeleteChildren();
  EXPECT_EQ(holder.GetChildCount(), 0u);
  EXPECT_EQ(second.deleted.size(), 1u);
}

TEST(Action, DebugAndRxPassEverythingOnUncounted) {
  CPacketDebug debug(nullptr);
  auto* rx = new CPacketRxMC(&debug);
  auto* leaf = new CRecordAction(rx);
  auto si = q7::testing::MakeStreamInfo();
  auto data = q7::testing::MakeData(1, 2, 3, {4});
  auto silence = q7::testing::MakeSilence(1);
  debug.Start();
  debug.OnStreamInfo(AsStreamInfo(*si));
  debug.OnData(AsData(*data));
  debug.OnPacket(*q7::testing::MakeRaceControl());
  debug.OnSilence(*silence);
  debug.OnType4(*q7::testing::MakeEndOfPlayback());
  debug.OnType7(*q7::testing::MakeType7());
  debug.Stop();
  // One letter for each of the eight calls above, in call order, from s for Start to x for Stop.
  EXPECT_EQ(leaf->Ops(), "sSDPQ47x");
  EXPECT_EQ(debug.GetStatistics().GetPackets(), 0u);
  EXPECT_EQ(rx->GetStatistics().GetPackets(), 0u);
}

TEST(Action, VisitOrder) {
  CPacketDebug debug(nullptr);
  auto* rx = new CPacketRxMC(&debug);
  new CPacketDebug(rx);  // below Rx: never visited
  auto* inner = new CPacketDebug(&debug);
  new CPacketRxMC(inner);
  CTraceVisitor visitor;
  debug.Accept(visitor);
  // Each visited child is written in its own parentheses after its parent's name. The Debug below
  // the first Rx is missing because the walk does not descend through Rx.
  EXPECT_EQ(visitor.trace, "Debug(Rx)(Debug(Rx))");

  CPacketActionRoot root(nullptr);  // no visit of its own: walks its children only
  new CPacketDebug(&root);
  CTraceVisitor rootVisitor;
  root.Accept(rootVisitor);
  EXPECT_EQ(rootVisitor.trace, "(Debug)");
}

TEST(Statistics, CountersMaskAndRate) {
  CActionStatistics s;
  EXPECT_EQ(s.GetErrorMask(), 0xFFu);
  s.AddPacket(100);
  s.AddPacket(28);
  // Kind k is added k times, so all seven kinds together make 1 + 2 + ... + 7 = 28.
  for (int kind = 1; kind <= 7; ++kind) s.AddError(kind, static_cast<std::uint32_t>(kind));
  // Kinds 0 and 8 lie outside the range 1 to 7 and leave the total at 28.
  s.AddError(0);
  s.AddError(8);
  EXPECT_EQ(s.GetPackets(), 2u);
  EXPECT_EQ(s.GetErrorTotal(), 28u);
  // Only kinds 2 and 7 remain selected: 2 + 7 = 9. The mask filters the total when it is read, not
  // the counts themselves.
  s.SetErrorMask((1u << 2) | (1u << 7) | 1u);  // bit 0 selects nothing
  EXPECT_EQ(s.GetErrorTotal(), 9u);

  const std::uint32_t t0 = s.GetRateTime();
  EXPECT_EQ(s.UpdateByteRate(t0 + 999), 0.0);  // too soon: the last rate, bytes kept
  EXPECT_EQ(s.GetBytes(), 128u);
  // 100 + 28 bytes over 2000 ms are 64 bytes a second; this call also takes the bytes and moves
  // the rate time.
  EXPECT_DOUBLE_EQ(s.UpdateByteRate(t0 + 2000), 64.0);
  EXPECT_EQ(s.GetBytes(), 0u);
  EXPECT_EQ(s.GetRateTime(), t0 + 2000);
}

TEST(Statistics, TakeAndZeroLosesNoCount) {
  CActionStatistics s;
  constexpr int kAdders = 4;
  constexpr int kAdds = 200000;
  std::atomic<bool> done{false};
  std::uint64_t taken = 0;
  // Only this thread touches taken until it is joined, so a plain integer is enough.
  std::thread reader([&] {
    while (!done.load()) taken += s.TakeBytes();
  });
  std::vector<std::thread> adders;
  for (int i = 0; i < kAdders; ++i)
    adders.emplace_back([&] {
      for (int n = 0; n < kAdds; ++n) s.AddPacket(3);
    });
  for (auto& a : adders) a.join();
  done = true;
  reader.join();
  // Collects what was added after the reader's last take. With it the sum must be 4 * 200000 * 3 =
  // 2400000; reading and zeroing in two separate steps would drop any bytes added in between.
  taken += s.TakeBytes();
  EXPECT_EQ(taken, std::uint64_t{kAdders} * kAdds * 3);
  EXPECT_EQ(s.GetPackets(), std::uint32_t{kAdders * kAdds});
}

TEST(Statistics, ConcurrentStatusReadersAgreeOnTheRate) {
  // Two status reports of one action may recompute at once; only one of them may take the bytes, the
  // other must not overwrite that rate with the rate of the nothing it took.
  constexpr int kReaders = 4;
  constexpr int kRounds = 200;
  int wrong = 0;
  for (int round = 0; round < kRounds && wrong == 0; ++round) {
    // A fresh object each round, since a rate can be won only once from the same start time.
    CActionStatistics s;
    const std::uint32_t t0 = s.GetRateTime();
    s.AddBytes(4000);
    std::atomic<int> ready{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i)
      readers.emplace_back([&] {
        // Holds every reader until all four have started, so that their updates overlap instead of
        // running one after another.
        ready.fetch_add(1);
        while (ready.load() < kReaders) std::this_thread::yield();
        s.UpdateByteRate(t0 + 2000);
      });
    for (auto& r : readers) r.join();
    // 4000 bytes over 2 seconds give 2000. A reader that took nothing and still stored its result
    // would leave 0 here.
    if (s.GetByteRate() != 2000.0 || s.GetRateTime() != t0 + 2000 || s.GetBytes() != 0) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}
