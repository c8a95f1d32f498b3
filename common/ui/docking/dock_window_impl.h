// The window behind each dock window: the kit's titled pane of class
// "VrnDockWindow" with the dock-side mask that decides where the user may drop
// it, the pinnable flag, and hooks that report each change to the dock window
// object that owns it.
#pragma once

#include <cstdint>

#include "platform/dock/pane.h"
#include "platform/ui/window_impl.h"

// What the window reports to its dock window object.
struct IVrnDockWindowReports {
  virtual void OnDockWindowHidden() = 0;
  virtual void OnDockWindowShown() = 0;
  virtual void OnDockWindowPinned() = 0;
  virtual void OnDockWindowFloatRectChanged() = 0;
  virtual void OnDockWindowDockedChanged(bool docked) = 0;
  virtual void OnDockWindowStateChanged() = 0;

 protected:
  ~IVrnDockWindowReports() = default;
};

// The default style: WS_POPUP, WS_VISIBLE, WS_CLIPSIBLINGS, WS_CLIPCHILDREN,
// WS_OVERLAPPEDWINDOW; the default extended style WS_EX_TOOLWINDOW.
using CVrnDockWindowTraits = CWinTraits<0x96CF0000, 0x80>;

class CVrnDockWindowImpl : public CWindowImpl<CVrnDockWindowImpl, CWindow, CVrnDockWindowTraits>,
                           public plat::dock::CDockPane {
 public:
  DECLARE_WND_CLASS(L"VrnDockWindow")

  // Groups of the dock-side mask: any of bits 0-1 admits the left/right
  // area, any of bits 2-3 the top/bottom one.
  static constexpr std::uint32_t kLeftRightSides = 3;
  static constexpr std::uint32_t kTopBottomSides = 12;
  static constexpr std::uint32_t kDefaultDockSides = 11;

  // The owner hears of every change; it may be null.
  explicit CVrnDockWindowImpl(IVrnDockWindowReports* owner);

  BEGIN_MSG_MAP(CVrnDockWindowImpl)
    CHAIN_MSG_MAP(plat::dock::CDockPane)
  END_MSG_MAP()

  // The window object of a dock window's handle, or null.
  static CVrnDockWindowImpl* FromWindow(HWND hwnd);

  bool Hide() override;
  bool Show() override;
  bool OnPinButton() override;
  bool OnFloatingPositionChanged() override;
  bool OnDockedChanged(bool docked) override;
  bool OnStateChanged() override;

  std::uint32_t GetDockSides() const { return m_dockSides; }
  void SetDockSides(std::uint32_t sides) { m_dockSides = sides; }
  // The mask tested by a group, never bit by bit.
  bool AllowsDockSides(std::uint32_t group) const { return (m_dockSides & group) != 0; }
  bool IsPinnable() const { return m_pinnable; }
  // A new value switches the caption's pin button too.
  void SetPinnable(bool pinnable);
  IVrnDockWindowReports* GetOwner() const { return m_owner; }

 private:
  IVrnDockWindowReports* m_owner;
  std::uint32_t m_dockSides = kDefaultDockSides;
  bool m_pinnable = true;
};
