// DrawEdge and DrawFrameControl: the classic three-dimensional borders, one
// pixel per border, in the system colours.
#include "platform/gdi/internal.h"

namespace {

// The colours of one border: top and left, then bottom and right.
struct Border {
  int topLeft;
  int bottomRight;
};

Border BorderOf(UINT edge, bool outer, UINT flags) {
  bool raised = outer ? (edge & BDR_RAISEDOUTER) != 0 : (edge & BDR_RAISEDINNER) != 0;
  if (flags & BF_MONO) return outer ? Border{COLOR_WINDOWFRAME, COLOR_WINDOWFRAME} : Border{COLOR_WINDOW, COLOR_WINDOW};
  if (flags & BF_FLAT) return outer ? Border{COLOR_BTNSHADOW, COLOR_BTNSHADOW} : Border{COLOR_BTNFACE, COLOR_BTNFACE};
  bool soft = (flags & BF_SOFT) != 0;
  if (outer) {
    return raised ? Border{soft ? COLOR_BTNHIGHLIGHT : COLOR_3DLIGHT, COLOR_3DDKSHADOW}
                  : Border{soft ? COLOR_3DDKSHADOW : COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT};
  }
  return raised ? Border{soft ? COLOR_3DLIGHT : COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW}
                : Border{soft ? COLOR_BTNSHADOW : COLOR_3DDKSHADOW, COLOR_3DLIGHT};
}

void Fill(HDC hdc, int l, int t, int r, int b, int color) {
  if (l >= r || t >= b) return;
  RECT q{l, t, r, b};
  FillRect(hdc, &q, GetSysColorBrush(color));
}

// One border ring on the sides asked; the rectangle shrinks by the sides drawn,
// never past empty: a rectangle thinner than its borders is drawn only inside.
void Ring(HDC hdc, RECT& r, Border c, UINT flags) {
  if (r.left >= r.right || r.top >= r.bottom) return;
  // Bottom and right take their corners; top and left stop short of them.
  if (flags & BF_BOTTOM) Fill(hdc, r.left, r.bottom - 1, r.right, r.bottom, c.bottomRight);
  if (flags & BF_RIGHT) Fill(hdc, r.right - 1, r.top, r.right, r.bottom, c.bottomRight);
  int right = (flags & BF_RIGHT) ? r.right - 1 : r.right, bottom = (flags & BF_BOTTOM) ? r.bottom - 1 : r.bottom;
  if (flags & BF_TOP) Fill(hdc, r.left, r.top, right, r.top + 1, c.topLeft);
  if (flags & BF_LEFT) Fill(hdc, r.left, r.top, r.left + 1, bottom, c.topLeft);
  if (flags & BF_LEFT) ++r.left;
  if (flags & BF_TOP) ++r.top;
  if (flags & BF_RIGHT) --r.right;
  if (flags & BF_BOTTOM) --r.bottom;
  if (r.left > r.right) r.left = r.right;
  if (r.top > r.bottom) r.top = r.bottom;
}

}  // namespace

BOOL DrawEdge(HDC hdc, RECT* rect, UINT edge, UINT flags) {
  if (rect == nullptr || GetObjectType(hdc) == 0) return FALSE;
  RECT r = *rect;
  if (edge & BDR_OUTER) Ring(hdc, r, BorderOf(edge, true, flags), flags);
  if (edge & BDR_INNER) Ring(hdc, r, BorderOf(edge, false, flags), flags);
  if (flags & BF_MIDDLE) Fill(hdc, r.left, r.top, r.right, r.bottom, (flags & BF_MONO) || (flags & BF_FLAT) ? COLOR_WINDOW : COLOR_BTNFACE);
  if (flags & BF_ADJUST) *rect = r;
  return TRUE;
}

BOOL DrawFrameControl(HDC hdc, RECT* rect, UINT type, UINT state) {
  if (rect == nullptr || type != DFC_BUTTON || (state & 0x001F) != DFCS_BUTTONPUSH) return FALSE;
  RECT r = *rect;
  UINT flags = BF_RECT | BF_MIDDLE | BF_SOFT | BF_ADJUST;
  if (state & DFCS_FLAT) return DrawEdge(hdc, &r, EDGE_SUNKEN, BF_RECT | BF_MIDDLE | BF_FLAT);
  if (state & (DFCS_PUSHED | DFCS_CHECKED)) {
    // Pressed: a frame in the window frame colour around the shadow, the face inside.
    RECT frame = r;
    auto shrink = [&] { frame = RECT{frame.left + 1, frame.top + 1, frame.right - 1, frame.bottom - 1}; };
    FrameRect(hdc, &frame, GetSysColorBrush(COLOR_WINDOWFRAME));
    shrink();
    FrameRect(hdc, &frame, GetSysColorBrush(COLOR_BTNSHADOW));
    shrink();
    FillRect(hdc, &frame, GetSysColorBrush(COLOR_BTNFACE));
    return TRUE;
  }
  return DrawEdge(hdc, &r, EDGE_RAISED, flags);
}
