// Actions: the framework's command objects (id, text, image, accelerator,
// enabled and checked states, an execute handler), the lists that own them
// and build their accelerator table, the action-handler mixin of windows that
// take commands, and accelerator routing up the window chain. Menus and bars
// observe actions (subject kind 10). UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "common/ui/core/command_handlers.h"
#include "common/ui/core/subject.h"
#include "platform/ui/menu.h"

// Change codes an action sends its observers.
inline constexpr DWORD kActionDestroyed = 0x4;
inline constexpr DWORD kActionText = 0x8;
inline constexpr DWORD kActionImage = 0x200;
inline constexpr DWORD kActionEnabled = 0x400;
inline constexpr DWORD kActionChecked = 0x800;
inline constexpr DWORD kActionTargetChanged = 0xC00;

class CActionList;

struct IVrnAction {
  virtual void Release() = 0;
  virtual int GetId() = 0;
  virtual ISubject* GetSubject() = 0;
  virtual void SetCheckable(bool checkable) = 0;
  virtual bool IsCheckable() = 0;
  virtual const std::wstring& GetText() = 0;
  virtual void SetText(const std::wstring& text) = 0;
  virtual int GetTextId() = 0;
  // A new bitmap the caller deletes; null without an image.
  virtual HBITMAP LoadImageBitmap() = 0;
  virtual void SetImageId(int id) = 0;
  virtual int GetImageId() = 0;
  virtual bool IsEnabled() = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsChecked() = 0;
  virtual void SetChecked(bool checked) = 0;
  virtual int GetAccelKey() = 0;
  virtual int GetAccelModifiers() = 0;
  virtual const std::wstring& GetAccelText() = 0;
  virtual void* GetUserData() = 0;
  virtual bool ExecuteIfEnabled() = 0;
  virtual bool Execute() = 0;
  virtual bool ExecuteWithParam(std::intptr_t& param) = 0;

 protected:
  ~IVrnAction() = default;  // actions go through Release
};

class CVrnAction : public CSubject, public IVrnAction {
 public:
  struct ExecuteContext {
    int kind = 0;  // 1 plain, 2 with a parameter
    std::intptr_t param = 0;
    bool handled = false;
  };
  using Handler = std::function<void(CVrnAction*)>;

  CVrnAction(int id, int textId, int imageId, bool checkable);
  virtual ~CVrnAction();
  CVrnAction(const CVrnAction&) = delete;
  CVrnAction& operator=(const CVrnAction&) = delete;

  // ISubject.
  int GetKind() override { return kSubjectAction; }
  INotifier* GetNotifier() override { return m_notifier.Get(); }

  // IVrnAction.
  void Release() override { delete this; }
  int GetId() override { return m_id; }
  ISubject* GetSubject() override { return this; }
  void SetCheckable(bool checkable) override;
  bool IsCheckable() override { return m_flags & kCheckable; }
  const std::wstring& GetText() override { return m_text; }
  void SetText(const std::wstring& text) override;
  int GetTextId() override { return m_textId; }
  HBITMAP LoadImageBitmap() override;
  void SetImageId(int id) override;
  int GetImageId() override { return m_imageId; }
  bool IsEnabled() override { return m_flags & kEnabled; }
  void SetEnabled(bool enabled) override;
  bool IsChecked() override { return m_flags & kChecked; }
  void SetChecked(bool checked) override;
  int GetAccelKey() override { return m_accelKey; }
  int GetAccelModifiers() override { return m_accelModifiers; }
  const std::wstring& GetAccelText() override;
  void* GetUserData() override { return m_userData; }
  bool ExecuteIfEnabled() override;
  bool Execute() override;
  bool ExecuteWithParam(std::intptr_t& param) override;

  void SetTextId(int id);
  // Whether the text changed.
  bool LoadTextFromId(int id);
  void SetAccelKey(int key);
  void SetAccelModifiers(int modifiers);
  void SetUserData(void* data) { m_userData = data; }
  CActionList* GetOwnerList() { return m_ownerList; }
  void SetOwnerList(CActionList* list) { m_ownerList = list; }
  ExecuteContext& GetExecuteContext() { return m_context; }
  void SetHandler(Handler handler) { m_handler = std::move(handler); }
  void Notify(DWORD code) { m_notifier.Notify(this, code); }

 protected:
  bool Run(int kind, std::intptr_t param);
  void AccelChanged();

  static constexpr std::uint8_t kCheckable = 0x1;
  static constexpr std::uint8_t kEnabled = 0x2;
  static constexpr std::uint8_t kChecked = 0x4;
  static constexpr std::uint8_t kAccelStale = 0x8;

  Handler m_handler;
  CActionList* m_ownerList = nullptr;
  CSubjectNotifier m_notifier;
  int m_id;
  int m_textId = -1;
  std::wstring m_text;
  int m_imageId;
  int m_accelKey = 0;
  int m_accelModifiers = 0;
  std::wstring m_accelText;
  void* m_userData = nullptr;
  std::uint8_t m_flags = 0;
  ExecuteContext m_context;
};

// An action that stands for another (its target): state and execution are
// the target's; the delegate's own observers hear of the target's changes.
class CVrnActionDelegate : public CVrnAction, public IObserver {
 public:
  CVrnActionDelegate(int id, int textId, int imageId, bool checkable) : CVrnAction(id, textId, imageId, checkable) {}
  ~CVrnActionDelegate() override;

  bool IsEnabled() override { return m_target && m_target->IsEnabled(); }
  void SetEnabled(bool) override {}
  bool IsChecked() override { return m_target && m_target->IsChecked(); }
  void SetChecked(bool) override {}
  bool ExecuteIfEnabled() override { return IsEnabled() && Execute(); }
  bool Execute() override;
  bool ExecuteWithParam(std::intptr_t& param) override;

  void SetTarget(IVrnAction* target);
  IVrnAction* GetTarget() { return m_target; }

  void OnNotify(void* subject, DWORD bits) override;

 private:
  IVrnAction* m_target = nullptr;
};

// The actions of one handler by command id (the list owns them) and their
// accelerator table, built on first need.
class CActionList {
 public:
  CActionList() = default;
  ~CActionList();
  CActionList(const CActionList&) = delete;
  CActionList& operator=(const CActionList&) = delete;

  std::map<int, CVrnAction*> actions;
  HACCEL accelerators = nullptr;
};

CVrnAction* NewAction(CActionList* list, int id, int imageId, bool checkable);
CVrnActionDelegate* ActionList_NewDelegate(CActionList* list, int id, int imageId, bool checkable);
CVrnAction* ActionList_Add(CActionList* list, CVrnAction* action);
CVrnAction* ActionList_Find(CActionList* list, int id);
void ActionList_Remove(CActionList* list, int id);
void ActionList_Detach(CActionList* list, CVrnAction* action);
bool ActionList_SetDelegateTarget(CActionList* list, int id, CVrnAction* target);
void ActionList_ClearDelegateTarget(CActionList* list, int id);
HACCEL ActionList_GetAccelerators(CActionList* list);
void ActionList_DiscardAccelerators(CActionList* list);

// The table key of an accelerator: a character code (no 0x01 bit) becomes a
// virtual key, lower-case letters folded to upper case, every other key kept.
void NormaliseAccelerator(int key, int modifiers, WORD* vk, BYTE* fVirt);
// The English name of a virtual key ("N", "F1", "Ctrl", "Esc" ...).
std::wstring GetAccelKeyName(UINT vk);
// Offers a WM_KEYDOWN or WM_SYSKEYDOWN to the framework windows from its
// window (or fallback) upwards; true when one translated it.
bool RouteAccelerator(MSG* msg, HWND fallback);

// The mixin of windows that take commands: one action list, its accelerators
// translated for the window GetHwnd names.
class CActionHandler : public IActionHandler {
 public:
  IVrnAction* FindAction(int id) override;
  bool TranslateAccelerator(MSG* msg) override;
  bool Execute(int id) override;
  CActionList* GetActions() { return &m_actions; }

 private:
  CActionList m_actions;
};
