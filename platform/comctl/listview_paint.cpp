// The list view's painting: the visible rows only, cell by cell, with the parent's custom drawing, grid
// lines, the focus rectangle, and the check boxes' own state pictures.
#include <algorithm>
#include <string>

#include "platform/comctl/button.h"
#include "platform/comctl/listview_internal.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace plat::comctl::lv {

namespace {

// Uses the stock DC brush, so there is no brush to create or delete. Empty or inverted rectangles
// are dropped, which lets callers pass spans that clipping has used up.
void Fill(HDC dc, const RECT& r, COLORREF color) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  SetDCBrushColor(dc, color);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

bool Intersects(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The parent receives a pointer to the caller's own structure, so the colours it writes are read
// back from cd after the call.
LRESULT CustomDraw(ListView& lv, NMLVCUSTOMDRAW& cd) { return Notify(lv, NM_CUSTOMDRAW, &cd.nmcd.hdr); }

UINT Alignment(int fmt) {
  const int align = fmt & LVCFMT_JUSTIFYMASK;
  return align == LVCFMT_RIGHT ? DT_RIGHT : align == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
}

void DrawText(HDC dc, const std::wstring& text, RECT r, UINT align, COLORREF color) {
  if (text.empty() || r.right <= r.left) return;
  SetTextColor(dc, color);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | align);
}

struct RowColors {
  COLORREF text;
  COLORREF back;  // CLR_NONE: the list's own background shows
};

// What a cell shows before the parent has its say: the selection's colours where the selection reaches.
// A drop target's mark is the highlight whether the list has the focus or not.
RowColors DefaultColors(const ListView& lv, bool selected, bool cellSelected, bool dropTarget) {
  if (selected && cellSelected) {
    if (lv.hasFocus || dropTarget) return RowColors{GetSysColor(COLOR_HIGHLIGHTTEXT), GetSysColor(COLOR_HIGHLIGHT)};
    if (Style(lv.hwnd) & LVS_SHOWSELALWAYS) return RowColors{lv.textColor, GetSysColor(COLOR_BTNFACE)};
  }
  return RowColors{lv.textColor, lv.textBkColor == CLR_DEFAULT ? CLR_NONE : lv.textBkColor};
}

void DrawCell(ListView& lv, HDC dc, int row, int column, const RECT& cell, const RowColors& colors, UINT state) {
  const Column& c = lv.columns[static_cast<std::size_t>(column)];
  const std::wstring text = CellText(lv, row, column);
  if (column > 0) {
    if (colors.back != CLR_NONE) Fill(dc, cell, colors.back);
    DrawText(dc, text, RECT{cell.left + kCellPad, cell.top, cell.right - kCellPad, cell.bottom}, Alignment(c.fmt),
             colors.text);
    return;
  }
  const Parts p = RowParts(lv, row);
  const int right = std::min<int>(cell.right, p.labelRight);
  // Under full-row selection the highlight starts at the small picture; else it is the label's.
  RECT back{(lv.exStyle & LVS_EX_FULLROWSELECT) ? p.iconLeft : p.labelLeft, cell.top, right, cell.bottom};
  // Without full-row selection the highlight hugs the text: a label starting at 40 with text 60
  // wide ends at 100 plus twice kLabelPad, or at the label's right edge if that comes first. Empty
  // text leaves the extent at zero.
  if (!(lv.exStyle & LVS_EX_FULLROWSELECT) && (state & (LVIS_SELECTED | LVIS_DROPHILITED))) {
    HDC measure = dc;
    SIZE extent{};
    if (!text.empty()) GetTextExtentPoint32W(measure, text.c_str(), static_cast<int>(text.size()), &extent);
    back.right = std::min<int>(right, p.labelLeft + extent.cx + 2 * kLabelPad);
  }
  if (colors.back != CLR_NONE) Fill(dc, back, colors.back);
  // The state image number sits in bits 12 to 15 and counts from one, zero meaning no picture:
  // 0x2000 gives 2, which draws image 1 of the list.
  const int stateIndex = static_cast<int>((state & LVIS_STATEIMAGEMASK) >> 12);
  const SIZE stateSize = ImageSize(lv.images[LVSIL_STATE]);
  if (lv.images[LVSIL_STATE] && stateIndex > 0 && p.stateRight <= cell.right)
    ImageList_Draw(lv.images[LVSIL_STATE], stateIndex - 1, dc, p.stateLeft,
                   cell.top + (cell.bottom - cell.top - stateSize.cy) / 2, ILD_TRANSPARENT);
  const int image = lv.images[LVSIL_SMALL] ? RowImage(lv, row) : kImageNone;
  // A picture that would not fit whole before the cell's right edge is left out, not cut. The
  // overlay bits pass straight through, since LVIS_OVERLAYMASK and the ILD overlay index occupy
  // the same bits.
  if (image >= 0 && p.iconRight <= cell.right) {
    const SIZE small = ImageSize(lv.images[LVSIL_SMALL]);
    ImageList_Draw(lv.images[LVSIL_SMALL], image, dc, p.iconLeft, cell.top + (cell.bottom - cell.top - small.cy) / 2,
                   ILD_TRANSPARENT | (state & LVIS_OVERLAYMASK));
  }
  DrawText(dc, text, RECT{p.labelLeft + kLabelPad, cell.top, right - kLabelPad, cell.bottom}, Alignment(c.fmt),
           colors.text);
}

void DrawRow(ListView& lv, HDC dc, int row, const RECT& area, LRESULT listAnswer) {
  const UINT state = RowState(lv, row);
  // A row counts as selected only when that is to be seen, so an unfocused list without
  // LVS_SHOWSELALWAYS also reports the row to the parent without CDIS_SELECTED, unless it is a
  // drop target.
  const bool selected = (state & (LVIS_SELECTED | LVIS_DROPHILITED)) != 0 &&
                        (lv.hasFocus || (Style(lv.hwnd) & LVS_SHOWSELALWAYS) || (state & LVIS_DROPHILITED));
  const bool fullRow = (lv.exStyle & LVS_EX_FULLROWSELECT) != 0;
  const RECT bounds = RowBounds(lv, row);
  NMLVCUSTOMDRAW cd{};
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = bounds;
  cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
  cd.nmcd.lItemlParam = (listAnswer & CDRF_NOTIFYITEMDRAW) ? RowParam(lv, row) : 0;
  cd.nmcd.uItemState = (selected ? CDIS_SELECTED : 0u) | (row == lv.focused && lv.hasFocus ? CDIS_FOCUS : 0u) |
                       ((lv.hiddenCues & UISF_HIDEFOCUS) ? 0u : CDIS_SHOWKEYBOARDCUES);
  const bool dropTarget = (state & LVIS_DROPHILITED) != 0;
  RowColors rowColors = DefaultColors(lv, selected, true, dropTarget);
  cd.clrText = rowColors.text;
  cd.clrTextBk = rowColors.back;
  LRESULT itemAnswer = 0;
  if (listAnswer & CDRF_NOTIFYITEMDRAW) {
    cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    itemAnswer = CustomDraw(lv, cd);
    if (itemAnswer & CDRF_SKIPDEFAULT) return;
  }
  // A colour the parent altered at the item stage goes to all the row's cells, those beyond the
  // label included. Writing back the same values counts as no change, and each cell then gets its
  // own defaults.
  const bool changedByParent = cd.clrText != rowColors.text || cd.clrTextBk != rowColors.back;
  for (int column = 0; column < static_cast<int>(lv.columns.size()); ++column) {
    const RECT cell = CellRect(lv, row, column);
    if (!Intersects(cell, area) || cell.right <= cell.left) continue;
    // A cell beyond the label in a list without full-row selection shows the row unselected.
    RowColors colors = changedByParent ? RowColors{cd.clrText, cd.clrTextBk}
                                       : DefaultColors(lv, selected, column == 0 || fullRow, dropTarget);
    if (itemAnswer & CDRF_NOTIFYSUBITEMDRAW) {
      // A copy for each cell, so colours set for one column do not carry over to the next.
      NMLVCUSTOMDRAW sub = cd;
      sub.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
      sub.nmcd.rc = cell;
      sub.iSubItem = column;
      sub.clrText = colors.text;
      sub.clrTextBk = colors.back;
      const LRESULT subAnswer = CustomDraw(lv, sub);
      if (subAnswer & CDRF_SKIPDEFAULT) continue;
      colors = RowColors{sub.clrText, sub.clrTextBk};
      // The parent may have deleted rows or columns while it handled the notification, and
      // DrawCell indexes the columns without a check of its own.
      if (!Valid(lv, row) || column >= static_cast<int>(lv.columns.size())) return;
      DrawCell(lv, dc, row, column, cell, colors, state);
      if (subAnswer & CDRF_NOTIFYPOSTPAINT) {
        sub.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT | CDDS_SUBITEM;
        CustomDraw(lv, sub);
      }
      continue;
    }
    DrawCell(lv, dc, row, column, cell, colors, state);
  }
  // Drawn after the cells, whose fills would otherwise cover it.
  if (row == lv.focused && lv.hasFocus && !(lv.hiddenCues & UISF_HIDEFOCUS)) {
    RECT focus{};
    ItemRect(lv, row, LVIR_SELECTBOUNDS, focus);
    if (!fullRow) ItemRect(lv, row, LVIR_LABEL, focus);
    DrawFocusRect(dc, &focus);
  }
  if (itemAnswer & CDRF_NOTIFYPOSTPAINT) {
    cd.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
    CustomDraw(lv, cd);
  }
}

void DrawGrid(ListView& lv, HDC dc, const RECT& client, const RECT& area) {
  const COLORREF color = GetSysColor(COLOR_BTNFACE);
  const int right = std::min<int>(client.right, TotalWidth(lv) - lv.scrollX);
  // Each line takes the last pixel row of its list row: with a header of 20 and rows of 17 the
  // first is at y = 36. The number of rows plays no part, so the grid continues below the last
  // one.
  for (int y = lv.headerHeight + lv.rowHeight - 1; y < area.bottom; y += lv.rowHeight)
    if (y >= area.top) Fill(dc, RECT{area.left, y, std::min<int>(area.right, right), y + 1}, color);
  int x = -lv.scrollX;
  for (const Column& c : lv.columns) {
    x += c.width;
    if (x - 1 >= area.left && x - 1 < area.right)
      Fill(dc, RECT{x - 1, std::max<int>(area.top, lv.headerHeight), x, area.bottom}, color);
  }
}

void PaintRows(HWND hwnd, HDC dc, const RECT& area) {
  ListView& lv = State(hwnd);
  RECT client{};
  GetClientRect(hwnd, &client);
  // The background goes down before the parent is asked, so what it draws at CDDS_PREPAINT lies on
  // top and stays if it answers CDRF_SKIPDEFAULT.
  Fill(dc, area, lv.bkColor);
  NMLVCUSTOMDRAW cd{};
  cd.nmcd.dwDrawStage = CDDS_PREPAINT;
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = client;
  cd.clrText = lv.textColor;
  cd.clrTextBk = lv.textBkColor;
  const LRESULT answer = CustomDraw(lv, cd);
  // The parent can destroy the list during the notification, and lv must not be touched after
  // that.
  if (!StateOf(hwnd) || (answer & CDRF_SKIPDEFAULT)) return;
  HGDIOBJ oldFont = SelectObject(dc, lv.font ? lv.font : GetStockObject(DEFAULT_GUI_FONT));
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const int rowHeight = std::max(1, lv.rowHeight);
  // With lv.top 5, a header of 20 and rows of 17, an area from y = 60 to 100 gives rows 5 + 40 /
  // 17 = 7 to 5 + 79 / 17 = 9. The bottom edge is exclusive, hence the minus one.
  const int first = lv.top + std::max(0, static_cast<int>(area.top) - lv.headerHeight) / rowHeight;
  const int last = lv.top + std::max(0, static_cast<int>(area.bottom) - 1 - lv.headerHeight) / rowHeight;
  // StateOf is tested before Count on each pass because drawing a row can notify the parent, and
  // Count needs a living lv.
  for (int row = first; row <= last && StateOf(hwnd) && row < Count(lv); ++row) DrawRow(lv, dc, row, area, answer);
  if (!StateOf(hwnd)) return;
  if (lv.exStyle & LVS_EX_GRIDLINES) DrawGrid(lv, dc, client, area);
  SetBkMode(dc, oldMode);
  SelectObject(dc, oldFont);
  if (answer & CDRF_NOTIFYPOSTPAINT) {
    cd.nmcd.dwDrawStage = CDDS_POSTPAINT;
    CustomDraw(lv, cd);
  }
}

}  // namespace

void FreeBuffer(ListView& lv) {
  if (!lv.bufferDc) return;
  // A bitmap cannot be deleted while it is selected into a device context, so the original one
  // goes back in first.
  SelectObject(lv.bufferDc, lv.bufferOld);
  DeleteObject(lv.buffer);
  DeleteDC(lv.bufferDc);
  lv.bufferDc = nullptr;
  lv.buffer = nullptr;
  lv.bufferSize = SIZE{0, 0};
}

void Paint(HWND hwnd, HDC target, const RECT& area, bool buffered) {
  ListView& lv = State(hwnd);
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return;
  if (!buffered || !(lv.exStyle & LVS_EX_DOUBLEBUFFER)) {
    PaintRows(hwnd, target, area);
    return;
  }
  // One buffer for the list's life, grown to the largest area painted.
  if (!lv.bufferDc || lv.bufferSize.cx < width || lv.bufferSize.cy < height) {
    // Computed before FreeBuffer resets bufferSize. Each dimension keeps its maximum: 300 by 50
    // followed by 100 by 200 gives a buffer of 300 by 200.
    const SIZE size{std::max<LONG>(width, lv.bufferSize.cx), std::max<LONG>(height, lv.bufferSize.cy)};
    FreeBuffer(lv);
    lv.bufferDc = CreateCompatibleDC(target);
    // Made compatible with the target, not with the new memory DC, which starts out with a
    // monochrome bitmap and would yield a monochrome buffer.
    lv.buffer = CreateCompatibleBitmap(target, size.cx, size.cy);
    lv.bufferOld = SelectObject(lv.bufferDc, lv.buffer);
    lv.bufferSize = size;
  }
  HDC dc = lv.bufferDc;
  // Shifts the origin so that PaintRows can keep using client coordinates: for an area starting at
  // (40, 60) that point lands on the buffer's (0, 0).
  SetViewportOrgEx(dc, -area.left, -area.top, nullptr);
  PaintRows(hwnd, dc, area);
  ListView* still = StateOf(hwnd);
  // Custom drawing may have destroyed the list or led to a nested paint that replaced the buffer,
  // and then dc must not be copied from.
  if (!still || still->bufferDc != dc) return;
  SetViewportOrgEx(dc, 0, 0, nullptr);
  BitBlt(target, area.left, area.top, width, height, dc, 0, 0, SRCCOPY);
}

// Builds two state pictures, unchecked at index 0 and checked at 1, which DrawCell reaches with
// state numbers 1 and 2. The caller owns the returned list.
HIMAGELIST MakeCheckBoxes() {
  constexpr int kSize = 16;
  constexpr COLORREF kKey = RGB(255, 0, 255);
  HIMAGELIST list = ImageList_Create(kSize, kSize, ILC_COLOR24 | ILC_MASK, 2, 0);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 2 * kSize, kSize);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // Whatever keeps the key colour becomes transparent in ImageList_AddMasked.
  Fill(dc, RECT{0, 0, 2 * kSize, kSize}, kKey);
  for (int i = 0; i < 2; ++i) {
    RECT box{i * kSize + 2, 1, i * kSize + 15, 14};
    Fill(dc, box, GetSysColor(COLOR_WINDOW));
    DrawEdge(dc, &box, EDGE_SUNKEN, BF_RECT);
    if (i == 1) {  // the tick: three pixels thick
      HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWTEXT));
      HGDIOBJ oldPen = SelectObject(dc, pen);
      for (int dy = 0; dy < 3; ++dy) {
        MoveToEx(dc, kSize + 5, 6 + dy, nullptr);
        LineTo(dc, kSize + 7, 8 + dy);
        LineTo(dc, kSize + 12, 3 + dy);
      }
      SelectObject(dc, oldPen);
      DeleteObject(pen);
    }
  }
  // The bitmap must be out of the device context before ImageList_AddMasked reads it. The list
  // copies the pixels, so the bitmap can be deleted afterwards.
  SelectObject(dc, old);
  DeleteDC(dc);
  ImageList_AddMasked(list, bitmap, kKey);
  DeleteObject(bitmap);
  return list;
}

}  // namespace plat::comctl::lv
