// The mini button ("VrnMiniButton"): a small flat button that shows only a
// picture, lights up with a translucent highlight while the mouse is over it,
// may toggle (checked / unchecked) and reports each completed click through
// ClickEvent. It holds the mouse capture while the pointer is over it so it
// learns when the pointer leaves. Made by code, not by the control factory.
// UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/app/event.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/gdi/cimage.h"

class CVrnMiniButton : public CVrnWindowImpl<CVrnMiniButton> {
 public:
  using ImplBase = CVrnWindowImpl<CVrnMiniButton>;

  // State bits.
  static constexpr int kCheckable = 0x1;
  static constexpr int kHot = 0x2;
  static constexpr int kPressed = 0x4;
  static constexpr int kChecked = 0x8;

  DECLARE_WND_CLASS_EX(L"VrnMiniButton", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_BTNFACE)

  vrn::CEvent<CWin32Args> ClickEvent;

  CVrnMiniButton();
  ~CVrnMiniButton() override;

  BEGIN_MSG_MAP(CVrnMiniButton)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPrintClient)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    CHAIN_MSG_MAP(ImplBase)
  END_MSG_MAP()

  HWND CreateWindowHandle(HWND parent) override;
  void ResetMeasure() override;

  // A picture file (BMP, PNG, JPEG, GIF), owned; one that does not load shows no image.
  void SetImageFile(const std::wstring& path);
  // A bitmap resource of the module (the program's without one), owned.
  void SetImageResource(HINSTANCE module, UINT bitmapId);
  void SetImageResource(UINT bitmapId);
  // The caller's bitmap: shown, never deleted by the button.
  void SetImageBitmap(HBITMAP bitmap);
  void SetCheckable(bool checkable);
  // Only while checkable.
  void SetCheck(bool checked);
  bool IsChecked() const { return (m_state & (kCheckable | kChecked)) == (kCheckable | kChecked); }
  int GetMargin() const { return m_margin; }
  virtual void SetMargin(int margin) { m_margin = margin; }
  int GetState() const { return m_state; }
  const CImage* GetImage() const { return m_image.get(); }

  // Paints the button into the DC as WM_PAINT does.
  void Paint(HDC dc);

 private:
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPrintClient(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&);
  // Stores a changed state and repaints the whole window.
  void Store(int state);
  bool Inside(POINT p) const;
  // Gives the previous holder up (detaching a caller's bitmap first) and takes the new one.
  void ReplaceImage(std::unique_ptr<CImage> image, bool notOwned);

  int m_margin = 1;
  std::unique_ptr<CImage> m_image;
  bool m_imageNotOwned = false;
  int m_state = 0;
};
