// Painting tools the framework's controls share: back buffers, the
// horizontal gradient, colours in hue, luminance and saturation, scoped pen,
// brush and bold-font selection, an off-screen DC over a rectangle, font
// point sizes and the text form of a font, the clipboard's text clean-up,
// and icons of the common controls' standard picture sets.
#pragma once

#include <map>
#include <string>

#include "platform/base/logfont.h"
#include "platform/base/types.h"
#include "platform/gdi/gdi.h"

// Cyan: the transparent colour of the framework's pictures.
inline constexpr COLORREF kTransparentCyan = 0xFFFF00;

// An off-screen bitmap selected into a memory DC.
class CBackBuffer {
 public:
  CBackBuffer() = default;
  virtual ~CBackBuffer();
  CBackBuffer(const CBackBuffer&) = delete;
  CBackBuffer& operator=(const CBackBuffer&) = delete;

  // False for a size below 1. The same size again keeps the bitmap and its picture.
  bool Create(HDC reference, int width, int height);
  // The program's bitmap resource (the low 16 bits of the id).
  bool LoadResourceBitmap(HDC reference, UINT bitmapId);
  // Takes the bitmap as its own.
  bool AttachBitmap(HDC reference, HBITMAP bitmap);
  void Release();
  bool GetSize(int& width, int& height) const;

  // The whole bitmap from (sx, sy) of the buffer to (x, y).
  virtual void BlitTo(HDC target, int x, int y, int sx = 0, int sy = 0);
  // The part of the source rectangle inside the bitmap; transparent: cyan is left out.
  virtual void BlitRect(HDC target, POINT dest, RECT source, bool transparent);
  virtual void TransparentBlitTo(HDC target, int x, int y);

  HDC GetMemDC() const { return m_dc; }
  HBITMAP GetBitmap() const { return m_bitmap; }

 protected:
  bool SelectInto(HDC reference);  // a memory DC holding m_bitmap

  HDC m_dc = nullptr;
  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_oldBitmap = nullptr;
};

// A back buffer blended onto its target with a constant alpha.
class CAlphaBackBuffer : public CBackBuffer {
 public:
  explicit CAlphaBackBuffer(int alpha) : m_alpha(alpha) {}
  void TransparentBlitTo(HDC, int, int) override {}  // no transparent colour for this kind
  virtual void AlphaBlendTo(HDC target, int x, int y);

 private:
  int m_alpha;
};

// Style 0 solid a, 1 a to b, 2 b to a, 3 left half b and right half a, 4
// left half a and right half b, any other n: split at n per cent, a to b then b to a.
void DrawGradientRect(HDC dc, const RECT& rect, COLORREF a, COLORREF b, int style);

// Hue in the low byte, luminance in the second, saturation in the third.
DWORD RgbToHls(COLORREF color);
COLORREF HlsToRgb(DWORD hls);
// Percentages from -100 to 100: towards full (positive) or none (negative).
COLORREF AdjustColor(COLORREF color, int luminancePercent, int saturationPercent);

class CSelectPen {
 public:
  CSelectPen(HDC dc, COLORREF color);
  ~CSelectPen();
  CSelectPen(const CSelectPen&) = delete;
  CSelectPen& operator=(const CSelectPen&) = delete;
  void SetColor(COLORREF color);

 private:
  HPEN m_pen = nullptr;
  HDC m_dc;
  HGDIOBJ m_old = nullptr;
};

// Colour -1: the stock null brush.
class CSelectBrush {
 public:
  CSelectBrush(HDC dc, COLORREF color);
  ~CSelectBrush();
  CSelectBrush(const CSelectBrush&) = delete;
  CSelectBrush& operator=(const CSelectBrush&) = delete;
  void SetColor(COLORREF color);

 private:
  HBRUSH m_brush = nullptr;
  HDC m_dc;
  HGDIOBJ m_old = nullptr;
};

// The DC's font in weight 700 (bold) or 400, unless it already is so.
class CSelectBoldFont {
 public:
  CSelectBoldFont(HDC dc, bool bold);
  ~CSelectBoldFont();
  CSelectBoldFont(const CSelectBoldFont&) = delete;
  CSelectBoldFont& operator=(const CSelectBoldFont&) = delete;

 private:
  HFONT m_font = nullptr;
  HDC m_dc;
  HGDIOBJ m_old = nullptr;
};

COLORREF GetPenColor(HPEN pen);
COLORREF GetBrushColor(HBRUSH brush);

// Drawing in the target's coordinates that reaches the target, within the
// rectangle (empty: the target's clip box), when the object goes.
class COffscreenDC {
 public:
  COffscreenDC(HDC target, const RECT& rect);
  ~COffscreenDC();
  COffscreenDC(const COffscreenDC&) = delete;
  COffscreenDC& operator=(const COffscreenDC&) = delete;
  HDC GetMemDC() const { return m_dc; }

 private:
  HDC m_dc = nullptr;
  HDC m_target;
  HBITMAP m_bitmap = nullptr;
  RECT m_rect;
  HGDIOBJ m_oldBitmap = nullptr;
};

// Points from the font's own metrics on the screen; 0 without a screen DC.
int GetFontPointSize(const LOGFONTW& lf);
int GetFontTenthPoints(const LOGFONTW& lf);
// "height,width,escapement,orientation,weight,italic,underline,strikeout,
// charset,out precision,clip precision,quality,pitch and family,face".
bool LogFontToText(const LOGFONTW& lf, std::wstring& text);
// All fourteen fields or false (lf untouched); a number its field cannot hold
// fails; a face longer than the field holds is cut to 31 characters.
bool LogFontFromText(const wchar_t* text, LOGFONTW& lf);

// The clipboard's CF_TEXT with every byte from 0x80 up made a space.
void StripClipboardText();

// A standard picture: the set (TB_LOADIMAGES's id) in the high word, the
// index in the low. A new icon, or null when the set's tool bar cannot be made.
HICON GetStdImageIcon(UINT imageId);
// The set's tool bar under the main window, made on first use and kept.
HWND GetStdImageToolbar(UINT imageId);
// A "ToolbarWindow32"; rect null: the default position and no size.
bool CreateToolbarWindow(HWND& out, HWND parent, const RECT* rect, const wchar_t* name, DWORD style, DWORD exStyle,
                         UINT menuOrId, void* param);
