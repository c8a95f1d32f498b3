// The list view in the in-process drag and drop: as origin (the rows BeginDrag carries, the drag picture,
// who owns the drag object, Escape and a lost capture), as target (DragOver asked only when the target
// changes, the drop mark and what it repaints, Drop), the auto-scroll on the manual clock, and windows or
// rows that go in the middle of a drag. Input is injected through the layer's translator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/core/drag_rows_image.h"
#include "common/ui/core/gradient.h"
#include "common/ui/core/window_messages.h"
#include "common/ui/views/list_view.h"
#include "platform/base/clock.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/drag_image.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;
namespace input = plat::ui::input;
using Trace = std::vector<std::string>;
using Rows = std::vector<std::int32_t>;

int g_dragsDeleted = 0;

class CCountedDrag : public CVrnDragDrop {
 public:
  CCountedDrag() : CVrnDragDrop(nullptr) {}
  ~CCountedDrag() override { ++g_dragsDeleted; }
};

// What the lists' handlers saw, and how they answer.
struct Owner {
  enum Accept { kNever, kAnyRow, kOnlyRow };
  std::vector<Rows> begins;
  std::vector<std::pair<int, int>> overs;  // (row, position) asked
  std::vector<int> drops;
  bool makeDrag = true;
  Accept accept = kAnyRow;
  int onlyRow = 3;
  CVrnListView* deleteRowsOf = nullptr;  // BeginDrag deletes every row but the first two of this list

  void Begin(CVrnListView::CBeginDragArgs* a) {
    begins.push_back(a->rows);
    if (makeDrag) a->drag = new CCountedDrag();
    if (deleteRowsOf)
      while (deleteRowsOf->Ctrl::GetItemCount() > 2) deleteRowsOf->Ctrl::DeleteItem(2);
  }
  void Over(CVrnListView::CDropArgs* a) {
    overs.emplace_back(a->row, a->position);
    a->accept = accept == kAnyRow ? a->row >= 0 : accept == kOnlyRow && a->row == onlyRow;
  }
  void Drop(CVrnListView::CDropArgs* a) { drops.push_back(a->row); }
};

template <class Args>
vrn::CEventHandlerImplT<Owner, Args>* On(Owner& owner, void (Owner::*member)(Args*)) {
  return new vrn::CEventHandlerImplT<Owner, Args>(&owner, member);
}

// A derived view whose targets lie after (+1) or before (-1) the row, as the tree-list's insert drops do.
class CInsertingList : public CVrnListView {
 public:
  int position = 0;
  void GetDropTarget(POINT client, UINT flags, int row, CVrnDragDrop* drag, CDropArgs& args) override {
    CVrnListView::GetDropTarget(client, flags, row, drag, args);
    if (row >= 0) args.position = position;
  }
};

// Records, at each WM_PAINT of one window, which of its rows the update region covers and whether the
// drag image was on the screen meanwhile.
class PaintSpy {
 public:
  PaintSpy(CVrnListView* list) : m_list(list) {
    s_current = this;
    m_old = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(list->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PaintSpy::Proc)));
  }
  ~PaintSpy() {
    if (IsWindow(m_list->m_hWnd)) SetWindowLongPtrW(m_list->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_old));
    s_current = nullptr;
  }
  std::vector<std::set<int>> painted;
  std::vector<bool> imageShown;

 private:
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    PaintSpy* self = s_current;
    if (message == WM_PAINT) {
      HRGN update = CreateRectRgn(0, 0, 0, 0);
      GetUpdateRgn(hwnd, update, FALSE);
      std::set<int> rows;
      const int top = self->m_list->Ctrl::GetTopIndex();
      const int end = std::min(top + self->m_list->Ctrl::GetCountPerPage() + 1, self->m_list->Ctrl::GetItemCount());
      for (int row = top; row < end; ++row) {
        RECT r{};
        self->m_list->Ctrl::GetItemRect(row, &r, LVIR_BOUNDS);
        if (PtInRegion(update, (r.left + r.right) / 2, (r.top + r.bottom) / 2)) rows.insert(row);
      }
      DeleteObject(update);
      self->painted.push_back(rows);
      HWND image = plat::ui::DragImageWindow();
      self->imageShown.push_back(image && IsWindowVisible(image));
    }
    return CallWindowProcW(self->m_old, hwnd, message, wParam, lParam);
  }
  static inline PaintSpy* s_current = nullptr;
  CVrnListView* m_list;
  WNDPROC m_old = nullptr;
};

class ListDragTest : public controlstest::TopLevelTest {
 protected:
  void SetUp() override {
    TopLevelTest::SetUp();
    plat::SetClock(m_clock);  // presses far apart in time: never a double click
    g_dragsDeleted = 0;
    ::SetWindowPos(m_top, nullptr, 0, 0, 700, 480, SWP_NOZORDER | SWP_NOMOVE);
  }
  void TearDown() override {
    plat::SetClock(nullptr);
    ReleaseCapture();
    m_panel.DestroyWindow();
    TopLevelTest::TearDown();
  }
  // Origin on the left, target on the right, client areas of 300 x height each.
  void Show(int originRows, int targetRows, int height = 200, CVrnListView* target = nullptr,
            bool targetHeader = false) {
    m_origin = new CVrnListView();
    m_target = target ? target : new CVrnListView();
    m_target->SetShowHeader(targetHeader);
    for (CVrnListView* list : {m_origin, m_target}) {
      list->SetSingleSelection(false);
      list->GetColumns().Add(new CVrnListViewColumn(L"Name", 1, 0));
      m_panel.AddChild(list);
    }
    ASSERT_NE(m_panel.Create(m_top), nullptr);
    m_panel.SetWindowRect(RECT{0, 0, 680, height + 60});
    t::Pump();
    Place(m_origin, 0, height);
    Place(m_target, 340, height);
    for (int i = 0; i < originRows; ++i) m_origin->InsertItem(i, L"Lap " + std::to_wstring(i));
    for (int i = 0; i < targetRows; ++i) m_target->InsertItem(i, L"Stint " + std::to_wstring(i));
    m_origin->BeginDrag.Add(On(m_from, &Owner::Begin));
    m_target->DragOver.Add(On(m_to, &Owner::Over));
    m_target->Drop.Add(On(m_to, &Owner::Drop));
    t::Pump();
    m_names = {{m_origin->m_hWnd, "origin"}, {m_target->m_hWnd, "target"}};
  }
  void Place(CVrnListView* list, int x, int height) {
    RECT window{}, client{};
    ::GetWindowRect(list->m_hWnd, &window);
    ::GetClientRect(list->m_hWnd, &client);
    const int frameX = (window.right - window.left) - client.right;
    const int frameY = (window.bottom - window.top) - client.bottom;
    ::SetWindowPos(list->m_hWnd, nullptr, x, 0, 300 + frameX, height + frameY, SWP_NOZORDER);
    t::Pump();
  }
  static POINT RowPoint(CVrnListView* list, int row, int x = 40) {
    RECT r{};
    list->Ctrl::GetItemRect(row, &r, LVIR_BOUNDS);
    POINT p{x, (r.top + r.bottom) / 2};
    ::ClientToScreen(list->m_hWnd, &p);
    return p;
  }
  static POINT ClientPoint(CVrnListView* list, int x, int y) {
    POINT p{x, y};
    ::ClientToScreen(list->m_hWnd, &p);
    return p;
  }
  void SelectRows(CVrnListView* list, int first, int count) {
    for (int i = first; i < first + count; ++i) list->Ctrl::SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
  }
  // Press on the origin's row and move a little along it: the control reports the drag's start.
  void StartDrag(int row) {
    m_clock->Advance(1000);
    const POINT at = RowPoint(m_origin, row);
    t::MoveMouse(at);
    input::MouseButton(input::Button::Left, true, at);
    t::Pump();
    t::MoveMouse(POINT{at.x + 12, at.y});
  }
  void Release(POINT at) {
    input::MouseButton(input::Button::Left, false, at);
    t::Pump();
  }
  // The drag messages the two lists received, "target over" and the like.
  Trace Sent() const {
    static const std::map<UINT, std::string> kinds = {
        {WM_VRN_DRAG_ENTER, "enter"}, {WM_VRN_DRAG_LEAVE, "leave"}, {WM_VRN_DRAG_OVER, "over"},
        {WM_VRN_DROP, "drop"},        {WM_VRN_DRAG_ENDED, "ended"}, {WM_VRN_DRAG_CLAIM_NOTIFY, "claim"}};
    Trace trace;
    for (const t::Received& m : m_spy->All()) {
      auto kind = kinds.find(m.message);
      auto name = m_names.find(m.hwnd);
      if (kind != kinds.end() && name != m_names.end()) trace.push_back(name->second + " " + kind->second);
    }
    return trace;
  }
  static bool Highlighted(CVrnListView* list, int row) {
    return (list->Ctrl::GetItemState(row, LVIS_DROPHILITED) & LVIS_DROPHILITED) != 0;
  }
  static std::set<int> HighlightedRows(CVrnListView* list) {
    std::set<int> rows;
    for (int i = 0; i < list->Ctrl::GetItemCount(); ++i)
      if (Highlighted(list, i)) rows.insert(i);
    return rows;
  }
  // Sends a drag message as the drag object does, the drag's cursor at the screen point.
  static LRESULT SendDrag(CVrnListView* list, UINT message, CVrnDragDrop& drag, POINT screen) {
    drag.Prepare(screen);
    return ::SendMessageW(list->m_hWnd, message, static_cast<WPARAM>(getpid()), reinterpret_cast<LPARAM>(&drag));
  }
  void StartSpying() { m_spy = std::make_unique<t::MessageSpy>(); }

  std::shared_ptr<plat::ManualClock> m_clock = std::make_shared<plat::ManualClock>(1'000'000);
  CVrnPanel m_panel;
  CVrnListView* m_origin = nullptr;  // the panel's
  CVrnListView* m_target = nullptr;
  Owner m_from, m_to;
  std::map<HWND, std::string> m_names;
  std::unique_ptr<t::MessageSpy> m_spy;
};

TEST_F(ListDragTest, BeginDragCarriesTheHitRowFirstAndTheImageShowsTwentyRows) {
  Show(30, 5);
  SelectRows(m_origin, 0, 25);
  StartDrag(7);
  ASSERT_EQ(m_from.begins.size(), 1u);
  Rows want{7};
  for (int i = 0; i < 25; ++i)
    if (i != 7) want.push_back(i);
  EXPECT_EQ(m_from.begins[0], want);
  ASSERT_NE(m_origin->GetDragDrop(), nullptr);
  EXPECT_TRUE(m_origin->GetDragDrop()->IsDragging());
  EXPECT_EQ(::GetCapture(), m_origin->m_hWnd);
  EXPECT_EQ(::GetFocus(), m_origin->m_hWnd);

  RECT row{};
  m_origin->Ctrl::GetItemRect(0, &row, LVIR_BOUNDS);
  const int w = row.right - row.left, h = row.bottom - row.top;
  HWND shown = plat::ui::DragImageWindow();  // the drag's own picture, at the pointer
  ASSERT_NE(shown, nullptr);
  RECT image{};
  ::GetWindowRect(shown, &image);
  EXPECT_EQ(image.right - image.left, w);
  EXPECT_EQ(image.bottom - image.top, 20 * h);
  const POINT at = RowPoint(m_origin, 7);
  EXPECT_EQ(image.left, at.x);  // at the press, hot spot 0, 0
  EXPECT_EQ(image.top, at.y);
  Release(RowPoint(m_origin, 7));

  struct Case {
    const char* name;
    Rows rows;
    int height;
  } cases[] = {{"25 rows: 20 shown", m_from.begins[0], 20 * h}, {"one row", {4}, h}, {"two rows", {4, 9}, 2 * h}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HIMAGELIST list = m_origin->CreateDragImage(c.rows);
    ASSERT_NE(list, nullptr);
    int cx = 0, cy = 0;
    ImageList_GetIconSize(list, &cx, &cy);
    EXPECT_EQ(cx, w);
    EXPECT_EQ(cy, c.height);
    EXPECT_EQ(ImageList_GetImageCount(list), 1);
    ImageList_Destroy(list);
  }
  EXPECT_EQ(m_origin->CreateDragImage({}), nullptr);
  EXPECT_EQ(m_origin->CreateDragImage({99}), nullptr) << "no such row: no bounds";
}

TEST_F(ListDragTest, TheImageIsFramedInTheBevelsDarkToneAndItsBaseColourIsTransparent) {
  Show(3, 0);
  // A small picture that holds the base colour in its middle: it must come out transparent too.
  HIMAGELIST small = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 1, 0);
  {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, 16, 16}, middle{4, 4, 12, 12};
    HBRUSH red = CreateSolidBrush(RGB(200, 0, 0)), key = CreateSolidBrush(kDragImageBase);
    FillRect(dc, &all, red);
    FillRect(dc, &middle, key);
    DeleteObject(red);
    DeleteObject(key);
    SelectObject(dc, old);
    DeleteDC(dc);
    ImageList_AddMasked(small, bitmap, RGB(0, 255, 255));
    DeleteObject(bitmap);
  }
  m_origin->AttachImageList(small, LVSIL_SMALL);
  LVITEMW item{};
  item.mask = LVIF_IMAGE;
  item.iItem = 1;
  item.iImage = 0;
  m_origin->Ctrl::SetItem(&item);
  t::Pump();
  HIMAGELIST image = m_origin->CreateDragImage({1});
  ASSERT_NE(image, nullptr);
  int cx = 0, cy = 0;
  ImageList_GetIconSize(image, &cx, &cy);
  // Drawn masked over magenta: the frame shows, the picture's base-colour middle lets the magenta through.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP canvas = CreateCompatibleBitmap(screen, cx, cy);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, canvas);
  RECT all{0, 0, cx, cy};
  HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
  FillRect(dc, &all, magenta);
  DeleteObject(magenta);
  ImageList_Draw(image, 0, dc, 0, 0, ILD_TRANSPARENT);
  COLORREF light = 0, dark = 0;
  BevelShades(kDragImageBase, 2, light, dark);
  EXPECT_EQ(GetPixel(dc, 0, 0), dark);
  EXPECT_EQ(GetPixel(dc, cx - 1, cy / 2), dark);
  EXPECT_EQ(GetPixel(dc, cx / 2, cy - 1), dark);
  EXPECT_EQ(GetPixel(dc, 2 + 8, 8), RGB(255, 0, 255)) << "the key colour of the row's picture";
  EXPECT_EQ(GetPixel(dc, 2 + 1, 1), RGB(200, 0, 0)) << "the picture at the cell's left and top";
  EXPECT_NE(GetPixel(dc, cx - 4, cy / 2), RGB(255, 0, 255)) << "the bevel itself is not the key";
  SelectObject(dc, old);
  DeleteObject(canvas);
  DeleteDC(dc);
  ImageList_Destroy(image);
}

TEST_F(ListDragTest, MessagesOfADropBelowTheLastRowAnEscapeALostCaptureAndNoDragObject) {
  Show(10, 4);
  SelectRows(m_origin, 2, 3);

  // Dropped on the empty space below the target's last row.
  StartDrag(2);
  StartSpying();
  t::MoveMouse(RowPoint(m_target, 1));
  t::MoveMouse(RowPoint(m_target, 2));
  const POINT below = ClientPoint(m_target, 40, 150);
  t::MoveMouse(below);
  Release(below);
  EXPECT_EQ(Sent(), (Trace{"target enter", "target over", "target over", "target over", "target drop", "origin ended"}));
  EXPECT_EQ(m_to.drops, std::vector<int>{-1});
  EXPECT_EQ(m_origin->GetDragDrop(), nullptr);
  EXPECT_EQ(g_dragsDeleted, 1);
  EXPECT_EQ(plat::ui::DragImageWindow(), nullptr);
  EXPECT_TRUE(HighlightedRows(m_target).empty());

  // Escape through the accelerator path: the target hears it leave, never a drop.
  m_to = Owner{};
  StartDrag(2);
  m_spy->Clear();
  t::MoveMouse(RowPoint(m_target, 1));
  EXPECT_TRUE(Highlighted(m_target, 1));
  input::KeyEvent(VK_ESCAPE, true);
  LRESULT answer = -1;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
      EXPECT_EQ(msg.hwnd, m_origin->m_hWnd) << "the list took the focus";
      answer = SendMessageW(msg.hwnd, WM_VRN_TRANSLATE_ACCELERATOR, 1, reinterpret_cast<LPARAM>(&msg));
      if (answer == 2) continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  input::KeyEvent(VK_ESCAPE, false);
  t::Pump();
  EXPECT_EQ(answer, 2);
  EXPECT_EQ(Sent(), (Trace{"target enter", "target over", "target leave", "origin ended"}));
  EXPECT_TRUE(m_to.drops.empty());
  EXPECT_EQ(m_origin->GetDragDrop(), nullptr);
  EXPECT_EQ(g_dragsDeleted, 2);
  EXPECT_NE(::GetCapture(), m_origin->m_hWnd) << "the mouse is let go with the drag";
  EXPECT_TRUE(HighlightedRows(m_target).empty());
  Release(RowPoint(m_target, 1));
  EXPECT_TRUE(m_to.drops.empty());

  // The capture taken away mid-drag ends it as a leave.
  StartDrag(2);
  m_spy->Clear();
  t::MoveMouse(RowPoint(m_target, 2));
  ::SetCapture(m_top);
  t::Pump();
  ::ReleaseCapture();
  EXPECT_EQ(Sent(), (Trace{"target enter", "target over", "target leave", "origin ended"}));
  EXPECT_EQ(m_origin->GetDragDrop(), nullptr);
  EXPECT_EQ(g_dragsDeleted, 3);
  Release(RowPoint(m_target, 2));
  EXPECT_TRUE(m_to.drops.empty());

  // A handler that gives no drag object: the list stays idle and the object it kept goes.
  auto* left = new CCountedDrag();
  m_origin->SetDragDrop(left);
  m_from.makeDrag = false;
  const std::size_t begun = m_from.begins.size();
  StartDrag(2);
  m_spy->Clear();
  t::MoveMouse(RowPoint(m_target, 1));
  EXPECT_EQ(m_from.begins.size(), begun + 1);
  EXPECT_EQ(m_origin->GetDragDrop(), nullptr);
  EXPECT_EQ(g_dragsDeleted, 4);
  EXPECT_TRUE(Sent().empty());
  Release(RowPoint(m_target, 1));
  EXPECT_TRUE(m_to.drops.empty());

  // A second start while dragging passes on and starts nothing.
  m_from.makeDrag = true;
  StartDrag(3);
  CVrnDragDrop* running = m_origin->GetDragDrop();
  ASSERT_NE(running, nullptr);
  NMLISTVIEW nm{};
  nm.hdr.hwndFrom = m_origin->m_hWnd;
  nm.hdr.code = LVN_BEGINDRAG;
  nm.iItem = 4;
  ::SendMessageW(m_origin->m_hWnd, OCM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
  EXPECT_EQ(m_origin->GetDragDrop(), running);
  EXPECT_EQ(m_from.begins.size(), begun + 2);
  Release(RowPoint(m_origin, 3));
}

TEST_F(ListDragTest, DragOverIsAskedOnlyWhenTheTargetUnderTheCursorChanges) {
  Show(0, 6);
  const POINT empty = ClientPoint(m_target, 40, 190);
  struct Step {
    POINT at;
    bool asked;
    std::set<int> highlighted;
  };
  struct Case {
    const char* name;
    Owner::Accept accept;
    std::vector<Step> steps;
  } cases[] = {
      {"never accepts: asked at every move over a row, nothing marked",
       Owner::kNever,
       {{RowPoint(m_target, 1), true, {}},
        {RowPoint(m_target, 1, 60), true, {}},
        {RowPoint(m_target, 2), true, {}},
        {empty, false, {}},
        {empty, false, {}},
        {RowPoint(m_target, 2), true, {}}}},
      {"accepts: asked again only when the row changes",
       Owner::kAnyRow,
       {{RowPoint(m_target, 1), true, {1}},
        {RowPoint(m_target, 1, 60), false, {1}},
        {RowPoint(m_target, 3), true, {3}},
        {RowPoint(m_target, 3, 80), false, {3}},
        {empty, true, {}},
        {empty, false, {}},
        {RowPoint(m_target, 0), true, {0}}}},
      {"accepts row 3 only",
       Owner::kOnlyRow,
       {{RowPoint(m_target, 2), true, {}},
        {RowPoint(m_target, 3), true, {3}},
        {RowPoint(m_target, 3, 70), false, {3}},
        {RowPoint(m_target, 4), true, {}},
        {RowPoint(m_target, 4, 70), true, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_to = Owner{};
    m_to.accept = c.accept;
    CVrnDragDrop drag(nullptr);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const std::size_t before = m_to.overs.size();
      EXPECT_EQ(SendDrag(m_target, WM_VRN_DRAG_OVER, drag, c.steps[i].at), 1);
      EXPECT_EQ(m_to.overs.size() > before, c.steps[i].asked);
      EXPECT_EQ(HighlightedRows(m_target), c.steps[i].highlighted);
    }
    SendDrag(m_target, WM_VRN_DRAG_LEAVE, drag, empty);
    EXPECT_TRUE(HighlightedRows(m_target).empty());
    EXPECT_EQ(m_target->GetDropRow(), -1);
  }
  // Entering looks at the target even off the rows, but asks only for a row; a drop on a row is told
  // whatever DragOver said.
  m_to = Owner{};
  m_to.accept = Owner::kNever;
  CVrnDragDrop drag(nullptr);
  SendDrag(m_target, WM_VRN_DRAG_ENTER, drag, empty);
  EXPECT_TRUE(m_to.overs.empty());
  SendDrag(m_target, WM_VRN_DRAG_ENTER, drag, RowPoint(m_target, 1));
  EXPECT_EQ(m_to.overs, (std::vector<std::pair<int, int>>{{1, 0}}));
  SendDrag(m_target, WM_VRN_DROP, drag, RowPoint(m_target, 4));
  EXPECT_EQ(m_to.drops, std::vector<int>{4});
  // Another process's drag is not read.
  drag.Prepare(RowPoint(m_target, 2));
  EXPECT_EQ(::SendMessageW(m_target->m_hWnd, WM_VRN_DRAG_OVER, static_cast<WPARAM>(getpid() + 1),
                           reinterpret_cast<LPARAM>(&drag)),
            0);
  EXPECT_EQ(m_to.overs.size(), 1u);
}

// The auto-scroll on the manual clock: when the next line scroll comes, and when none comes.
class ListAutoScrollTest : public ListDragTest {
 protected:
  void SetUp() override {
    ListDragTest::SetUp();
    // Room above and below the lists for a cursor 200 px past their edges.
    ::SetWindowPos(m_top, nullptr, 20, 300, 700, 480, SWP_NOZORDER);
  }
  // The target shows its header: the upper edge lies one row below it.
  void Show(int originRows, int targetRows) {
    ListDragTest::Show(originRows, targetRows, 200, nullptr, true);
    m_target->VScroll.Add(new vrn::CEventHandlerImplT<ListAutoScrollTest, CVrnListView::CScrollArgs>(
        this, &ListAutoScrollTest::Scrolled));
    m_origin->VScroll.Add(new vrn::CEventHandlerImplT<ListAutoScrollTest, CVrnListView::CScrollArgs>(
        this, &ListAutoScrollTest::Scrolled));
    RECT row{};
    (targetRows > 0 ? m_target : m_origin)->Ctrl::GetItemRect(0, &row, LVIR_BOUNDS);
    m_rowHeight = row.bottom - row.top;
    RECT client{};
    ::GetClientRect(m_target->m_hWnd, &client);
    m_lower = client.bottom - m_rowHeight;
    RECT header{};
    m_target->GetHeaderRect(header);
    m_header = header.bottom;
  }
  void Scrolled(CVrnListView::CScrollArgs* a) {
    scrolls.push_back({a->sender == static_cast<IVrnWindow*>(m_target) ? "target" : "origin", a->code});
  }
  // Advances the clock by ms and runs what fell due.
  void Advance(std::uint64_t ms) {
    m_clock->Advance(ms);
    t::Pump();
  }
  // The interval until the next scroll: none up to ms - 1, one at ms.
  ::testing::AssertionResult NextScrollAfter(std::uint64_t ms) {
    const std::size_t before = scrolls.size();
    Advance(ms - 1);
    if (scrolls.size() != before) return ::testing::AssertionFailure() << "scrolled before " << ms << " ms";
    Advance(1);
    if (scrolls.size() != before + 1) return ::testing::AssertionFailure() << "no scroll at " << ms << " ms";
    return ::testing::AssertionSuccess();
  }
  void Cursor(POINT screen) { ::SetCursorPos(screen.x, screen.y); }

  std::vector<std::pair<std::string, std::uint32_t>> scrolls;
  int m_rowHeight = 0;
  int m_lower = 0;
  int m_header = 0;
};

TEST_F(ListAutoScrollTest, TheIntervalShortensPastTheEdgesAndTheScrollStopsOutsideTheZones) {
  Show(0, 100);
  CVrnDragDrop drag(nullptr);
  const int last = m_target->GetTopIndex() + m_target->Ctrl::GetCountPerPage() - 1;
  // Over the last visible row the drag arms timer 1601 at 100 ms; the list claims the role first.
  StartSpying();
  SendDrag(m_target, WM_VRN_DRAG_OVER, drag, RowPoint(m_target, last));
  EXPECT_EQ(drag.GetNotifyWindow(), m_target->m_hWnd);
  Cursor(ClientPoint(m_target, 40, m_lower));  // exactly on the lower edge
  ASSERT_TRUE(NextScrollAfter(100));
  EXPECT_EQ(scrolls.back(), (std::pair<std::string, std::uint32_t>{"target", SB_LINEDOWN}));
  EXPECT_TRUE(m_target->IsAutoScrolling());
  EXPECT_EQ(m_target->GetTopIndex(), 1);
  EXPECT_TRUE(NextScrollAfter(250));
  Cursor(ClientPoint(m_target, 40, m_lower + 100));  // below the list
  EXPECT_TRUE(NextScrollAfter(250));                 // the interval set at the last step
  EXPECT_TRUE(NextScrollAfter(150));
  Cursor(ClientPoint(m_target, 40, m_lower + 200));
  EXPECT_TRUE(NextScrollAfter(150));
  EXPECT_TRUE(NextScrollAfter(50));
  EXPECT_TRUE(NextScrollAfter(50));
  Cursor(ClientPoint(m_target, 40, m_lower + 201));  // past the zone: the next tick stops
  EXPECT_FALSE(NextScrollAfter(50));
  EXPECT_FALSE(m_target->IsAutoScrolling());
  const std::size_t stopped = scrolls.size();
  Advance(5000);
  EXPECT_EQ(scrolls.size(), stopped);

  // Upward: the top row's rectangle sets the scroll going; the edge is the second row's top.
  const int top = m_target->GetTopIndex();
  ASSERT_GT(top, 0);
  ASSERT_GT(m_header, 0);
  RECT none{};
  ASSERT_TRUE(m_origin->GetHeaderRect(none));
  EXPECT_EQ(none.bottom, 0) << "a list without its header";
  SendDrag(m_target, WM_VRN_DRAG_OVER, drag, RowPoint(m_target, top));
  const int upper = m_header + m_rowHeight;
  Cursor(ClientPoint(m_target, 40, m_header + 2));
  ASSERT_TRUE(NextScrollAfter(100));
  EXPECT_EQ(scrolls.back().second, static_cast<std::uint32_t>(SB_LINEUP));
  EXPECT_EQ(m_target->GetTopIndex(), top - 1);
  EXPECT_TRUE(NextScrollAfter(250 - (m_rowHeight - 2)));
  Cursor(ClientPoint(m_target, 40, upper));
  EXPECT_TRUE(NextScrollAfter(250 - (m_rowHeight - 2)));
  EXPECT_TRUE(NextScrollAfter(250));
  Cursor(ClientPoint(m_target, 40, upper - 100));
  EXPECT_TRUE(NextScrollAfter(250));
  EXPECT_TRUE(NextScrollAfter(150));
  Cursor(ClientPoint(m_target, 40, upper - 200));
  EXPECT_TRUE(NextScrollAfter(150));
  EXPECT_TRUE(NextScrollAfter(50));
  // Beside the rows (left of the list) the next tick stops.
  Cursor(ClientPoint(m_target, -30, upper - 200));
  EXPECT_FALSE(NextScrollAfter(50));
  EXPECT_FALSE(m_target->IsAutoScrolling());
  // Back in the middle of the list: a scroll armed at the edge stops at its first tick.
  SendDrag(m_target, WM_VRN_DRAG_OVER, drag, RowPoint(m_target, m_target->GetTopIndex() + last));
  Cursor(RowPoint(m_target, m_target->GetTopIndex() + 4));
  EXPECT_FALSE(NextScrollAfter(100));
  Advance(2000);
  EXPECT_EQ(scrolls.size(), stopped + 8);
}

TEST_F(ListAutoScrollTest, NoScrollWhenTheRowsFitOrAnotherListIsScrollingAndItStopsOnDropAndDragEnd) {
  Show(100, 0);
  const int perPage = m_target->Ctrl::GetCountPerPage();
  struct Fit {
    int rows;
    bool scrolls;
  } fits[] = {{perPage + 1, false}, {perPage + 2, true}};
  for (const Fit& f : fits) {
    SCOPED_TRACE(std::to_string(f.rows) + " rows");
    m_target->Ctrl::DeleteAllItems();
    for (int i = 0; i < f.rows; ++i) m_target->InsertItem(i, L"Stint " + std::to_wstring(i));
    t::Pump();
    CVrnDragDrop drag(nullptr);
    scrolls.clear();
    SendDrag(m_target, WM_VRN_DRAG_OVER, drag, RowPoint(m_target, perPage - 1));
    Cursor(ClientPoint(m_target, 40, m_lower + 2));
    Advance(100);
    EXPECT_EQ(!scrolls.empty(), f.scrolls);
    SendDrag(m_target, WM_VRN_DRAG_LEAVE, drag, ClientPoint(m_target, 40, 10));
    Cursor(ClientPoint(m_target, 40, 60));  // away from the edges: a running scroll stops at its tick
    Advance(1000);
    m_target->Ctrl::EnsureVisible(0, FALSE);
  }

  // The origin is scrolling; the target asks it (WM_APP+35), hears "busy" and stays still.
  CVrnDragDrop drag(nullptr);
  RECT client{};
  ::GetClientRect(m_origin->m_hWnd, &client);
  SendDrag(m_origin, WM_VRN_DRAG_OVER, drag, RowPoint(m_origin, m_origin->Ctrl::GetCountPerPage() - 1));
  Cursor(ClientPoint(m_origin, 40, client.bottom - 2));
  scrolls.clear();
  Advance(100);
  ASSERT_EQ(scrolls.size(), 1u);
  ASSERT_TRUE(m_origin->IsAutoScrolling());
  StartSpying();
  SendDrag(m_target, WM_VRN_DRAG_OVER, drag, RowPoint(m_target, m_target->GetTopIndex() + perPage - 1));
  EXPECT_EQ(Sent(), (Trace{"target over", "origin claim"}));
  EXPECT_EQ(drag.GetNotifyWindow(), m_origin->m_hWnd);
  Cursor(ClientPoint(m_target, 40, m_lower + 2));
  Advance(300);  // the origin's own tick finds the cursor away from it and stops
  for (const auto& s : scrolls) EXPECT_EQ(s.first, "origin");
  EXPECT_FALSE(m_target->IsAutoScrolling());
  EXPECT_FALSE(m_origin->IsAutoScrolling());

  // Once the origin is idle the target takes the role; a drop stops it, and so does the drag's end.
  struct Stop {
    const char* name;
    bool drop;
  } stops[] = {{"drop", true}, {"WM_APP+34", false}};
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.name);
    CVrnDragDrop d(nullptr);
    SendDrag(m_target, WM_VRN_DRAG_OVER, d, RowPoint(m_target, m_target->GetTopIndex() + perPage - 1));
    ASSERT_EQ(d.GetNotifyWindow(), m_target->m_hWnd);
    Cursor(ClientPoint(m_target, 40, m_lower + 2));
    scrolls.clear();
    Advance(100);
    ASSERT_EQ(scrolls.size(), 1u);
    ASSERT_TRUE(m_target->IsAutoScrolling());
    if (s.drop)
      SendDrag(m_target, WM_VRN_DROP, d, RowPoint(m_target, m_target->GetTopIndex() + 2));
    else
      d.EndDrag(false);  // idle, no target: only WM_APP+34 to the holder
    EXPECT_FALSE(m_target->IsAutoScrolling());
    Advance(3000);
    EXPECT_EQ(scrolls.size(), 1u);
  }
}

TEST_F(ListDragTest, EachTargetChangeRepaintsOnlyTheOldAndNewMarksWithTheImageHidden) {
  auto* inserting = new CInsertingList();
  Show(5, 1000, 200, inserting);
  m_to.accept = Owner::kAnyRow;
  StartDrag(1);
  ASSERT_NE(plat::ui::DragImageWindow(), nullptr);
  t::MoveMouse(RowPoint(m_target, 2));
  PaintSpy spy(m_target);
  struct Case {
    const char* name;
    int position;
    int row;
    std::set<int> painted;
  } cases[] = {
      {"onto row 5 from 2", 0, 5, {2, 5}},
      {"onto row 6", 0, 6, {5, 6}},
      {"after row 3: and row 4", 1, 3, {6, 3, 4}},
      {"after row 8: and row 9", 1, 8, {3, 4, 8, 9}},
      {"before row 8: and row 7", -1, 8, {8, 9, 7}},
      {"before row 0: no row above", -1, 0, {7, 8, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inserting->position = c.position;
    spy.painted.clear();
    spy.imageShown.clear();
    t::MoveMouse(RowPoint(m_target, c.row));
    ASSERT_EQ(m_target->GetDropRow(), c.row);
    EXPECT_EQ(m_target->GetDropPosition(), c.position);
    ASSERT_EQ(spy.painted.size(), 1u) << "one repaint, inside the move";
    EXPECT_EQ(spy.painted[0], c.painted);
    EXPECT_EQ(spy.imageShown, std::vector<bool>{false});
    HWND image = plat::ui::DragImageWindow();
    EXPECT_TRUE(image && IsWindowVisible(image)) << "shown again after";
    EXPECT_EQ(HighlightedRows(m_target), c.position == 0 ? std::set<int>{c.row} : std::set<int>{});
    // The mark is the highlight, though the focus is in the origin.
    RECT r{};
    m_target->Ctrl::GetItemRect(c.row, &r, LVIR_BOUNDS);
    const COLORREF marked = t::Pixel(m_target->m_hWnd, POINT{r.right - 10, (r.top + r.bottom) / 2});
    EXPECT_EQ(marked == GetSysColor(COLOR_HIGHLIGHT), c.position == 0);
  }
  // A move within the target row repaints nothing.
  spy.painted.clear();
  t::MoveMouse(RowPoint(m_target, 0, 70));
  EXPECT_TRUE(spy.painted.empty());
  Release(RowPoint(m_target, 0, 70));
  EXPECT_EQ(m_to.drops, std::vector<int>{0});
  EXPECT_EQ(m_target->GetDropRow(), -1);
}

TEST_F(ListDragTest, StartsOutsideTheRowsRowsDeletedAndWindowsDestroyedMidDrag) {
  Show(10, 6);
  // A start for a row the list does not hold starts nothing.
  for (int row : {-1, 10, 1000}) {
    SCOPED_TRACE(row);
    NMLISTVIEW nm{};
    nm.hdr.hwndFrom = m_origin->m_hWnd;
    nm.hdr.code = LVN_BEGINDRAG;
    nm.iItem = row;
    ::SendMessageW(m_origin->m_hWnd, OCM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
    EXPECT_TRUE(m_from.begins.empty());
    EXPECT_EQ(m_origin->GetDragDrop(), nullptr);
  }

  // BeginDrag deletes the rows it was handed: the picture is made of what is left, the drag goes on.
  SelectRows(m_origin, 0, 8);
  m_from.deleteRowsOf = m_origin;
  StartDrag(5);
  m_from.deleteRowsOf = nullptr;
  ASSERT_EQ(m_from.begins.size(), 1u);
  ASSERT_NE(m_origin->GetDragDrop(), nullptr);
  EXPECT_EQ(m_origin->Ctrl::GetItemCount(), 2);
  t::MoveMouse(RowPoint(m_target, 2));
  Release(RowPoint(m_target, 2));
  EXPECT_EQ(m_to.drops, std::vector<int>{2});
  for (int i = 2; i < 10; ++i) m_origin->InsertItem(i, L"Lap " + std::to_wstring(i));
  t::Pump();

  // The target goes while the drag is over it, marked: the rest of the drag finds no window there.
  StartDrag(1);
  t::MoveMouse(RowPoint(m_target, 3));
  ASSERT_TRUE(Highlighted(m_target, 3));
  const POINT whereItWas = RowPoint(m_target, 3);
  m_panel.RemoveChild(m_target);
  m_target->Delete();
  m_target = nullptr;
  t::Pump();
  t::MoveMouse(POINT{whereItWas.x + 5, whereItWas.y});
  t::MoveMouse(RowPoint(m_origin, 4));
  Release(RowPoint(m_origin, 4));
  EXPECT_EQ(m_origin->GetDragDrop(), nullptr);
  EXPECT_EQ(plat::ui::DragImageWindow(), nullptr);

  // The origin goes mid-drag: its drag ends and goes with it.
  auto* target = new CVrnListView();
  target->GetColumns().Add(new CVrnListViewColumn(L"Name", 1, 0));
  m_panel.AddChild(target);
  Place(target, 340, 200);
  for (int i = 0; i < 6; ++i) target->InsertItem(i, L"Stint " + std::to_wstring(i));
  Owner to;
  target->DragOver.Add(On(to, &Owner::Over));
  target->Drop.Add(On(to, &Owner::Drop));
  t::Pump();
  const int deleted = g_dragsDeleted;
  StartDrag(1);
  t::MoveMouse(RowPoint(target, 2));
  ASSERT_TRUE(Highlighted(target, 2));
  m_panel.RemoveChild(m_origin);
  m_origin->Delete();
  m_origin = nullptr;
  t::Pump();
  EXPECT_EQ(g_dragsDeleted, deleted + 1);
  EXPECT_FALSE(Highlighted(target, 2)) << "told to leave";
  EXPECT_EQ(plat::ui::DragImageWindow(), nullptr);
  t::MoveMouse(RowPoint(target, 4));
  Release(RowPoint(target, 4));
  EXPECT_TRUE(to.drops.empty());
}

TEST_F(ListDragTest, AHundredDragsGiveTheirImageListsAndGdiObjectsBack) {
  namespace g = plat::gdi;
  Show(30, 10);
  SelectRows(m_origin, 0, 25);
  StartDrag(3);  // the first drag makes what stays for the process (fonts, caches)
  Release(RowPoint(m_target, 1));
  const std::size_t lists = g::ImageListLiveCount();
  const std::size_t dcs = g::LiveCount(g::Kind::Dc), bitmaps = g::LiveCount(g::Kind::Bitmap);
  for (int i = 0; i < 100; ++i) {
    StartDrag(i % 10);  // a visible row; 25 selected rows go each time
    t::MoveMouse(RowPoint(m_target, i % 10));
    Release(RowPoint(m_target, i % 10));
  }
  EXPECT_EQ(m_to.drops.size(), 100u);  // the first was released without reaching the target
  EXPECT_EQ(g_dragsDeleted, 101);
  EXPECT_EQ(g::ImageListLiveCount(), lists);
  EXPECT_EQ(g::LiveCount(g::Kind::Dc), dcs);
  EXPECT_EQ(g::LiveCount(g::Kind::Bitmap), bitmaps);
}

}  // namespace
