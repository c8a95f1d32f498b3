// The image combo box: a CVrnComboBox of fixed-height owner-drawn rows that it draws itself from records of
// its own (text, indent level, image with overlay, colours, font, data), one per row and in the same order,
// with an image list whose image 0 is the drop-down arrow. It paints its closed face itself: the background
// colour, the button look while visual styles are on, an optional shadow line under a shorter face, the arrow
// 20 pixels from the right, and the chosen row (or the text FaceTextEvent's handlers give, centred). Code
// creates it directly; it has no factory name. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls/combo_box.h"
#include "common/ui/core/theme.h"
#include "platform/gdi/imagelist.h"

class CVrnComboBoxEx : public CVrnComboBox {
 public:
  // One row's record. Colours are 0xBBGGRR, -1 for the system's; the font is not owned.
  struct CItem {
    std::wstring text;
    std::int32_t indent = 0;  // levels of 16 pixels in the list
    std::int32_t image = -1;  // into the image list; negative for none
    std::int32_t overlay = 0;
    COLORREF textColor = static_cast<COLORREF>(-1);
    COLORREF backColor = static_cast<COLORREF>(-1);
    HFONT font = nullptr;
    std::uint64_t data = 0;
  };

  // The icon resource of the program's module that becomes image 0, the arrow on the face.
  explicit CVrnComboBoxEx(int arrowIconId);
  ~CVrnComboBoxEx() override;

  // Asks for the text of the closed face; the handlers fill in the string.
  vrn::CEvent<std::wstring> FaceTextEvent;

  BEGIN_MSG_MAP(CVrnComboBoxEx)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(OCM_DRAWITEM, OnReflectedDrawItem)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(CVrnComboBox)
  END_MSG_MAP()

  // -1 without a window (nothing kept); else the list's index, the record kept only for an index of 0 or
  // more, so that record i always describes row i.
  LRESULT AddItem(const std::wstring& text, std::uint64_t data, int indent, int image, COLORREF textColor,
                  COLORREF backColor);
  void ResetContent();
  bool GetSelectedText(std::wstring& text) override;
  bool GetSelectedData(std::uint64_t& value) override;
  virtual void SetBottomShadow(bool shadow);
  bool GetBottomShadow() const { return m_bottomShadow; }

  // The image list (16 x 16, 32-bit with a mask), made on first need. Each adder answers the new index.
  int AddIcon(HICON icon);
  int AddBitmap(HBITMAP bitmap);  // cyan is transparent
  // -1 appends as AddBitmap; another index replaces that image (no mask) and is answered.
  int SetBitmap(int index, HBITMAP bitmap);
  int AddIconResource(int id);
  int AddBitmapResource(int id);
  // Adds the image, then makes it the given overlay; whether that succeeded.
  bool AddOverlayIcon(HICON icon, int overlay);
  bool AddOverlayBitmap(HBITMAP bitmap, int overlay);
  bool AddOverlayBitmapResource(int id, int overlay);
  // Takes the list as its own, destroying the one it had.
  void SetImageList(HIMAGELIST images);
  HIMAGELIST GetImageList() const { return m_images; }

  // The face's background, the shadow line, the line below it.
  void SetColors(COLORREF back, COLORREF shadow, COLORREF below);
  void GetColors(COLORREF& back, COLORREF& shadow, COLORREF& below) const;

 private:
  struct DrawContext;

  HIMAGELIST Images();
  void Repaint();
  // Draws a request; false leaves it to default processing (a row without a record).
  bool OnDrawItem(const DRAWITEMSTRUCT& dis, bool forSystem);
  void DrawRecord(const CItem& item, const DrawContext& context);

  LRESULT OnPaint(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnReflectedDrawItem(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);

  bool m_bottomShadow = false;
  std::vector<std::unique_ptr<CItem>> m_items;
  HIMAGELIST m_images = nullptr;
  COLORREF m_colors[3];
  HTHEME m_theme = nullptr;
};
