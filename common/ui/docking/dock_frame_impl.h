// The kit's docking frame and auto-hide manager instantiated for the
// program: the frame window of class "VrnDockFrame" (style 0x06CF0000,
// extended style 0x40100) whose kit creation step is skipped (the dock frame
// initialises docking itself), the view's measured size in its minimum
// tracking size, and dock acceptance by the dragged window's dock-side mask.
#pragma once

#include "platform/dock/frame.h"
#include "platform/ui/window_impl.h"

class CVrnDockFrame;

class CVrnAutoHideManager : public CWindowImpl<CVrnAutoHideManager, CWindow, CWinTraits<0x46C00000, 0x80>>,
                            public plat::dock::CAutoHideManager {
 public:
  DECLARE_WND_CLASS(L"VrnDockManager")
  BEGIN_MSG_MAP(CVrnAutoHideManager)
  END_MSG_MAP()

  HWND CreateManagerWindow(HWND frame) override;
  // With a pane slid out: it docks back where it was and hears WM_USER+1.
  bool UnpinActivePane() override;
};

using CVrnDockFrameTraits = CWinTraits<0x06CF0000, 0x40100>;

class CVrnDockFrameImpl : public CWindowImpl<CVrnDockFrameImpl, CWindow, CVrnDockFrameTraits>,
                          public plat::dock::CDockingFrame {
 public:
  DECLARE_WND_CLASS(L"VrnDockFrame")

  explicit CVrnDockFrameImpl(CVrnDockFrame* owner);
  ~CVrnDockFrameImpl() override;

  BEGIN_MSG_MAP(CVrnDockFrameImpl)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    CHAIN_MSG_MAP(plat::dock::CDockingFrame)
  END_MSG_MAP()

  CVrnDockFrame* GetOwner() const { return m_owner; }
  CVrnAutoHideManager& GetAutoHideManager() { return m_autoHide; }

  void GetMinMaxInfo(MINMAXINFO* info) override;
  // Bit 31 set when the left/right area accepted; a dragged dock window must
  // allow that area's group of sides (3 left/right, 12 top/bottom).
  bool AcceptDock(plat::dock::DockQuery& query) override;

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) { return 0; }

  CVrnAutoHideManager m_autoHide;
  CVrnDockFrame* m_owner;  // not owned
};
