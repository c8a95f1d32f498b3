// Folders of 100,000 entries in a temporary folder (removed at the end). The open dialog on a folder of
// 100,000 files, two in three of the dialog's type (the dialog made, filled, shown once and cancelled from
// its hook), and the folder tree set to a folder of 100,000 folders (SetPath opens it: every folder read,
// asked whether it has a sub-folder, sorted and inserted), each against reading the folder's names and
// sorting them in the same logical order; the dialog on an empty folder shows what its frame costs alone.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "bench/ui_top.h"
#include "common/ui/controls/panel.h"
#include "common/ui/views/explorer_tree.h"
#include "platform/base/logical_compare.h"
#include "platform/base/unicode.h"
#include "platform/comctl/commctrl.h"
#include "platform/comdlg/file_dialog.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"

namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 100000;

struct Fixture {
  fs::path base, files, folders, empty;
  Fixture() {
    // In memory when the machine has a memory file system: what is measured is the listing, not the disk.
    std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm/q7bench-folders.XXXXXX" : "/tmp/q7bench-folders.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    base = pattern.c_str();
    files = base / "files";
    folders = base / "folders";
    empty = base / "empty";
    fs::create_directories(files);
    fs::create_directories(folders);
    fs::create_directories(empty);
    fs::create_directories(base / "Desktop");
    ::setenv("HOME", base.c_str(), 1);
    ::setenv("XDG_DESKTOP_DIR", (base / "Desktop").c_str(), 1);
    for (int i = 0; i < kEntries; ++i) {
      const std::string n = std::to_string(i);
      const fs::path file = files / ("Run " + n + (i % 3 == 2 ? ".txt" : ".q7cfg"));
      const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd >= 0) ::close(fd);
      ::mkdir((folders / ("Lap " + n)).c_str(), 0755);
    }
  }
  ~Fixture() {
    std::error_code ignored;
    if (!base.empty()) fs::remove_all(base, ignored);
  }
};

Fixture& Dirs() {
  static Fixture fixture;
  return fixture;
}

HWND Top() {
  static HWND top = q7bench::MakeTopWindow(L"BenchFolderListingTop", 640, 800);
  return top;
}

void DropQueued() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// The baseline: the names read and sorted in the logical order.
void ReadAndSort(benchmark::State& state, const fs::path& folder) {
  for (auto _ : state) {
    std::vector<std::u16string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') names.push_back(plat::WideToUtf16(plat::Utf8ToWideString(e->d_name)));
      ::closedir(dir);
    }
    std::sort(names.begin(), names.end(),
              [](const std::u16string& a, const std::u16string& b) { return plat::base::CompareLogical(a, b) < 0; });
    benchmark::DoNotOptimize(names.data());
  }
}
void ReadAndSortFiles(benchmark::State& state) { ReadAndSort(state, Dirs().files); }
void ReadAndSortFolders(benchmark::State& state) { ReadAndSort(state, Dirs().folders); }

UINT_PTR CancelAtOnce(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  return 0;
}

void OpenDialog(benchmark::State& state, const fs::path& folder) {
  const std::wstring initial = folder.wstring();
  std::wstring file(PATH_MAX, L'\0');
  std::size_t rows = 0;
  for (auto _ : state) {
    OPENFILENAMEW info{};
    info.lStructSize = sizeof info;
    info.hwndOwner = Top();
    info.lpstrFilter = L"Configurations (*.q7cfg)\0*.q7cfg\0";
    info.lpstrFile = file.data();
    info.nMaxFile = static_cast<DWORD>(file.size());
    info.lpstrInitialDir = initial.c_str();
    info.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLEHOOK;
    info.lpfnHook = &CancelAtOnce;
    benchmark::DoNotOptimize(GetOpenFileNameW(&info));
    ++rows;
  }
  DropQueued();
  state.counters["runs"] = static_cast<double>(rows);
}
void OpenDialogOn100000Files(benchmark::State& state) { OpenDialog(state, Dirs().files); }
void OpenDialogOnEmptyFolder(benchmark::State& state) { OpenDialog(state, Dirs().empty); }

void TreeOpensFolderOf100000Folders(benchmark::State& state) {
  const std::wstring path = Dirs().folders.wstring();
  for (auto _ : state) {
    state.PauseTiming();
    CVrnPanel panel;
    auto* tree = new CVrnExplorerTree();
    panel.AddChild(tree);
    panel.Create(Top());
    panel.SetWindowRect(RECT{0, 0, 400, 780});
    tree->SetWindowRect(RECT{0, 0, 400, 780});
    tree->Populate();
    state.ResumeTiming();
    tree->SetPath(path);
    state.PauseTiming();
    if (tree->GetPath() != path) state.SkipWithError("the tree did not reach the folder");
    panel.DestroyWindow();
    DropQueued();
    state.ResumeTiming();
  }
}

BENCHMARK(ReadAndSortFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenDialogOn100000Files)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(OpenDialogOnEmptyFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadAndSortFolders)->Unit(benchmark::kMillisecond);
BENCHMARK(TreeOpensFolderOf100000Folders)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Dirs();
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  int missing = q7bench::PrintRatios(collector, "ReadAndSortFiles",
                                     "folder_listing: 100,000 files read and sorted logically take %.0f ns\n",
                                     {{"OpenDialogOn100000Files/iterations:3", "open dialog listing them", "within 3x"},
                                      {"OpenDialogOnEmptyFolder", "open dialog on an empty folder", "reported"}});
  missing += q7bench::PrintRatios(collector, "ReadAndSortFolders",
                                  "folder_listing: 100,000 folders read and sorted logically take %.0f ns\n",
                                  {{"TreeOpensFolderOf100000Folders/iterations:3", "folder tree opening them", "within 14x: each one opened for a sub-folder"}});
  benchmark::Shutdown();
  return missing == 0 ? 0 : 1;
}
