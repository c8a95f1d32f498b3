// The colour button and the colour swatch, both custom-drawn ("VrnCustom").
// The button shows its colour in a small box beside "..."; a click fires
// ClickEvent when that has handlers, else opens the colour dialog (full open,
// the current colour first) and takes the choice through SetColor. A press
// by mouse or by Enter or Space arms it; the release inside (or the key's
// release) while enabled clicks. The swatch only shows its colour in a flat
// frame. Both hold a COLORREF as property 26 ('c'). UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/app/event.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/theme.h"
#include "common/ui/core/vrn_custom.h"
#include "platform/comctl/control_codes.h"

class CVrnColorButton : public CVrnCustom {
 public:
  vrn::CEvent<CWin32Args> ColorChangedEvent;
  vrn::CEvent<CWin32Args> ClickEvent;

  CVrnColorButton();
  ~CVrnColorButton() override;

  BEGIN_MSG_MAP(CVrnColorButton)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocus)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_KEYUP, OnKeyUp)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_THEMECHANGED, OnThemeChanged)
    CHAIN_MSG_MAP(CVrnCustom)
  END_MSG_MAP()

  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  void GetPropertyList(std::vector<VrnPropertyEntry>& list) override;
  void SetEnabled(bool enabled) override;

  COLORREF GetColor() const { return m_color; }
  // Nothing when equal; else stores it, fires ColorChangedEvent and repaints.
  virtual void SetColor(COLORREF color);

  // The classic face flags (DFCS_PUSHED while pushed, DFCS_HOT while hot) and the armed state.
  std::int32_t GetFaceFlags() const { return m_faceFlags; }
  bool IsArmed() const { return m_armed != 0; }

 private:
  void SetFaceBit(std::int32_t bit, bool on);
  void DoClick();
  void Paint(HDC dc);
  bool InsideClient(LPARAM lParam);

  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKillFocus(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGetDlgCode(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnKeyUp(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnMouseMove(UINT, WPARAM wParam, LPARAM lParam, BOOL&);
  LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnThemeChanged(UINT, WPARAM, LPARAM, BOOL&);

  COLORREF m_color = 0;
  std::int32_t m_faceFlags = DFCS_BUTTONPUSH;
  std::int32_t m_armed = 0;
  std::int32_t m_tracking = 0;
  HTHEME m_theme = nullptr;
};

class CVrnColorSwatch : public CVrnCustom {
 public:
  CVrnColorSwatch();

  BEGIN_MSG_MAP(CVrnColorSwatch)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    CHAIN_MSG_MAP(CVrnCustom)
  END_MSG_MAP()

  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  void GetPropertyList(std::vector<VrnPropertyEntry>& list) override;

  COLORREF GetColor() const { return m_color; }
  // Nothing when equal; else stores it and repaints. No event.
  virtual void SetColor(COLORREF color);

 private:
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);

  COLORREF m_color = 0;
};
