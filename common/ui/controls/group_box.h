// Group boxes ("VrnGroupBox"): containers that draw a caption and an etched
// frame (box style 0), or a caption on a separator line (1, bold with 2),
// around the children they lay out inside their margins. The checked group
// box's caption is a check box it owns outside its children; its owner wires
// what checking it does. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/ui/controls/checkable_button.h"
#include "common/ui/controls/container.h"
#include "common/ui/core/theme.h"
#include "common/ui/core/vrn_window_impl.h"
#include "common/ui/core/window_messages.h"

class CVrnGroupBox : public CVrnWindowImpl<CVrnGroupBox, CVrnContainer> {
 public:
  using ImplBase = CVrnWindowImpl<CVrnGroupBox, CVrnContainer>;

  DECLARE_WND_CLASS_EX(L"VrnGroupBox", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_BTNFACE)

  CVrnGroupBox();
  ~CVrnGroupBox() override;

  BEGIN_MSG_MAP(CVrnGroupBox)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBkgnd)
    MESSAGE_HANDLER(WM_PAINT, OnPaintMessage)
    MESSAGE_HANDLER(WM_PRINT, OnPrintMessage)
    MESSAGE_HANDLER(WM_SIZE, OnSizeMessage)
    MESSAGE_HANDLER(kThemeChanged, OnThemeChanged)
    MESSAGE_HANDLER(WM_VRN_LAYOUT, OnLayoutMessage)
    MESSAGE_HANDLER(WM_NOTIFY, OnToolTipText)
    CHAIN_MSG_MAP(ImplBase)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  void GetPropertyList(std::vector<VrnPropertyEntry>& list) override;
  // Counts one level; at the interval it lays itself out by posted requests and counts from 0 again.
  void AssignLayoutRoots(int interval, int depth) override;
  HWND CreateWindowHandle(HWND parent) override;
  // The container's measure with the margins added.
  void ResetMeasure() override;
  // The client area less the margins; false without a window.
  bool GetClientRect(RECT* rect) override;

  // 0 frame, 1 separator line, 2 separator with a bold caption; a live box lays its children out at once.
  virtual void SetBoxStyle(std::int32_t style);
  virtual void GetMargins(int& left, int& top, int& right, int& bottom);

  std::int32_t GetBoxStyle() const { return m_boxStyle; }

 protected:
  static constexpr UINT kThemeChanged = 0x031A;  // WM_THEMECHANGED
  // The etched frame from top down, the way both kinds of box draw it.
  void DrawFrame(HDC dc, RECT rect, bool themed);
  bool IsThemed() { return IsThemedBackground() && CVrnTheme::Instance().IsThemeActive(); }
  virtual void Paint(HDC dc);

 private:
  void Erase(HDC dc);
  LRESULT OnEraseBkgnd(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnPaintMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPrintMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&);
  LRESULT OnSizeMessage(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnThemeChanged(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLayoutMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnToolTipText(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);

  std::int32_t m_boxStyle = 0;
  HTHEME m_theme = nullptr;
};

class CVrnCheckedGroupBox : public CVrnGroupBox {
 public:
  CVrnCheckedGroupBox();
  ~CVrnCheckedGroupBox() override;

  HWND CreateWindowHandle(HWND parent) override;
  void OnAttach(HWND hwnd) override;
  void OnDetach() override;
  // The caption goes to the check box; the box keeps no text of its own.
  void OnTextChanged() override;
  void GetMargins(int& left, int& top, int& right, int& bottom) override;
  // Places the box and its children, then the check box at (8, 0) at its measured size.
  void SetItemRect(const RECT& rect, UINT flags) override;

  CVrnCheckBox* GetCheckBox() const { return m_check; }

 protected:
  void Paint(HDC dc) override;

 private:
  CVrnCheckBox* m_check = nullptr;  // owned; not one of the children
};
