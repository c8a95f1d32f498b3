// q7-ui-harness tree [--screenshot FILE.png]: the framework tree with its own pictures (folders and
// channels, an overlay), an open branch, a selected item with the focus and a drop-highlighted one. It
// prints each item's label ("item NAME l t r b", screen coordinates) and what the tree tells
// ("expanded NAME", "collapsed NAME", "selected NAME").
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/views/tree.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"
#include "tests/ui_harness/gallery.h"

namespace {

// Draws three small pictures in memory, fills a tree with them inside a popup panel, and prints
// where the labels are. RunTree gives ShowGallery one callback that makes the TreeScene and
// returns its window, and one that destroys it. TreeScene::Add records every handle with its name
// in items, which the rectangle printout walks and the two event handlers search. The handlers are
// attached after the opening expansions and selection, so the output reports later changes. This
// colour is the background that each picture is painted over.
constexpr COLORREF kKey = RGB(0, 255, 255);

// The right and bottom edges are left out, as FillRect does: 1, 3, 7, 5 paints x 1 to 6 and y 3 to
// 4.
void Fill(HDC dc, int l, int t, int r, int b, COLORREF c) {
  RECT rect{l, t, r, b};
  HBRUSH brush = CreateSolidBrush(c);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

// A 16 x 16 picture on the cyan key: 0 a folder, 1 a channel's trace, 2 a small red mark for the overlay.
HBITMAP Picture(int kind) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made from the screen's DC, because a new memory DC holds a monochrome bitmap and a bitmap
  // compatible with it would have no colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  Fill(dc, 0, 0, 16, 16, kKey);
  if (kind == 0) {
    Fill(dc, 1, 3, 7, 5, RGB(200, 150, 40));
    Fill(dc, 1, 5, 15, 14, RGB(200, 150, 40));
    Fill(dc, 2, 6, 14, 13, RGB(250, 210, 90));
  } else if (kind == 1) {
    Fill(dc, 2, 1, 14, 15, RGB(90, 90, 90));
    Fill(dc, 3, 2, 13, 14, RGB(255, 255, 255));
    const int ys[] = {10, 8, 9, 5, 6, 4, 7, 6, 3};
    // Each value paints a mark one pixel wide and two high. The first is at x 4, y 10 and 11, the
    // last at x 12, y 3 and 4, all inside the white area.
    for (int i = 0; i < 9; ++i) Fill(dc, 4 + i, ys[i], 5 + i, ys[i] + 2, RGB(20, 100, 200));
  } else {
    Fill(dc, 0, 10, 6, 16, RGB(200, 30, 30));
  }
  // The bitmap must leave the DC before the DC is deleted and before it can be selected elsewhere.
  // The caller then owns it and deletes it.
  SelectObject(dc, old);
  DeleteDC(dc);
  return bitmap;
}

struct TreeScene {
  CVrnPanel* top = nullptr;  // owns the tree through its child list
  CVrnTree* tree = nullptr;
  std::vector<std::pair<std::wstring, HTREEITEM>> items;

  // A non-zero children count is passed on as the item's own claim to have children; with 0 the
  // mask leaves that field out. The selected picture equals the normal one, so an item's icon
  // stays the same when it is selected.
  HTREEITEM Add(const std::wstring& name, HTREEITEM parent, int image, int children = 0) {
    TVINSERTSTRUCTW in{};
    in.hParent = parent;
    in.hInsertAfter = TVI_LAST;
    in.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | (children ? TVIF_CHILDREN : 0u);
    in.item.pszText = const_cast<wchar_t*>(name.c_str());
    in.item.iImage = image;
    in.item.iSelectedImage = image;
    in.item.cChildren = children;
    HTREEITEM item = tree->InsertItem(in);
    items.emplace_back(name, item);
    return item;
  }

  // Searches by handle, so two items could share a name. A handle that Add did not record gives
  // "?".
  std::wstring NameOf(HTREEITEM item) const {
    for (const auto& [name, h] : items)
      if (h == item) return name;
    return L"?";
  }

  // Reads the item's new state, so the line tells what the branch has become.
  void Told(CVrnTree::CNotifyArgs* args) {
    const bool open = (args->info->itemNew.state & TVIS_EXPANDED) != 0;
    std::printf("%s %ls\n", open ? "expanded" : "collapsed", NameOf(args->info->itemNew.hItem).c_str());
    std::fflush(stdout);
  }
  void Selected(CWin32Args* args) {
    std::printf("selected %ls\n", NameOf(reinterpret_cast<HTREEITEM>(args->wParam)).c_str());
    std::fflush(stdout);
  }

  explicit TreeScene(POINT at) {
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBorder(0);
    tree = new CVrnTree();
    tree->SetAlignX(kAlignFill);
    tree->SetAlignY(kAlignFill);
    tree->SetWeightX(1);
    tree->SetWeightY(1);
    // The order matters: Add's image numbers count on the folder being 0 and the trace 1. The
    // third picture goes in as overlay 1, the number given to SetItemOverlay below.
    for (int kind : {0, 1, 2}) {
      HBITMAP picture = Picture(kind);
      if (kind == 2) tree->AddOverlayBitmap(picture, 1);
      else tree->AddBitmap(picture);
      DeleteObject(picture);
    }
    top->AddChild(tree);
    top->Create(nullptr);
    top->SetWindowRect(RECT{at.x, at.y, at.x + 260, at.y + 240});
    HTREEITEM vehicle = Add(L"Vehicle 7", TVI_ROOT, 0);
    HTREEITEM engine = Add(L"Engine", vehicle, 0);
    Add(L"RPM", engine, 1);
    HTREEITEM oil = Add(L"Oil Temperature", engine, 1);
    HTREEITEM throttle = Add(L"Throttle Position", engine, 1);
    HTREEITEM chassis = Add(L"Chassis", vehicle, 0);
    Add(L"Ride Height", chassis, 1);
    // Claims a child but gets none, so the tree can show an expand button on an empty branch.
    Add(L"Brakes", vehicle, 0, 1);
    HTREEITEM outputs = Add(L"Outputs", TVI_ROOT, 0);
    Add(L"Export", outputs, 1);
    Add(L"Recordings", TVI_ROOT, 0);
    tree->SetItemOverlay(throttle, 1);
    // Engine's channels come into view only when both Vehicle 7 and Engine are open. Chassis and
    // Outputs stay closed.
    tree->Expand(vehicle);
    tree->Expand(engine);
    tree->SelectItem(oil);
    ::SendMessageW(tree->GetHwnd(), TVM_SELECTITEM, TVGN_DROPHILITE, reinterpret_cast<LPARAM>(chassis));
    tree->SetFocus();
    tree->ItemExpanded.Add(new vrn::CEventHandlerImplT<TreeScene, CVrnTree::CNotifyArgs>(this, &TreeScene::Told));
    tree->SelectionChanged.Add(new vrn::CEventHandlerImplT<TreeScene, CWin32Args>(this, &TreeScene::Selected));
    for (const auto& [name, item] : items) {
      RECT r{};
      // The last argument asks for the label's rectangle, not the whole row's. Items inside closed
      // branches, such as Ride Height and Export, have none and are skipped.
      if (!tree->GetItemRect(item, r, true)) continue;
      MapWindowPoints(tree->GetHwnd(), nullptr, reinterpret_cast<POINT*>(&r), 2);
      std::printf("item %ls %ld %ld %ld %ld\n", name.c_str(), static_cast<long>(r.left), static_cast<long>(r.top),
                  static_cast<long>(r.right), static_cast<long>(r.bottom));
    }
    std::fflush(stdout);
  }
  ~TreeScene() { top->Delete(); }
};

// Both callbacks capture the local scene by reference, so they are valid only until ShowGallery
// returns.
int RunTree(int argc, char** argv) {
  std::unique_ptr<TreeScene> scene;
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<TreeScene>(POINT{10, 10});
        return {scene->top->GetHwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("tree", "tree [--screenshot FILE.png]", RunTree);
