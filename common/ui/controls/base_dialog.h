// The base of every framework dialog: a "#32770" dialog made from one of two
// empty templates (7001 fixed size, 7002 resizable with a size box), its
// content laid out in a windowless root panel that the dialog owns. It runs
// only modally, in a loop of its own on the UI thread, and ends with a result
// (1 OK after Validate and Apply, 2 Cancel, 5 Ignore, or what EndModal set).
// A resizable dialog with a name keeps its size in the registry below the
// application's layout key. UI thread only.
#pragma once

#include <cstdint>

#include "common/app/async_execute.h"
#include "common/app/services_fwd.h"
#include "common/ui/controls/button.h"
#include "common/ui/controls/windowless_panel.h"
#include "common/ui/core/vrn_window.h"
#include "platform/comctl/tooltips.h"
#include "platform/registry/registry.h"
#include "platform/ui/dialog_impl.h"

inline constexpr int kVrnFixedDialogTemplate = 7001;
inline constexpr int kVrnResizableDialogTemplate = 7002;
inline constexpr int kVrnDialogSizeBoxId = 2055;
// The opacity while Ctrl and Shift are held over a control that does not take keys.
inline constexpr int kVrnSeeThroughAlpha = 60;

class CVrnBaseDialog : public CDialogImpl<CVrnBaseDialog, CVrnWindow>, public IVrnDialog {
 public:
  using DialogBase = CDialogImplBaseT<CVrnWindow>;

  CVrnBaseDialog();
  ~CVrnBaseDialog() override;

  BEGIN_MSG_MAP(CVrnBaseDialog)
    NOTIFY_CODE_HANDLER(TTN_GETDISPINFOW, OnToolTipText)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
    MESSAGE_HANDLER(WM_COMMAND, OnCommandMessage)
    MESSAGE_HANDLER(WM_VRN_TRANSLATE_ACCELERATOR, OnTranslateAccelerator)
    MESSAGE_HANDLER(WM_VRN_EXECUTE_COMMAND, OnExecuteCommand)
    MESSAGE_HANDLER(WM_VRN_ASYNC_EXECUTE, OnAsyncExecute)
    MESSAGE_HANDLER(WM_SHOWWINDOW, OnShowWindow)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialogMessage)
    MESSAGE_HANDLER(WM_STYLECHANGED, OnStyleChanged)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
    MESSAGE_HANDLER(WM_HELP, OnHelpMessage)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  // IVrnDialog.
  HWND GetHwnd() override { return m_hWnd; }
  IVrnWindow* GetWindow() override { return this; }
  void Delete() override;
  void SetDefaultButton(IVrnPushButton* button) override;
  void RunModal() override;
  void Hook() override {}

  // The window base's operations a dialog changes.
  bool IsContainer() override { return true; }
  IVrnDialog* GetDialog() override { return this; }
  // A dialog's native window is made only by its modal run.
  HWND CreateWindowHandle(HWND parent) override;
  void OnImageChanged() override;
  void InvalidateLayout() override;

  int DoModal(IVrnWindow* parent);
  int DoModalHwnd(HWND parent);
  // Stores the result and wakes a waiting modal loop.
  void EndModal(int result);
  // Runs the work later on the dialog's thread (Execute, then Release).
  void PostExecute(IVrnAsyncExecute* work);
  bool IsResizable() const { return m_resizable; }

  virtual void OnFinalMessage(HWND) override {}
  virtual bool PreTranslateMessage(MSG* msg);
  virtual void SetResizable(bool resizable);
  virtual void SetEscapeCancels(bool on) { m_escapeCancels = on; }
  virtual void SetRestoreFocus(bool on) { m_restoreFocus = on; }
  virtual void SetSeeThrough(bool on) { m_seeThrough = on; }
  // False leaves the focus to the framework (the root panel's first control).
  virtual bool OnInitDialog();
  virtual void SavePlacement();
  virtual void OnShow() {}
  virtual bool OnOK();
  virtual void OnCancel();
  virtual bool Validate() { return true; }
  virtual void Apply() {}
  virtual void OnIgnore();
  virtual void ShowHelp(int helpId);
  virtual void CreateContent();
  virtual void DestroyContent();
  // Called while the queue is empty with a count growing from 0; false: no more calls.
  virtual bool OnIdle(int count);
  // The loop's first look at every message; true when it consumed it.
  virtual bool PreTranslateModal(MSG* msg);
  virtual void LoadPlacementFrom(const plat::RegKey& key);
  virtual void SavePlacementTo(plat::RegKey& key);
  virtual void OnHelp() {}
  // The window that owns a run: parent's top-level, else the previous modal dialog's, else the main window.
  virtual HWND ResolveOwner(HWND parent, IVrnDialog* previous);

  // Opacity 0..255 (clamped); 255 drops WS_EX_LAYERED.
  void SetAlpha(int alpha);
  int GetAlpha() const { return m_alpha; }
  int GetResult() const { return m_result; }
  int GetTemplateId() const { return m_templateId; }
  bool IsInModalRun() const { return m_inModalRun; }
  CVrnWindowlessPanel& GetRootPanel() { return *m_root; }
  IVrnPushButton* GetDefaultButton() const { return m_defaultButton.Get(); }
  const WINDOWPLACEMENT& GetPlacement() const { return m_placement; }
  void SetInitialShowCommand(int command) { m_initialShowCmd = command; }
  // The smallest window size: the root panel's measure, at least the preferred size, as a window.
  SIZE MinimumWindowSize();

 protected:
  int m_templateId = kVrnFixedDialogTemplate;
  bool m_resizable = false;
  bool m_escapeCancels = true;
  bool m_restoreFocus = true;
  bool m_seeThrough = true;
  CVrnWindowlessPanel* m_root = nullptr;
  CPushButtonRef m_defaultButton;  // let go of when the button is deleted
  int m_result = 0;
  WINDOWPLACEMENT m_placement{};
  int m_initialShowCmd = SW_SHOWNORMAL;
  bool m_inModalRun = false;
  int m_alpha = 255;

 private:
  LRESULT OnToolTipText(int, NMHDR* hdr, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnCommandMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnTranslateAccelerator(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnExecuteCommand(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnAsyncExecute(UINT, WPARAM, LPARAM lParam, BOOL&) { return RunAsyncExecute(lParam); }
  LRESULT OnShowWindow(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnInitDialogMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnStyleChanged(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnCreate(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnHelpMessage(UINT, WPARAM, LPARAM, BOOL&);
  void PlaceOver(HWND owner);
  bool OpenPlacementKey(plat::RegKey& key, bool create);
};

namespace vrn::ui {
// Registers the two empty templates for the program's module (once); the modal run does it itself.
void RegisterDialogTemplates();
// Parses "a,b,..." of exactly count 32-bit numbers; false (out unchanged) for anything else.
bool ParsePlacementNumbers(const std::wstring& text, long* out, int count);
}  // namespace vrn::ui
