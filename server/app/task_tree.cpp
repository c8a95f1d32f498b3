/*
 * Implements the tree's setters and the way a change travels. A setter swaps its value in and
 * calls Changed, in many cases only when the value differs; Changed takes the topmost task's lock
 * and lets OnChanged climb parent by parent. A parent derives its own values through its own
 * setters, so reports nest inside the outermost one and are counted in m_reportDepth. What arrives
 * at CRootTask is queued and goes to OnReport after the outermost report has released the tree
 * lock.
 */
#include "server/app/task_tree.h"

#include <algorithm>
#include <limits>

#include "platform/base/unicode.h"

namespace q7 {
namespace {

// Sums are formed in 64 bits and clamped here, so 2147483647 + 1 stays 2147483647 instead of
// overflowing.
std::int32_t Saturated(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The casts through uint32 stop sign extension: a high of -1 fills just the lower 32 bits and
// leaves low intact.
std::uint64_t PackRange(std::int32_t low, std::int32_t high) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(low)) << 32) | static_cast<std::uint32_t>(high);
}

bool SameIgnoringAsciiCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

CTask::CTask(const std::string& name, ITask* parent)
    : m_name(name), m_parent(parent), m_text(plat::Utf8ToWideString(name)) {}

// Children still listed die with their parent, without a report; a task taken out by RemoveTask is
// no longer among them.
CTask::~CTask() {
  for (ITask* child : m_children) child->Destroy();
}

CTask* CTask::Top() {
  CTask* task = this;
  while (auto* up = dynamic_cast<CTask*>(task->m_parent)) task = up;
  return task;
}

// The lock is recursive because derived changes come back here on the same thread. A child's move
// that shifts its parent raises the depth to 2, and the queue is handed on once it is back at 0.
void CTask::Changed(std::int32_t code) {
  CTask* top = Top();
  {
    std::lock_guard lock(top->m_treeLock);
    ++top->m_reportDepth;
    OnChanged(this, code);
    if (--top->m_reportDepth > 0) return;  // a derived change: the outermost report hands on
  }
  top->HandOnReached();
}

ITask* CTask::AddTask(const std::string& name) {
  auto* task = new CTask(name, this);
  m_children.push_back(task);
  Changed(kTaskChildren);
  return task;
}

// Detaches without destroying: after true the caller holds the task and has to Destroy it.
bool CTask::RemoveTask(ITask* task) {
  const auto at = std::find(m_children.begin(), m_children.end(), task);
  if (at == m_children.end()) return false;
  m_children.erase(at);
  Changed(kTaskChildren);
  return true;
}

ITask* CTask::GetTask(std::int64_t index) const {
  if (index < 0 || index >= static_cast<std::int64_t>(m_children.size())) return nullptr;
  return m_children[static_cast<std::size_t>(index)];
}

std::int32_t CTask::GetTaskCount() const { return static_cast<std::int32_t>(m_children.size()); }

// Reuses a child of the same name, so a measuring pass and the real pass meet the same tasks.
// While measuring, the task keeps its state; a done one is not restarted.
ITask* CTask::BeginTask(const std::string& name) {
  ITask* task = nullptr;
  for (ITask* child : m_children)
    if (SameIgnoringAsciiCase(child->GetName(), name)) {
      task = child;
      break;
    }
  if (task == nullptr) task = AddTask(name);
  if (!IsMeasuring() && task->GetState() == kTaskIdle) task->SetState(kTaskRunning);
  return task;
}

void CTask::EndTask(ITask* task) {
  if (task == nullptr || IsMeasuring()) return;
  if (std::find(m_children.begin(), m_children.end(), task) == m_children.end()) return;
  if (task->GetState() == kTaskRunning) task->SetState(kTaskDone);
}

std::wstring CTask::GetText() const {
  std::lock_guard lock(m_textLock);
  return m_text;
}

void CTask::SetText(const std::wstring& text) {
  {
    // The text lock ends before Changed, because whoever receives the report may call GetText,
    // which takes the same non-recursive mutex.
    std::lock_guard lock(m_textLock);
    if (m_text == text) return;
    m_text = text;
  }
  Changed(kTaskText);
}

std::wstring CTask::GetStatus() const {
  std::lock_guard lock(m_textLock);
  return m_status;
}

void CTask::SetStatus(const std::wstring& status) {
  {
    std::lock_guard lock(m_textLock);
    if (m_status != status) m_status = status;
  }
  Changed(kTaskStatus);  // also when unchanged: the view shows it again
}

std::int32_t CTask::GetLevel() const { return m_parent ? m_parent->GetLevel() + 1 : 0; }

void CTask::SetColor(COLORREF color) {
  if (m_color.exchange(color) == color) return;
  Changed(kTaskColor);
}

void CTask::GetRange(std::int32_t& low, std::int32_t& high) const {
  const std::uint64_t range = m_range;
  low = static_cast<std::int32_t>(static_cast<std::uint32_t>(range >> 32));
  high = static_cast<std::int32_t>(static_cast<std::uint32_t>(range));
}

void CTask::SetRange(std::int32_t low, std::int32_t high) {
  if (m_range.exchange(PackRange(low, high)) == PackRange(low, high)) return;
  Changed(kTaskRange);
}

void CTask::SetPosition(std::int32_t pos) {
  if (m_pos.exchange(pos) == pos) return;
  Changed(kTaskPos);
}

// While measuring, a position stands for the amount of work to come, so it becomes the upper end
// of the range.
void CTask::SetPos(std::int32_t pos) {
  if (IsMeasuring())
    SetRange(0, pos);
  else
    SetPosition(pos);
}

// Measured offsets of 30 and 20 on a fresh task give the range 0..50, which the same calls later
// walk through.
void CTask::OffsetPos(std::int32_t delta) {
  if (IsMeasuring()) {
    std::int32_t low, high;
    GetRange(low, high);
    SetRange(0, Saturated(std::int64_t{high} + delta));
  } else {
    SetPosition(Saturated(std::int64_t{m_pos} + delta));
  }
}

void CTask::SetFailed(std::int32_t failed) {
  if (m_failed.exchange(failed) == failed) return;
  Changed(kTaskFailed);
}

void CTask::SetState(std::int32_t state) {
  if (m_state.exchange(state) == state) return;
  if (state == kTaskRunning) {
    std::int32_t low, high;
    GetRange(low, high);
    m_pos = low;  // not reported as a move
  }
  Changed(kTaskState);
}

bool CTask::IsVisible() const { return m_visible && (m_parent == nullptr || m_parent->IsVisible()); }

void CTask::SetVisible(bool visible) {
  if (m_visible.exchange(visible) == visible) return;
  Changed(kTaskVisible);
}

std::int32_t CTask::GetFlags() const { return m_parent ? m_parent->GetFlags() : 0; }

void CTask::Report(const std::wstring& text, std::int32_t value) {
  if (m_parent) m_parent->Report(text, value);
}

// Derives from direct children only; a deeper report just passes through, as the task in between
// has already derived from it. A derived change reaches the root's queue ahead of the change that
// caused it.
void CTask::OnChanged(ITask* source, std::int32_t code) {
  if (source != this && source->GetParent() == this) {
    switch (code) {
      case kTaskActive: {
        bool any = false;
        for (ITask* child : m_children) any = any || child->GetActivity()->IsActive();
        m_activity.SetActive(any);
        break;
      }
      case kTaskChildren:
      case kTaskRange:
        if (m_autoRange) {
          // Children with the ranges 0..10 and 5..20 give 10 + 15, so this task gets 0..25.
          std::int64_t sum = 0;
          for (ITask* child : m_children) {
            std::int32_t low, high;
            child->GetRange(low, high);
            sum += std::int64_t{high} - low;
          }
          SetRange(0, Saturated(sum));
        }
        break;
      case kTaskColor:
        if (!source->IsVisible()) SetColor(source->GetColor());
        break;
      case kTaskFailed:
        if (source->GetFailed() == 1) SetFailed(1);
        break;
      case kTaskState:
        if (source->GetState() == kTaskDone) MarkBase();
        break;
      // m_base is this task's position when a child was last done. With a base of 10, a child of
      // range 5..20 standing at 8 puts this task at 10 + 8 - 5 = 13.
      case kTaskPos: {
        std::int32_t low, high;
        source->GetRange(low, high);
        SetPosition(Saturated(std::int64_t{m_base} + source->GetPos() - low));
        break;
      }
      default:
        break;
    }
  }
  if (m_parent) m_parent->OnChanged(source, code);
}

void CTask::CActivity::SetActive(bool active) {
  if (m_active.exchange(active) == active) return;
  m_frame = 0;
  m_task->Changed(kTaskActive);
}

void CTask::CActivity::SetStyle(std::int32_t style) {
  if (m_style.exchange(style) == style) return;
  m_task->Changed(kTaskActivity);
}

void CTask::CActivity::SetCurrent(std::int32_t current) {
  if (m_current.exchange(current) == current) return;
  m_task->Changed(kTaskActivity);
}

void CTask::CActivity::Step() {
  ++m_current;
  m_task->Changed(kTaskActivity);
}

void CRootTask::OnChanged(ITask* source, std::int32_t code) {
  CTask::OnChanged(source, code);
  std::lock_guard lock(m_queueLock);
  m_queue.emplace_back(source, code);
}

// Swapping the queue out lets OnReport run without m_queueLock; an override that changes a task
// would otherwise lock that mutex twice.
void CRootTask::HandOnReached() {
  std::vector<std::pair<ITask*, std::int32_t>> reached;
  {
    std::lock_guard lock(m_queueLock);
    reached.swap(m_queue);
  }
  for (const auto& [source, code] : reached) OnReport(source, code);
}

}  // namespace q7
