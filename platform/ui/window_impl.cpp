/*
 * Ties window handles to C++ objects and registers the classes their windows are made from.
 * CreateBound pushes an object on a per-thread stack and calls CreateWindowExW; the class
 * procedure answers the first message through BindPendingObject, which moves the prepared entry
 * into a mutex-guarded table shared by all threads, where FindObject then looks it up. Subclassing
 * enters the table directly through BindObject. Registering a superclass also yields the base
 * class's procedure, so messages an object leaves can go on to it.
 */
#include "platform/ui/window_impl.h"

#include <atomic>
#include <cwchar>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

using Key = std::pair<HWND, const void*>;
using Table = std::map<Key, void*>;

// The window-to-object table. Never destroyed: windows may go from static
// destructors and thread exits in any order.
struct Objects {
  std::mutex m;
  Table table;
};

Objects& TheObjects() {
  static Objects* objects = new Objects;
  return *objects;
}

// An object being created on this thread, with the table entry it will take.
struct Pending {
  void* object;
  const void* kind;
  Table::node_type node;
};
// A stack, because a handler running during one creation may create another window on the same
// thread; the innermost creation is at the back.
thread_local std::vector<Pending> t_pending;

std::atomic<bool> g_failNext{false};

// A table entry for the object, made before it is needed so that inserting it cannot fail.
bool MakeEntry(void* object, Table::node_type* node) {
  // The exchange clears the flag as it reads it, so one request fails one entry, on whichever
  // thread asks first.
  if (g_failNext.exchange(false)) {
    SetLastError(ERROR_OUTOFMEMORY);
    return false;
  }
  try {
    // A node can only be allocated by a map, so a scratch one makes it under a placeholder key;
    // Insert writes the real key once the handle is known.
    Table scratch;
    scratch.emplace(Key{nullptr, nullptr}, object);
    *node = scratch.extract(scratch.begin());
    return true;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_OUTOFMEMORY);
    return false;
  }
}

// Relinking an extracted node allocates nothing. When the key is already present the old entry
// stays, the node is freed and the result is false.
bool Insert(HWND hwnd, const void* kind, Table::node_type node) {
  node.key() = Key{hwnd, kind};
  Objects& o = TheObjects();
  std::lock_guard<std::mutex> lock(o.m);
  return o.table.insert(std::move(node)).inserted;
}

}  // namespace

namespace plat::ui::detail {

bool PushPendingObject(void* object, const void* kind) {
  Table::node_type node;
  if (!MakeEntry(object, &node)) return false;
  try {
    t_pending.push_back(Pending{object, kind, std::move(node)});
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_OUTOFMEMORY);
    return false;
  }
  return true;
}

void* BindPendingObject(HWND hwnd, const void* kind) {
  // An entry of another kind stays on the stack for its own window.
  if (t_pending.empty() || t_pending.back().kind != kind) return nullptr;
  Pending p = std::move(t_pending.back());
  t_pending.pop_back();
  return Insert(hwnd, kind, std::move(p.node)) ? p.object : nullptr;
}

void DropPendingObject(void* object) {
  for (auto it = t_pending.rbegin(); it != t_pending.rend(); ++it)
    if (it->object == object) {
      // A reverse iterator's base() lies one element past it, so stepping on once first gives the
      // element found.
      t_pending.erase(std::next(it).base());
      return;
    }
}

HWND RefuseSecondWindow() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HWND CreateBound(void* object, const void* kind, DWORD exStyle, const wchar_t* className, const wchar_t* name,
                 DWORD style, const RECT& rect, HWND parent, UINT_PTR menuOrId, void* param) {
  if (!PushPendingObject(object, kind)) return nullptr;
  // Unsigned subtraction wraps where signed would overflow: from 0x80000000 to 0 gives 0x80000000
  // again, and from 10 to 110 gives 100.
  auto extent = [](int from, int to) {
    return static_cast<int>(static_cast<std::uint32_t>(to) - static_cast<std::uint32_t>(from));
  };
  HWND hwnd = CreateWindowExW(exStyle, className, name, style, rect.left, rect.top, extent(rect.left, rect.right),
                              extent(rect.top, rect.bottom), parent, reinterpret_cast<void*>(menuOrId), nullptr, param);
  // If creation failed before the first message, the entry is still here and would otherwise bind
  // to this thread's next window of the same kind. After a successful bind this finds nothing.
  DropPendingObject(object);
  return hwnd;
}

bool BindObject(HWND hwnd, const void* kind, void* object) {
  Table::node_type node;
  return MakeEntry(object, &node) && Insert(hwnd, kind, std::move(node));
}

void* FindObject(HWND hwnd, const void* kind) {
  Objects& o = TheObjects();
  std::lock_guard<std::mutex> lock(o.m);
  auto it = o.table.find(Key{hwnd, kind});
  return it == o.table.end() ? nullptr : it->second;
}

void UnbindObject(HWND hwnd, const void* kind) {
  Objects& o = TheObjects();
  std::lock_guard<std::mutex> lock(o.m);
  o.table.erase(Key{hwnd, kind});
}

// The returned name stays valid for the life of the process: entries are never erased, and map
// nodes do not move.
const wchar_t* ContainedSuperclass(const wchar_t* base, WNDPROC proc, WNDPROC* superProc) {
  struct Registered {
    std::wstring name;
    WNDPROC baseProc;
  };
  static std::mutex m;
  static auto* classes = new std::map<std::pair<std::wstring, WNDPROC>, Registered>;
  std::lock_guard<std::mutex> lock(m);
  auto key = std::make_pair(std::wstring(base), proc);
  auto it = classes->find(key);
  if (it == classes->end()) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoExW(nullptr, base, &wc)) return nullptr;
    // The first procedure over "Edit" gets "Contained:Edit"; a second, with one class registered
    // so far, gets "Contained:Edit:1".
    Registered r{L"Contained:" + key.first, wc.lpfnWndProc};
    // Another procedure over the same base needs a name of its own.
    for (const auto& [k, v] : *classes)
      if (k.first == key.first) r.name = L"Contained:" + key.first + L":" + std::to_wstring(classes->size());
    wc.lpfnWndProc = proc;
    wc.lpszClassName = r.name.c_str();
    if (!RegisterClassExW(&wc)) return nullptr;
    // Recorded only after registration succeeds, so a failed call can be tried again.
    it = classes->emplace(key, std::move(r)).first;
  }
  *superProc = it->second.baseProc;
  return it->second.name.c_str();
}

}  // namespace plat::ui::detail

namespace plat::ui {

HWND ReflectedChild(HWND parent, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      return reinterpret_cast<HWND>(lParam);
    case WM_NOTIFY:
      return lParam ? reinterpret_cast<const NMHDR*>(lParam)->hwndFrom : nullptr;
    case WM_PARENTNOTIFY:
      // Only creation and destruction name the child; clicks carry a point.
      return LOWORD(wParam) == WM_CREATE || LOWORD(wParam) == WM_DESTROY ? reinterpret_cast<HWND>(lParam) : nullptr;
    case WM_DRAWITEM:
      return wParam && lParam ? reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->hwndItem : nullptr;
    // MEASUREITEMSTRUCT carries no window handle, so the child is looked up by its control id.
    case WM_MEASUREITEM:
      return wParam && lParam
                 ? GetDlgItem(parent, static_cast<int>(reinterpret_cast<const MEASUREITEMSTRUCT*>(lParam)->CtlID))
                 : nullptr;
    case WM_COMPAREITEM:
      return wParam && lParam ? reinterpret_cast<const COMPAREITEMSTRUCT*>(lParam)->hwndItem : nullptr;
    case WM_DELETEITEM:
      return wParam && lParam ? reinterpret_cast<const DELETEITEMSTRUCT*>(lParam)->hwndItem : nullptr;
    default:
      // WM_VKEYTOITEM, WM_CHARTOITEM, the scroll bars and the control colours name it in lParam.
      return IsReflectable(message) ? reinterpret_cast<HWND>(lParam) : nullptr;
  }
}

}  // namespace plat::ui

namespace plat::ui::test {
void FailNextObjectBinding() { g_failNext = true; }
}  // namespace plat::ui::test

ATOM CWndClassInfo::Register(WNDPROC* superProc) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  if (!m_atom) {
    if (!m_wc.lpszClassName) std::swprintf(m_szAutoName, std::size(m_szAutoName), L"Wnd:%p", static_cast<void*>(this));
    // Works on a copy, so a failed attempt leaves the declared class data as it was for the next
    // one.
    WNDCLASSEXW wc = m_wc;
    wc.lpszClassName = Name();
    if (m_lpszOrigName) {
      WNDCLASSEXW base{};
      base.cbSize = sizeof base;
      if (!GetClassInfoExW(nullptr, m_lpszOrigName, &base)) return 0;
      pWndProc = base.lpfnWndProc;
      // Copying the base class overwrites the procedure and the name, so both are put back
      // afterwards.
      WNDPROC mine = wc.lpfnWndProc;
      wc = base;
      wc.lpfnWndProc = mine;
      wc.lpszClassName = Name();
      wc.lpszMenuName = nullptr;
    } else if (m_lpszCursorID && !wc.hCursor) {
      wc.hCursor = LoadCursorW(nullptr, m_lpszCursorID);
    }
    m_atom = RegisterClassExW(&wc);
    if (!m_atom) return 0;
  }
  // Done on every call, not just the registering one, because each object keeps its own super
  // procedure. Without a base class *superProc is left alone.
  if (m_lpszOrigName) *superProc = pWndProc;
  return m_atom;
}
