// What the list view's sources share: its state, its geometry and the operations one part calls in another
// (items and messages in listview.cpp, painting in listview_paint.cpp, keys, mouse and the label edit in
// listview_input.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/comctl/listview.h"

namespace plat::comctl::lv {

inline constexpr int kStateSlot = 0;
inline constexpr int kLead = 2;          // before the state image of column 0
inline constexpr int kLabelPad = 2;      // the label's text inside its box
inline constexpr int kCellPad = 6;       // a sub-item's text inside its cell
inline constexpr int kIndentUnit = 16;   // without a small image list
inline constexpr int kImageNone = -2;    // a row without a picture of its own
inline constexpr UINT_PTR kEditTimer = 1;  // a click on the focused label edits it after the double-click time
inline constexpr UINT_PTR kTipId = 1;

struct Row {
  std::vector<std::wstring> cells;  // by sub-item
  std::uint32_t callbacks = 0;      // sub-items (below 32) whose text the parent gives
  UINT state = 0;
  int image = kImageNone;
  int indent = 0;
  LPARAM param = 0;
};

struct Column {
  int width = 0;
  int fmt = LVCFMT_LEFT;
  std::wstring text;
  int subItem = 0;
};

struct ListView {
  HWND hwnd = nullptr;
  HWND header = nullptr;
  std::vector<Row> rows;
  int virtualCount = 0;             // LVS_OWNERDATA
  std::vector<std::uint8_t> virtualStates;  // focus and selection bits of a virtual list's rows
  std::vector<Column> columns;
  HIMAGELIST images[3] = {nullptr, nullptr, nullptr};
  HIMAGELIST checkList = nullptr;  // the check boxes' own state list
  DWORD exStyle = 0;
  UINT callbackMask = 0;
  COLORREF bkColor = 0;
  COLORREF textColor = 0;
  COLORREF textBkColor = 0;
  COLORREF outlineColor = 0;
  HFONT font = nullptr;  // the caller's
  int rowHeight = 16;
  int headerHeight = 0;
  int top = 0;
  int scrollX = 0;
  int focused = -1;
  int mark = -1;
  int selectedCount = 0;
  bool hasFocus = false;
  bool redraw = true;
  bool laying = false;
  int clientBottom = 0;        // the client area's height as last laid out
  bool barsPending = false;    // rows came or went: the scroll bars follow at the next settle
  WORD hiddenCues = 0;
  // A left press on a row: a click at the release, or a drag once it moves far enough.
  bool pressing = false;
  bool releasing = false;  // the capture's loss that follows is ours
  POINT pressAt{};
  int pressRow = -1;
  int pressSubItem = 0;
  bool editOnRelease = false;
  // The label edit.
  HWND edit = nullptr;
  WNDPROC editProc = nullptr;
  int editRow = -1;
  bool endingEdit = false;
  // The back buffer of LVS_EX_DOUBLEBUFFER, kept between paints.
  HDC bufferDc = nullptr;
  HBITMAP buffer = nullptr;
  HGDIOBJ bufferOld = nullptr;
  SIZE bufferSize{0, 0};
  // The info tip.
  HWND tip = nullptr;
  int tipRow = -1;
  std::wstring tipText;
};

ListView* StateOf(HWND hwnd);
ListView& State(HWND hwnd);
DWORD Style(HWND hwnd);
bool IsVirtual(const ListView& lv);
int Count(const ListView& lv);
bool Valid(const ListView& lv, int row);

// States, texts and images as the parent sees them (a virtual list asks it).
UINT RowState(ListView& lv, int row);
std::wstring CellText(ListView& lv, int row, int subItem);
int RowImage(ListView& lv, int row);
int RowIndent(ListView& lv, int row);
LPARAM RowParam(ListView& lv, int row);
// Changes the state bits of mask: ITEMCHANGING may refuse, ITEMCHANGED follows. Keeps single selection and one
// focus. False when refused or unchanged.
bool SetRowState(HWND hwnd, int row, UINT state, UINT mask);
void ClearSelection(HWND hwnd, int except);
void SelectRange(HWND hwnd, int from, int to);

// Geometry (client coordinates).
SIZE ImageSize(HIMAGELIST list);
int ColumnLeft(const ListView& lv, int column);
int TotalWidth(const ListView& lv);
int RowTop(const ListView& lv, int row);
int PerPage(const ListView& lv);
RECT RowBounds(const ListView& lv, int row);
struct Parts {
  int stateLeft, stateRight, iconLeft, iconRight, labelLeft, labelRight;
};
Parts RowParts(ListView& lv, int row);
RECT CellRect(const ListView& lv, int row, int column);
bool ItemRect(ListView& lv, int row, int code, RECT& out);
int SubItemHitTest(ListView& lv, LVHITTESTINFO& info);

void InvalidateRow(ListView& lv, int row);
void InvalidateAll(ListView& lv);
void SetTop(ListView& lv, int top);
void SetScrollX(ListView& lv, int x);
void EnsureVisible(ListView& lv, int row, bool partialOk);
void UpdateScrollBars(ListView& lv);
// Row counts changed: the bars are brought up to date once, by a posted message or before anything that
// needs them (painting, scrolling, page queries), not once per row.
void RequestBars(ListView& lv);
void Settle(ListView& lv);
inline constexpr UINT kSettleMessage = WM_USER + 0x07FF;
LRESULT Notify(ListView& lv, UINT code, NMHDR* hdr);
void ComputeRowHeight(ListView& lv);

// Painting.
void Paint(HWND hwnd, HDC dc, const RECT& area, bool buffered);
void FreeBuffer(ListView& lv);
HIMAGELIST MakeCheckBoxes();

// Input and the label edit.
LRESULT KeyDown(HWND hwnd, WPARAM key);
LRESULT ButtonDown(HWND hwnd, WPARAM keys, LPARAM at, bool doubleClick);
LRESULT ButtonUp(HWND hwnd);
LRESULT MouseMove(HWND hwnd, LPARAM at);
LRESULT RightButton(HWND hwnd, UINT message, WPARAM wParam, LPARAM at);
void CaptureLost(HWND hwnd);
HWND EditLabel(HWND hwnd, int row);
void EndEdit(HWND hwnd, bool cancel);
LRESULT InfoTipText(HWND hwnd, NMTTDISPINFOW* info);
void TrackInfoTip(HWND hwnd, LPARAM at);

}  // namespace plat::comctl::lv
