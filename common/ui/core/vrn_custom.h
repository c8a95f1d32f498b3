// Windows whose owner paints them: paint, measure and size events over the
// window template, optionally painted through a back buffer; and CVrnCustom,
// the plain custom-drawn control (class "VrnCustom").
#pragma once

#include "common/ui/core/draw_utils.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/ui/paint.h"

struct CMeasureEventArgs : CWin32Args {
  SIZE size{0, 0};  // the handlers fill in the size the window needs
};

template <class T, class TBase = CVrnWindow>
class CVrnCustomBaseT : public CVrnWindowImpl<T, TBase> {
 public:
  using ImplBase = CVrnWindowImpl<T, TBase>;

  struct CPaintEventArgs : CWin32Args {
    HDC dc = nullptr;  // the device context to paint into
  };

  vrn::CEvent<CPaintEventArgs> OnPaint;
  vrn::CEvent<CMeasureEventArgs> OnMeasure;
  vrn::CEvent<CWin32Args> OnSize;

  BEGIN_MSG_MAP(CVrnCustomBaseT)
    MESSAGE_HANDLER(WM_PAINT, OnPaintMessage)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPrintClient)
    MESSAGE_HANDLER(WM_SIZE, OnSizeMessage)
    CHAIN_MSG_MAP(ImplBase)
  END_MSG_MAP()

  // With measure handlers the size they leave (also 0 x 0); else the preferred size.
  void ResetMeasure() override {
    if (!OnMeasure.HasHandlers()) {
      ImplBase::ResetMeasure();
      return;
    }
    CMeasureEventArgs args;
    args.sender = this;
    OnMeasure.Fire(&args);
    this->m_measured = args.size;
    this->m_flags &= ~CVrnWindow::kFlagMeasureStale;
  }

 protected:
  bool m_doubleBuffered = false;  // set by the deriving class

 private:
  void FirePaint(HDC dc) {
    CPaintEventArgs args;
    args.sender = this;
    args.dc = dc;
    OnPaint.Fire(&args);
  }
  LRESULT OnPaintMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
    if (!OnPaint.HasHandlers()) {
      handled = FALSE;  // DefWindowProc validates the window
      return 0;
    }
    PAINTSTRUCT ps{};
    HDC dc = ::BeginPaint(this->m_hWnd, &ps);
    RECT client{};
    ::GetClientRect(this->m_hWnd, &client);
    CBackBuffer buffer;
    if (m_doubleBuffered && buffer.Create(dc, client.right, client.bottom)) {
      FirePaint(buffer.GetMemDC());
      buffer.BlitTo(dc, 0, 0);
    } else {
      FirePaint(dc);  // a buffer that could not be made: straight onto the window
    }
    ::EndPaint(this->m_hWnd, &ps);
    return 0;
  }
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL& handled) {
    if (OnPaint.HasHandlers()) return 1;  // the painter paints the background
    handled = FALSE;
    return 0;
  }
  LRESULT OnPrintClient(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (!OnPaint.HasHandlers()) {
      handled = FALSE;
      return 0;
    }
    FirePaint(reinterpret_cast<HDC>(wParam));
    return 0;
  }
  LRESULT OnSizeMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
    LRESULT result = this->DefWindowProc(message, wParam, lParam);
    if (OnSize.HasHandlers()) {
      CWin32Args args;
      args.sender = this;
      OnSize.Fire(&args);
    }
    return result;
  }
};

class CVrnCustom : public CVrnCustomBaseT<CVrnCustom> {
 public:
  DECLARE_WND_CLASS_EX(L"VrnCustom", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)
  BEGIN_MSG_MAP(CVrnCustom)
    CHAIN_MSG_MAP(CVrnCustomBaseT<CVrnCustom>)
  END_MSG_MAP()
};
