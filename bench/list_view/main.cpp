// Prints the list view's costs as ratios to bare work measured in the same run (best of several runs each):
// - LVM_INSERTITEMW of N rows with two LVM_SETITEMW cells each, against pushing the same three texts per row
//   into a std::vector<std::wstring>: at most 30 for N = 100,000; 200,000 rows at most 2.2 times 100,000.
// - One visible page (40 rows x 3 cells) painted (WM_PRINTCLIENT into a memory DC) against 120 DrawTextW
//   calls of the same texts, with the same format, on the same DC: at most 2.5. The same page of a virtual
//   list of 100,000 rows scrolled to its end, its texts asked of the parent, is reported.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/comctl/commctrl.h"
#include "platform/comctl/listview.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace {

using Clock = std::chrono::steady_clock;
// Elapsed time in seconds. The clock is steady, so a change of the system time during a run cannot
// distort a result, and the unit cancels out in the printed ratios.
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Sets the control's height, the row scrolled to and the number of texts drawn for comparison, so
// both sides handle 40 x 3 = 120 cells. The printed lines in main spell out the 40 and the 120
// themselves.
constexpr int kPageRows = 40;
constexpr UINT kFormat = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;

std::wstring Name(int i) { return L"Channel " + std::to_wstring(i); }
// The whole part stays within 0 to 999, so a cell's length hardly varies however far down the row
// is: row 150 gives 1050 % 1000 = 50 and the text "50.25".
std::wstring Value(int i) { return std::to_wstring(i * 7 % 1000) + L".25"; }
std::wstring Unit(int i) { return i % 2 ? L"kPa" : L"rpm"; }

int g_asked = 0;  // texts a virtual list asked for

// Answers a virtual list, which stores no texts and asks its parent for each cell while it paints.
// The notification arrives inside the SendMessageW that caused the painting, on the same thread,
// so g_asked needs no lock.
LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    if (hdr->code == LVN_GETDISPINFOW) {  // a virtual list's texts
      ++g_asked;
      auto* info = reinterpret_cast<NMLVDISPINFOW*>(hdr);
      // A request may be for something other than text, and then there is no buffer to fill. The
      // size test also keeps cchTextMax - 1 from going negative before it is cast to an unsigned
      // type.
      if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0) {
        const int row = info->item.iItem;
        const std::wstring text = info->item.iSubItem == 0 ? Name(row) : info->item.iSubItem == 1 ? Value(row) : Unit(row);
        // cchTextMax counts the terminator, so one character is held back for it: a buffer of 5
        // receives "Chan" from "Channel 7" and then the zero.
        const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(info->item.cchTextMax - 1));
        std::copy_n(text.c_str(), n, info->item.pszText);
        info->item.pszText[n] = L'\0';
      }
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND Parent() {
  // The initializer runs on the first call only, so the class is registered once and every list
  // made later gets the same parent.
  static HWND parent = [] {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&init);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = L"BenchListParent";
    RegisterClassExW(&wc);
    return CreateWindowExW(0, L"BenchListParent", L"", WS_POPUP | WS_VISIBLE, 0, 0, 800, 1000, nullptr, nullptr,
                           nullptr, nullptr);
  }();
  return parent;
}

// Returns an empty three-column list, tall enough for kPageRows whole rows, which the caller
// destroys. With style 0 the list keeps its own texts; with LVS_OWNERDATA it has only a row count
// and asks ParentProc.
HWND MakeList(DWORD style) {
  HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | style, 0, 0, 400, 800,
                              Parent(), nullptr, nullptr, nullptr);
  // Together 360 pixels of the 400 the list is wide, so all three cells of a row are in view and
  // get painted.
  const int widths[] = {160, 120, 80};
  for (int c = 0; c < 3; ++c) {
    LVCOLUMNW col{};
    col.mask = LVCF_WIDTH | LVCF_TEXT;
    col.cx = widths[c];
    col.pszText = const_cast<wchar_t*>(L"Column");
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
  }
  // 40 whole rows under the header.
  RECT client{}, window{};
  GetClientRect(list, &client);
  GetWindowRect(list, &window);
  // The row height depends on the control's font, so it is measured on a temporary row. A virtual
  // list cannot have a row inserted, so it is given a count of 1 instead.
  const int perRow = [&] {
    RECT r{};
    // LVM_GETITEMRECT reads the kind of rectangle wanted from left, then overwrites the whole
    // structure with the result.
    r.left = LVIR_BOUNDS;
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.pszText = const_cast<wchar_t*>(L"x");
    if (style & LVS_OWNERDATA)
      SendMessageW(list, LVM_SETITEMCOUNT, 1, 0);
    else
      SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    // The measured row must go, or Fill would count n + 1 rows.
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    return static_cast<int>(r.bottom - r.top);
  }();
  RECT header{};
  GetWindowRect(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)), &header);
  // Rows of 17 pixels under a header of 24 would give 24 + 680 + 20 = 724; the 20 spare pixels
  // leave room for the window's frame.
  SetWindowPos(list, nullptr, 0, 0, 400, (header.bottom - header.top) + kPageRows * perRow + 20, SWP_NOZORDER);
  return list;
}

// Texts made beforehand, so both sides copy the same strings.
struct Texts {
  // Parallel vectors indexed by row. Fill and Push read only the first n entries, so one set of
  // 200,000 also serves the runs of 100,000, but n must not exceed the size built here.
  std::vector<std::wstring> name, value, unit;
  explicit Texts(int n) {
    for (int i = 0; i < n; ++i) {
      name.push_back(Name(i));
      value.push_back(Value(i));
      unit.push_back(Unit(i));
    }
  }
};

// Best time of five runs, each on a new list, so that each run includes growing from empty.
// Creating and destroying the window stay outside the timed span.
double Fill(const Texts& t, int n) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    HWND list = MakeList(0);
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = i;
      item.pszText = const_cast<wchar_t*>(t.name[static_cast<std::size_t>(i)].c_str());
      // The message returns the index the row was given, and the two cell texts are addressed by
      // that index, not by i.
      const int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
      item.iItem = row;
      item.iSubItem = 1;
      item.pszText = const_cast<wchar_t*>(t.value[static_cast<std::size_t>(i)].c_str());
      SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
      item.iSubItem = 2;
      item.pszText = const_cast<wchar_t*>(t.unit[static_cast<std::size_t>(i)].c_str());
      SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    best = std::min(best, Since(start));
    // Failed inserts would be quick and make the ratio look good, so the count is compared once
    // the clock has been read.
    if (SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) != n) std::fprintf(stderr, "list_view: rows missing\n");
    DestroyWindow(list);
  }
  return best;
}

// Copies the texts in the order Fill sends them. Nothing is reserved, so the vector's regrowth
// counts as part of the work, as the list's own growth does in Fill.
double Push(const Texts& t, int n) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    std::vector<std::wstring> cells;
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      cells.push_back(t.name[static_cast<std::size_t>(i)]);
      cells.push_back(t.value[static_cast<std::size_t>(i)]);
      cells.push_back(t.unit[static_cast<std::size_t>(i)]);
    }
    best = std::min(best, Since(start));
    if (cells.size() != static_cast<std::size_t>(3 * n)) std::fprintf(stderr, "list_view: cells missing\n");
  }
  return best;
}

struct Surface {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  Surface(int w, int h) {
    HDC screen = GetDC(nullptr);
    dc = CreateCompatibleDC(screen);
    // Made from the screen DC because a new memory DC holds a monochrome bitmap, and a bitmap
    // compatible with it would be monochrome too.
    bitmap = CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(nullptr, screen);
    old = SelectObject(dc, bitmap);
  }
  ~Surface() {
    // A bitmap cannot be deleted while it is selected into a DC, so the original one goes back
    // first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
};

// One page is short against the clock's overhead, so this many are timed together and the sum
// divided. PaintPage and DrawBare share the count.
constexpr int kPaints = 20;

void SetText(HWND list, int row, int subItem, const std::wstring& text) {
  LVITEMW item{};
  item.iSubItem = subItem;
  item.pszText = const_cast<wchar_t*>(text.c_str());
  // This message takes the row from wParam and reads just the subitem and the text from the
  // structure, so mask and iItem stay zero.
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

double PaintPage(HWND list, int first) {
  RECT client{};
  GetClientRect(list, &client);
  Surface surface(client.right, client.bottom);
  // Bringing the page's last row into view puts the whole page there: first = 99,960 asks for row
  // 99,999, the end of the virtual list. FALSE means a partly visible row is not enough.
  SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(first + kPageRows - 1), FALSE);
  if (SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0) < kPageRows) std::fprintf(stderr, "list_view: page short\n");
  g_asked = 0;
  // An untimed paint that also proves the virtual list really asks for its texts: at least 3 x 40
  // = 120 requests must follow the reset of g_asked. WM_PRINTCLIENT draws into the given DC before
  // it returns.
  SendMessageW(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(surface.dc), PRF_CLIENT);
  if ((GetWindowLongW(list, GWL_STYLE) & LVS_OWNERDATA) && g_asked < 3 * kPageRows)
    std::fprintf(stderr, "list_view: only %d texts painted\n", g_asked);
  double best = 1e9;
  for (int run = 0; run < 7; ++run) {
    const auto start = Clock::now();
    for (int i = 0; i < kPaints; ++i) SendMessageW(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(surface.dc), PRF_CLIENT);
    best = std::min(best, Since(start) / kPaints);
  }
  return best;
}

double DrawBare(int first) {
  Surface surface(400, 800);
  HGDIOBJ font = SelectObject(surface.dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(surface.dc, TRANSPARENT);
  std::vector<std::wstring> texts;
  for (int i = first; i < first + kPageRows; ++i) {
    texts.push_back(Name(i));
    texts.push_back(Value(i));
    texts.push_back(Unit(i));
  }
  double best = 1e9;
  for (int run = 0; run < 7; ++run) {
    const auto start = Clock::now();
    for (int p = 0; p < kPaints; ++p)
      for (std::size_t i = 0; i < texts.size(); ++i) {
        // Three texts to a row, in the order they were pushed: i = 4 is column 1 of row 1, so its
        // rectangle runs from (130, 17) to (250, 34).
        RECT r{static_cast<LONG>(i % 3) * 130, static_cast<LONG>(i / 3) * 17, static_cast<LONG>(i % 3) * 130 + 120,
               static_cast<LONG>(i / 3) * 17 + 17};
        DrawTextW(surface.dc, texts[i].c_str(), static_cast<int>(texts[i].size()), &r, kFormat);
      }
    best = std::min(best, Since(start) / kPaints);
  }
  // Puts the DC's first font back before the Surface deletes the DC. The stock font is not
  // deleted.
  SelectObject(surface.dc, font);
  return best;
}

}  // namespace

int main() {
  const Texts texts(200000);
  const double fill100 = Fill(texts, 100000);
  const double fill200 = Fill(texts, 200000);
  const double push100 = Push(texts, 100000);

  Texts page(kPageRows);
  HWND list = MakeList(0);
  for (int i = 0; i < kPageRows; ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = const_cast<wchar_t*>(page.name[static_cast<std::size_t>(i)].c_str());
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    SetText(list, i, 1, page.value[static_cast<std::size_t>(i)]);
    SetText(list, i, 2, page.unit[static_cast<std::size_t>(i)]);
  }
  const double painted = PaintPage(list, 0);
  const double bare = DrawBare(0);
  DestroyWindow(list);

  HWND virtualList = MakeList(LVS_OWNERDATA);
  SendMessageW(virtualList, LVM_SETITEMCOUNT, 100000, 0);
  // Both sides get the same first row, so the bare loop draws exactly the texts the list asks for,
  // with their longer row numbers.
  const double paintedVirtual = PaintPage(virtualList, 100000 - kPageRows);
  const double bareVirtual = DrawBare(100000 - kPageRows);
  DestroyWindow(virtualList);

  std::printf("list_view: 100,000 rows of three cells inserted take %.1fx pushing their texts into a vector (at most 30)\n",
              fill100 / push100);
  std::printf("list_view: 200,000 rows take %.2fx the time of 100,000 (at most 2.2)\n", fill200 / fill100);
  std::printf("list_view: a page of 40 rows x 3 cells painted takes %.2fx its 120 DrawTextW calls (at most 2.5)\n",
              painted / bare);
  std::printf("list_view: the last page of a virtual list of 100,000 rows takes %.2fx its DrawTextW calls (reported)\n",
              paintedVirtual / bareVirtual);
  return 0;
}
