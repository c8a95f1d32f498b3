// The progress tree of long work (the download of update files): named tasks with a range, a position, a
// state, texts, a colour and a busy indicator. Every change is reported up the parent chain; each parent
// derives its own range, position, failed flag, colour and activity from its children on the way, and the
// root hands the reports on (to a view).
//
// Threads: the tree is built on one thread; a worker may then change values of existing tasks while
// another reads them. Scalars are atomic, texts sit under a per-task mutex (getters copy), and one tree
// lock covers a report's derivation; the root hands reports on after that lock is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/types.h"

namespace q7 {

struct ITask;

// Change codes.
inline constexpr std::int32_t kTaskActivity = 0;
inline constexpr std::int32_t kTaskActive = 1;
inline constexpr std::int32_t kTaskChildren = 2;
inline constexpr std::int32_t kTaskText = 3;
inline constexpr std::int32_t kTaskStatus = 4;
inline constexpr std::int32_t kTaskColor = 5;
inline constexpr std::int32_t kTaskFailed = 6;
inline constexpr std::int32_t kTaskState = 7;
inline constexpr std::int32_t kTaskRange = 8;
inline constexpr std::int32_t kTaskPos = 9;
inline constexpr std::int32_t kTaskVisible = 10;

// States.
inline constexpr std::int32_t kTaskIdle = 0;
inline constexpr std::int32_t kTaskRunning = 1;
inline constexpr std::int32_t kTaskDone = 2;

// Root flags.
inline constexpr std::int32_t kTaskCancelRequested = 1 << 0;
inline constexpr std::int32_t kTaskMeasuring = 1 << 1;

struct IActivity {
  virtual ITask* GetTask() = 0;
  virtual bool IsActive() const = 0;
  virtual void SetActive(bool active) = 0;
  virtual std::int32_t GetStyle() const = 0;
  virtual void SetStyle(std::int32_t style) = 0;
  virtual std::uint32_t NextFrame() = 0;
  virtual std::int32_t GetCurrent() const = 0;
  virtual void SetCurrent(std::int32_t current) = 0;
  virtual void Step() = 0;
  virtual ~IActivity() = default;
};

struct ITask {
  virtual void Destroy() = 0;
  virtual std::string GetName() const = 0;
  virtual ITask* GetParent() const = 0;
  virtual ITask* AddTask(const std::string& name) = 0;
  virtual bool RemoveTask(ITask* task) = 0;
  virtual ITask* GetTask(std::int64_t index) const = 0;
  virtual std::int32_t GetTaskCount() const = 0;
  virtual ITask* BeginTask(const std::string& name) = 0;
  virtual void EndTask(ITask* task) = 0;
  virtual std::wstring GetText() const = 0;
  virtual void SetText(const std::wstring& text) = 0;
  virtual std::wstring GetStatus() const = 0;
  virtual void SetStatus(const std::wstring& status) = 0;
  virtual std::int32_t GetLevel() const = 0;
  virtual COLORREF GetColor() const = 0;
  virtual void SetColor(COLORREF color) = 0;
  virtual void GetRange(std::int32_t& low, std::int32_t& high) const = 0;
  virtual void SetRange(std::int32_t low, std::int32_t high) = 0;
  virtual std::int32_t GetPos() const = 0;
  virtual void SetPos(std::int32_t pos) = 0;
  virtual void OffsetPos(std::int32_t delta) = 0;
  virtual void* GetData() const = 0;
  virtual void SetData(void* data) = 0;
  virtual std::int64_t GetRow() const = 0;
  virtual void SetRow(std::int64_t row) = 0;
  virtual std::int32_t GetFailed() const = 0;
  virtual void SetFailed(std::int32_t failed) = 0;
  virtual std::int32_t GetState() const = 0;
  virtual void SetState(std::int32_t state) = 0;
  virtual bool IsVisible() const = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual bool GetAutoRange() const = 0;
  virtual void SetAutoRange(bool autoRange) = 0;
  virtual std::int32_t GetFlags() const = 0;
  virtual bool IsCancelled() const = 0;
  virtual bool IsMeasuring() const = 0;
  virtual IActivity* GetActivity() = 0;
  virtual void Report(const std::wstring& text, std::int32_t value) = 0;
  virtual void MarkBase() = 0;
  virtual ~ITask() = default;
  virtual void OnChanged(ITask* source, std::int32_t code) = 0;
};

class CTask : public ITask {
 public:
  CTask(const std::string& name, ITask* parent);
  ~CTask() override;
  CTask(const CTask&) = delete;
  CTask& operator=(const CTask&) = delete;

  void Destroy() override { delete this; }
  std::string GetName() const override { return m_name; }
  ITask* GetParent() const override { return m_parent; }
  ITask* AddTask(const std::string& name) override;
  bool RemoveTask(ITask* task) override;
  ITask* GetTask(std::int64_t index) const override;
  std::int32_t GetTaskCount() const override;
  ITask* BeginTask(const std::string& name) override;
  void EndTask(ITask* task) override;
  std::wstring GetText() const override;
  void SetText(const std::wstring& text) override;
  std::wstring GetStatus() const override;
  void SetStatus(const std::wstring& status) override;
  std::int32_t GetLevel() const override;
  COLORREF GetColor() const override { return m_color; }
  void SetColor(COLORREF color) override;
  void GetRange(std::int32_t& low, std::int32_t& high) const override;
  void SetRange(std::int32_t low, std::int32_t high) override;
  std::int32_t GetPos() const override { return m_pos; }
  void SetPos(std::int32_t pos) override;
  void OffsetPos(std::int32_t delta) override;
  void* GetData() const override { return m_data; }
  void SetData(void* data) override { m_data = data; }
  std::int64_t GetRow() const override { return m_row; }
  void SetRow(std::int64_t row) override { m_row = row; }
  std::int32_t GetFailed() const override { return m_failed; }
  void SetFailed(std::int32_t failed) override;
  std::int32_t GetState() const override { return m_state; }
  void SetState(std::int32_t state) override;
  bool IsVisible() const override;
  void SetVisible(bool visible) override;
  bool GetAutoRange() const override { return m_autoRange; }
  void SetAutoRange(bool autoRange) override { m_autoRange = autoRange; }
  std::int32_t GetFlags() const override;
  bool IsCancelled() const override { return (GetFlags() & kTaskCancelRequested) != 0; }
  bool IsMeasuring() const override { return (GetFlags() & kTaskMeasuring) != 0; }
  IActivity* GetActivity() override { return &m_activity; }
  void Report(const std::wstring& text, std::int32_t value) override;
  void MarkBase() override { m_base = m_pos.load(); }
  void OnChanged(ITask* source, std::int32_t code) override;

  class CActivity final : public IActivity {
   public:
    explicit CActivity(CTask* task) : m_task(task) {}
    ITask* GetTask() override { return m_task; }
    bool IsActive() const override { return m_active; }
    void SetActive(bool active) override;
    std::int32_t GetStyle() const override { return m_style; }
    void SetStyle(std::int32_t style) override;
    std::uint32_t NextFrame() override { return m_frame++; }
    std::int32_t GetCurrent() const override { return m_current; }
    void SetCurrent(std::int32_t current) override;
    void Step() override;

   private:
    CTask* m_task;
    std::atomic<bool> m_active{false};
    std::atomic<std::int32_t> m_style{0};
    std::atomic<std::int32_t> m_current{0};
    std::atomic<std::uint32_t> m_frame{0};
  };

 protected:
  // Reports a change of this task: the derivation climbs under the tree lock; when this is the outermost
  // report, the root's queue is handed on afterwards.
  void Changed(std::int32_t code);
  // The root hands on what reached it once the derivation is done.
  virtual void HandOnReached() {}

 private:
  CTask* Top();
  void SetPosition(std::int32_t pos);  // without the measuring rule

  const std::string m_name;
  ITask* const m_parent;
  std::vector<ITask*> m_children;  // changed only on the building thread
  mutable std::mutex m_textLock;
  std::wstring m_text;
  std::wstring m_status;
  std::atomic<std::int32_t> m_failed{0};
  std::atomic<std::int32_t> m_state{kTaskIdle};
  // One 64-bit word, so a reader never sees the low of one range with the high of another.
  std::atomic<std::uint64_t> m_range{0};
  std::atomic<std::int32_t> m_pos{0};
  std::atomic<void*> m_data{nullptr};
  std::atomic<std::int64_t> m_row{0};
  std::atomic<bool> m_visible{true};
  std::atomic<COLORREF> m_color{static_cast<COLORREF>(-1)};
  CActivity m_activity{this};
  std::atomic<std::int32_t> m_base{0};
  std::atomic<bool> m_autoRange{true};

  // Used on the topmost task of a tree only.
  std::recursive_mutex m_treeLock;
  int m_reportDepth = 0;
};

class CRootTask : public CTask {
 public:
  CRootTask() : CTask("root", nullptr) {}
  std::int32_t GetFlags() const override { return m_flags; }
  void SetFlags(std::int32_t flags) { m_flags = flags; }
  void OnChanged(ITask* source, std::int32_t code) override;

 protected:
  // Every report that reached the root, in order, after the derivation (no tree lock held). A view's
  // root turns them into its updates.
  virtual void OnReport(ITask* /*source*/, std::int32_t /*code*/) {}

 private:
  void HandOnReached() override;

  std::atomic<std::int32_t> m_flags{0};
  std::mutex m_queueLock;
  std::vector<std::pair<ITask*, std::int32_t>> m_queue;
};

}  // namespace q7
