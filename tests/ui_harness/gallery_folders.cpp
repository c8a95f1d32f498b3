// q7-ui-harness folders [--screenshot FILE.png]: the folder tree over a fixture tree that it makes in a
// private /media (fixture_root.h; HOME and XDG_DESKTOP_DIR inside it; removed at the end), walked to one folder, which
// is selected and open. It prints the selected path ("path PATH") and what the tree tells ("selected
// NAME" with the new path).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/views/explorer_tree.h"
#include "tests/ui_harness/fixture_root.h"
#include "tests/ui_harness/gallery.h"

namespace fs = std::filesystem;

namespace {

struct FolderScene {
  fs::path base;
  CVrnPanel* top = nullptr;  // owns the tree through its child list
  CVrnExplorerTree* tree = nullptr;

  void Selected(CWin32Args*) {
    std::printf("selected %ls\n", tree->GetPath().c_str());
    std::fflush(stdout);
  }

  explicit FolderScene(POINT at) {
    base = q7test::harness::MakeFixtureRoot("q7folders");
    const fs::path home = base / "home", logs = home / "Vehicle Logs";
    for (const char* d : {"Desktop/Setups", "Desktop/Track Maps", "Vehicle Logs/Season 2026/Round 2",
                          "Vehicle Logs/Season 2026/Round 10", "Vehicle Logs/Season 2026/Round 3/Practice",
                          "Vehicle Logs/Season 2025/Round 1", "Vehicle Logs/.cache/x", "Vehicle Logs/Exports"}) {
      std::error_code ignored;
      fs::create_directories(home / d, ignored);
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DESKTOP_DIR", (home / "Desktop").c_str(), 1);

    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBorder(0);
    tree = new CVrnExplorerTree();
    tree->SetAlignX(kAlignFill);
    tree->SetAlignY(kAlignFill);
    tree->SetWeightX(1);
    tree->SetWeightY(1);
    top->AddChild(tree);
    top->Create(nullptr);
    top->SetWindowRect(RECT{at.x, at.y, at.x + 320, at.y + 600});
    tree->SetPath((logs / "Season 2026").wstring());
    tree->Populate();
    // The open folder's children in view, the selection with them.
    HTREEITEM selected = tree->GetSelectedItem(), last = nullptr;
    for (HTREEITEM c = tree->GetChildItem(selected); c != nullptr; c = tree->GetNextSiblingItem(c)) last = c;
    if (last != nullptr) tree->EnsureVisible(last);
    tree->EnsureVisible(selected);
    tree->SetFocus();
    tree->SelectionChanged.Add(new vrn::CEventHandlerImplT<FolderScene, CWin32Args>(this, &FolderScene::Selected));
    std::printf("path %ls\n", tree->GetPath().c_str());
    std::fflush(stdout);
  }
  ~FolderScene() {
    top->Delete();
    std::error_code ignored;
    if (!base.empty()) fs::remove_all(base, ignored);
  }
};

int RunFolders(int argc, char** argv) {
  std::unique_ptr<FolderScene> scene;
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<FolderScene>(POINT{10, 10});
        return {scene->top->GetHwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("folders", "folders [--screenshot FILE.png]", RunFolders);
