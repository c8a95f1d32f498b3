// q7-ui-harness drag [--screenshot FILE.png]: two drop-target windows side by side and a drag of a
// three-row picture held over the second one, which accepts it and shows so by its frame.
#include <memory>
#include <vector>

#include "common/ui/core/drag_drop.h"
#include "common/ui/core/drag_drop_window_impl.h"
#include "platform/ui/paint.h"
#include "tests/ui_harness/gallery.h"

namespace {

// A drop target painting its fill, its name and, while a drag it accepts is over it, a highlight frame.
class CGalleryTarget : public CVrnDragDropTargetWindowImpl<CVrnWindowImpl<CGalleryTarget>> {
 public:
  using Base = CVrnDragDropTargetWindowImpl<CVrnWindowImpl<CGalleryTarget>>;
  DECLARE_WND_CLASS_EX(L"Q7HarnessDropTarget", 0, COLOR_WINDOW)
  BEGIN_MSG_MAP(CGalleryTarget)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  explicit CGalleryTarget(const wchar_t* name) : m_name(name) {}

  // Entering counts as the first move over the target, so the drag is accepted and the highlight
  // shown without waiting for another move.
  void OnDragEnter(CVrnDragDrop* drag) override { OnDragOver(drag); }
  void OnDragOver(CVrnDragDrop* drag) override {
    drag->SetAccepted(true);
    SetOver(true);
  }
  void OnDragLeave(CVrnDragDrop*) override { SetOver(false); }
  void OnDrop(CVrnDragDrop*) override { SetOver(false); }

 private:
  void SetOver(bool over) {
    // OnDragOver comes again for further moves, so an unchanged state returns here and does not
    // repaint the window each time.
    if (over == m_over) return;
    m_over = over;
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
  }
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    RECT r{};
    ::GetClientRect(m_hWnd, &r);
    // The whole client area is filled on every paint, which is also what wipes the highlight frame
    // once m_over is false again.
    FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
    if (m_over) {
      // A system colour brush belongs to the system, so unlike a brush from CreateSolidBrush it is
      // not deleted after use.
      HBRUSH frame = GetSysColorBrush(COLOR_HIGHLIGHT);
      // FrameRect draws a border one pixel wide, so three rectangles inset by 0, 1 and 2 pixels
      // make a frame three pixels thick.
      for (int i = 0; i < 3; ++i) {
        RECT f{r.left + i, r.top + i, r.right - i, r.bottom - i};
        FrameRect(dc, &f, frame);
      }
    }
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    RECT label{r.left + 8, r.top + 6, r.right - 8, r.top + 24};
    DrawTextW(dc, m_name, -1, &label, DT_SINGLELINE);
    SelectObject(dc, old);
    ::EndPaint(m_hWnd, &ps);
    return 0;
  }

  // The pointer is kept, not the text, so the string must outlive the window; RunDrag passes
  // literals.
  const wchar_t* m_name;
  bool m_over = false;
};

// Three list rows, 18 px each: a coloured square, then the row's text, the first row selected.
HIMAGELIST ThreeRows() {
  // The three rows form one picture of 120 by 54 pixels, not three list images.
  constexpr int kWidth = 120, kRow = 18;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // The bitmap is made to match the screen DC, because a new memory DC still holds a monochrome
  // bitmap and one made to match it would have no colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, kWidth, 3 * kRow);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  static const COLORREF kSquares[] = {RGB(200, 40, 40), RGB(40, 150, 40), RGB(40, 80, 200)};
  static const wchar_t* const kTexts[] = {L"Lap 12", L"Lap 13", L"Lap 14"};
  for (int i = 0; i < 3; ++i) {
    // For i = 1 the row spans y 18 to 36, its square x 3 to 15 and y 21 to 33, and its text starts
    // at x 20, clear of the square.
    RECT row{0, i * kRow, kWidth, (i + 1) * kRow};
    const bool selected = i == 0;
    FillRect(dc, &row, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    RECT square{3, row.top + 3, 15, row.top + 15};
    HBRUSH fill = CreateSolidBrush(kSquares[i]);
    FillRect(dc, &square, fill);
    DeleteObject(fill);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT text{20, row.top + 2, kWidth - 2, row.bottom};
    DrawTextW(dc, kTexts[i], -1, &text, DT_SINGLELINE);
  }
  SelectObject(dc, oldFont);
  // The bitmap must be out of the DC before ImageList_Add reads it and before it is deleted.
  SelectObject(dc, oldBitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  HIMAGELIST list = ImageList_Create(kWidth, 3 * kRow, ILC_COLOR32, 1, 0);
  // The image list copies the pixels, so the bitmap can be deleted straight after; the list itself
  // passes to the caller.
  ImageList_Add(list, bitmap, nullptr);
  DeleteObject(bitmap);
  return list;
}

int RunDrag(int argc, char** argv) {
  // These live outside the lambdas because show fills them and cleanup releases them.
  HWND top = nullptr;
  std::unique_ptr<CGalleryTarget> first, second;
  std::unique_ptr<CVrnDragDrop> drag;
  auto show = [&]() -> std::vector<HWND> {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = L"Q7HarnessDragTop";
    RegisterClassExW(&wc);
    top = CreateWindowExW(0, wc.lpszClassName, L"Drag", WS_POPUP | WS_BORDER | WS_VISIBLE, 20, 20, 430, 200, nullptr,
                          nullptr, nullptr, nullptr);
    first = std::make_unique<CGalleryTarget>(L"Laps");
    second = std::make_unique<CGalleryTarget>(L"Selection");
    first->Create(top);
    second->Create(top);
    MoveWindow(first->GetHwnd(), 10, 10, 195, 178, TRUE);
    MoveWindow(second->GetHwnd(), 223, 10, 195, 178, TRUE);
    plat::ui::PumpMessages();
    // Picked up in the first window and held over the second.
    drag = std::make_unique<CVrnDragDrop>(nullptr);
    // In the top window's client coordinates x 90 lies in the first target (10 to 205) and x 300
    // in the second (223 to 418). Taken as screen coordinates, about 21 pixels less, both points
    // still fall in the same targets.
    drag->Prepare(POINT{90, 80});
    drag->BeginDrag(ThreeRows(), POINT{10, 9});
    drag->DragMove(POINT{300, 110});
    return {top};
  };
  auto cleanup = [&] {
    // The drag is ended and released while both targets still exist, since the second one is under
    // it at this point.
    drag->EndDragImage();
    drag->EndDrag(false);
    drag.reset();
    first.reset();
    second.reset();
  };
  return q7test::harness::ShowGallery(argc, argv, show, cleanup);
}

}  // namespace

Q7_HARNESS_GALLERY("drag", "drag [--screenshot FILE.png]", RunDrag);
