// q7-ui-harness property-grid [--screenshot FILE.png]: the property grid with two categories, rows at
// three levels, a row with its own colours, a focused row and the description pane. It prints each row
// ("row NAME l t r b", screen coordinates of its band), a point on a divider ("divider X Y", screen) and the
// split ("split N") at start and after each split drag.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/views/property_grid.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"
#include "tests/ui_harness/gallery.h"

namespace {

// A row that shows a value text and reports split moves.
class ValueRow : public CPropTreeItem {
 public:
  ValueRow(const wchar_t* label, const wchar_t* value, const wchar_t* description) : m_value(value) {
    SetLabel(label);
    SetDescription(description);
  }
  // Draws into the caller's DC with the owner's font, and the previous font is selected back at
  // the end so the DC leaves with the font it came with. An empty value, as on Network, draws
  // nothing.
  void PaintValue(HDC dc, const RECT& r) override {
    HGDIOBJ old = ::SelectObject(dc, GetOwner()->GetFont());
    ::SetTextColor(dc, GetEffectiveValueTextColor());
    ::SetBkMode(dc, TRANSPARENT);
    // DrawTextW takes a non-const RECT, so it gets a copy of the caller's.
    RECT text = r;
    ::DrawTextW(dc, m_value.c_str(), static_cast<int>(m_value.size()), &text, DT_SINGLELINE | DT_VCENTER);
    ::SelectObject(dc, old);
  }
  void OnMove() override {
    // Lets only the first child of the first visible row report, so a split move that reaches many
    // rows prints one line rather than one per row. With Logger as the first visible row that
    // child is Name. The earlier tests cover a row without an owner and a grid without visible
    // rows.
    if (GetOwner() && GetOwner()->GetFirstVisibleRow() && GetOwner()->GetFirstVisibleRow()->GetFirstChild() == this) {
      std::printf("split %d\n", GetOwner()->GetSplitX());
      std::fflush(stdout);
    }
  }

 private:
  std::wstring m_value;
};

struct GridScene {
  CVrnPanel* top = nullptr;  // owns the grid through its child list
  CVrnPropertyGrid* grid = nullptr;
  // Labels and items in the order they were added, which is also the order they are printed. Index
  // 1 is Name, because Logger goes in first; the divider point relies on that.
  std::vector<std::pair<std::wstring, CPropTreeItem*>> rows;

  // The item joins the tree before it is expanded, and is returned so that it can be the parent of
  // later rows. A parent must therefore have been added already; null puts the item at the top
  // level.
  CPropTreeItem* Add(CPropTreeItem* item, CPropTreeItem* parent) {
    grid->AddItem(item, parent);
    item->SetExpanded(true);
    rows.emplace_back(item->GetLabel(), item);
    return item;
  }
  CPropTreeItem* Category(const wchar_t* label) {
    auto* c = new CPropTreeItem();
    c->SetLabel(label);
    return Add(c, nullptr);
  }

  explicit GridScene(POINT at) {
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBorder(0);
    grid = new CVrnPropertyGrid();
    grid->SetAlignX(kAlignFill);
    grid->SetAlignY(kAlignFill);
    grid->SetWeightX(1);
    grid->SetWeightY(1);
    grid->GetTree()->ShowDescriptionPane(true);
    top->AddChild(grid);
    top->Create(nullptr);
    top->SetWindowRect(RECT{at.x, at.y, at.x + 320, at.y + 300});
    CPropTreeItem* logger = Category(L"Logger");
    Add(new ValueRow(L"Name", L"Car 7 front", L"The name the logger reports to the server."), logger);
    CPropTreeItem* network = Add(new ValueRow(L"Network", L"", L"How the logger reaches the pits."), logger);
    Add(new ValueRow(L"Address", L"10.0.7.21", L"The logger's own address."), network);
    CPropTreeItem* port = Add(new ValueRow(L"Port", L"8417", L"Telemetry arrives on this UDP port."), network);
    CPropTreeItem* rate = Add(new ValueRow(L"Sample rate", L"200 Hz", L"Samples per second."), logger);
    rate->SetBackColor(RGB(255, 240, 200));
    rate->SetTextColor(RGB(160, 40, 0));
    rate->SetValueTextColor(RGB(0, 90, 160));
    CPropTreeItem* channels = Category(L"Channels");
    Add(new ValueRow(L"Engine RPM", L"0 - 18000", L"Crankshaft speed."), channels);
    CPropTreeItem* oil = Add(new ValueRow(L"Oil temperature", L"40 - 150 C", L"Oil after the cooler."), channels);
    oil->SetReadOnly(true);
    grid->GetTree()->SetFocusItem(port);
    port->SetSelected(true);
    // The constructor pumps no messages, so UpdateWindow is used to deliver pending paints at
    // once, before the row positions are read and printed.
    grid->Repaint();
    ::UpdateWindow(grid->GetHwnd());
    ::UpdateWindow(grid->GetTree()->GetListWindow());
    HWND list = grid->GetTree()->GetListWindow();
    RECT client{};
    ::GetClientRect(list, &client);
    for (const auto& [name, item] : rows) {
      // Subtracting the scroll offset turns a row's location into a client coordinate of the list.
      // Each band is taken as 22 pixels high: a location of 44 with no scroll gives 44 to 66.
      const int y = item->GetLocation().y - grid->GetTree()->GetScrollY();
      POINT tl{0, y}, br{client.right, y + 22};
      ::ClientToScreen(list, &tl);
      ::ClientToScreen(list, &br);
      std::printf("row %ls %ld %ld %ld %ld\n", name.c_str(), static_cast<long>(tl.x), static_cast<long>(tl.y),
                  static_cast<long>(br.x), static_cast<long>(br.y));
    }
    // Half of the 22 pixel band is 11, which puts the point at mid-height of the Name row.
    POINT divider{grid->GetTree()->GetSplitX(), rows[1].second->GetLocation().y + 11};
    ::ClientToScreen(list, &divider);
    std::printf("divider %ld %ld\nsplit %d\n", static_cast<long>(divider.x), static_cast<long>(divider.y),
                grid->GetTree()->GetSplitX());
    // A piped stdout is normally block buffered, so without the flush a reader could wait for
    // these lines while the window stays open.
    std::fflush(stdout);
  }
  ~GridScene() { top->Delete(); }
};

int RunPropertyGrid(int argc, char** argv) {
  std::unique_ptr<GridScene> scene;
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<GridScene>(POINT{10, 10});
        return {scene->top->GetHwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("property-grid", "property-grid [--screenshot FILE.png]", RunPropertyGrid);
