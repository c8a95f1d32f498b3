/*
 * Keeps a tree of menu objects in step with native Windows menus and runs the commands chosen from
 * them. The child list of a popup is the model: children are kept sorted by order, and native
 * entries and separators are derived from it, so a native position is looked up when needed and
 * not stored. A parent must have its native menu before a child can enter it, which is why Create
 * works from the top down. Items listen to their action and pass its changes to the parent's
 * UpdateItem, which writes them to the native entry. A choice comes back as a command id, which
 * OnCommand resolves through the tree to click handlers or an action.
 */
#include "common/ui/bars/menu.h"

#include <algorithm>

#include "common/app/app_context.h"
#include "common/ui/bars/command_bar.h"
#include "platform/ui/input.h"

namespace {

constexpr int kFirstPooledId = 25000;

// Ids from the first pooled one up to next - 1 have been handed out, and those in released are
// free again. Every released id is below next, so the two sources of ids never overlap.
struct CommandIdPool {
  int next = kFirstPooledId;
  std::vector<int> released;
};

CommandIdPool& Pool() {
  static CommandIdPool pool;
  return pool;
}

// The native item's type, submenu and id at a position; false past the end.
bool NativeItem(HMENU menu, int position, MENUITEMINFOW* info) {
  *info = MENUITEMINFOW{};
  // Windows rejects the call unless the structure's size is filled in, so it is set again after
  // each reset.
  info->cbSize = sizeof *info;
  info->fMask = MIIM_FTYPE | MIIM_SUBMENU | MIIM_ID | MIIM_STATE;
  return GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, info) != FALSE;
}

// Copies the handlers themselves, so the two events share no handler object. Empty slots are
// skipped.
template <class Event>
void CloneHandlers(const Event& from, Event& to) {
  for (auto* handler : from.Handlers())
    if (handler) to.Add(handler->Clone());
}

}  // namespace

int AllocateCommandId() {
  CommandIdPool& pool = Pool();
  // Released ids go first, the latest one before the others; the counter grows only when none is
  // left.
  if (!pool.released.empty()) {
    int id = pool.released.back();
    pool.released.pop_back();
    return id;
  }
  return pool.next++;
}

void ReleaseCommandId(int id) {
  CommandIdPool& pool = Pool();
  if (id < kFirstPooledId || id >= pool.next) return;  // never handed out
  if (std::find(pool.released.begin(), pool.released.end(), id) != pool.released.end()) return;  // free already
  // Giving back the highest id lowers the counter instead of growing the list. With next at 25003,
  // releasing 25001 lists it, while releasing 25002 sets next to 25002; 25001 stays listed and is
  // still below next.
  if (id == pool.next - 1) --pool.next;
  else pool.released.push_back(id);
}

// For a popup the id is its menu handle, which Windows expects together with MF_POPUP; for an item
// it is the command id. Does nothing while the parent has no native menu.
void CVrnMenu::InsertIntoParent(UINT_PTR id) {
  CVrnPopupMenu* parent = GetParent();
  if (!parent || !parent->GetHandle()) return;
  const std::wstring text = GetText();
  const UINT flags = GetMenuFlags();
  CVrnMenu* next = parent->GetNextSibling(this);
  while (next && !next->GetHandle()) next = parent->GetNextSibling(next);
  // Siblings without a native entry were skipped above, since they have no position to insert
  // before. While a whole popup is being built in order, the later siblings don't exist natively
  // yet, so each entry is appended.
  const int at = next ? parent->IndexOf(next) : -1;
  if (at >= 0) InsertMenuW(parent->GetHandle(), static_cast<UINT>(at), flags | MF_BYPOSITION, id, text.c_str());
  else AppendMenuW(parent->GetHandle(), flags, id, text.c_str());
}

// Popups.

CVrnPopupMenu::CVrnPopupMenu(int textId) { m_text.SetTextId(textId); }

CVrnPopupMenu::CVrnPopupMenu(const CVrnPopupMenu& other) : CVrnMenu(other), IMenuHandler() {
  // A text id of -1 means the text was set as a literal string, so the string is copied; otherwise
  // the id is, and the copy still takes its text from the resource.
  if (other.m_text.GetTextId() != -1) m_text.SetTextId(other.m_text.GetTextId());
  else m_text.SetText(other.m_text.GetText());
}

// Owns its children: whatever is still in the list is deleted here. A child that must outlive the
// popup has to be taken out with RemoveChild first.
CVrnPopupMenu::~CVrnPopupMenu() {
  for (CVrnMenu* child : m_children) delete child;
  m_children.clear();
  if (m_menu) DestroyMenu(m_menu);
  m_menu = nullptr;
}

void CVrnPopupMenu::Create() {
  if (!m_menu) {
    m_menu = CreatePopupMenu();
    InsertIntoParent(reinterpret_cast<UINT_PTR>(m_menu));
  }
  // Runs even when the native menu already existed, so children that lack an entry get one; items
  // already inserted return at once.
  for (CVrnMenu* child : m_children) child->Create();
  RebuildSeparators();
}

void CVrnPopupMenu::Destroy() {
  if (!m_menu) return;
  for (CVrnMenu* child : m_children) child->Destroy();
  // RemoveMenu only detaches a submenu, so the handle still has to be destroyed below. This comes
  // before m_menu is cleared because IndexOf recognises a popup by its handle.
  if (CVrnPopupMenu* parent = GetParent(); parent && parent->GetHandle()) {
    const int at = parent->IndexOf(this);
    if (at >= 0) RemoveMenu(parent->GetHandle(), static_cast<UINT>(at), MF_BYPOSITION);
  }
  DestroyMenu(m_menu);
  m_menu = nullptr;
}

// Searches the whole subtree, depth first, and returns the first match; FindChildItem looks at
// direct children only.
CVrnMenuItem* CVrnPopupMenu::FindItem(int id) {
  for (CVrnMenu* child : m_children)
    if (CVrnMenuItem* found = child->FindItem(id)) return found;
  return nullptr;
}

void CVrnPopupMenu::SetText(const std::wstring& text) {
  m_text.SetText(text);
  if (GetParent()) GetParent()->UpdateItem(this, kMenuUpdateText);
}

// Rewrites the parts of a child's native entry named by the bits in what. Items are addressed by
// command id; popups have none, so they go by position, and the check mark bit is dropped for
// them.
void CVrnPopupMenu::UpdateItem(CVrnMenu* child, int what) {
  if (!m_menu || !child) return;
  UINT item = 0, by = MF_BYCOMMAND;
  if (CVrnMenuItem* asItem = child->AsMenuItem()) {
    item = static_cast<UINT>(asItem->GetId());
  } else {
    const int at = IndexOf(child);
    if (at < 0) return;  // not in the native menu: nothing to update
    item = static_cast<UINT>(at);
    by = MF_BYPOSITION;
    what &= ~kMenuUpdateChecked;
  }
  if (what & kMenuUpdateEnabled) EnableMenuItem(m_menu, item, by | child->GetEnableFlags());
  if (what & kMenuUpdateText) {
    std::wstring text = child->GetText();
    // A leading @ marks the default entry and is not shown: "@Open" appears as "Open" with the
    // default state set.
    const bool isDefault = !text.empty() && text[0] == L'@';
    if (isDefault) text.erase(0, 1);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = text.data();
    if (isDefault) {
      // The default mark joins the item's other state bits.
      MENUITEMINFOW current{};
      current.cbSize = sizeof current;
      current.fMask = MIIM_STATE;
      GetMenuItemInfoW(m_menu, item, by == MF_BYPOSITION, &current);
      info.fMask |= MIIM_STATE;
      info.fState = current.fState | MFS_DEFAULT;
    }
    SetMenuItemInfoW(m_menu, item, by == MF_BYPOSITION, &info);
  }
  if (what & kMenuUpdateChecked) CheckMenuItem(m_menu, item, by | (child->IsChecked() ? MF_CHECKED : MF_UNCHECKED));
}

CVrnMenu* CVrnPopupMenu::GetChild(int index) const {
  if (index < 0 || index >= GetChildCount()) return nullptr;
  return m_children[static_cast<std::size_t>(index)];
}

CVrnMenu* CVrnPopupMenu::GetPrevSibling(CVrnMenu* child) const {
  auto it = std::find(m_children.begin(), m_children.end(), child);
  return it == m_children.end() || it == m_children.begin() ? nullptr : *(it - 1);
}

CVrnMenu* CVrnPopupMenu::GetNextSibling(CVrnMenu* child) const {
  auto it = std::find(m_children.begin(), m_children.end(), child);
  return it == m_children.end() || it + 1 == m_children.end() ? nullptr : *(it + 1);
}

CVrnMenuItem* CVrnPopupMenu::FindChildItem(int id) const {
  for (CVrnMenu* child : m_children)
    if (CVrnMenuItem* item = child->AsMenuItem(); item && item->GetId() == id) return item;
  return nullptr;
}

// GetMenuItemID gives -1 for a submenu or a position past the end, and both yield null here.
CVrnMenuItem* CVrnPopupMenu::FindItemAt(int position) const {
  if (!m_menu || position < 0) return nullptr;
  const UINT id = GetMenuItemID(m_menu, position);
  return id == static_cast<UINT>(-1) ? nullptr : FindChildItem(static_cast<int>(id));
}

CVrnPopupMenu* CVrnPopupMenu::FindSubMenu(const std::wstring& text) const {
  for (CVrnMenu* child : m_children)
    if (CVrnPopupMenu* popup = child->AsPopupMenu(); popup && popup->GetText() == text) return popup;
  return nullptr;
}

CVrnPopupMenu* CVrnPopupMenu::FindSubMenuById(int textId) const {
  for (CVrnMenu* child : m_children)
    if (CVrnPopupMenu* popup = child->AsPopupMenu(); popup && popup->m_text.GetTextId() == textId) return popup;
  return nullptr;
}

// Native positions count separators, so they differ from indexes in m_children and have to be
// searched for. An item matches by command id on an entry without a submenu, a popup by its
// submenu handle.
int CVrnPopupMenu::IndexOf(CVrnMenu* child) const {
  if (!m_menu || !child) return -1;
  CVrnMenuItem* item = child->AsMenuItem();
  const int count = GetMenuItemCount(m_menu);
  MENUITEMINFOW info;
  for (int i = 0; i < count && NativeItem(m_menu, i, &info); ++i) {
    if (info.fType & MFT_SEPARATOR) continue;
    if (item ? (!info.hSubMenu && info.wID == static_cast<UINT>(item->GetId()))
             : (info.hSubMenu && info.hSubMenu == child->GetHandle()))
      return i;
  }
  return -1;
}

void CVrnPopupMenu::RebuildSeparators() {
  if (!m_menu) return;
  MENUITEMINFOW info;
  // Goes backwards so that a removal doesn't shift the positions still to be visited.
  for (int i = GetMenuItemCount(m_menu) - 1; i >= 0; --i)
    if (NativeItem(m_menu, i, &info) && (info.fType & MFT_SEPARATOR))
      RemoveMenu(m_menu, static_cast<UINT>(i), MF_BYPOSITION);
  CVrnMenu* previous = nullptr;
  for (CVrnMenu* child : m_children) {
    // One separator serves both flags: if the previous child wants one after it and this child
    // wants one before it, a single line is inserted. A child at position 0, or without a native
    // entry, gets none.
    if (child->separatorBefore || (previous && previous->separatorAfter)) {
      const int at = IndexOf(child);
      if (at > 0 && at < GetMenuItemCount(m_menu))
        InsertMenuW(m_menu, static_cast<UINT>(at), MF_SEPARATOR | MF_BYPOSITION, 0, nullptr);
    }
    previous = child;
  }
}

void CVrnPopupMenu::AddChild(CVrnMenu* child, bool rebuildSeparators) {
  if (!child) return;
  // Stops at the first child with a greater order, so equal orders keep the sequence in which they
  // were added. Adding 100 to 100, 100, 200 puts the new child third.
  auto at = std::find_if(m_children.begin(), m_children.end(), [&](CVrnMenu* c) { return c->order > child->order; });
  m_children.insert(at, child);
  child->SetParent(this);
  // Create relies on the two steps above: it reads the parent link, and InsertIntoParent finds the
  // next sibling through m_children.
  if (m_menu) child->Create();
  if (rebuildSeparators) RebuildSeparators();
}

// Takes the child out without deleting it, so the caller owns it afterwards. Returns false for a
// child that isn't in the list.
bool CVrnPopupMenu::RemoveChild(CVrnMenu* child, bool rebuildSeparators) {
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (it == m_children.end()) return false;
  // Must come before the parent link is cleared, because a popup uses that link to remove its
  // entry from the parent's native menu.
  child->Destroy();
  child->SetParent(nullptr);
  m_children.erase(it);
  if (rebuildSeparators) RebuildSeparators();
  return true;
}

void CVrnPopupMenu::DeleteChildren() {
  // The list is emptied first, so this popup no longer refers to the children while they are
  // destroyed and deleted.
  std::vector<CVrnMenu*> children = std::move(m_children);
  m_children.clear();
  for (CVrnMenu* child : children) {
    child->Destroy();
    delete child;
  }
}

// Adds copies of the other popup's content and leaves the other popup unchanged. Submenus are
// matched by text and merged recursively, items by command id; an item whose id is already present
// is skipped.
void CVrnPopupMenu::Merge(CVrnPopupMenu* other) {
  if (!other || other == this) return;
  CloneHandlers(other->OnOpening, OnOpening);
  CloneHandlers(other->OnClosed, OnClosed);
  for (CVrnMenu* source : other->m_children) {
    if (CVrnPopupMenu* popup = source->AsPopupMenu()) {
      CVrnPopupMenu* match = FindSubMenu(popup->GetText());
      if (!match) {
        match = new CVrnPopupMenu(*popup);
        // One more than the source's order places the copy after existing children of that order:
        // a source of 100 becomes 101 and follows the 100s.
        match->order = popup->order + 1;
        AddChild(match, false);
      }
      // A fresh copy starts without children or handlers, so this call fills it as well as
      // extending a submenu that was already there.
      match->Merge(popup);
    } else if (CVrnMenuItem* item = source->AsMenuItem()) {
      if (FindChildItem(item->GetId())) continue;
      auto* copy = new CVrnMenuItem(*item);
      copy->order = item->order + 1;
      AddChild(copy, false);
    }
  }
  RebuildSeparators();
}

// Walks the other popup's children and removes their counterparts here, by the same text and id
// matching as Merge. A submenu is deleted only once it has no children left. The loop runs over
// the other list, so removals from this one don't disturb it.
void CVrnPopupMenu::Unmerge(CVrnPopupMenu* other) {
  if (!other || other == this) return;
  for (auto* handler : other->OnOpening.Handlers()) OnOpening.Remove(handler, false);
  for (auto* handler : other->OnClosed.Handlers()) OnClosed.Remove(handler, false);
  for (CVrnMenu* source : other->m_children) {
    if (CVrnPopupMenu* popup = source->AsPopupMenu()) {
      if (CVrnPopupMenu* match = FindSubMenu(popup->GetText())) {
        match->Unmerge(popup);
        if (match->GetChildCount() == 0) {
          RemoveChild(match, false);
          delete match;
        }
      }
    } else if (CVrnMenuItem* item = source->AsMenuItem()) {
      if (CVrnMenuItem* match = FindChildItem(item->GetId())) {
        RemoveChild(match, false);
        delete match;
      }
    }
  }
  RebuildSeparators();
}

// Fires the event on this popup first and then on each popup below it, with fresh arguments naming
// the popup concerned.
void CVrnPopupMenu::FireTree(CMenuEvent CVrnPopupMenu::*event) {
  CMenuEventArgs args;
  args.popup = this;
  (this->*event).Fire(&args);
  for (CVrnMenu* child : m_children)
    if (CVrnPopupMenu* popup = child->AsPopupMenu()) popup->FireTree(event);
}

int CVrnPopupMenu::TrackPopup(HWND window, POINT point, bool client, bool focus) {
  Create();
  if (client) ClientToScreen(window, &point);
  // Opening handlers run for the whole tree before anything is shown, so they can still change
  // entries.
  FireTree(&CVrnPopupMenu::OnOpening);
  int id = 0;
  if (CVrnCommandBar* bar = GetAppContext()->GetCommandBar()) {
    bar->UpdateImages(this);
    // TPM_RETURNCMD makes the call return the chosen id instead of sending a command message, so
    // the command is run below. Without a command bar the id stays 0 and nothing is shown.
    id = bar->TrackPopupMenu(m_menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x, point.y, nullptr);
  }
  if (id != 0) {
    if (focus) ::SetFocus(window);
    LRESULT result = -1;
    // The point, in screen coordinates by now if it was converted, travels as the parameter, so an
    // action run from here goes through ExecuteWithParam.
    OnCommand(id, &result, &point);
  }
  FireTree(&CVrnPopupMenu::OnClosed);
  return id;
}

bool CVrnPopupMenu::OnCommand(int id, LRESULT*, void* param) {
  CVrnMenuItem* item = FindItem(id);
  if (!item) return false;
  // Click handlers take the command over: when there are any, the action isn't executed and the
  // command counts as handled.
  if (item->OnClick.HasHandlers()) {
    item->Invoke();
    return true;
  }
  IVrnAction* action = item->GetAction();
  if (!action || !action->IsEnabled()) return false;
  if (param) {
    std::intptr_t value = reinterpret_cast<std::intptr_t>(param);
    return action->ExecuteWithParam(value);
  }
  return action->Execute();
}

bool CVrnPopupMenu::OnInitMenuPopup(HMENU menu) {
  // The null test matters because popups not yet created have a null handle and would match. A
  // handle that isn't this popup's is passed down until one recognises it.
  if (menu && menu == m_menu) {
    CMenuEventArgs args;
    args.popup = this;
    OnOpening.Fire(&args);
    return true;
  }
  for (CVrnMenu* child : m_children)
    if (CVrnPopupMenu* popup = child->AsPopupMenu(); popup && popup->OnInitMenuPopup(menu)) return true;
  return false;
}

// Items.

CVrnMenuItem::CVrnMenuItem(IVrnAction* action, int commandId) : m_action(action) {
  if (!m_action) {
    if (commandId <= 0) {
      commandId = AllocateCommandId();
      // Records that the id came from the pool, so the destructor gives back only ids taken there
      // and not one supplied by the caller.
      m_flags |= kPooledId;
    }
    m_action = new CVrnAction(commandId, 0, -1, false);
    m_flags |= kOwnsAction;
  }
  m_action->GetSubject()->Attach(this, kActionDestroyed | kActionText | kActionEnabled | kActionChecked,
                                 kDeliverDefault);
}

// The flags are not copied, so the copy neither releases the action nor returns its id to the
// pool. It attaches itself to the action to receive changes on its own account.
CVrnMenuItem::CVrnMenuItem(const CVrnMenuItem& other)
    : CVrnMenu(other), IObserver(), m_action(other.m_action), m_text(other.m_text) {
  CloneHandlers(other.OnClick, OnClick);
  if (m_action)
    m_action->GetSubject()->Attach(this, kActionDestroyed | kActionText | kActionEnabled | kActionChecked,
                                   kDeliverDefault);
}

CVrnMenuItem::~CVrnMenuItem() {
  if (!m_action) return;
  m_action->GetSubject()->Detach(this, 0);
  // Read before Release, which may end the action's life. The id returns to the pool last, when
  // this item no longer uses it.
  const int id = m_action->GetId();
  if (m_flags & kOwnsAction) m_action->Release();
  m_action = nullptr;
  if (m_flags & kPooledId) ReleaseCommandId(id);
}

void CVrnMenuItem::Create() {
  if (!GetParent() || m_menu || !GetParent()->GetHandle()) return;
  m_menu = GetParent()->GetHandle();
  m_nativeId = static_cast<UINT>(GetId());
  InsertIntoParent(m_nativeId);
  // The entry was inserted with its raw text; this update strips a leading @ and sets the default
  // state.
  GetParent()->UpdateItem(this, kMenuUpdateText);
}

void CVrnMenuItem::Destroy() {
  if (!m_menu) return;
  // Uses the id stored at insertion because GetId returns 0 once the action is gone.
  RemoveMenu(m_menu, m_nativeId, MF_BYCOMMAND);
  m_menu = nullptr;
}

// Built from the action on first use and then cached. Only the part before the first line break is
// taken, and the shortcut follows a tab, which Windows aligns in its own column: "Open\nOpen a
// file" with "Ctrl+O" gives "Open\tCtrl+O".
std::wstring CVrnMenuItem::GetText() {
  if (m_text.empty() && m_action) {
    const std::wstring& text = m_action->GetText();
    m_text = text.substr(0, text.find(L'\n'));
    const std::wstring& accel = m_action->GetAccelText();
    if (!accel.empty()) m_text += L"\t" + accel;
  }
  return m_text;
}

void CVrnMenuItem::SetText(const std::wstring& text) {
  if (text == m_text) return;
  // Replaces the cached text only, not the action's; a later text change of the action discards
  // it.
  m_text = text;
  if (GetParent()) GetParent()->UpdateItem(this, kMenuUpdateText);
}

void CVrnMenuItem::SetCheckable(bool checkable) {
  if (m_action) m_action->SetCheckable(checkable);
  else m_flags = static_cast<std::uint8_t>(checkable ? (m_flags | kCheckable) : (m_flags & ~kCheckable));
}

bool CVrnMenuItem::IsCheckable() { return m_action ? m_action->IsCheckable() : (m_flags & kCheckable) != 0; }

void CVrnMenuItem::SetChecked(bool checked) {
  if (m_action) m_action->SetChecked(checked);
}

bool CVrnMenuItem::IsChecked() { return m_action && m_action->IsChecked(); }

bool CVrnMenuItem::IsEnabled() { return m_action && m_action->IsEnabled(); }

void CVrnMenuItem::Invoke() {
  CMenuEventArgs args;
  args.item = this;
  OnClick.Fire(&args);
}

// Translates the action's change bits into UpdateItem bits, so several changes in one notice lead
// to a single update.
void CVrnMenuItem::OnNotify(void* subject, DWORD bits) {
  if (!subject || SubjectFromKey(subject)->GetKind() != kSubjectAction) return;
  if (bits & kActionDestroyed) {
    if (m_flags & kOwnsAction) m_flags &= static_cast<std::uint8_t>(~kOwnsAction);
    // The action is going away by itself, so the pointer and the ownership flag are dropped; the
    // destructor then neither detaches from it nor releases it.
    m_action = nullptr;
    return;
  }
  if (!GetParent()) return;
  int what = 0;
  if (bits & kActionText) {
    // Emptied before the update so that GetText reads the action's new text instead of returning
    // the cached one.
    m_text.clear();
    what |= kMenuUpdateText;
  }
  if (bits & kActionEnabled) what |= kMenuUpdateEnabled;
  if (bits & kActionChecked) what |= kMenuUpdateChecked;
  if (what) GetParent()->UpdateItem(this, what);
}
