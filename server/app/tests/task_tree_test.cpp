/*
 * Builds small task trees under a root that records reports, and checks how changes in a child
 * travel upwards. Ranges, positions, failure and activity are set on a child and read back from
 * its parent and the root, while flags are set on the root and take effect further down. The
 * recording root is the end of the report path, so a test clears it, makes one change and compares
 * what arrived. The edge cases run from a table, each on a tree of its own, and the last test
 * changes a child on one thread while another reads it.
 */
#include "server/app/task_tree.h"

#include <atomic>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace q7;

// A root that keeps every report handed on to it, as "name:code".
class RecordingRoot : public CRootTask {
 public:
  // Returns a copy made under the lock, so the caller compares a list that later reports cannot
  // change.
  std::vector<std::string> Seen() {
    std::lock_guard lock(m_lock);
    return m_seen;
  }
  // Drops the reports of the setup, so that the next comparison covers only the step under test.
  void Clear() {
    std::lock_guard lock(m_lock);
    m_seen.clear();
  }

 protected:
  // The tests read the list straight after a change without waiting, so a report has to be here
  // before the call that caused it returns.
  void OnReport(ITask* source, std::int32_t code) override {
    std::lock_guard lock(m_lock);
    m_seen.push_back(source->GetName() + ":" + std::to_string(code));
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_seen;
};

// Takes both ends from a single GetRange call, which has to fill both. The threaded test needs
// this: two separate calls could return ends of different ranges.
std::pair<std::int32_t, std::int32_t> Range(ITask* task) {
  std::int32_t low, high;
  task->GetRange(low, high);
  return {low, high};
}

TEST(TaskTree, ChildrenAddUpOneAfterAnother) {
  RecordingRoot root;
  ITask* download = root.AddTask("download");
  ITask* files[3];
  for (int i = 0; i < 3; ++i) {
    files[i] = download->AddTask("file" + std::to_string(i));
    files[i]->SetRange(0, 100);
  }
  // Three spans of 100 make 0 to 300, and the root takes over the span of its only child.
  EXPECT_EQ(Range(download), std::make_pair(0, 300));
  EXPECT_EQ(Range(&root), std::make_pair(0, 300));
  ITask* first = download->BeginTask("FILE0");  // names compare without regard to case
  EXPECT_EQ(first, files[0]);
  first->SetPos(40);
  EXPECT_EQ(download->GetPos(), 40);
  EXPECT_EQ(root.GetPos(), 40);
  first->SetPos(100);
  download->EndTask(first);  // the base is where the parent stood then
  EXPECT_EQ(first->GetState(), kTaskDone);
  // The ended first file left the parent at 100, so 25 in the second file puts it at 100 + 25 =
  // 125.
  download->BeginTask("file1")->SetPos(25);
  EXPECT_EQ(download->GetPos(), 125);
  EXPECT_EQ(root.GetPos(), 125);
  EXPECT_EQ(download->GetLevel(), 1);
  EXPECT_EQ(files[2]->GetLevel(), 2);
}

TEST(TaskTree, ReportsClimbToTheRootInOrder) {
  RecordingRoot root;
  ITask* parent = root.AddTask("parent");
  root.Clear();
  ITask* child = parent->BeginTask("child");  // a new child: code 2 before the state's 7
  // The addition is reported with the parent as its source, the change of state with the child.
  EXPECT_EQ(root.Seen(), (std::vector<std::string>{"parent:2", "child:7"}));
  root.Clear();
  child->SetState(kTaskRunning);  // already running: nothing
  child->SetText(L"child");       // the text it has: nothing
  child->SetStatus(L"");          // a status is reported even when it is the same
  EXPECT_EQ(root.Seen(), (std::vector<std::string>{"child:4"}));
  root.Clear();
  child->GetActivity()->SetActive(true);  // the parent's and the root's activity follow
  EXPECT_TRUE(parent->GetActivity()->IsActive());
  EXPECT_TRUE(root.GetActivity()->IsActive());
  // The reports run from the top down: the ancestors become active before the child reports.
  EXPECT_EQ(root.Seen(), (std::vector<std::string>{"root:1", "parent:1", "child:1"}));
}

TEST(TaskTree, TheEdgesOfEachRule) {
  // The lambdas capture nothing, so they convert to plain function pointers and get their tree
  // only through the arguments.
  struct Case {
    const char* name;
    void (*run)(RecordingRoot& root, ITask* parent, ITask* child);
  } cases[] = {
      {"a running task set running again keeps its position",
       [](RecordingRoot&, ITask*, ITask* child) {
         child->SetRange(10, 20);
         child->SetState(kTaskRunning);
         // The started task stands at the low end of its range, 10. Setting the same state again
         // must not throw 15 back to it.
         EXPECT_EQ(child->GetPos(), 10);
         child->SetPos(15);
         child->SetState(kTaskRunning);
         EXPECT_EQ(child->GetPos(), 15);
       }},
      {"measuring sizes ranges and moves nothing",
       [](RecordingRoot& root, ITask* parent, ITask* child) {
         root.SetFlags(kTaskMeasuring);
         EXPECT_EQ(parent->BeginTask("child")->GetState(), kTaskIdle);
         // While measuring, a position widens the range instead of moving the task: 250 becomes
         // the high end, and the offset of 10 makes it 260.
         child->SetPos(250);
         EXPECT_EQ(child->GetPos(), 0);
         EXPECT_EQ(Range(child), std::make_pair(0, 250));
         child->OffsetPos(10);
         EXPECT_EQ(Range(child), std::make_pair(0, 260));
         EXPECT_EQ(Range(parent), std::make_pair(0, 260));
         parent->EndTask(child);
         EXPECT_EQ(child->GetState(), kTaskIdle);
       }},
      {"a parent without auto range keeps its own",
       [](RecordingRoot&, ITask* parent, ITask* child) {
         parent->SetAutoRange(false);
         parent->SetRange(0, 7);
         // Neither a wider child nor an additional one may change the range set by hand.
         child->SetRange(0, 100);
         parent->AddTask("more")->SetRange(0, 5);
         EXPECT_EQ(Range(parent), std::make_pair(0, 7));
       }},
      {"empty ranges add nothing",
       [](RecordingRoot&, ITask* parent, ITask* child) {
         child->SetRange(5, 5);
         parent->AddTask("more")->SetRange(9, 9);
         // Only the width counts: 5 to 5 and 9 to 9 are both 0 wide, and their low ends do not
         // reach the parent.
         EXPECT_EQ(Range(parent), std::make_pair(0, 0));
       }},
      {"spans and positions saturate",
       [](RecordingRoot& root, ITask* parent, ITask* child) {
         const std::int32_t max = std::numeric_limits<std::int32_t>::max();
         child->SetRange(0, max);
         // This span alone is max + 10, too large for 32 bits even before the first child's is
         // added.
         parent->AddTask("more")->SetRange(-10, max);
         EXPECT_EQ(Range(parent), std::make_pair(0, max));
         EXPECT_EQ(Range(&root), std::make_pair(0, max));
         child->SetPos(max);
         child->OffsetPos(max);
         EXPECT_EQ(child->GetPos(), max);
       }},
      {"failure climbs and stays",
       [](RecordingRoot& root, ITask* parent, ITask* child) {
         child->SetFailed(1);
         EXPECT_EQ(parent->GetFailed(), 1);
         EXPECT_EQ(root.GetFailed(), 1);
         child->SetFailed(0);
         // Clearing the child's failure does not clear the one its parent has taken over.
         EXPECT_EQ(parent->GetFailed(), 1);
       }},
      {"only a hidden child's colour reaches its parent",
       [](RecordingRoot&, ITask* parent, ITask* child) {
         child->SetColor(0x0000FF);
         EXPECT_EQ(parent->GetColor(), static_cast<COLORREF>(-1));
         child->SetVisible(false);
         child->SetColor(0x00FF00);
         EXPECT_EQ(parent->GetColor(), static_cast<COLORREF>(0x00FF00));
       }},
      {"a hidden parent hides its subtree",
       [](RecordingRoot&, ITask* parent, ITask* child) {
         parent->SetVisible(false);
         EXPECT_FALSE(child->IsVisible());
       }},
      {"indexes outside the children give nothing",
       [](RecordingRoot&, ITask* parent, ITask* child) {
         EXPECT_EQ(parent->GetTask(-1), nullptr);
         // The count is one past the last valid index: with one child, 0 finds it and 1 gives
         // null.
         EXPECT_EQ(parent->GetTask(parent->GetTaskCount()), nullptr);
         EXPECT_EQ(parent->GetTask(0), child);
       }},
      {"removing a task that is not a child reports nothing",
       [](RecordingRoot& root, ITask* parent, ITask* child) {
         root.Clear();
         // The child is the root's grandchild, and removal looks only at direct children.
         EXPECT_FALSE(root.RemoveTask(child));
         EXPECT_TRUE(root.Seen().empty());
         EXPECT_TRUE(parent->RemoveTask(child));
         EXPECT_EQ(parent->GetTaskCount(), 0);
         child->Destroy();  // removed tasks are the caller's
       }},
      {"cancel is read from the root",
       [](RecordingRoot& root, ITask*, ITask* child) {
         root.SetFlags(kTaskCancelRequested);
         EXPECT_TRUE(child->IsCancelled());
         EXPECT_FALSE(child->IsMeasuring());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case keeps flags, failures and ranges from leaking into the next.
    RecordingRoot root;
    ITask* parent = root.AddTask("parent");
    ITask* child = parent->AddTask("child");
    c.run(root, parent, child);
  }
}

// A worker moves positions and texts while this thread reads them: every range read is one that was set
// (never the low of one with the high of another), every text a whole one.
TEST(TaskTree, AWorkerChangesValuesWhileAnotherThreadReads) {
  RecordingRoot root;
  ITask* parent = root.AddTask("parent");
  ITask* child = parent->AddTask("child");
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 100000; ++i) {
      // Every range is 1000 wide but starts elsewhere, so mixed ends show: low 5 with high 1006
      // would be 1001 wide.
      child->SetRange(i, i + 1000);
      child->SetPos(i + 500);
      child->SetStatus(i % 2 ? L"odd status text" : L"even");
    }
    done = true;
  });
  std::size_t reads = 0;
  while (!done) {
    const auto [low, high] = Range(child);
    // Before the worker's first range both ends are 0. Its first range, 0 to 1000, already counts
    // as 1000 wide because its high end is not 0.
    ASSERT_EQ(high - low, low == 0 && high == 0 ? 0 : 1000);
    const std::wstring status = child->GetStatus();
    ASSERT_TRUE(status.empty() || status == L"even" || status == L"odd status text");
    (void)parent->GetPos();
    ++reads;
  }
  worker.join();
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(Range(child), std::make_pair(99999, 100999));
  // The parent takes the child's width, not its ends: 100999 - 99999 = 1000.
  EXPECT_EQ(Range(parent), std::make_pair(0, 1000));
  EXPECT_FALSE(root.Seen().empty());
}

}  // namespace
