// Image lists: equal-sized pictures kept as premultiplied ARGB32 pixels, added
// from strips of bitmaps (a mask bitmap or a key colour marks what is empty)
// or from icons, and drawn normally, transparently, blended with a colour,
// as their mask, or with a constant alpha, with an overlay picture on top.
#pragma once

#include <cstddef>

#include "platform/gdi/gdi.h"

struct IMAGELIST__;
using HIMAGELIST = IMAGELIST__*;

inline constexpr UINT ILC_MASK = 0x00000001;
inline constexpr UINT ILC_COLOR = 0x00000000;
inline constexpr UINT ILC_COLOR24 = 0x00000018;
inline constexpr UINT ILC_COLOR32 = 0x00000020;

inline constexpr UINT ILD_NORMAL = 0x00000000;
inline constexpr UINT ILD_TRANSPARENT = 0x00000001;
inline constexpr UINT ILD_BLEND25 = 0x00000002;
inline constexpr UINT ILD_FOCUS = ILD_BLEND25;
inline constexpr UINT ILD_BLEND50 = 0x00000004;
inline constexpr UINT ILD_SELECTED = ILD_BLEND50;
inline constexpr UINT ILD_BLEND = ILD_BLEND50;
inline constexpr UINT ILD_MASK = 0x00000010;
inline constexpr UINT ILD_IMAGE = 0x00000020;
inline constexpr UINT ILD_OVERLAYMASK = 0x00000F00;
inline constexpr UINT INDEXTOOVERLAYMASK(UINT i) { return i << 8; }

inline constexpr DWORD ILS_NORMAL = 0x00000000;
inline constexpr DWORD ILS_ALPHA = 0x00000008;

// Colours of ImageList_DrawEx and the list's background: none (transparent)
// and the default (the list's background, or the highlight to blend with).
inline constexpr COLORREF CLR_NONE = 0xFFFFFFFF;
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000;

struct IMAGELISTDRAWPARAMS {
  DWORD cbSize;
  HIMAGELIST himl;
  int i;
  HDC hdcDst;
  int x;
  int y;
  int cx;  // 0: the image's width
  int cy;
  int xBitmap;  // where in the image drawing starts
  int yBitmap;
  COLORREF rgbBk;
  COLORREF rgbFg;
  UINT fStyle;
  DWORD dwRop;
  DWORD fState;
  DWORD Frame;  // with ILS_ALPHA: the constant alpha
  COLORREF crEffect;
};

// cx x cy pictures; ILC_COLOR32 keeps a 32-bit bitmap's own alpha, ILC_MASK
// lets the mask or key colour make pixels empty. initial and grow are hints.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// Each whole cx-wide part of the bitmap becomes one picture (a narrower
// bitmap one); the mask's white pixels are empty. The index of the first, -1 on failure.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
// As Add, with the pixels of the key colour empty (CLR_DEFAULT: the colour of the top-left pixel).
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF key);
// Replaces picture i, or with i -1 appends one; the icon is scaled to the
// list's size. The index, -1 on failure.
int ImageList_ReplaceIcon(HIMAGELIST list, int i, HICON icon);
inline int ImageList_AddIcon(HIMAGELIST list, HICON icon) { return ImageList_ReplaceIcon(list, -1, icon); }
BOOL ImageList_Replace(HIMAGELIST list, int i, HBITMAP image, HBITMAP mask);
BOOL ImageList_Remove(HIMAGELIST list, int i);  // -1: all
inline BOOL ImageList_RemoveAll(HIMAGELIST list) { return ImageList_Remove(list, -1); }
// Overlay 1-15 draws picture image over another (ILD_OVERLAYMASK bits of the style).
BOOL ImageList_SetOverlayImage(HIMAGELIST list, int image, int overlay);
COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color);  // the previous one; CLR_NONE at first
COLORREF ImageList_GetBkColor(HIMAGELIST list);
BOOL ImageList_Draw(HIMAGELIST list, int i, HDC hdc, int x, int y, UINT style);
BOOL ImageList_DrawEx(HIMAGELIST list, int i, HDC hdc, int x, int y, int dx, int dy, COLORREF bk, COLORREF fg, UINT style);
BOOL ImageList_DrawIndirect(IMAGELISTDRAWPARAMS* params);
// A new icon of picture i (alpha colour and a mask of the empty pixels); the caller destroys it.
HICON ImageList_GetIcon(HIMAGELIST list, int i, UINT flags);

namespace plat::gdi {
// Image lists created and not yet destroyed.
std::size_t ImageListLiveCount();
}  // namespace plat::gdi
