// The dock frame: the framework window of a top-level that hosts one central
// view (in its client) and dock windows at its edges. The kit's docking frame
// makes the window and this object subclasses it, so this map runs first and
// whatever it leaves goes on to the kit. CVrnAppDockFrame adds the rebar and
// the status bar and routes the keyboard's shortcuts before dispatch.
#pragma once

#include <memory>
#include <string>

#include "common/ui/core/action.h"
#include "common/ui/core/vrn_window.h"
#include "common/ui/core/vrn_window_impl.h"
#include "common/ui/docking/dock_client.h"
#include "common/ui/docking/dock_frame_impl.h"
#include "platform/comctl/rebar.h"
#include "platform/ui/message_loop.h"

class CVrnReBar;
class CVrnStatusBar;

class CVrnDockFrame : public CVrnWindowImpl<CVrnDockFrame, CVrnWindow> {
 public:
  using Base = CVrnWindowImpl<CVrnDockFrame, CVrnWindow>;

  CVrnDockFrame();
  // Takes only the object's own procedure out of the window, which stays.
  ~CVrnDockFrame() override;

  // A new dock window object named so, this frame its parent, with one reference; false (and *window
  // null) when its interface was not obtained.
  bool CreateDockWindow(const std::wstring& name, IVrnDockWindow** window);
  // Shows the wait cursor meanwhile; the client is repainted at once.
  void SetClientView(IVrnWindow* view);
  IVrnWindow* GetClientView() const { return m_client->GetView(); }
  // ShowWindow's answer: whether the frame was visible before.
  bool ShowFrame(int command);
  // Lays the frame out again, the bars included.
  void RecalcLayout();
  CVrnDockFrameImpl* GetDockFrameImpl() const { return m_impl.get(); }
  CVrnDockClient* GetClient() const { return m_client.get(); }
  void HideAutoHidePane();
  void SetReBarWindow(HWND hwnd);
  void SetStatusBarWindow(HWND hwnd);
  // The frame's own actions (its action handler).
  CActionHandler& GetFrameActions() { return m_actions; }

  HWND CreateWindowHandle(HWND parent) override;
  HWND CreateAndInit(HWND parent) override;
  void OnImageChanged() override;

  BEGIN_MSG_MAP(CVrnDockFrame)
    MESSAGE_HANDLER(WM_ACTIVATE, OnActivate)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    NOTIFY_CODE_HANDLER(RBN_AUTOSIZE, OnReBarAutoSize)
    NOTIFY_CODE_HANDLER(RBN_CHEVRONPUSHED, OnChevronPushed)
    CHAIN_MSG_MAP(Base)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

 private:
  class CFrameActions : public CActionHandler {
   public:
    explicit CFrameActions(CVrnDockFrame* frame) : m_frame(frame) {}
    HWND GetHwnd() override { return m_frame->m_hWnd; }

   private:
    CVrnDockFrame* m_frame;
  };

  LRESULT OnActivate(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnReBarAutoSize(int, NMHDR*, BOOL&) { return 0; }
  // A popup of the band's buttons that do not fit, at the chevron: for the command bar's band its menus
  // (through the bar), for a tool bar's its buttons' commands. Result 0; 1 for a band of neither kind.
  LRESULT OnChevronPushed(int, NMHDR* hdr, BOOL&);

  CFrameActions m_actions;
  std::unique_ptr<CVrnDockFrameImpl> m_impl;
  std::unique_ptr<CVrnDockClient> m_client;
  HWND m_savedFocus = nullptr;
};

class CVrnAppDockFrame : public CVrnDockFrame, public CMessageFilter {
 public:
  CVrnAppDockFrame() = default;
  ~CVrnAppDockFrame() override;

  // The frame owns the bars it is given and becomes their framework parent.
  void SetReBar(CVrnReBar* rebar);
  CVrnReBar* GetReBar() const { return m_rebar; }
  void SetStatusBar(CVrnStatusBar* statusBar);
  CVrnStatusBar* GetStatusBar() const { return m_statusBar; }

  void OnAttach(HWND hwnd) override;
  // WM_KEYDOWN and WM_SYSKEYDOWN through the framework's accelerator routing.
  BOOL PreTranslateMessage(MSG* msg) override;

 private:
  CVrnReBar* m_rebar = nullptr;          // owned
  CVrnStatusBar* m_statusBar = nullptr;  // owned
};
