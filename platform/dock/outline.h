// The drag outline: a half-seen layered popup over everything, which the
// pointer passes through, shown while a splitter or a pane is dragged with
// ghost dragging on. It fills itself with the painter's outline.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/window.h"

namespace plat::dock {

class COutline {
 public:
  COutline() = default;
  ~COutline();
  COutline(const COutline&) = delete;
  COutline& operator=(const COutline&) = delete;

  // Shows the outline at the screen rectangle (made on first use); false when
  // the window could not be made.
  bool ShowAt(const RECT& screen);
  void Hide();  // destroys the window
  HWND Window() const { return m_hwnd; }
  const RECT& Rect() const { return m_rect; }

 private:
  HWND m_hwnd = nullptr;
  RECT m_rect{};
};

}  // namespace plat::dock
