// A notice in place of content: the window text, with the window icon before
// it when there is one, centred in a rounded cream box inside Border + Inset;
// what lies outside the box shows the parent's colour. It measures as a panel
// (its preferred size or its cell), not from its text. Also the text colour
// that reads on a background, and image lists filled from bitmap resources.
// UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/ui/controls/panel.h"
#include "platform/gdi/imagelist.h"

class CVrnInfoPanel : public CVrnPanel {
 public:
  static constexpr COLORREF kDefaultColor = 0xB0E4F0;

  CVrnInfoPanel();

  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  void GetPropertyList(std::vector<VrnPropertyEntry>& list) override;
  // Both repaint at once.
  void OnTextChanged() override;
  void OnImageChanged() override;
  // The box, the icon and the text; no edges, no paint handlers. 1.
  LRESULT OnEraseBackground(HDC dc) override;

  // Stored only: the box moves at the next repaint.
  virtual void SetInset(int inset) { m_inset = inset; }
  int GetInset() const { return m_inset; }

 private:
  int m_inset = 0;  // beyond Border
};

// Black on a light colour (luma above 140), white on a dark one.
COLORREF GetContrastTextColor(COLORREF color);

// The list becomes a new 32-bit masked list (null when that fails).
void ImageListCreate(HIMAGELIST& list, int width, int height, int initial, int grow);
// Null afterwards when it was set and is destroyed.
void ImageListDestroy(HIMAGELIST& list);
// The program's bitmap resource, cyan (0xFFFF00) as empty; the new image's index, -1 for a null list or a
// bitmap the program lacks.
int ImageListAddBitmapResource(HIMAGELIST list, UINT id);
