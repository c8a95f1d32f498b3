// The framework's band strip over the rebar control: named bands, each
// holding at most one framework window, sized to the child's measure and
// arranged row by row so that one band of each row fills it. The strip paints
// its own background in its colour, reflects its children's commands to them
// and passes their tool tips' text requests on to the windows that know them.
#pragma once

#include <string>
#include <vector>

#include "common/ui/core/vrn_window.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/comctl/rebar.h"
#include "platform/comctl/tooltips.h"

class CVrnReBar;
struct IVrnReBar;

struct IVrnReBarBand {
  virtual const char* GetName() = 0;
  virtual std::int32_t GetIndex() = 0;
  virtual IVrnReBar* GetReBar() = 0;
  virtual IVrnWindow* GetChild() = 0;
  virtual void SetChild(IVrnWindow* child) = 0;
  virtual std::int32_t GetAlign() = 0;
  virtual void SetAlign(std::int32_t align) = 0;
  virtual bool GetBreak() = 0;
  virtual void SetBreak(bool brk) = 0;
  virtual LRESULT Maximize() = 0;
  virtual LRESULT Minimize() = 0;
  virtual void Update() = 0;

 protected:
  ~IVrnReBarBand() = default;  // the rebar deletes its bands itself
};

struct IVrnReBar {
  virtual IVrnReBarBand* GetBand(const char* name) = 0;
  virtual int GetBandCount() = 0;
  virtual HWND GetHwnd() = 0;
  virtual void ArrangeBands() = 0;

 protected:
  ~IVrnReBar() = default;
};

class CVrnReBarBand final : public IVrnReBarBand {
 public:
  CVrnReBarBand(CVrnReBar* rebar, std::string name, std::int32_t index);
  ~CVrnReBarBand() = default;
  CVrnReBarBand(const CVrnReBarBand&) = delete;
  CVrnReBarBand& operator=(const CVrnReBarBand&) = delete;

  const char* GetName() override { return m_name.c_str(); }
  std::int32_t GetIndex() override { return m_index; }
  IVrnReBar* GetReBar() override;
  IVrnWindow* GetChild() override { return m_child; }
  // The old child's native window goes and it leaves the rebar; the new one
  // comes under the rebar. A band without a child is hidden.
  void SetChild(IVrnWindow* child) override;
  std::int32_t GetAlign() override { return m_align; }
  void SetAlign(std::int32_t align) override;
  bool GetBreak() override { return m_break; }
  void SetBreak(bool brk) override;
  LRESULT Maximize() override;
  LRESULT Minimize() override;
  // Rewrites the band from its child's measure (never below the menu
  // height), shows or hides it and arranges the rows again.
  void Update() override;

 private:
  CVrnReBar* m_rebar;
  std::string m_name;
  IVrnWindow* m_child = nullptr;  // not owned
  std::int32_t m_align = kAlignFill;
  bool m_break = false;
  std::int32_t m_index = -1;
};

class CVrnReBar : public CVrnWindowImpl<CVrnReBar, CReBarCtrlT<CVrnWindow>>, public IVrnReBar {
 public:
  using Base = CVrnWindowImpl<CVrnReBar, CReBarCtrlT<CVrnWindow>>;
  DECLARE_WND_SUPERCLASS(L"VrnReBar", REBARCLASSNAMEW)

  // The control id of the frame's rebar.
  static constexpr UINT_PTR kControlId = 0xE800;
  // The size of every band structure the rebar sends.
  static constexpr UINT kBandInfoSize = sizeof(REBARBANDINFOW);

  CVrnReBar();
  ~CVrnReBar() override;

  // IVrnReBar. A band is found by its name without case; a new one is
  // appended to the control at once and stays hidden until it has a child.
  IVrnReBarBand* GetBand(const char* name) override;
  int GetBandCount() override { return static_cast<int>(m_bands.size()); }
  HWND GetHwnd() override { return m_hWnd; }
  // In every row, from its right end: bands with a child are minimised up to
  // the first that fills (align 3), which is maximised.
  void ArrangeBands() override;

  HWND CreateWindowHandle(HWND parent) override;
  // Never below the control's bar height.
  void ResetMeasure() override;
  // The children of every band painted afresh (after a change of colours).
  void RedrawBandChildren();

  BEGIN_MSG_MAP(CVrnReBar)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_COMMAND, OnReflectCommand)
    NOTIFY_CODE_HANDLER(TTN_GETDISPINFOW, OnToolTipText)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnEraseBackground(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnReflectCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnToolTipText(int id, NMHDR* hdr, BOOL& handled);

  std::vector<CVrnReBarBand*> m_bands;  // owned; the position is the band index
};
