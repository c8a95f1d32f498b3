// A label ("VrnStatic" over "STATIC"): a text, a bitmap or an icon, measured
// to its content for the layout engine and painted in its own text colour
// over the background its parent gives it. It never takes the focus.
// Containers tell labels from the controls beside them: disabling a container
// leaves its labels enabled unless it is told otherwise. The rules are
// labels set up as a thin sunken line across their layout cell. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/app/event.h"
#include "common/ui/core/resources.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/comctl/button.h"
#include "platform/comctl/static_control.h"

class CVrnStatic : public CVrnWindowImpl<CVrnStatic> {
 public:
  using ImplBase = CVrnWindowImpl<CVrnStatic>;

  DECLARE_WND_SUPERCLASS(L"VrnStatic", WC_STATICW)

  // Fired while measuring text with font null: a handler that wants another font measured stores a
  // description made with new there; the static deletes what is left after the measurement.
  struct CMeasureFontArgs {
    CVrnStatic* sender = nullptr;
    LOGFONTW* font = nullptr;
  };
  vrn::CEvent<CMeasureFontArgs> OnMeasureFont;

  CVrnStatic();
  ~CVrnStatic() override;

  BEGIN_MSG_MAP(CVrnStatic)
    MESSAGE_HANDLER(OCM_CTLCOLORSTATIC, OnCtlColorStatic)
    MESSAGE_HANDLER(WM_UPDATEUISTATE, OnUpdateUIState)
    CHAIN_MSG_MAP(ImplBase)
  END_MSG_MAP()

  HWND SetFocus() override { return nullptr; }
  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  void GetPropertyList(std::vector<VrnPropertyEntry>& list) override;
  HWND CreateWindowHandle(HWND parent) override;
  HWND CreateAndInit(HWND parent) override;
  void OnImageChanged() override;
  void ResetMeasure() override;

  virtual void SetSizeToText(bool on);
  virtual void SetMeasureLimit(std::int32_t limit);
  // The alignment bits (SS_LEFT, SS_CENTER, SS_RIGHT and modifiers); a live window showing text takes them.
  virtual void SetTextStyle(std::uint32_t style);
  virtual void SetTextColor(COLORREF color);
  // Added with SS_BITMAP when the window is made while a bitmap is set.
  virtual void SetImageStyle(std::uint32_t style);
  // The bitmap resource changed: SS_BITMAP follows it and a live window shows it.
  virtual void ApplyBitmap();

  bool GetSizeToText() const { return m_sizeToText; }
  std::int32_t GetMeasureLimit() const { return m_measureLimit; }
  std::uint32_t GetTextStyle() const { return m_textStyle; }
  COLORREF GetTextColor() const { return m_textColor; }
  std::uint32_t GetImageStyle() const { return m_imageStyle; }
  // Code may hand it a bitmap to own (SetBitmap) instead of a resource id.
  CBitmapResource& BitmapResource() { return m_bitmap; }

 private:
  bool HasImage() const { return m_bitmap.GetBitmap() || m_icon.GetIcon(); }
  SIZE MeasureText();
  LRESULT OnCtlColorStatic(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnUpdateUIState(UINT message, WPARAM wParam, LPARAM lParam, BOOL&);

  bool m_sizeToText = true;
  std::int32_t m_measureLimit = 0;
  std::uint32_t m_textStyle = 0;
  COLORREF m_textColor;
  std::uint32_t m_imageStyle = SS_CENTERIMAGE;
  CBitmapResource m_bitmap;
};

// A horizontal sunken line 2 px high across its cell.
class CVrnHorizontalRule : public CVrnStatic {
 public:
  CVrnHorizontalRule();
  void ResetMeasure() override { CVrnWindow::ResetMeasure(); }
};

// A vertical sunken line 2 px wide down its cell.
class CVrnVerticalRule : public CVrnStatic {
 public:
  CVrnVerticalRule();
  void ResetMeasure() override { CVrnWindow::ResetMeasure(); }
};
