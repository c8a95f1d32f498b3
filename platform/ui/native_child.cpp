// Native children: display widgets kept over child windows' client areas.
// The layer remembers what it last told the backend of each (where, shown,
// its place in the stack) and, whenever a window of a top-level moves,
// sizes, shows, hides or changes z-order, tells it only what changed: one
// pass over the top-level's children covers moves of ancestors as well.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/thread.h"
#include "platform/ui/backend.h"
#include "platform/ui/internal.h"

namespace {

struct Told {
  HWND top = nullptr;
  RECT rect{};
  bool placed = false;  // rect was told
  bool shown = false;
};

struct ChildTable {
  std::mutex m;
  std::map<HWND, Told> children;
  std::map<HWND, std::vector<HWND>> stacks;  // per top-level, bottom first, as last told
};

ChildTable& Children() {
  static ChildTable* t = new ChildTable;  // windows may go during static destruction
  return *t;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The top-level's windows that have a native child, in paint order (a
// parent below its children, siblings bottom first).
void PaintOrder(HWND h, const std::map<HWND, Told>& known, std::vector<HWND>* out) {
  if (known.count(h)) out->push_back(h);
  std::vector<HWND> kids;
  for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) kids.push_back(c);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) PaintOrder(*it, known, out);
}

plat::ui::NativeChild Now(HWND hwnd, HWND top) {
  plat::ui::NativeChild c;
  c.hwnd = hwnd;
  c.topLevel = top;
  RECT client{}, topRect{};
  GetClientRect(hwnd, &client);
  POINT o{0, 0};
  ClientToScreen(hwnd, &o);
  GetWindowRect(top, &topRect);
  topRect = plat::ui::detail::NativeRectOf(top, topRect);  // what the backend holds of the top-level
  c.rect = RECT{o.x - topRect.left, o.y - topRect.top, o.x - topRect.left + client.right,
                o.y - topRect.top + client.bottom};
  c.shown = IsWindowVisible(hwnd) && client.right > 0 && client.bottom > 0;
  return c;
}

}  // namespace

namespace plat::ui {

bool AttachNativeChild(HWND hwnd, NativeWidget widget) {
  HWND top = hwnd ? GetAncestor(hwnd, GA_ROOT) : nullptr;
  const bool child = top && top != hwnd && (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) &&
                     GetWindowThreadProcessId(hwnd, nullptr) == plat::CurrentThreadId();
  // On another thread than the backend's, the calls run on the backend's thread.
  IBackend& backend = Backend();
  if (!child) {
    // Handed over all the same, for the backend to release, under no window's handle: hwnd may have a
    // native child of its own (a window of another thread), which stays.
    if (widget) {
      NativeChild lost;
      backend.CreateChild(lost, widget);
      backend.DestroyChild(nullptr);
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  DetachNativeChild(hwnd);
  NativeChild c = Now(hwnd, top);
  c.shown = false;
  if (!backend.CreateChild(c, widget)) return false;
  {
    ChildTable& t = Children();
    std::lock_guard<std::mutex> lock(t.m);
    t.children[hwnd] = Told{top, RECT{}, false, false};
  }
  detail::SyncNativeChildren(top);
  return true;
}

void DetachNativeChild(HWND hwnd) {
  {
    ChildTable& t = Children();
    std::lock_guard<std::mutex> lock(t.m);
    auto it = t.children.find(hwnd);
    if (it == t.children.end()) return;
    auto stack = t.stacks.find(it->second.top);
    if (stack != t.stacks.end()) {
      std::erase(stack->second, hwnd);
      if (stack->second.empty()) t.stacks.erase(stack);
    }
    t.children.erase(it);
  }
  Backend().DestroyChild(hwnd);
}

}  // namespace plat::ui

namespace plat::ui::detail {

void SyncNativeChildren(HWND top) {
  if (!top || GetWindowThreadProcessId(top, nullptr) != plat::CurrentThreadId()) return;
  std::map<HWND, Told> known;
  std::vector<HWND> stacked;
  {
    ChildTable& t = Children();
    std::lock_guard<std::mutex> lock(t.m);
    for (const auto& [h, told] : t.children)
      if (told.top == top) known.emplace(h, told);
    if (known.empty()) return;
    auto s = t.stacks.find(top);
    if (s != t.stacks.end()) stacked = s->second;
  }
  // Until its top-level has a native window there is nowhere to show a child.
  const bool native = IsNative(top);
  IBackend& b = Backend();
  std::vector<HWND> order;
  PaintOrder(top, known, &order);
  if (native && order != stacked) b.StackChildren(top, order);
  for (auto& [h, told] : known) {
    // A child in another top-level's tree that MoveNativeChildren could not take there (a top-level of
    // another thread, or none) stays hidden where it was.
    const bool inTree = GetAncestor(h, GA_ROOT) == top;
    NativeChild now = inTree ? Now(h, top) : NativeChild{h, top, told.rect, false};
    now.shown = now.shown && native;
    if (inTree && (!told.placed || !SameRect(told.rect, now.rect))) {
      b.PlaceChild(h, now.rect);
      told.rect = now.rect;
      told.placed = true;
    }
    if (told.shown != now.shown) {
      b.ShowChild(h, now.shown);
      told.shown = now.shown;
    }
  }
  ChildTable& t = Children();
  std::lock_guard<std::mutex> lock(t.m);
  for (const auto& [h, told] : known) {
    auto it = t.children.find(h);
    if (it != t.children.end()) it->second = told;
  }
  if (native) t.stacks[top] = order;
}

void MoveNativeChildren(HWND oldTop) {
  std::vector<HWND> listed;
  {
    ChildTable& t = Children();
    std::lock_guard<std::mutex> lock(t.m);
    for (const auto& [h, told] : t.children)
      if (told.top == oldTop) listed.push_back(h);
  }
  std::vector<std::pair<HWND, HWND>> moved;  // (child, its new top-level)
  for (HWND h : listed) {
    HWND top = GetAncestor(h, GA_ROOT);
    if (top && top != oldTop && top != h && GetWindowThreadProcessId(top, nullptr) == plat::CurrentThreadId())
      moved.emplace_back(h, top);
  }
  if (moved.empty()) return;
  {
    ChildTable& t = Children();
    std::lock_guard<std::mutex> lock(t.m);
    for (const auto& [h, top] : moved) {
      auto it = t.children.find(h);
      if (it != t.children.end()) it->second = Told{top, RECT{}, false, false};
      auto stack = t.stacks.find(oldTop);
      if (stack != t.stacks.end()) std::erase(stack->second, h);
    }
  }
  IBackend& b = Backend();
  for (const auto& [h, top] : moved) b.MoveChild(h, top);
  SyncNativeChildren(oldTop);
  for (const auto& [h, top] : moved) SyncNativeChildren(top);
}

bool HasNativeChildren() {
  ChildTable& t = Children();
  std::lock_guard<std::mutex> lock(t.m);
  return !t.children.empty();
}

void ForgetNativeChildren(HWND hwnd) {
  std::vector<HWND> gone;
  {
    ChildTable& t = Children();
    std::lock_guard<std::mutex> lock(t.m);
    if (t.children.count(hwnd)) gone.push_back(hwnd);
    // A top-level going before its children (a thread's windows all at once) takes them along.
    for (const auto& [h, told] : t.children)
      if (told.top == hwnd) gone.push_back(h);
  }
  for (HWND h : gone) DetachNativeChild(h);
}

}  // namespace plat::ui::detail
