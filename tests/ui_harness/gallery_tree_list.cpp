// q7-ui-harness tree-list [--act] [--screenshot FILE.png] [--after-shot FILE.png]: the tree-list view with
// three levels, two text columns and a colour-swatch column, a separator, a marked row and the closed
// branch "Chassis", selected, with the focus in the list. It prints each row ("row N DEPTH TEXT"), the
// middle of the closed branch's expand box ("box-at X Y", screen coordinates) and what the view tells
// ("expanded NAME", "collapsed NAME", "selected NAME").
// --act clicks that box and presses Right itself before the picture (the branch opens, then its first
// child is selected); --after-shot writes the picture once a Right key has selected "Ride Height",
// however the input came.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/views/tree_list_view.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "tests/ui_harness/gallery.h"

namespace {

using CItem = CVrnTreeListViewEx::CItem;

// Holds the two switches that belong to this gallery alone; --screenshot is passed on to
// ShowGallery instead.
struct Options {
  bool act = false;
  std::string afterShot;
};

// Global because ShotProc, a plain window procedure, needs the path and has no scene to ask.
// RunTreeList fills it before the scene is made.
Options g_options;
constexpr UINT kTakeAfterShot = WM_APP + 1;

// Takes the second picture from a posted message, so the selection handler that asked for it has
// returned by then.
LRESULT ShotProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kTakeAfterShot) {
    const bool ok = q7test::harness::WriteScreenshot(g_options.afterShot);
    std::printf("after-shot %s\n", ok ? "written" : "failed");
    std::fflush(stdout);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Narrows each wide character to one char, which keeps this scene's names whole because they are
// all ASCII.
std::string Name(const CItem* item) {
  const std::wstring& text = item->GetText();
  return std::string(text.begin(), text.end());
}

// Owns two windows: the panel with the view in it, and a hidden one that receives the request for
// the second picture. The event handlers point back to this object, so it has to live as long as
// the panel.
struct TreeListScene {
  CVrnPanel* top = nullptr;
  CVrnTreeListViewEx* view = nullptr;
  CItem* chassis = nullptr;
  HWND shots = nullptr;
  POINT boxAt{};

  void Expanded(CVrnTreeListViewEx::CItemEventArgs* args) {
    std::printf("%s %s\n", args->item->IsExpanded() ? "expanded" : "collapsed", Name(args->item).c_str());
    std::fflush(stdout);
  }
  void Selected(CWin32Args* args) {
    auto* note = reinterpret_cast<NMLISTVIEW*>(args->lParam);
    // Moving the selection also reports the row that lost it. Only a change whose new state is
    // selected goes further, so one move prints one line.
    if (!note || !(note->uNewState & LVIS_SELECTED)) return;
    CItem* item = view->GetItemAt(note->iItem);
    if (!item) return;
    std::printf("selected %s\n", Name(item).c_str());
    std::fflush(stdout);
    // Either child of Chassis triggers the picture, Ride Height or Roll Angle. It is posted and
    // not taken here, so the list can finish its change first.
    if (!g_options.afterShot.empty() && item->GetParent() == chassis) PostMessageW(shots, kTakeAfterShot, 0, 0);
  }

  // The name fills the first column, and the two cells follow the order of the other two: the
  // value, then an empty text that carries the swatch colour.
  static CItem* Add(CItem* parent, const wchar_t* name, const wchar_t* value, COLORREF swatch) {
    CItem* item = parent->AddChild(name);
    item->AddCell(value);
    item->AddCell(L"", -1, static_cast<std::int32_t>(swatch));
    return item;
  }

  explicit TreeListScene(POINT at) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ShotProc;
    wc.lpszClassName = L"Q7HarnessTreeListShots";
    RegisterClassExW(&wc);
    // Never shown, as it lacks WS_VISIBLE; it exists to receive kTakeAfterShot.
    shots = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBorder(0);
    view = new CVrnTreeListViewEx();
    view->SetAlignX(kAlignFill);
    view->SetAlignY(kAlignFill);
    view->SetWeightX(1);
    view->SetWeightY(1);
    view->SetShowHeader(true);
    CVrnListViewColumnList& columns = view->GetColumns();
    columns.BeginUpdate();
    columns.Add(new CVrnTreeListViewEx::CColumn(L"Channel", 180, 1, 0));
    columns.Add(new CVrnTreeListViewEx::CColumn(L"Value", 90, 0, 2));
    columns.Add(new CVrnTreeListViewEx::CColorSwatchColumn(L"", 0));
    columns.EndUpdate();
    CItem& root = view->GetRootItem();
    CItem* vehicle = Add(&root, L"Vehicle 7", L"", RGB(0, 128, 0));
    CItem* engine = Add(vehicle, L"Engine", L"running", RGB(0, 128, 0));
    Add(engine, L"RPM", L"11850", RGB(192, 0, 0));
    Add(engine, L"Oil Temperature", L"104.2", RGB(224, 160, 0));
    chassis = Add(vehicle, L"Chassis", L"", RGB(0, 64, 192));
    Add(chassis, L"Ride Height", L"31.5", RGB(0, 64, 192));
    Add(chassis, L"Roll Angle", L"0.8", RGB(0, 64, 192));
    // Closed after its children are added, so the scene starts with a branch that a click or the
    // Right key can open.
    chassis->Collapse(false);
    // Added directly and not through Add, so it has no value or swatch cell.
    CItem* separator = root.AddChild(L"");
    separator->flags |= CItem::kSeparator;
    CItem* outputs = Add(&root, L"Outputs", L"2", RGB(128, 0, 128));
    CItem* exportOut = Add(outputs, L"Export", L"on", RGB(0, 128, 0));
    exportOut->flags |= CItem::kMarked;
    Add(outputs, L"Recorder", L"off", RGB(128, 128, 128));
    top->AddChild(view);
    top->Create(nullptr);
    top->SetWindowRect(RECT{at.x, at.y, at.x + 420, at.y + 240});
    // The items were added before the window was created. The refresh comes before the selection,
    // the row count and the icon's rectangle, which all depend on the rows.
    view->SetNeedsRefresh();
    view->Update(13);
    view->SelectItem(chassis);
    view->SetFocus();
    // Both handlers are attached after the SelectItem call above, so that call is not itself
    // printed as a user's selection would be.
    view->ExpandedChanged.Add(
        new vrn::CEventHandlerImplT<TreeListScene, CVrnTreeListViewEx::CItemEventArgs>(this, &TreeListScene::Expanded));
    view->SelectionChanged.Add(new vrn::CEventHandlerImplT<TreeListScene, CWin32Args>(this, &TreeListScene::Selected));
    // Lets waiting messages be handled before the rows are read and measured.
    plat::ui::PumpMessages();
    const int count = view->Ctrl::GetItemCount();
    for (int row = 0; row < count; ++row) {
      LVITEMW item{};
      // Only the indent is asked for; it is the depth printed for the row. The text comes from the
      // item behind the row.
      item.mask = LVIF_INDENT;
      item.iItem = row;
      view->Ctrl::GetItem(&item);
      std::printf("row %d %d %s\n", row, item.iIndent, Name(view->GetItemAt(row)).c_str());
    }
    RECT icon{};
    view->Ctrl::GetItemRect(chassis->GetRow(), &icon, LVIR_ICON);
    // The box lies left of the icon, so its middle is taken as 8 pixels before the icon's left
    // edge, halfway down. An icon with left 40, top 20 and bottom 36 gives 32, 28 in client
    // coordinates, which are then turned into screen ones.
    boxAt = POINT{icon.left - 8, (icon.top + icon.bottom) / 2};
    ::ClientToScreen(view->m_hWnd, &boxAt);
    std::printf("box-at %ld %ld\n", static_cast<long>(boxAt.x), static_cast<long>(boxAt.y));
    std::fflush(stdout);
  }
  // As a user: a click on the box, then Right.
  void Act() {
    namespace input = plat::ui::input;
    input::MouseMove(boxAt);
    input::MouseButton(input::Button::Left, true, boxAt);
    input::MouseButton(input::Button::Left, false, boxAt);
    // The click has to be handled before the key is sent: Right moves to the first child only if
    // the branch is already open.
    plat::ui::PumpMessages();
    input::KeyEvent(VK_RIGHT, true);
    input::KeyEvent(VK_RIGHT, false);
    // Handles the key, and with it the selection that may post the request for the second picture.
    plat::ui::PumpMessages();
  }
  // The panel goes first, because its selection handler posts to the hidden window.
  ~TreeListScene() {
    top->Delete();
    DestroyWindow(shots);
  }
};

int RunTreeList(int argc, char** argv) {
  // Rebuilds the argument list without this gallery's own switches. The first two entries are kept
  // so that ShowGallery finds its options from index 2: "tree-list --act --screenshot a.png"
  // leaves four entries, the program, "tree-list", "--screenshot" and "a.png".
  std::vector<char*> rest{argv[0], argv[1]};
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--act") == 0) {
      g_options.act = true;
    } else if (std::strcmp(argv[i], "--after-shot") == 0 && i + 1 < argc) {
      g_options.afterShot = argv[++i];
    } else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      rest.push_back(argv[i]);
      rest.push_back(argv[++i]);
    } else {
      // Also reached when --after-shot or --screenshot comes last with no file name.
      return q7test::harness::Usage();
    }
  }
  std::unique_ptr<TreeListScene> scene;
  return q7test::harness::ShowGallery(
      static_cast<int>(rest.size()), rest.data(),
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<TreeListScene>(POINT{10, 10});
        // Runs before the window is handed to ShowGallery, so its picture shows the branch already
        // open and the child selected.
        if (g_options.act) scene->Act();
        return {scene->top->GetHwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("tree-list", "tree-list [--act] [--screenshot FILE.png] [--after-shot FILE.png]", RunTreeList);
