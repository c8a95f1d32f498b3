// The dock window object: one framework window (its client) in a tool window
// of the dock frame that docks at an edge, pins to an auto-hide bar or
// floats. It drives the kit's docking window (CVrnDockWindowImpl), subclasses
// that window so that sizing, closing, focus, background and the Escape and
// Tab keys are its own, keeps a copy of its placement that it applies,
// captures, saves and loads, and reports changes of visibility and docking
// to observers (ISubject kind 12) and through four events. Made by the dock
// frame as a reference-counted object; UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/app/event.h"
#include "common/ui/core/action.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/subject.h"
#include "common/ui/core/vrn_window.h"
#include "common/ui/core/vrn_window_impl.h"
#include "common/ui/docking/dock_window_impl.h"
#include "common/ui/docking/dock_window_interface.h"
#include "platform/com/unknown.h"

class CVrnDockFrame;

// The interface's operations whose names the framework window has with
// another meaning (the window's own action handler and visibility): kept
// apart, so each base keeps its own.
class CVrnDockWindowInterface : public IVrnDockWindow {
 public:
  IActionHandler* GetActionHandler() final { return GetParentActionHandler(); }
  void SetActionHandler(IActionHandler* handler) final { SetParentActionHandler(handler); }
  bool IsVisible() final { return IsDockVisible(); }
  bool SetVisible(bool visible) final { return SetDockVisible(visible); }

 protected:
  ~CVrnDockWindowInterface() = default;
  virtual IActionHandler* GetParentActionHandler() = 0;
  virtual void SetParentActionHandler(IActionHandler* handler) = 0;
  virtual bool IsDockVisible() = 0;
  virtual bool SetDockVisible(bool visible) = 0;
};

class CVrnDockWindow : public CVrnWindowImpl<CVrnDockWindow, CVrnWindow>,
                       public com::CComObjectRootEx<com::SingleThreadModel>,
                       public CActionHandler,
                       public CSubject,
                       public CVrnDockWindowInterface,
                       private IVrnDockWindowReports {
 public:
  using Base = CVrnWindowImpl<CVrnDockWindow, CVrnWindow>;
  using CVrnWindow::GetActionHandler;
  using CVrnWindow::SetActionHandler;
  using CVrnWindow::IsVisible;
  using CVrnWindow::SetVisible;

  // The actions of the Escape key and of Tab and Shift+Tab.
  static constexpr int kEscapeAction = 81;
  static constexpr int kTabAction = 82;
  static constexpr int kShiftTabAction = 83;
  // State flag: capturing the placement from the window is suppressed.
  static constexpr DWORD kNoCapture = 0x1;

  vrn::CEvent<CWin32Args> Shown;
  vrn::CEvent<CWin32Args> Hidden;
  vrn::CEvent<CWin32Args> DockStateChanged;
  vrn::CEvent<CWin32Args> FloatRectChanged;

  CVrnDockWindow();
  ~CVrnDockWindow() override;

  static const com::InterfaceEntry* GetEntries();

  // The name and the frame, which becomes the framework parent.
  virtual void Initialize(const std::wstring& name, CVrnDockFrame* frame);

  // IVrnDockWindow.
  std::wstring GetName() override { return m_name; }
  IVrnWindow* GetClientWindow() override { return m_client; }
  void SetClientWindow(IVrnWindow* client) override;
  ISubject* GetSubject() override { return this; }
  IVrnDockWindowHandler* GetCloseHandler() override { return m_closeHandler; }
  void SetCloseHandler(IVrnDockWindowHandler* handler) override { m_closeHandler = handler; }
  HWND GetHwnd() override { return m_hWnd; }
  HWND SetFocus() override;
  void SetFloatingRect(const RECT* rect) override;
  void ApplyState() override;
  void BeginClose() override;
  void CaptureState() override;
  std::wstring GetText() override { return CVrnWindow::GetText(); }
  void SetText(const std::wstring& text) override { CVrnWindow::SetText(text); }
  void GetTransparency(VrnDockTransparency* transparency) override;
  void SetTransparency(const VrnDockTransparency& transparency) override;
  void GetMinTrackSize(int* cx, int* cy) override;
  void SetMinTrackSize(int cx, int cy) override { m_minTrack = SIZE{cx, cy}; }
  void ResetMinTrackSize() override { m_minTrack = SIZE{0, 0}; }
  void Dock(int side, float offset) override;
  void Undock() override;
  bool Float() override;
  bool IsDocked() override;
  bool IsFloating() override { return IsDockVisible() && !IsDocked(); }
  bool Pin() override;
  bool IsPinned() override;
  bool IsPinnable() override { return m_docking->IsPinnable(); }
  void SetPinnable(bool pinnable) override { m_docking->SetPinnable(pinnable); }
  std::uint32_t GetDockSides() override { return m_docking->GetDockSides(); }
  void SetDockSides(std::uint32_t sides) override { m_docking->SetDockSides(sides); }
  int GetDockSide() override { return m_dockSide; }
  void SetDockedState(int side, bool pinned, bool visible) override;
  void SetDockedState(int side, bool pinned) override;
  int GetDockIndex() override { return m_dockIndex; }
  float GetDockOffset() override { return m_dockOffset; }
  void SetDockOffset(float offset) override { m_dockOffset = offset; }
  void SetFloatingState(int x, int y, int cx, int cy) override;
  int GetWidth() override { return m_width; }
  void SetWidth(int width) override { m_width = width; }
  int GetHeight() override { return m_height; }
  void SetHeight(int height) override { m_height = height; }
  std::uint32_t GetDockCode() override;
  bool LoadState(IChunkReader* reader) override;
  void SaveState(IChunkWriter* writer) override;

  // ISubject.
  int GetKind() override { return kSubjectDockWindow; }
  INotifier* GetNotifier() override { return m_notifier.Get(); }

  // The framework window.
  IVrnDockWindow* GetDockWindow() override { return this; }
  HWND CreateWindowHandle(HWND parent) override;
  void OnTextChanged() override;
  void OnImageChanged() override;

  // The action handler: its own first, then the parent's.
  bool TranslateAccelerator(MSG* msg) override;
  bool Execute(int id) override;

  // What the owner placed: the stored placement as the setters, loads and captures left it.
  bool GetStoredVisible() const { return m_visible; }
  bool GetStoredDocked() const { return m_docked; }
  bool GetStoredPinned() const { return m_pinned; }
  const RECT& GetStoredPosition() const { return m_position; }
  DWORD GetStateFlags() const { return m_state; }
  CVrnDockWindowImpl& GetDockingWindow() { return *m_docking; }
  CVrnDockFrame* GetFrame() const { return m_frame; }

  BEGIN_MSG_MAP(CVrnDockWindow)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_CLOSE, OnCloseMessage)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocusMessage)
    MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
    CHAIN_MSG_MAP(Base)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

 protected:
  IActionHandler* GetParentActionHandler() override { return m_parentActions; }
  void SetParentActionHandler(IActionHandler* handler) override { m_parentActions = handler; }
  bool IsDockVisible() override;
  bool SetDockVisible(bool visible) override;

 private:
  // The kit's reports.
  void OnDockWindowHidden() override;
  void OnDockWindowShown() override;
  void OnDockWindowPinned() override;
  void OnDockWindowFloatRectChanged() override;
  void OnDockWindowDockedChanged(bool docked) override;
  void OnDockWindowStateChanged() override;

  void OnEscape(CVrnAction* action);
  void OnTabKey(CVrnAction* action);
  void OnClose();
  // The transparency's styles and layered attributes (a floating window only), then the notification.
  void ApplyTransparency(const VrnDockTransparency& transparency);
  void Report(DWORD bit, vrn::CEvent<CWin32Args>* event);
  void FocusFrame();
  // The kit frame the window docks in, or null before the frame's window exists.
  plat::dock::CDockingFrame* Kit() const;
  // The client's window over the whole client area, shown.
  void FitClient();
  // The floating window and the kit's floating rectangle to the screen rectangle.
  void MoveFloating(const RECT& rect);

  LRESULT OnEraseBackground(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetFocusMessage(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&);

  IVrnDockWindowHandler* m_closeHandler = nullptr;
  std::wstring m_name;
  CVrnDockFrame* m_frame = nullptr;
  std::unique_ptr<CVrnDockWindowImpl> m_docking;
  IVrnWindow* m_client = nullptr;
  IActionHandler* m_parentActions = nullptr;
  int m_dockSide = 3;
  int m_dockIndex = 0;
  float m_dockOffset = 0.5f;
  bool m_docked = true;
  bool m_pinned = false;
  bool m_visible = false;
  RECT m_position{0, 0, 220, 160};
  int m_width = 220;
  int m_height = 160;
  DWORD m_state = kNoCapture;
  SIZE m_minTrack{110, 110};
  VrnDockTransparency m_transparency;
  CSubjectNotifier m_notifier;
};
