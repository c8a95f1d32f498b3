// The framework's tool bar over the tool-bar control: a model list of
// buttons, each presenting one action (its picture, text, tip, enabled and
// checked state, followed as the action changes), ordered like menu children
// and with separators derived from the buttons' separator flags. Clicks run
// the action through the command routing; a drop-down button fires its
// drop-down event with its rectangle on the screen. Pictures come from image
// lists the bars share (one set for the process, made on first use), each
// with a grey, lighter copy for disabled buttons. The bar answers its tool
// tip's text requests (WM_APP + 10) and measures itself for the layout.
// UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/app/event.h"
#include "common/ui/core/action.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/vrn_window.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/comctl/toolbar.h"
#include "platform/comctl/tooltips.h"

struct IVrnToolBar;
class CVrnToolBarButton;

// What UpdateButton refreshes; applied in the order state, text, image, separators.
inline constexpr int kToolBarUpdateState = 1;
inline constexpr int kToolBarUpdateImage = 2;
inline constexpr int kToolBarUpdateSeparators = 4;
inline constexpr int kToolBarUpdateText = 8;

// The image index of a button that has none yet (and of no picture).
inline constexpr int kToolBarNoImage = -2;

struct IVrnToolBarButton {
  virtual int GetId() = 0;  // the action's command id, 0 without one
  virtual int GetIndex() = 0;
  virtual IVrnAction* GetAction() = 0;
  virtual IVrnToolBar* GetToolBar() = 0;
  virtual void SetToolBar(IVrnToolBar* bar) = 0;
  virtual bool IsVisible() = 0;
  virtual void SetVisible(bool visible) = 0;
  // The action's text up to its first line feed, cached.
  virtual const std::wstring& GetText() = 0;
  virtual void SetText(const std::wstring& text) = 0;
  // The action's text after its first line feed (all of it without one), then " (" accelerator ")".
  virtual const std::wstring& GetToolTip() = 0;
  virtual int GetImageIndex() = 0;
  virtual void SetImageIndex(int index) = 0;
  virtual int GetOrder() = 0;
  virtual void SetOrder(int order) = 0;  // the bar does not sort again
  virtual bool IsSeparatorBefore() = 0;
  virtual void SetSeparatorBefore(bool on) = 0;
  virtual bool IsSeparatorAfter() = 0;
  virtual void SetSeparatorAfter(bool on) = 0;
  // The control's record of the button, filled afresh.
  virtual const TBBUTTON* GetButtonInfo() = 0;
  virtual void Delete() = 0;

 protected:
  ~IVrnToolBarButton() = default;
};

struct IVrnToolBar {
  // Before the first button of a greater order; into the control too when the bar has a window.
  virtual void AddButton(IVrnToolBarButton* button) = 0;
  // False for a button not in the bar; the caller owns it again.
  virtual bool RemoveButton(IVrnToolBarButton* button) = 0;
  virtual int GetButtonCount() = 0;
  // Null for an index outside the buttons.
  virtual IVrnToolBarButton* GetButton(int index) = 0;
  virtual int IndexOf(IVrnToolBarButton* button) = 0;
  virtual IVrnToolBarButton* FindButton(int id) = 0;
  virtual void UpdateButton(IVrnToolBarButton* button, int what) = 0;
  virtual bool IsListStyle() = 0;

 protected:
  ~IVrnToolBar() = default;
};

// The drop-down event's record: the button and its rectangle on the screen.
struct CToolBarDropDownArgs : CWin32Args {
  CVrnToolBarButton* button = nullptr;
  RECT rect{};
};
using CToolBarDropDownEvent = vrn::CEvent<CToolBarDropDownArgs>;

class CVrnToolBarButton : public IObserver, public IVrnToolBarButton {
 public:
  static constexpr DWORD kActionMask = kActionDestroyed | kActionText | kActionImage | kActionEnabled | kActionChecked;
  enum DropDownStyle : std::int32_t { kPlain = 0, kArrow = 1, kWholeButton = 2 };

  // Follows the action (not owned).
  CVrnToolBarButton(IVrnAction* action, bool separatorBefore, bool separatorAfter);
  CVrnToolBarButton(const CVrnToolBarButton&) = delete;
  CVrnToolBarButton& operator=(const CVrnToolBarButton&) = delete;

  void OnNotify(void* subject, DWORD bits) override;
  virtual void SetToolTip(const std::wstring& tip) { m_toolTip = tip; }
  virtual ~CVrnToolBarButton();
  virtual void SetUserData(void* data) { m_userData = data; }
  // Stored only: it shows once the button goes into a control.
  virtual void SetDropDownStyle(std::int32_t style) { m_dropDownStyle = style; }

  int GetId() override;
  int GetIndex() override;
  IVrnAction* GetAction() override { return m_action; }
  IVrnToolBar* GetToolBar() override { return m_toolBar; }
  void SetToolBar(IVrnToolBar* bar) override { m_toolBar = bar; }
  bool IsVisible() override { return m_visible; }
  void SetVisible(bool visible) override;
  const std::wstring& GetText() override;
  void SetText(const std::wstring& text) override;
  const std::wstring& GetToolTip() override;
  int GetImageIndex() override { return m_record.iBitmap; }
  void SetImageIndex(int index) override { m_record.iBitmap = index; }
  int GetOrder() override { return m_order; }
  void SetOrder(int order) override { m_order = order; }
  bool IsSeparatorBefore() override { return m_separatorBefore; }
  void SetSeparatorBefore(bool on) override;
  bool IsSeparatorAfter() override { return m_separatorAfter; }
  void SetSeparatorAfter(bool on) override;
  const TBBUTTON* GetButtonInfo() override;
  void Delete() override { delete this; }

  void* GetUserData() const { return m_userData; }
  std::int32_t GetDropDownStyle() const { return m_dropDownStyle; }

  CToolBarDropDownEvent OnDropDown;

 private:
  void Ask(int what);

  std::int32_t m_order = 100;
  bool m_separatorBefore;
  bool m_separatorAfter;
  void* m_userData = nullptr;
  std::int32_t m_dropDownStyle = kPlain;
  IVrnToolBar* m_toolBar = nullptr;
  IVrnAction* m_action;
  TBBUTTON m_record{};
  std::wstring m_toolTip;
  std::wstring m_text;
  bool m_visible = true;
};

// An image list that is destroyed with its holder.
class CToolBarImageList {
 public:
  CToolBarImageList() = default;
  ~CToolBarImageList() { Reset(); }
  CToolBarImageList(const CToolBarImageList&) = delete;
  CToolBarImageList& operator=(const CToolBarImageList&) = delete;
  void Reset(HIMAGELIST list = nullptr);
  HIMAGELIST Get() const { return m_list; }

 private:
  HIMAGELIST m_list = nullptr;
};

// The pictures tool bars share: an id's position in ids is its index in both lists.
struct ToolBarImageLists {
  CToolBarImageList normal;
  CToolBarImageList disabled;
  std::vector<std::int32_t> ids;

  // The bitmap resource (16-bit id) of the program's module into the normal list, cyan empty; its index,
  // -1 when it does not load or the list refuses it.
  int AddBitmap(UINT id);
};

// Makes the two 16 x 16 lists and empties the ids.
void ToolBarImageLists_Init(ToolBarImageLists* lists);
// The index of a known image id, -1 for an unknown one.
int ToolBarImageLists_Find(ToolBarImageLists* lists, int imageId);
// -2 for a negative id, the known index, or the new index of the loaded bitmap (with its disabled copy);
// -1 when it does not load, nothing recorded.
int ToolBarImageLists_GetIndex(ToolBarImageLists* lists, int imageId);
// The normal picture at the index, grey and lighter, appended to the disabled list.
void ToolBarImageLists_AddDisabled(ToolBarImageLists* lists, int index);
// The process's set: made on first use, destroyed at exit.
ToolBarImageLists* GetSharedToolBarImageLists();

class CVrnToolBar : public CVrnWindowImpl<CVrnToolBar, CToolBarCtrlT<CVrnWindow>>,
                    public IVrnToolBar,
                    public IActionHandler {
 public:
  using Base = CVrnWindowImpl<CVrnToolBar, CToolBarCtrlT<CVrnWindow>>;
  using Control = CToolBarCtrlT<CVrnWindow>;
  DECLARE_WND_SUPERCLASS(L"VrnToolbar", TOOLBARCLASSNAMEW)

  static constexpr DWORD kStyle = WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TBSTYLE_TRANSPARENT | TBSTYLE_TOOLTIPS |
                                  CCS_NODIVIDER | CCS_NOPARENTALIGN | CCS_NORESIZE;

  CVrnToolBar();
  ~CVrnToolBar() override;

  // IVrnToolBar.
  void AddButton(IVrnToolBarButton* button) override;
  bool RemoveButton(IVrnToolBarButton* button) override;
  int GetButtonCount() override { return static_cast<int>(m_buttons.size()); }
  IVrnToolBarButton* GetButton(int index) override;
  int IndexOf(IVrnToolBarButton* button) override;
  IVrnToolBarButton* FindButton(int id) override;
  void UpdateButton(IVrnToolBarButton* button, int what) override;
  bool IsListStyle() override { return m_listStyle; }

  // IActionHandler: the buttons' actions; no accelerators.
  IVrnAction* FindAction(int id) override;
  bool TranslateAccelerator(MSG*) override { return false; }
  bool Execute(int id) override;
  HWND GetHwnd() override { return m_hWnd; }

  HWND CreateWindowHandle(HWND parent) override;
  HWND CreateAndInit(HWND parent) override;
  void OnCreated() override;
  // The control's buttons side by side, the tallest plus the margin; swapped in a vertical bar.
  void ResetMeasure() override;

  virtual void SetButtonWidth(int width) { m_buttonWidth = width; }
  virtual void SetButtonHeight(int height) { m_buttonHeight = height; }
  virtual void SetHeightMargin(int margin) { m_heightMargin = margin; }
  // TBSTYLE_LIST for true, TBSTYLE_FLAT for false, in the stored style (a window keeps its own).
  virtual void SetListStyle(bool on);
  virtual void SetSeparatorAtStart(bool on);
  virtual void SetSeparatorAtEnd(bool on);

  int GetButtonWidth() const { return m_buttonWidth; }
  int GetButtonHeight() const { return m_buttonHeight; }
  int GetHeightMargin() const { return m_heightMargin; }
  bool IsSeparatorAtStart() const { return m_separatorAtStart; }
  bool IsSeparatorAtEnd() const { return m_separatorAtEnd; }

  // Null: a set of the bar's own; otherwise the given set, shared (the bar never deletes it).
  void SetImageLists(ToolBarImageLists* lists);
  ToolBarImageLists* GetImageLists() const { return m_imageLists; }
  // Every button of the other bar, in its order, appended here.
  void MoveButtons(CVrnToolBar* other);
  // Binds a model button to the bar and, with a window, puts it at the control's end.
  void HandButton(IVrnToolBarButton* button);
  // Puts a model button into the control at the place (-1: the end); false when its id is there already.
  bool InsertButton(IVrnToolBarButton* button, int place);
  void RebuildSeparators();

  BEGIN_MSG_MAP(CVrnToolBar)
    MESSAGE_HANDLER(WM_VRN_TOOLTIP_TEXT, OnToolTipText)
    MESSAGE_HANDLER(OCM_NOTIFY, OnReflectedNotify)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflectedCommand)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnToolTipText(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnReflectedCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);

  bool Vertical() const { return (GetStyle() & CCS_VERT) != 0; }
  TBBUTTON Record(IVrnToolBarButton* button);
  // The control's index of the button (under the id it went in with), -1 when it is not there.
  int ControlIndex(IVrnToolBarButton* button);
  int ControlCount() { return Control::GetButtonCount(); }
  bool ControlButton(int index, TBBUTTON* out) { return Control::GetButton(index, out) != FALSE; }
  void TakeOut(IVrnToolBarButton* button);
  // The control shows the set's pictures.
  void UseImageLists();

  int m_buttonWidth = 16;
  int m_buttonHeight = 16;
  int m_heightMargin = 2;
  bool m_listStyle = false;
  bool m_separatorAtStart = false;
  bool m_separatorAtEnd = false;
  std::vector<IVrnToolBarButton*> m_buttons;  // owned
  std::unordered_map<IVrnToolBarButton*, int> m_nativeIds;  // the id each went into the control with
  ToolBarImageLists* m_imageLists;
  bool m_imageListsShared = true;
};
