// The colour dialog: two grids of cells (basic and custom), the buttons, and full open the right half: the
// spectrum (hue across, saturation up) with the luminance bar of the colour beside it, the preview, and the
// hue, saturation and luminance edits beside the red, green and blue ones, laid out in pixels.
#include "platform/comdlg/color_dialog.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "platform/comctl/bar_shared.h"
#include "platform/comctl/button.h"
#include "platform/comctl/edit.h"
#include "platform/comctl/modal_loop.h"
#include "platform/comctl/static_control.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace {

constexpr const wchar_t* kGridClass = L"VrnColorGrid";
constexpr int kCellW = 24, kCellH = 20, kColumns = 8;
constexpr int kMargin = 8;
constexpr int kLeftWidth = kColumns * kCellW;          // 192
// 8 + 192 + 12 = 212.
constexpr int kRightLeft = kMargin + kLeftWidth + 12;  // where the full-open half starts
constexpr int kRightWidth = 236;
constexpr int kSpectrumW = 180, kSpectrumH = 128;      // hue 0..239 across, saturation 240..0 down
constexpr int kLumBarLeft = kSpectrumW + 10, kLumBarW = 12;  // in the right half, beside the spectrum
// The top of the saturation and luminance scales; hue is circular and stops at 239.
constexpr int kHlsMax = 240;
constexpr const wchar_t* kSpectrumClass = L"VrnColorSpectrum";
// The client height, the same for both widths of the dialog.
constexpr int kHeight = 276;
constexpr UINT kGridSetSelection = WM_USER + 41;  // wParam the cell, -1 none; no notification
// Repaints after a colour behind the grid's pointer has changed, which the grid cannot notice by
// itself.
constexpr UINT kGridRefresh = WM_USER + 42;

// One grid of cells, or with preview set the single large swatch.
struct Grid {
  // Points into the ColorDialog, which must outlive the grid's window; nothing here is freed.
  COLORREF* colors = nullptr;
  int count = 0;
  // -1 while no cell is selected.
  int selected = -1;
  bool focus = false;
  bool preview = false;
};

// Null until WM_NCCREATE has stored the pointer, so GridProc tests it before use.
Grid* GridOf(HWND hwnd) { return reinterpret_cast<Grid*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

// Cells run row by row: index 10 is column 2 of row 1, giving left 48, top 20, right 72, bottom
// 40.
RECT CellRect(int index) {
  const int x = (index % kColumns) * kCellW, y = (index / kColumns) * kCellH;
  return RECT{x, y, x + kCellW, y + kCellH};
}

void FillColor(HDC dc, const RECT& r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

void PaintGrid(HWND hwnd, HDC dc, const Grid& g) {
  RECT client{};
  GetClientRect(hwnd, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  if (g.preview) {
    RECT r = client;
    // BF_ADJUST shrinks the rectangle to the inside of the edge, so the fill that follows leaves
    // the edge standing.
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    FillColor(dc, r, g.colors[0]);
    return;
  }
  for (int i = 0; i < g.count; ++i) {
    const RECT cell = CellRect(i);
    // The well sits 3 pixels in, the selection frame 1 pixel in and the focus dots on the cell's
    // border, so the three marks do not cover each other.
    RECT well{cell.left + 3, cell.top + 3, cell.right - 3, cell.bottom - 3};
    DrawEdge(dc, &well, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    FillColor(dc, well, g.colors[i]);
    if (i == g.selected) {
      RECT frame{cell.left + 1, cell.top + 1, cell.right - 1, cell.bottom - 1};
      FrameRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      if (g.focus) {
        RECT dots = cell;
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, RGB(255, 255, 255));
        DrawFocusRect(dc, &dots);
      }
    }
  }
}

// Speaks like a clicked button. The message is sent, not posted, so the dialog asks for the
// selection before this returns; the new index must already be stored.
void NotifyParent(HWND hwnd) {
  SendMessageW(GetParent(hwnd), WM_COMMAND, MAKELONG(static_cast<WORD>(GetDlgCtrlID(hwnd)), BN_CLICKED),
               reinterpret_cast<LPARAM>(hwnd));
}

void Select(HWND hwnd, Grid& g, int index, bool notify) {
  // An index past the end becomes the last cell, anything below -1 becomes none.
  index = std::clamp(index, -1, g.count - 1);
  if (index != g.selected) {
    g.selected = index;
    InvalidateRect(hwnd, nullptr, FALSE);
  }
  // Reported even when the cell was already selected: the current colour may have moved on through
  // the edits or the spectrum, and a second click brings the cell's colour back.
  if (notify && index >= 0) NotifyParent(hwnd);
}

LRESULT GridProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Grid* g = GridOf(hwnd);
  switch (message) {
    case WM_NCCREATE:
      // The Grid comes from the param argument of Child and is stored at the first chance, before
      // painting or input needs it.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_ERASEBKGND:
      // PaintGrid covers the whole client area, so erasing first would only add flicker.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      if (g) PaintGrid(hwnd, dc, *g);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_GETDLGCODE:
      // Keeps the arrow keys from the dialog's own navigation; the preview swatch takes no keys.
      return g && !g->preview ? DLGC_WANTARROWS : 0;
    case WM_LBUTTONDOWN: {
      if (!g || g->preview) return 0;
      // With no cell selected, taking the focus first picks cell 0 through WM_SETFOCUS; the
      // clicked cell is then picked over it.
      SetFocus(hwnd);
      const int x = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)));
      const int y = static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam)));
      // A click at x 50, y 25 is row 1, column 2, so index 10. The test on x below keeps a click
      // right of the last column from counting as a cell of the next row.
      const int index = (y / kCellH) * kColumns + x / kCellW;
      if (x >= 0 && y >= 0 && x < kLeftWidth && index < g->count) Select(hwnd, *g, index, true);
      return 0;
    }
    case WM_KEYDOWN: {
      if (!g || g->preview) return 0;
      // With nothing selected, movement starts from cell 0.
      const int from = std::max(g->selected, 0);
      int to = from;
      if (wParam == VK_LEFT) to = from - 1;
      else if (wParam == VK_RIGHT) to = from + 1;
      else if (wParam == VK_UP) to = from - kColumns;
      else if (wParam == VK_DOWN) to = from + kColumns;
      else return DefWindowProcW(hwnd, message, wParam, lParam);
      // A step off either end is ignored, not clamped: Up from cell 3 would be -5 and does
      // nothing. Left from cell 8 goes to cell 7, the end of the row above.
      if (to >= 0 && to < g->count) Select(hwnd, *g, to, true);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (g) {
        g->focus = message == WM_SETFOCUS;
        // Entering a grid without a selection picks its first cell and tells the dialog, so the
        // focus alone can change the current colour.
        if (g->focus && g->selected < 0) Select(hwnd, *g, 0, true);
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    case plat::comdlg::kGridGetSelection:
      return g ? g->selected : -1;
    case kGridSetSelection:
      // The cast through LONG_PTR brings -1 back intact. No notification is sent, so the dialog
      // can clear one grid while it handles a pick in the other.
      if (g) Select(hwnd, *g, static_cast<int>(static_cast<LONG_PTR>(wParam)), false);
      return 0;
    case kGridRefresh:
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// Our own basic palette: eight hues down six steps from light to dark, the last column greys.
std::array<COLORREF, 48> MakeBasicColors() {
  std::array<COLORREF, 48> colors{};
  // Seven hues fill columns 0 to 6; column 7 is set apart below.
  const int hues[7][3] = {{255, 0, 0}, {255, 128, 0}, {255, 255, 0}, {0, 192, 0},
                          {0, 192, 192}, {0, 64, 255}, {192, 0, 192}};
  const double levels[6] = {1.4, 1.2, 1.0, 0.75, 0.5, 0.25};
  for (int row = 0; row < 6; ++row) {
    for (int col = 0; col < 7; ++col) {
      int c[3];
      for (int k = 0; k < 3; ++k) {
        // Levels above 1 move each channel towards white, the others scale it towards black. For
        // {255, 128, 0}, level 1.4 closes 0.6 of the gap to 255 and gives 255, 204, 153; level 0.5
        // gives 128, 64, 0.
        const double v = levels[row] > 1.0 ? hues[col][k] + (255 - hues[col][k]) * (levels[row] - 1.0) / 0.6 * 0.9
                                           : hues[col][k] * levels[row];
        c[k] = std::clamp(static_cast<int>(v + 0.5), 0, 255);
      }
      colors[static_cast<std::size_t>(row * 8 + col)] = RGB(c[0], c[1], c[2]);
    }
    // Steps of 51 from white in row 0 to black in row 5.
    const int grey = 255 - row * 51;
    colors[static_cast<std::size_t>(row * 8 + 7)] = RGB(grey, grey, grey);
  }
  return colors;
}

// The state of one dialog, shared by its procedure, the grids and the spectrum controls. The grids
// hold pointers into its arrays, so it must stay at one address while the window lives.
struct ColorDialog {
  explicit ColorDialog(CHOOSECOLORW& c) : cc(c) {}
  // A reference to the caller's structure, which must outlive the dialog; OnOk and OnAdd write
  // through it.
  CHOOSECOLORW& cc;
  std::array<COLORREF, 48> basic{};
  std::array<COLORREF, 16> custom{};
  COLORREF current = RGB(0, 0, 0);
  WORD hue = 0, lum = 0, sat = 0;  // the current colour's, kept where RGB alone loses them (a grey's hue)
  Grid basicGrid, customGrid, previewGrid;
  // Set while the dialog itself writes an edit, so that the EN_CHANGE this causes is not taken for
  // typing.
  bool updating = false;
  bool full = false;
  // The slot the next "Add to Custom Colors" fills: it moves on by one after each add and jumps to
  // a custom cell that is picked.
  int nextCustom = 0;
  // -1 while the dialog runs, 0 for cancelled, 1 for OK; the modal loop ends once it is no longer
  // negative.
  int result = -1;
  UINT okMessage = 0;
  bool owned = false;  // shown without a loop: deleted with its window
};

// Takes the dialog's window, so a control passes its parent. Null before WM_INITDIALOG has stored
// the pointer.
ColorDialog* DialogOf(HWND hwnd) { return reinterpret_cast<ColorDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER)); }

// The rectangle gives edges in pixels of the dialog's client area, not a width and height. The
// param argument reaches the control's WM_NCCREATE, which is how a grid gets its Grid.
HWND Child(HWND dialog, const wchar_t* cls, const wchar_t* text, DWORD style, int id, RECT r, void* param = nullptr,
           DWORD exStyle = 0) {
  HWND h = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, dialog, reinterpret_cast<void*>(static_cast<std::intptr_t>(id)), nullptr,
                           param);
  SendMessageW(h, WM_SETFONT, static_cast<WPARAM>(SendMessageW(dialog, WM_GETFONT, 0, 0)), FALSE);
  return h;
}

int ReadChannel(HWND dialog, int id) {
  wchar_t text[16] = {};
  GetWindowTextW(GetDlgItem(dialog, id), text, 16);
  long value = 0;
  // Reads the leading digits and stops once the value passes 255, so long text cannot overflow:
  // "999" reaches 999 and comes out as 255. An empty edit reads as 0.
  for (const wchar_t* p = text; *p >= L'0' && *p <= L'9' && value <= 255; ++p) value = value * 10 + (*p - L'0');
  return static_cast<int>(std::min(value, 255L));
}

// Setting the text raises EN_CHANGE, so callers set updating around it.
void WriteChannel(HWND dialog, int id, int value) {
  SetWindowTextW(GetDlgItem(dialog, id), std::to_wstring(value).c_str());
}

int ReadHls(HWND dialog, int id) { return std::min(ReadChannel(dialog, id), kHlsMax); }

// The preview, the spectrum's cross and the luminance bar follow the current colour; rgb and hls say which
// edits are written (the one being typed in is left alone).
void ShowCurrent(HWND dialog, ColorDialog& d, bool rgb, bool hls = true) {
  // The swatch reads the colour through this pointer when it paints, so invalidating it is enough
  // to show a new one.
  d.previewGrid.colors = &d.current;
  d.updating = true;
  if (rgb) {
    WriteChannel(dialog, plat::comdlg::kColorRed, GetRValue(d.current));
    WriteChannel(dialog, plat::comdlg::kColorGreen, GetGValue(d.current));
    WriteChannel(dialog, plat::comdlg::kColorBlue, GetBValue(d.current));
  }
  if (hls) {
    WriteChannel(dialog, plat::comdlg::kColorHue, d.hue);
    WriteChannel(dialog, plat::comdlg::kColorSat, d.sat);
    WriteChannel(dialog, plat::comdlg::kColorLum, d.lum);
  }
  d.updating = false;
  for (int id : {plat::comdlg::kColorPreview, plat::comdlg::kColorSpectrum, plat::comdlg::kColorLuminance})
    InvalidateRect(GetDlgItem(dialog, id), nullptr, FALSE);
}

// The current colour from red, green and blue: its hue, saturation and luminance follow (a grey keeps its hue).
void SetCurrentRgb(ColorDialog& d, COLORREF color) {
  // Drops the high byte, which is no part of the colour and would spoil the comparison with the
  // basic palette.
  d.current = color & 0xFFFFFF;
  WORD h = 0, l = 0, s = 0;
  ColorRGBToHLS(d.current, &h, &l, &s);
  // Saturation 0 means a grey, whose computed hue says nothing. Keeping the old one leaves the
  // spectrum's cross in its column when the colour passes through grey.
  if (s != 0) d.hue = h;
  d.lum = l;
  d.sat = s;
}

// The three values are stored as given, not worked out again from the rounded RGB colour, so they
// do not drift while the user drags.
void SetCurrentHls(ColorDialog& d, int hue, int sat, int lum) {
  d.hue = static_cast<WORD>(std::clamp(hue, 0, kHlsMax - 1));
  d.sat = static_cast<WORD>(std::clamp(sat, 0, kHlsMax));
  d.lum = static_cast<WORD>(std::clamp(lum, 0, kHlsMax));
  // ColorHLSToRGB takes luminance before saturation, the reverse of this function's own order.
  d.current = ColorHLSToRGB(d.hue, d.lum, d.sat);
}

// ---- the spectrum and the luminance bar: one class, told apart by their ids

ColorDialog* DialogOf(HWND hwnd);

void PaintSpectrum(HWND hwnd, HDC dc, const ColorDialog& d) {
  // Drawn once into a picture of its own: hue across, saturation from full at the top to none, luminance 120.
  static HBITMAP picture = [] {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = kSpectrumW;
    // A negative height makes the bitmap top-down, so row 0 is the top row and full saturation
    // lands there.
    bi.bmiHeader.biHeight = -kSpectrumH;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP b = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (b && bits) {
      auto* px = static_cast<std::uint32_t*>(bits);
      for (int y = 0; y < kSpectrumH; ++y)
        for (int x = 0; x < kSpectrumW; ++x) {
          // Column 0 is hue 0 and column 179 is 179 * 240 / 180 = 238. Row 0 is saturation 240 and
          // row 127 is 0, since the divisor is one less than the height.
          const COLORREF c = ColorHLSToRGB(static_cast<WORD>(x * kHlsMax / kSpectrumW), kHlsMax / 2,
                                           static_cast<WORD>(kHlsMax - y * kHlsMax / (kSpectrumH - 1)));
          // A COLORREF keeps red in its low byte while the bitmap's pixels keep blue there, so the
          // channels are put together anew. At 32 bits a row needs no padding, and y * width + x
          // finds the pixel.
          px[y * kSpectrumW + x] = 0xFF000000u | (static_cast<std::uint32_t>(GetRValue(c)) << 16) |
                                   (static_cast<std::uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
        }
    }
    return b;
  }();
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, picture);
  BitBlt(dc, 0, 0, kSpectrumW, kSpectrumH, mem, 0, 0, SRCCOPY);
  // The old bitmap goes back in before the device context is deleted, so that the static picture
  // is free to be selected at the next paint.
  SelectObject(mem, old);
  DeleteDC(mem);
  // The cross at the current hue and saturation.
  const int x = d.hue * kSpectrumW / kHlsMax, y = (kHlsMax - d.sat) * (kSpectrumH - 1) / kHlsMax;
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  // Four bars, 6 pixels long and 3 thick, around an open middle of 7 pixels, so the picked colour
  // itself stays visible.
  for (const RECT& r : {RECT{x - 9, y - 1, x - 3, y + 2}, RECT{x + 4, y - 1, x + 10, y + 2},
                        RECT{x - 1, y - 9, x + 2, y - 3}, RECT{x - 1, y + 4, x + 2, y + 10}})
    FillRect(dc, &r, black);
  (void)hwnd;
}

void PaintLuminance(HWND hwnd, HDC dc, const ColorDialog& d) {
  RECT client{};
  GetClientRect(hwnd, &client);
  // The control erases nothing by itself, so the area beside the bar is filled here; otherwise the
  // arrow's earlier positions would remain.
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  // The bar: the current hue and saturation from full luminance at the top to none at the bottom.
  for (int y = 0; y < kSpectrumH; ++y) {
    // One brush per row: row 0 has luminance 240, which is white, and row 127 has 0, which is
    // black, whatever the hue.
    const COLORREF c = ColorHLSToRGB(d.hue, static_cast<WORD>(kHlsMax - y * kHlsMax / (kSpectrumH - 1)), d.sat);
    RECT row{0, y, kLumBarW, y + 1};
    FillColor(dc, row, c);
  }
  // The arrow beside it at the current luminance.
  const int y = (kHlsMax - d.lum) * (kSpectrumH - 1) / kHlsMax;
  HBRUSH text = GetSysColorBrush(COLOR_BTNTEXT);
  for (int i = 0; i < 5; ++i) {
    RECT r{kLumBarW + 2 + i, y - (4 - i), kLumBarW + 3 + i, y + (4 - i) + 1};
    FillRect(dc, &r, text);
  }
}

void PickAt(HWND hwnd, LPARAM lParam) {
  HWND dialog = GetParent(hwnd);
  ColorDialog* d = DialogOf(dialog);
  if (!d) return;
  // The coordinates are signed and clamped because a captured drag can leave the control on any
  // side; outside it the nearest edge counts.
  const int x = std::clamp<int>(static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam))), 0, kSpectrumW - 1);
  const int y = std::clamp<int>(static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam))), 0, kSpectrumH - 1);
  // The spectrum sets hue and saturation and keeps the luminance; the bar does the opposite. At x
  // 90, y 0 the spectrum gives hue 120 and saturation 240. While the luminance is 0 the colour
  // stays black, but the picked hue and saturation are kept.
  if (GetDlgCtrlID(hwnd) == plat::comdlg::kColorSpectrum)
    SetCurrentHls(*d, x * kHlsMax / kSpectrumW, kHlsMax - y * kHlsMax / (kSpectrumH - 1), d->lum);
  else
    SetCurrentHls(*d, d->hue, d->sat, kHlsMax - y * kHlsMax / (kSpectrumH - 1));
  ShowCurrent(dialog, *d, true);
}

LRESULT SpectrumProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      // The control has no state of its own and paints from the dialog's. BeginPaint and EndPaint
      // run even without it, since they mark the area as painted.
      if (const ColorDialog* d = DialogOf(GetParent(hwnd))) {
        if (GetDlgCtrlID(hwnd) == plat::comdlg::kColorSpectrum)
          PaintSpectrum(hwnd, dc, *d);
        else
          PaintLuminance(hwnd, dc, *d);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      // With the capture a drag keeps reporting outside the control; it also serves as the sign
      // that a drag is on, tested by the two cases below.
      SetCapture(hwnd);
      PickAt(hwnd, lParam);
      return 0;
    case WM_MOUSEMOVE:
      if (GetCapture() == hwnd) PickAt(hwnd, lParam);
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == hwnd) ReleaseCapture();
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

void SetFull(HWND dialog, ColorDialog& d, bool full) {
  d.full = full;
  // The ids 730 to 735 are the labels Layout puts beside the edits.
  for (int id : {plat::comdlg::kColorPreview, plat::comdlg::kColorRed, plat::comdlg::kColorGreen,
                 plat::comdlg::kColorBlue, plat::comdlg::kColorAdd, plat::comdlg::kColorSpectrum,
                 plat::comdlg::kColorLuminance, plat::comdlg::kColorHue, plat::comdlg::kColorSat,
                 plat::comdlg::kColorLum, 730, 731, 732, 733, 734, 735})
    ShowWindow(GetDlgItem(dialog, id), full ? SW_SHOW : SW_HIDE);
  // Once the right half is open the button has nothing left to do, and CC_PREVENTFULLOPEN keeps it
  // disabled from the start.
  EnableWindow(GetDlgItem(dialog, plat::comdlg::kColorDefine),
               !full && !(d.cc.Flags & CC_PREVENTFULLOPEN));
  RECT window{}, client{};
  GetWindowRect(dialog, &window);
  GetClientRect(dialog, &client);
  // The client width is 212 + 236 + 8 = 456 when full and 8 + 192 + 8 = 208 otherwise.
  const int width = (full ? kRightLeft + kRightWidth : kMargin + kLeftWidth) + kMargin;
  // The difference between window and client size is the frame and caption, added so that the
  // client area gets exactly the wanted size.
  SetWindowPos(dialog, nullptr, 0, 0, width + (window.right - window.left) - client.right,
               kHeight + (window.bottom - window.top) - client.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Layout(HWND dialog, ColorDialog& d) {
  using namespace plat::comdlg;
  // The grids are filled in before their windows are created, because each window gets a pointer
  // to its Grid at creation.
  d.basicGrid = Grid{d.basic.data(), 48, -1, false, false};
  d.customGrid = Grid{d.custom.data(), 16, -1, false, false};
  d.previewGrid = Grid{&d.current, 1, -1, false, true};
  const int x = kMargin;
  // The order of creation is the tab order, and a label made just before its control passes its
  // access key on to it. Keep each pair together.
  Child(dialog, WC_STATICW, L"&Basic colors:", SS_LEFT, -1, RECT{x, 6, x + kLeftWidth, 20});
  Child(dialog, kGridClass, nullptr, WS_TABSTOP | WS_GROUP, kColorBasicGrid,
        RECT{x, 22, x + kLeftWidth, 22 + 6 * kCellH}, &d.basicGrid);
  Child(dialog, WC_STATICW, L"&Custom colors:", SS_LEFT, -1, RECT{x, 148, x + kLeftWidth, 162});
  Child(dialog, kGridClass, nullptr, WS_TABSTOP | WS_GROUP, kColorCustomGrid,
        RECT{x, 164, x + kLeftWidth, 164 + 2 * kCellH}, &d.customGrid);
  Child(dialog, WC_BUTTONW, L"&Define Custom Colors >>", WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, kColorDefine,
        RECT{x, 212, x + kLeftWidth, 235});
  Child(dialog, WC_BUTTONW, L"OK", WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, IDOK, RECT{x, 244, x + 75, 267});
  Child(dialog, WC_BUTTONW, L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, RECT{x + 83, 244, x + 158, 267});
  const int rx = kRightLeft;
  // One pixel larger on each side for the border, which leaves a client area of 180 by 128, the
  // size of the picture.
  Child(dialog, kSpectrumClass, nullptr, WS_BORDER, kColorSpectrum, RECT{rx - 1, 5, rx + kSpectrumW + 1, 7 + kSpectrumH});
  // The extra 10 pixels on the right are room for the arrow.
  Child(dialog, kSpectrumClass, nullptr, 0, kColorLuminance,
        RECT{rx + kLumBarLeft, 6, rx + kLumBarLeft + kLumBarW + 10, 6 + kSpectrumH});
  Child(dialog, kGridClass, nullptr, 0, kColorPreview, RECT{rx, 142, rx + 56, 204}, &d.previewGrid);
  // Hue, saturation and luminance in one column, red, green and blue in the next.
  const wchar_t* names[6] = {L"Hu&e:", L"&Sat:", L"&Lum:", L"&Red:", L"&Green:", L"Bl&ue:"};
  const int ids[6] = {kColorHue, kColorSat, kColorLum, kColorRed, kColorGreen, kColorBlue};
  const int labels[6] = {733, 734, 735, 730, 731, 732};
  for (int i = 0; i < 6; ++i) {
    // The remainder picks the row and the quotient the column: green, i = 4, lands at y = 142 + 22
    // = 164 and x = 212 + 62 + 88 = 362.
    const int y = 142 + (i % 3) * 22, x = rx + 62 + (i / 3) * 88;
    Child(dialog, WC_STATICW, names[i], SS_LEFT, labels[i], RECT{x, y + 3, x + 40, y + 17});
    HWND edit = Child(dialog, WC_EDITW, nullptr, WS_TABSTOP | WS_GROUP | ES_NUMBER, ids[i],
                      RECT{x + 42, y, x + 82, y + 20}, nullptr, WS_EX_CLIENTEDGE);
    SendMessageW(edit, EM_LIMITTEXT, 3, 0);
  }
  Child(dialog, WC_BUTTONW, L"&Add to Custom Colors", WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, kColorAdd,
        RECT{rx, 212, rx + kRightWidth, 235});
  // Comes last, since it shows or hides controls that must exist by now and gives the dialog its
  // size.
  SetFull(dialog, d, (d.cc.Flags & CC_FULLOPEN) && !(d.cc.Flags & CC_PREVENTFULLOPEN));
}

UINT_PTR Hook(ColorDialog* d, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages that arrive before WM_INITDIALOG find no dialog state and pass by the hook.
  if (!d || !(d->cc.Flags & CC_ENABLEHOOK) || !d->cc.lpfnHook) return 0;
  return d->cc.lpfnHook(hwnd, message, wParam, lParam);
}

void OnOk(HWND dialog, ColorDialog& d) {
  const COLORREF before = d.cc.rgbResult;
  // The colour is stored before the hook is asked, so that the hook can read it from the structure
  // it is given. With no hook the answer is 0 and the choice stands.
  d.cc.rgbResult = d.current;
  if (Hook(&d, dialog, d.okMessage, 0, reinterpret_cast<LPARAM>(&d.cc))) {
    d.cc.rgbResult = before;  // the hook keeps the dialog open
    return;
  }
  d.result = 1;
}

void OnGridPick(HWND dialog, ColorDialog& d, int id) {
  const bool basic = id == plat::comdlg::kColorBasicGrid;
  HWND grid = GetDlgItem(dialog, id);
  const int index = static_cast<int>(SendMessageW(grid, plat::comdlg::kGridGetSelection, 0, 0));
  // The grid may have no selection, and -1 must not be used as an index.
  if (index < 0) return;
  SetCurrentRgb(d, basic ? d.basic[static_cast<std::size_t>(index)] : d.custom[static_cast<std::size_t>(index)]);
  // Clears the other grid, so that the two never show a selection together after a pick. The
  // message is silent and does not lead back here.
  SendMessageW(GetDlgItem(dialog, basic ? plat::comdlg::kColorCustomGrid : plat::comdlg::kColorBasicGrid),
               kGridSetSelection, static_cast<WPARAM>(-1), 0);
  // Picking a custom cell makes it the one the next add overwrites.
  if (!basic) d.nextCustom = index;
  ShowCurrent(dialog, d, true);
}

void OnEdit(HWND dialog, ColorDialog& d, int id) {
  if (d.updating) return;
  HWND edit = GetDlgItem(dialog, id);
  wchar_t text[16] = {};
  GetWindowTextW(edit, text, 16);
  const int value = ReadChannel(dialog, id);
  // Text that is not the plain form of its value is rewritten: "300" becomes "255" and "007"
  // becomes "7". An empty edit is left alone so that the user can clear it and type again; it
  // counts as 0.
  if (std::to_wstring(value) != text && text[0]) {
    // More than 255 reads as 255, and the edit says so.
    d.updating = true;
    WriteChannel(dialog, id, value);
    // Puts the caret at the end, where typing goes on.
    SendMessageW(edit, EM_SETSEL, 3, 3);
    d.updating = false;
  }
  // An edit belongs to one of two triples; the typed triple makes the colour, and the other one
  // follows.
  const bool rgb = id == plat::comdlg::kColorRed || id == plat::comdlg::kColorGreen || id == plat::comdlg::kColorBlue;
  if (rgb) {
    SetCurrentRgb(d, RGB(ReadChannel(dialog, plat::comdlg::kColorRed), ReadChannel(dialog, plat::comdlg::kColorGreen),
                         ReadChannel(dialog, plat::comdlg::kColorBlue)));
  } else {
    if (ReadChannel(dialog, id) > kHlsMax) {  // the scale ends at 240, and the edit says so
      d.updating = true;
      WriteChannel(dialog, id, kHlsMax);
      d.updating = false;
    }
    SetCurrentHls(d, ReadHls(dialog, plat::comdlg::kColorHue), ReadHls(dialog, plat::comdlg::kColorSat),
                  ReadHls(dialog, plat::comdlg::kColorLum));
  }
  // Only the other triple is written. Writing back the typed one could change it under the user's
  // hands, as the conversion rounds.
  ShowCurrent(dialog, d, !rgb, rgb);
}

void OnAdd(HWND dialog, ColorDialog& d) {
  const int slot = d.nextCustom;
  d.custom[static_cast<std::size_t>(slot)] = d.current;
  // The caller's array changes at once, so an added colour remains even if the dialog is then
  // cancelled.
  d.cc.lpCustColors[slot] = d.current;
  // After slot 15 comes slot 0 again.
  d.nextCustom = (slot + 1) % 16;
  HWND grid = GetDlgItem(dialog, plat::comdlg::kColorCustomGrid);
  SendMessageW(grid, kGridSetSelection, static_cast<WPARAM>(slot), 0);
  // Needed when the slot was already selected: setting the same selection does not repaint, though
  // the colour has changed.
  SendMessageW(grid, kGridRefresh, 0, 0);
}

LONG_PTR DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ColorDialog* d = DialogOf(hwnd);
  if (message == WM_INITDIALOG) {
    d = reinterpret_cast<ColorDialog*>(lParam);
    // Stored before Layout, because the controls made there look the dialog's state up through it
    // and the edits send notifications during ShowCurrent.
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    Layout(hwnd, *d);
    // Marks the first basic cell that has the initial colour exactly; without a match no cell is
    // marked.
    const auto match = std::find(d->basic.begin(), d->basic.end(), d->current);
    if (match != d->basic.end())
      SendMessageW(GetDlgItem(hwnd, plat::comdlg::kColorBasicGrid), kGridSetSelection,
                   static_cast<WPARAM>(match - d->basic.begin()), 0);
    ShowCurrent(hwnd, *d, true);
    SendMessageW(hwnd, DM_SETDEFID, IDOK, 0);
    // The focus goes to OK on purpose. In the basic grid, the first tab stop, it would pick cell 0
    // when nothing is marked and so replace the initial colour. Returning FALSE keeps this choice.
    SendMessageW(hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(hwnd, IDOK)), TRUE);
    // The hook's answer is not used here; the focus is already settled.
    Hook(d, hwnd, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&d->cc));
    return FALSE;
  }
  // WM_NCDESTROY is the window's last message and its children are gone by then, so nothing reads
  // the state any more. The pointer is cleared before the delete, and the hook does not get this
  // message.
  if (message == WM_NCDESTROY && d && d->owned) {
    SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    delete d;
    return FALSE;
  }
  // The hook sees each message before the dialog does, and a non-zero answer ends the handling
  // here.
  if (Hook(d, hwnd, message, wParam, lParam)) return TRUE;
  if (!d || message != WM_COMMAND) return FALSE;
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  switch (id) {
    case IDOK: OnOk(hwnd, *d); break;
    case IDCANCEL: d->result = 0; break;
    case plat::comdlg::kColorBasicGrid:
    case plat::comdlg::kColorCustomGrid: OnGridPick(hwnd, *d, id); break;
    case plat::comdlg::kColorRed:
    case plat::comdlg::kColorGreen:
    case plat::comdlg::kColorBlue:
    case plat::comdlg::kColorHue:
    case plat::comdlg::kColorSat:
    case plat::comdlg::kColorLum:
      // Edits also send other codes, such as those for focus changes, which must not be read as
      // typing.
      if (code == EN_CHANGE) OnEdit(hwnd, *d, id);
      break;
    case plat::comdlg::kColorAdd: OnAdd(hwnd, *d); break;
    case plat::comdlg::kColorDefine: SetFull(hwnd, *d, true); break;
    default: return FALSE;
  }
  return TRUE;
}

}  // namespace

namespace plat::comdlg::detail {

const COLORREF* BasicColors() {
  // Built on the first call and kept for the rest of the program, so the pointer stays valid; it
  // covers 48 entries.
  static const std::array<COLORREF, 48> colors = MakeBasicColors();
  return colors.data();
}

namespace {
bool RegisterClasses() {
  // Runs once; a failure is remembered too, and later calls do not try again.
  static const bool registered = [] {
    plat::comctl::RegisterButtonClass();
    plat::comctl::RegisterStaticClass();
    plat::comctl::RegisterEditClass();
    return plat::comctl::detail::RegisterBarClass(kGridClass, GridProc, 0, -1) &&
           plat::comctl::detail::RegisterBarClass(kSpectrumClass, SpectrumProc, 0, -1);
  }();
  return registered;
}

// The dialog's window over d, placed at its owner's top left + 24; not shown.
HWND MakeDialog(ColorDialog& d, HWND owner) {
  // The palettes and the current colour must be ready before the window is created, because
  // WM_INITDIALOG runs inside that call and uses them.
  std::copy(BasicColors(), BasicColors() + 48, d.basic.begin());
  // Reads 16 entries, so lpCustColors must point to that many, even if the user never touches the
  // custom colours.
  std::copy(d.cc.lpCustColors, d.cc.lpCustColors + 16, d.custom.begin());
  SetCurrentRgb(d, (d.cc.Flags & CC_RGBINIT) ? d.cc.rgbResult : RGB(0, 0, 0));
  // The same string gives the same number throughout the session, so the caller's hook can
  // register it too and recognise the message.
  d.okMessage = RegisterWindowMessageW(COLOROKSTRINGW);
  // The template has no items and no size: Layout creates the controls in pixels and SetFull sets
  // the size.
  plat::ui::DialogTemplate tpl;
  tpl.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | DS_MODALFRAME | DS_SETFONT;
  tpl.caption = L"Color";
  tpl.fontFace = L"MS Shell Dlg";
  tpl.pointSize = 8;
  HWND dialog = plat::ui::CreateDialogFromTemplate(nullptr, tpl, owner, &DialogProc, reinterpret_cast<LPARAM>(&d));
  if (dialog && owner) {
    RECT around{};
    GetWindowRect(owner, &around);
    SetWindowPos(dialog, nullptr, around.left + 24, around.top + 24, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return dialog;
}
}  // namespace

int RunColorDialog(CHOOSECOLORW& cc) {
  if (!RegisterClasses()) return -1;
  // Lives on this stack for as long as the modal loop runs, so owned stays false and WM_NCDESTROY
  // does not delete it.
  ColorDialog d(cc);
  HWND owner = cc.hwndOwner ? GetAncestor(cc.hwndOwner, GA_ROOT) : nullptr;
  HWND focus = GetFocus();
  HWND dialog = MakeDialog(d, owner);
  if (!dialog) return -1;
  plat::comctl::detail::RunModalDialog(dialog, owner, focus, [&] { return d.result >= 0; });
  // Returns -1 if the dialog could not be made, 1 for OK and 0 otherwise, which includes a loop
  // that ended while result was still -1.
  return d.result == 1 ? 1 : 0;
}

HWND ShowColorDialog(CHOOSECOLORW& cc, POINT at) {
  if (!RegisterClasses()) return nullptr;
  // On the heap because this function returns while the window is still open; DialogProc deletes
  // it with the window. The caller's structure is held by reference and must last as long.
  auto* d = new ColorDialog(cc);
  d->owned = true;
  HWND dialog = MakeDialog(*d, nullptr);
  if (!dialog) {
    delete d;
    return nullptr;
  }
  // With no owner MakeDialog leaves the position alone, so the window is placed here, before it is
  // first shown.
  SetWindowPos(dialog, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(dialog, SW_SHOWNORMAL);
  return dialog;
}

}  // namespace plat::comdlg::detail
