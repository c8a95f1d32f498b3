// Drawing: device contexts and their objects (pens, brushes, fonts, bitmaps,
// regions, icons) with Win32's names and numbers, over cairo image surfaces.
// Every target is an image surface; GDI's own pixel rules (whole pixels, right
// and bottom edges exclusive, 1-pixel cosmetic lines, XOR raster operations)
// are our code, so pixels are the same headless and on a display. Handles live
// in the layer's own tables with a live count per kind for leak tests.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/logfont.h"
#include "platform/base/types.h"

struct HDC__;
using HDC = HDC__*;
struct HPEN__;
using HPEN = HPEN__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HFONT__;
using HFONT = HFONT__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HRGN__;
using HRGN = HRGN__*;
struct HICON__;
using HICON = HICON__*;
using HGDIOBJ = void*;
using HANDLE = void*;
struct HINSTANCE__;  // a module, as the window manager declares it too
using HINSTANCE = HINSTANCE__*;
using COLOR16 = std::uint16_t;

inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
inline constexpr int GDI_ERROR = -1;  // also HGDI_ERROR as a handle

// System colour indices (GetSysColor); a brush handle of index + 1 paints
// that colour wherever a brush is taken (class backgrounds, FillRect).
inline constexpr int COLOR_SCROLLBAR = 0;
inline constexpr int COLOR_BACKGROUND = 1;
inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_INACTIVECAPTION = 3;
inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_MENUTEXT = 7;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_CAPTIONTEXT = 9;
inline constexpr int COLOR_ACTIVEBORDER = 10;
inline constexpr int COLOR_INACTIVEBORDER = 11;
inline constexpr int COLOR_APPWORKSPACE = 12;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;
inline constexpr int COLOR_INFOTEXT = 23;
inline constexpr int COLOR_INFOBK = 24;
inline constexpr int COLOR_HOTLIGHT = 26;
inline constexpr int COLOR_GRADIENTACTIVECAPTION = 27;
inline constexpr int COLOR_GRADIENTINACTIVECAPTION = 28;
inline constexpr int COLOR_MENUHILIGHT = 29;
inline constexpr int COLOR_MENUBAR = 30;
inline constexpr int COLOR_3DFACE = COLOR_BTNFACE;
inline constexpr int COLOR_3DSHADOW = COLOR_BTNSHADOW;
inline constexpr int COLOR_3DHIGHLIGHT = COLOR_BTNHIGHLIGHT;
inline constexpr int COLOR_3DHILIGHT = COLOR_BTNHIGHLIGHT;
inline constexpr int COLOR_BTNHILIGHT = COLOR_BTNHIGHLIGHT;

DWORD GetSysColor(int index);  // 0 for an unknown index
// The brush of a system colour: a stock object, never deleted.
HBRUSH GetSysColorBrush(int index);
// Changes the table (tests); the brushes of GetSysColorBrush follow.
BOOL SetSysColors(int count, const int* indices, const COLORREF* colors);

// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEFAULT_GUI_FONT = 17;
inline constexpr int DC_BRUSH = 18;
inline constexpr int DC_PEN = 19;
HGDIOBJ GetStockObject(int index);

// Object kinds (GetObjectType).
inline constexpr DWORD OBJ_PEN = 1;
inline constexpr DWORD OBJ_BRUSH = 2;
inline constexpr DWORD OBJ_DC = 3;
inline constexpr DWORD OBJ_FONT = 6;
inline constexpr DWORD OBJ_BITMAP = 7;
inline constexpr DWORD OBJ_REGION = 8;
inline constexpr DWORD OBJ_MEMDC = 10;
inline constexpr DWORD OBJ_EXTPEN = 11;
DWORD GetObjectType(HGDIOBJ object);  // 0 for no object

// Device contexts.
HDC CreateCompatibleDC(HDC hdc);  // a memory DC holding the 1x1 monochrome stock bitmap
BOOL DeleteDC(HDC hdc);
int SaveDC(HDC hdc);                   // the new depth, 0 on failure
BOOL RestoreDC(HDC hdc, int savedDC);  // a positive level, or negative relative to the current
// Selects a pen, brush, font or bitmap and returns the one it replaces; a
// region becomes the clip (as SelectClipRgn) and the result is its complexity.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);  // FALSE for a stock object or one selected into a DC
int GetObjectW(HGDIOBJ object, int size, void* out);
HGDIOBJ GetCurrentObject(HDC hdc, UINT kind);

inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
int GetDeviceCaps(HDC hdc, int index);
inline constexpr DWORD LAYOUT_RTL = 0x00000001;
DWORD GetLayout(HDC hdc);  // always 0: no mirrored DCs

COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
COLORREF SetDCBrushColor(HDC hdc, COLORREF color);
COLORREF GetDCBrushColor(HDC hdc);
COLORREF SetDCPenColor(HDC hdc, COLORREF color);
COLORREF GetDCPenColor(HDC hdc);
inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;
int SetStretchBltMode(HDC hdc, int mode);
int GetStretchBltMode(HDC hdc);

// Origins: device = logical - window origin + viewport origin.
BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL GetViewportOrgEx(HDC hdc, POINT* out);
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, POINT* old);
BOOL SetWindowOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL GetWindowOrgEx(HDC hdc, POINT* out);
BOOL OffsetWindowOrgEx(HDC hdc, int dx, int dy, POINT* old);
BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL LPtoDP(HDC hdc, POINT* points, int count);
BOOL DPtoLP(HDC hdc, POINT* points, int count);

// Regions: lists of rectangles.
inline constexpr int ERROR = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;
inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int RGN_XOR = 3;
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
// Rounded corners as runs of whole rows (ellipse width w, height h).
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int w, int h);
HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom);
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode);
int OffsetRgn(HRGN rgn, int dx, int dy);
int GetRgnBox(HRGN rgn, RECT* out);
BOOL PtInRegion(HRGN rgn, int x, int y);
BOOL RectInRegion(HRGN rgn, const RECT* rect);
BOOL EqualRgn(HRGN a, HRGN b);
// A region's rectangles (top to bottom, then left to right) after the header.
inline constexpr DWORD RDH_RECTANGLES = 1;
struct RGNDATAHEADER {
  DWORD dwSize;
  DWORD iType;
  DWORD nCount;
  DWORD nRgnSize;
  RECT rcBound;
};
struct RGNDATA {
  RGNDATAHEADER rdh;
  char Buffer[1];
};
// The bytes the region's data takes; with a buffer of at least that many
// (size), the data is written there. 0 on failure or a buffer too small.
DWORD GetRegionData(HRGN rgn, DWORD size, RGNDATA* data);
BOOL FillRgn(HDC hdc, HRGN rgn, HBRUSH brush);

// Clipping. The application's clip is kept in device units relative to the
// DC's origin and is always met with the system clip of the DC.
int SelectClipRgn(HDC hdc, HRGN rgn);  // null removes the application's clip
int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
int GetClipBox(HDC hdc, RECT* out);  // in logical units
int GetClipRgn(HDC hdc, HRGN out);   // 1 with the application's clip copied, 0 without one
BOOL PtVisible(HDC hdc, int x, int y);

// Pens and brushes.
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_DOT = 2;
inline constexpr int PS_NULL = 5;
inline constexpr int PS_INSIDEFRAME = 6;
inline constexpr int PS_ALTERNATE = 8;
inline constexpr int PS_STYLE_MASK = 0x0000000F;
inline constexpr int PS_COSMETIC = 0x00000000;
inline constexpr int PS_GEOMETRIC = 0x00010000;
inline constexpr int PS_TYPE_MASK = 0x000F0000;
inline constexpr UINT BS_SOLID = 0;
inline constexpr UINT BS_NULL = 1;
inline constexpr UINT BS_HOLLOW = BS_NULL;
struct LOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
};
struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  std::uintptr_t lbHatch;
};
HPEN CreatePen(int style, int width, COLORREF color);
HPEN CreatePenIndirect(const LOGPEN* pen);
// Cosmetic pens only (PS_COSMETIC with a solid brush); PS_ALTERNATE is one of them.
HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD styleCount, const DWORD* styles);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);

// Shapes. The pen outlines, the brush fills; rectangles exclude their right
// and bottom edges.
BOOL MoveToEx(HDC hdc, int x, int y, POINT* old);
BOOL LineTo(HDC hdc, int x, int y);  // the end point is not drawn
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int w, int h);
BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
BOOL InvertRect(HDC hdc, const RECT* rect);
BOOL DrawFocusRect(HDC hdc, const RECT* rect);  // dotted, XOR: twice restores
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC hdc, int x, int y);  // CLR_INVALID outside the clip or the surface

// Raster operations the layer carries out.
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCINVERT = 0x00660046;
inline constexpr DWORD NOTSRCCOPY = 0x00330008;
inline constexpr DWORD MERGECOPY = 0x00C000CA;
inline constexpr DWORD PATCOPY = 0x00F00021;
inline constexpr DWORD PATINVERT = 0x005A0049;
inline constexpr DWORD DSTINVERT = 0x00550009;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;
BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop);
BOOL BitBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop);
BOOL StretchBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop);
// Copies every source pixel but those of the transparent colour, stretching as StretchBlt.
BOOL TransparentBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, UINT transparent);

inline constexpr BYTE AC_SRC_OVER = 0x00;
inline constexpr BYTE AC_SRC_ALPHA = 0x01;
struct BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
};
// Without AC_SRC_ALPHA every source pixel is opaque; with it the source is
// premultiplied BGRA.
BOOL AlphaBlend(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, BLENDFUNCTION blend);

struct TRIVERTEX {
  LONG x;
  LONG y;
  COLOR16 Red;
  COLOR16 Green;
  COLOR16 Blue;
  COLOR16 Alpha;
};
struct GRADIENT_RECT {
  ULONG UpperLeft;
  ULONG LowerRight;
};
inline constexpr ULONG GRADIENT_FILL_RECT_H = 0x00000000;
inline constexpr ULONG GRADIENT_FILL_RECT_V = 0x00000001;
// Rectangle gradients only (mesh: GRADIENT_RECT).
BOOL GradientFill(HDC hdc, const TRIVERTEX* vertices, ULONG vertexCount, const void* mesh, ULONG meshCount, ULONG mode);

// Bitmaps.
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;
};
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // negative: top-down rows
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  void* dshSection;
  DWORD dsOffset;
};
inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr DWORD CBM_INIT = 0x04;
// 1 bit per pixel (planes 1) or the screen's 32; bits (word-aligned rows) may be null.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
// The DC's kind of bitmap: monochrome for a memory DC that holds a monochrome
// bitmap, else 32-bit RGB whose alpha reads back as 0.
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// 32-bit BI_RGB (or 1-bit) sections whose pixels the caller reaches at *bits,
// bottom-up unless the height is negative.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD offset);
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage);
// Reads (or, with bits null, describes) rows of a bitmap not selected
// elsewhere into the caller's 32-, 24- or 1-bit layout; the number of rows.
int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
int SetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);

// Fonts.
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE OUT_TT_ONLY_PRECIS = 7;
// Faces map onto the installed ones: the dialog and UI sans faces onto
// Liberation Sans, the monospaced ones onto Liberation Mono, "Segoe UI Light"
// onto DejaVu Sans ExtraLight, a family of the installed set (by its name, in any case) onto itself, any
// other onto DejaVu Sans. A negative height is the em size in pixels, a positive one the cell height, 0 the
// default.
// An escapement of 2700 (a quarter turn clockwise) draws the text running
// downwards in ExtTextOutW and single-line DrawTextW; its metrics and extents
// stay those of the upright font, and other escapements are drawn upright.
// The precision fields (OUT_TT_ONLY_PRECIS among them) are kept, not used.
HFONT CreateFontIndirectW(const LOGFONTW* lf);

namespace plat::gdi {
// A family of the installed set and which of the four styles it has (weights 400 and 700, upright and
// italic or oblique).
struct FontFamily {
  std::wstring name;
  bool regular = false, italic = false, bold = false, boldItalic = false;
};
// The installed set's families, sorted by name.
const std::vector<FontFamily>& InstalledFontFamilies();
}  // namespace plat::gdi

struct TEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
inline constexpr BYTE TMPF_FIXED_PITCH = 0x01;  // set for a proportional font, as GDI has it
inline constexpr BYTE TMPF_VECTOR = 0x02;
inline constexpr BYTE TMPF_TRUETYPE = 0x04;
// Whole pixels, the same in every backend.
BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* out);
// The advance of the text (no prefix handling) and the font's cell height.
BOOL GetTextExtentPoint32W(HDC hdc, const wchar_t* text, int count, SIZE* out);

inline constexpr UINT ETO_OPAQUE = 0x0002;
inline constexpr UINT ETO_CLIPPED = 0x0004;
// Text at (x, y) as its cell's top left; ETO_OPAQUE fills the rectangle with
// the background colour first. dx, when not null, holds each character's
// advance: the glyphs are placed there instead of at the font's advances.
// A turned font runs downwards from (x, y), its cell left of x.
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, const wchar_t* text, UINT count, const INT* dx);
BOOL TextOutW(HDC hdc, int x, int y, const wchar_t* text, int count);

inline constexpr UINT DT_TOP = 0x00000000;
inline constexpr UINT DT_LEFT = 0x00000000;
inline constexpr UINT DT_CENTER = 0x00000001;
inline constexpr UINT DT_RIGHT = 0x00000002;
inline constexpr UINT DT_VCENTER = 0x00000004;
inline constexpr UINT DT_BOTTOM = 0x00000008;
inline constexpr UINT DT_WORDBREAK = 0x00000010;
inline constexpr UINT DT_SINGLELINE = 0x00000020;
inline constexpr UINT DT_EXPANDTABS = 0x00000040;
inline constexpr UINT DT_NOCLIP = 0x00000100;
inline constexpr UINT DT_CALCRECT = 0x00000400;
inline constexpr UINT DT_NOPREFIX = 0x00000800;
inline constexpr UINT DT_EDITCONTROL = 0x00002000;
inline constexpr UINT DT_END_ELLIPSIS = 0x00008000;
inline constexpr UINT DT_WORD_ELLIPSIS = 0x00040000;
inline constexpr UINT DT_HIDEPREFIX = 0x00100000;
// Lines (CR, LF or both; one line with DT_SINGLELINE), '&' underlining the
// next character and "&&" for one '&' (neither with DT_NOPREFIX, no
// underline with DT_HIDEPREFIX), word breaks, tab stops every 8 average
// characters, ellipses, alignment; DT_CALCRECT measures only. The height of
// the text, or with DT_VCENTER or DT_BOTTOM the offset of its bottom from
// the rectangle's top; 0 on failure. count -1: up to the terminator. A
// single line of a turned font is laid out in the rectangle turned with it:
// along its height from the top (DT_CENTER, DT_RIGHT and the ellipses along
// it), across its width (DT_VCENTER centres across, the glyphs' tops right).
int DrawTextW(HDC hdc, const wchar_t* text, int count, RECT* rect, UINT format);

// Colours: hue, luminance and saturation on the 0..240 scale, in integers.
void ColorRGBToHLS(COLORREF rgb, WORD* hue, WORD* luminance, WORD* saturation);
COLORREF ColorHLSToRGB(WORD hue, WORD luminance, WORD saturation);
// scale > 0 raises the luminance by scale/1000 of what is left to 240,
// scale < 0 lowers it by |scale|/1000 of itself (scaled form only).
COLORREF ColorAdjustLuma(COLORREF rgb, int scale, BOOL scaled);
// a * b / c rounded half away from zero; -1 for c == 0 or an overflow.
int MulDiv(int a, int b, int c);

// Edges and frame controls: the classic look in the system colours.
inline constexpr UINT BDR_RAISEDOUTER = 0x0001;
inline constexpr UINT BDR_SUNKENOUTER = 0x0002;
inline constexpr UINT BDR_RAISEDINNER = 0x0004;
inline constexpr UINT BDR_SUNKENINNER = 0x0008;
inline constexpr UINT BDR_OUTER = BDR_RAISEDOUTER | BDR_SUNKENOUTER;
inline constexpr UINT BDR_INNER = BDR_RAISEDINNER | BDR_SUNKENINNER;
inline constexpr UINT EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
inline constexpr UINT EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
inline constexpr UINT EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER;
inline constexpr UINT EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER;
inline constexpr UINT BF_LEFT = 0x0001;
inline constexpr UINT BF_TOP = 0x0002;
inline constexpr UINT BF_RIGHT = 0x0004;
inline constexpr UINT BF_BOTTOM = 0x0008;
inline constexpr UINT BF_TOPLEFT = BF_TOP | BF_LEFT;
inline constexpr UINT BF_BOTTOMRIGHT = BF_BOTTOM | BF_RIGHT;
inline constexpr UINT BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;
inline constexpr UINT BF_MIDDLE = 0x0800;
inline constexpr UINT BF_SOFT = 0x1000;
inline constexpr UINT BF_ADJUST = 0x2000;
inline constexpr UINT BF_FLAT = 0x4000;
inline constexpr UINT BF_MONO = 0x8000;
// One pixel per border asked; BF_ADJUST leaves the rectangle inside the borders.
BOOL DrawEdge(HDC hdc, RECT* rect, UINT edge, UINT flags);
inline constexpr UINT DFC_BUTTON = 4;
inline constexpr UINT DFCS_BUTTONPUSH = 0x0010;
inline constexpr UINT DFCS_INACTIVE = 0x0100;
inline constexpr UINT DFCS_PUSHED = 0x0200;
inline constexpr UINT DFCS_CHECKED = 0x0400;
inline constexpr UINT DFCS_HOT = 0x1000;
inline constexpr UINT DFCS_FLAT = 0x4000;
// Push buttons only (DFC_BUTTON with DFCS_BUTTONPUSH).
BOOL DrawFrameControl(HDC hdc, RECT* rect, UINT type, UINT state);

// Icons: a colour bitmap and a monochrome mask (1: the screen shows through).
struct ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
};
HICON CreateIconIndirect(const ICONINFO* info);  // copies the bitmaps
// Copies of the icon's bitmaps, which the caller deletes.
BOOL GetIconInfo(HICON icon, ICONINFO* out);
BOOL DestroyIcon(HICON icon);  // TRUE and nothing done for a shared icon
inline constexpr UINT DI_MASK = 0x0001;
inline constexpr UINT DI_IMAGE = 0x0002;
inline constexpr UINT DI_NORMAL = DI_MASK | DI_IMAGE;
// A colour bitmap with alpha is blended; otherwise the mask ANDs and the colour XORs.
// cx, cy 0: the icon's size.
BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker, UINT flags);
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);

inline const wchar_t* MakeIntResource(UINT id) {
  return reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(id & 0xFFFF));
}
inline bool IsIntResource(const wchar_t* name) { return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0; }
inline const wchar_t* const IDI_APPLICATION = MakeIntResource(32512);
inline const wchar_t* const IDI_ERROR = MakeIntResource(32513);
inline const wchar_t* const IDI_QUESTION = MakeIntResource(32514);
inline const wchar_t* const IDI_WARNING = MakeIntResource(32515);
inline const wchar_t* const IDI_INFORMATION = MakeIntResource(32516);
inline const wchar_t* const IDI_HAND = IDI_ERROR;
inline const wchar_t* const IDI_EXCLAMATION = IDI_WARNING;
inline const wchar_t* const IDI_ASTERISK = IDI_INFORMATION;
inline constexpr UINT OBM_CHECK = 32760;
inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_LOADFROMFILE = 0x0010;
inline constexpr UINT LR_DEFAULTSIZE = 0x0040;
inline constexpr UINT LR_CREATEDIBSECTION = 0x2000;
inline constexpr UINT LR_SHARED = 0x8000;
// The system icons (module null; shared) at the default 32 pixels, or a
// module's icon (platform/gdi/module.h: a handle stands for a resource module).
HICON LoadIconW(HINSTANCE module, const wchar_t* name);
// OBM_CHECK (module null), or a bitmap resource of the module.
HBITMAP LoadBitmapW(HINSTANCE module, const wchar_t* name);
// Bitmaps (32-bit DIB sections, their own size and colours) and icons from
// the system (module null: its icons are shared, DestroyIcon leaves them),
// a module's resources of type "BITMAP" (BMP or PNG bytes) or "ICON" (ICO
// bytes) by number (MakeIntResource) or by name without case, or a file
// (LR_LOADFROMFILE: name is the path; only a regular file is read, anything
// else is refused without waiting on it). cx, cy 0: the picture's own size
// (LR_DEFAULTSIZE: 32 for icons); an icon comes as the entry of that size,
// else the nearest larger. LR_SHARED: a module's icon of one name and size is
// one handle for good. Null for a missing resource or an unreadable picture.
HANDLE LoadImageW(HINSTANCE module, const wchar_t* name, UINT type, int cx, int cy, UINT flags);

inline constexpr UINT DST_ICON = 0x0003;
inline constexpr UINT DST_BITMAP = 0x0004;
inline constexpr UINT DSS_NORMAL = 0x0000;
inline constexpr UINT DSS_MONO = 0x0080;
using DRAWSTATEPROC = BOOL (*)(HDC, LPARAM, WPARAM, int, int);
// An icon (data: HICON) or bitmap (data: HBITMAP) at (x, y), cx x cy (0: its
// size); DSS_MONO paints its shape in the brush's colour. No callback kinds.
BOOL DrawStateW(HDC hdc, HBRUSH brush, DRAWSTATEPROC proc, LPARAM data, WPARAM wData, int x, int y, int cx, int cy,
                UINT flags);

namespace plat::gdi {

// A DC drawing on an image surface (RGB24 or ARGB32; referenced while the DC
// lives). origin is where the DC's device (0, 0) lies on the surface (a
// window's corner); systemClip, in surface pixels, is the part the DC may
// touch at all (a window's visible part, the update region): the
// application's clip is always intersected with it. A null region means the
// whole surface; the region is copied. DeleteDC releases the DC.
HDC CreateSurfaceDC(cairo_surface_t* surface, POINT origin, HRGN systemClip);
HDC CreateSurfaceDC(cairo_surface_t* surface, POINT origin, const RECT& systemClip);
// A surface DC whose surface (width x height, RGB24 or ARGB32, taken over by
// the DC) make makes on the first touch of its pixels: drawing, reading,
// blitting from it, SurfaceOf. Until then it measures, selects, clips and
// makes compatible objects as such a surface would, at no pixel cost. make
// runs with the drawing layer's lock let go, so it may call any layer; a
// null surface from it leaves the DC without pixels (drawing fails).
HDC CreateDeferredSurfaceDC(int width, int height, POINT origin, std::function<cairo_surface_t*()> make);
// Replaces a surface DC's system clip (surface pixels; null: whole surface).
bool SetSystemClip(HDC hdc, HRGN systemClip);

// The DC's target surface and origin (the selected bitmap's for a memory DC);
// the caller must not keep it past the DC or the selection.
cairo_surface_t* SurfaceOf(HDC hdc);

// Pictures from bytes, every length and count checked against what is there:
// BMP (with or without its file header), PNG, JPEG and GIF become 32-bit
// top-down DIB sections (PNG and GIF alpha premultiplied, a 32-bit BMP's
// bytes as stored, alpha 0 for the rest);
// ICO becomes an icon of the entry nearest cx x cy (0: the largest). Null when
// the bytes are no such picture.
HBITMAP DecodeImage(std::span<const std::uint8_t> bytes);
HICON DecodeIcon(std::span<const std::uint8_t> bytes, int cx, int cy);
// Writes the pixels of a bitmap or surface as PNG (opaque unless a DIB's alpha says otherwise). The
// target is made or replaced when it is a regular file (a link followed); anything else is refused
// without blocking (plat::OpenRegularFileForWriting). A write or close that fails leaves no file
// under the name (an empty one behind a link) and answers false.
bool WritePng(HBITMAP bitmap, const std::string& path);
bool WritePng(cairo_surface_t* surface, const std::string& path);
enum class Kind { Dc, Pen, Brush, Font, Bitmap, Region, Icon };
// Objects of a kind created and not yet deleted; stock objects never count.
std::size_t LiveCount(Kind kind);

}  // namespace plat::gdi
