/*
 * Runs commands and tells observers when a command's state changes: setters notify, and Execute
 * goes through Run to the handler. A delegate observes its target, forwards execution to it and
 * passes the target's notifications on as its own. Accelerator keys live in the actions; the list
 * gathers them into one table on demand, and a changed key or a changed set of actions throws that
 * table away. RouteAccelerator climbs the window chain, while CActionHandler translates a key for
 * its own window.
 */
#include "common/ui/core/action.h"

#include <vector>

#include "common/app/language.h"
#include "common/app/string_res.h"
#include "common/ui/core/window_messages.h"
#include "platform/gdi/module.h"
#include "platform/ui/input.h"

CVrnAction::CVrnAction(int id, int textId, int imageId, bool checkable) : m_id(id), m_imageId(imageId) {
  m_flags = static_cast<std::uint8_t>((checkable ? kCheckable : 0) | kEnabled);
  LoadTextFromId(textId);
}

CVrnAction::~CVrnAction() {
  if (m_notifier.Peek()) {
    Notify(kActionDestroyed);
    m_notifier.Reset();
  }
}

void CVrnAction::SetCheckable(bool checkable) {
  m_flags = static_cast<std::uint8_t>(checkable ? (m_flags | kCheckable) : (m_flags & ~kCheckable));
}

void CVrnAction::SetText(const std::wstring& text) {
  if (text == m_text) return;
  m_text = text;
  Notify(kActionText);
}

// The id is recorded even when it is -1, which keeps the current text. Observers are not told
// here; SetTextId does that when the result is true.
bool CVrnAction::LoadTextFromId(int id) {
  m_textId = id;
  if (id == -1) return false;
  std::wstring text = LoadStringResource(static_cast<UINT>(id));
  if (text == m_text) return false;
  m_text = std::move(text);
  return true;
}

void CVrnAction::SetTextId(int id) {
  if (LoadTextFromId(id)) Notify(kActionText);
}

HBITMAP CVrnAction::LoadImageBitmap() {
  if (m_imageId == -1) return nullptr;
  return static_cast<HBITMAP>(LoadImageW(plat::gdi::ModuleHandle(GetResourceModule()),
                                         MakeIntResource(static_cast<UINT>(m_imageId) & 0xFFFF), IMAGE_BITMAP, 0, 0,
                                         LR_CREATEDIBSECTION));
}

void CVrnAction::SetImageId(int id) {
  if (id == m_imageId) return;
  m_imageId = id;
  Notify(kActionImage);
}

void CVrnAction::SetEnabled(bool enabled) {
  m_flags = static_cast<std::uint8_t>(enabled ? (m_flags | kEnabled) : (m_flags & ~kEnabled));
  Notify(kActionEnabled);
}

void CVrnAction::SetChecked(bool checked) {
  m_flags = static_cast<std::uint8_t>(checked ? (m_flags | kChecked) : (m_flags & ~kChecked));
  Notify(kActionChecked);
}

// The owner's table holds the old key, so it goes now and ActionList_GetAccelerators builds the
// next one. Accelerators have no change code of their own: observers hear kActionText.
void CVrnAction::AccelChanged() {
  if (m_ownerList) ActionList_DiscardAccelerators(m_ownerList);
  m_flags |= kAccelStale;
  Notify(kActionText);
}

void CVrnAction::SetAccelKey(int key) {
  if (key == m_accelKey) return;
  m_accelKey = key;
  AccelChanged();
}

void CVrnAction::SetAccelModifiers(int modifiers) {
  if (modifiers == m_accelModifiers) return;
  m_accelModifiers = modifiers;
  AccelChanged();
}

// Built on the first call after a change. Modifiers are put in front one by one, Ctrl last, so it
// comes first: 'n' with FCONTROL | FSHIFT becomes "Shift+N", then "Ctrl+Shift+N" on a US layout.
const std::wstring& CVrnAction::GetAccelText() {
  if (!(m_flags & kAccelStale)) return m_accelText;
  m_flags &= static_cast<std::uint8_t>(~kAccelStale);
  m_accelText.clear();
  if (m_accelKey == 0) return m_accelText;
  WORD vk = 0;
  BYTE fVirt = 0;
  NormaliseAccelerator(m_accelKey, m_accelModifiers, &vk, &fVirt);
  std::wstring text = GetAccelKeyName(vk);
  if (fVirt & FALT) text = GetAccelKeyName(VK_MENU) + L"+" + text;
  if (fVirt & FSHIFT) text = GetAccelKeyName(VK_SHIFT) + L"+" + text;
  if (fVirt & FCONTROL) text = GetAccelKeyName(VK_CONTROL) + L"+" + text;
  m_accelText = std::move(text);
  return m_accelText;
}

// The call counts as handled unless the handler clears the flag through GetExecuteContext. The
// flag is read after the handler returns, so a handler must not delete its own action.
bool CVrnAction::Run(int kind, std::intptr_t param) {
  m_context = ExecuteContext{kind, param, true};
  if (m_handler) m_handler(this);
  return m_context.handled;
}

bool CVrnAction::Execute() { return Run(1, 0); }

bool CVrnAction::ExecuteWithParam(std::intptr_t& param) { return Run(2, param); }

bool CVrnAction::ExecuteIfEnabled() { return IsEnabled() && Execute(); }

CVrnActionDelegate::~CVrnActionDelegate() { SetTarget(nullptr); }

// Without a target the answer is false. The delegate's own handler is not run, and Execute does
// not ask whether the target is enabled; ExecuteIfEnabled does.
bool CVrnActionDelegate::Execute() {
  m_context = ExecuteContext{1, 0, false};
  if (m_target) m_context.handled = m_target->Execute();
  return m_context.handled;
}

bool CVrnActionDelegate::ExecuteWithParam(std::intptr_t& param) {
  m_context = ExecuteContext{2, param, false};
  if (m_target) m_context.handled = m_target->ExecuteWithParam(param);
  return m_context.handled;
}

// Moves the subscription and the accelerator from the old target to the new one. The new target
// gets the delegate's key and modifiers as they are at this moment, replacing its own; the old one
// is left with none.
void CVrnActionDelegate::SetTarget(IVrnAction* target) {
  if (target == m_target) return;
  if (m_target) {
    m_target->GetSubject()->Detach(this, 0);
    // The accelerator setters are not part of IVrnAction, hence the cast; other implementations
    // keep their accelerators.
    if (auto* old = dynamic_cast<CVrnAction*>(m_target)) {
      old->SetAccelKey(0);
      old->SetAccelModifiers(0);
    }
  }
  m_target = target;
  if (m_target) {
    if (auto* action = dynamic_cast<CVrnAction*>(m_target)) {
      action->SetAccelKey(m_accelKey);
      action->SetAccelModifiers(m_accelModifiers);
    }
    m_target->GetSubject()->Attach(this, kActionDestroyed | kActionEnabled | kActionChecked, kDeliverDefault);
  }
  Notify(kActionTargetChanged);
}

void CVrnActionDelegate::OnNotify(void*, DWORD bits) {
  if (bits & kActionDestroyed) {
    m_target = nullptr;  // its notifier goes with it: nothing to detach
    return;
  }
  if (m_target) Notify(bits);
}

CActionList::~CActionList() {
  // Ascending id order, as the map holds them.
  for (auto& [id, action] : actions) {
    // Cut the link before Release, so that nothing in the action's destruction reaches back into
    // this list. Releasing a delegate can still clear the key of a target in this list and so
    // discard the table, which is why the table is checked only after the loop.
    action->SetOwnerList(nullptr);
    action->Release();
  }
  actions.clear();
  if (accelerators) DestroyAcceleratorTable(accelerators);
  accelerators = nullptr;
}

// The command id doubles as the string resource id of the text.
CVrnAction* NewAction(CActionList* list, int id, int imageId, bool checkable) {
  return ActionList_Add(list, new CVrnAction(id, id, imageId, checkable));
}

CVrnActionDelegate* ActionList_NewDelegate(CActionList* list, int id, int imageId, bool checkable) {
  auto* made = new CVrnActionDelegate(id, id, imageId, checkable);
  ActionList_Add(list, made);
  return made;
}

// The list takes ownership only when it stores the action. If the id is already present, the
// existing entry stays and the passed action comes back still belonging to the caller.
CVrnAction* ActionList_Add(CActionList* list, CVrnAction* action) {
  if (!action || list->actions.count(action->GetId())) return action;
  list->actions.emplace(action->GetId(), action);
  action->SetOwnerList(list);
  ActionList_DiscardAccelerators(list);
  return action;
}

CVrnAction* ActionList_Find(CActionList* list, int id) {
  auto it = list->actions.find(id);
  return it == list->actions.end() ? nullptr : it->second;
}

void ActionList_Remove(CActionList* list, int id) {
  auto it = list->actions.find(id);
  if (it == list->actions.end()) return;
  CVrnAction* action = it->second;
  action->SetOwnerList(nullptr);
  // Erased before Release, so observers told of the destruction can no longer find the action
  // here.
  list->actions.erase(it);
  action->Release();
  ActionList_DiscardAccelerators(list);
}

// Hands ownership back to the caller without deleting. A different action stored under the same id
// stays in the list.
void ActionList_Detach(CActionList* list, CVrnAction* action) {
  if (!action) return;
  action->SetOwnerList(nullptr);
  auto it = list->actions.find(action->GetId());
  if (it != list->actions.end() && it->second == action) list->actions.erase(it);
  ActionList_DiscardAccelerators(list);
}

bool ActionList_SetDelegateTarget(CActionList* list, int id, CVrnAction* target) {
  auto* delegate = dynamic_cast<CVrnActionDelegate*>(ActionList_Find(list, id));
  if (!delegate) return false;
  delegate->SetTarget(target);
  return true;
}

void ActionList_ClearDelegateTarget(CActionList* list, int id) {
  if (auto* delegate = dynamic_cast<CVrnActionDelegate*>(ActionList_Find(list, id))) delegate->SetTarget(nullptr);
}

void NormaliseAccelerator(int key, int modifiers, WORD* vk, BYTE* fVirt) {
  *fVirt = static_cast<BYTE>(modifiers & 0xFF);
  *vk = static_cast<WORD>(key);
  // The flag decides what the number means: 0x70 with FVIRTKEY is F1 and stays so, while without
  // it 0x70 is 'p' and becomes 'P', 0x50.
  if (!(*fVirt & FVIRTKEY)) {
    if (key >= 'a' && key <= 'z') *vk = static_cast<WORD>(key - 'a' + 'A');
    *fVirt |= FVIRTKEY;
  }
}

// The list owns the handle, which is valid only until the next discard, so fetch it for each use.
// Without any accelerator the result is null.
HACCEL ActionList_GetAccelerators(CActionList* list) {
  if (list->accelerators) return list->accelerators;
  std::vector<ACCEL> entries;
  for (const auto& [id, action] : list->actions) {
    if (action->GetAccelKey() <= 0) continue;
    ACCEL a{};
    NormaliseAccelerator(action->GetAccelKey(), action->GetAccelModifiers(), &a.key, &a.fVirt);
    // The table holds 16-bit commands, so an id above 0xFFFF would arrive cut off.
    a.cmd = static_cast<WORD>(id);
    entries.push_back(a);
  }
  if (!entries.empty()) list->accelerators = CreateAcceleratorTableW(entries.data(), static_cast<int>(entries.size()));
  return list->accelerators;
}

void ActionList_DiscardAccelerators(CActionList* list) {
  if (list->accelerators) DestroyAcceleratorTable(list->accelerators);
  list->accelerators = nullptr;
}

std::wstring GetAccelKeyName(UINT vk) {
  const LONG scan = static_cast<LONG>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
  // Bit 24 marks an extended key and bit 25 ignores left and right. Extended comes first so that
  // VK_DELETE, scan code 0x53, gives 0x03530000 and the name of Delete rather than of the numeric
  // pad key; the second call below clears bit 24.
  const LONG param = scan | (1L << 24) | (1L << 25);
  wchar_t name[64] = {};
  if (GetKeyNameTextW(param, name, 64) > 0) {
    switch (vk) {
      case VK_BACK:
        return L"Backspace";
      case VK_TAB:
        return L"Tab";
      case VK_RETURN:
        return L"Enter";
      case VK_ESCAPE:
        return L"Esc";
      case VK_SPACE:
        return L"Space";
      case 192:
        return L"Tilde";
      default:
        return name;
    }
  }
  if (GetKeyNameTextW(param ^ (1L << 24), name, 64) > 0) return name;
  return std::wstring();
}

bool RouteAccelerator(MSG* msg, HWND fallback) {
  if (!msg) return false;
  // An answer of 0 passes the key on to the parent, 2 means translated, and any other value ends
  // the search untranslated.
  for (HWND hwnd = msg->hwnd ? msg->hwnd : fallback; hwnd; hwnd = GetParent(hwnd)) {
    const LRESULT answer = SendMessageW(hwnd, WM_VRN_TRANSLATE_ACCELERATOR, 1, reinterpret_cast<LPARAM>(msg));
    if (answer == 2) return true;
    if (answer != 0) return false;
  }
  return false;
}

IVrnAction* CActionHandler::FindAction(int id) { return ActionList_Find(&m_actions, id); }

bool CActionHandler::TranslateAccelerator(MSG* msg) {
  HACCEL table = ActionList_GetAccelerators(&m_actions);
  if (!table) return false;
  HWND hwnd = GetHwnd();
  // TranslateAcceleratorW sends the command and waits, so it has already been processed when this
  // returns true.
  return IsWindow(hwnd) && TranslateAcceleratorW(hwnd, table, msg) != 0;
}

// False for an unknown id, a disabled action or one whose handler reported the call as not
// handled.
bool CActionHandler::Execute(int id) {
  CVrnAction* action = ActionList_Find(&m_actions, id);
  return action && action->IsEnabled() && action->Execute();
}
