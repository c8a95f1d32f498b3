// The child window in the middle of a dock frame: it shows one framework
// view over its whole area, or the workspace colour when it has none. It
// makes and destroys the view's window, never the view object.
#pragma once

#include "common/ui/core/vrn_window.h"
#include "common/ui/core/vrn_window_impl.h"

class CVrnDockClient : public CVrnWindowImpl<CVrnDockClient, CVrnWindow> {
 public:
  using Base = CVrnWindowImpl<CVrnDockClient, CVrnWindow>;
  DECLARE_WND_CLASS_EX(L"VrnDockClient", CS_DBLCLKS, -1)

  explicit CVrnDockClient(IVrnWindow* view = nullptr);

  IVrnWindow* GetView() const { return m_view; }
  // A new view's window is made under the client (when it exists), fills it
  // and takes the focus; then the old view's window goes.
  void SetView(IVrnWindow* view);

  HWND SetFocus() override;
  HWND CreateWindowHandle(HWND parent) override;
  void OnAttach(HWND hwnd) override;
  void OnDetach() override;

  BEGIN_MSG_MAP(CVrnDockClient)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnEraseBackground(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  void FitView();

  IVrnWindow* m_view;  // not owned
};
