// q7-ui-harness tabs [--screenshot FILE.png]: the tabs picture (tests/ui_harness/tabs_scene.h). It prints
// the places the display tests drive ("tab I l t r b" for the tab control's tabs, "scroll-right l t r b" for
// the narrow bar's button, screen coordinates), what the tab control tells ("selchanging I", "selchanged I")
// and each tip that comes into view ("tip l t r b TEXT").
#include <cstdio>
#include <memory>

#include "tests/ui_harness/gallery.h"
#include "tests/ui_harness/tabs_scene.h"

namespace {

std::unique_ptr<q7test::TabsScene> g_scene;
HWND g_tipShown = nullptr;

void PrintRect(const char* what, HWND hwnd, RECT r) {
  MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
  std::printf("%s %ld %ld %ld %ld\n", what, static_cast<long>(r.left), static_cast<long>(r.top),
              static_cast<long>(r.right), static_cast<long>(r.bottom));
  std::fflush(stdout);
}

class CPrintIndex final : public vrn::CEventHandlerT<CWin32Args> {
 public:
  explicit CPrintIndex(const char* what) : m_what(what) {}
  void Invoke(CWin32Args* args) override {
    std::printf("%s %d\n", m_what, static_cast<int>(args->wParam));
    std::fflush(stdout);
  }
  CEventHandlerT* Clone() const override { return new CPrintIndex(m_what); }
  bool Equals(const CEventHandlerT*) const override { return false; }

 private:
  const char* m_what;
};

// A tip that has come into view is printed once, with its place and text.
void WatchTips(HWND, UINT, UINT_PTR, DWORD) {
  if (!g_scene) return;
  HWND shown = nullptr;
  for (CVrnTabBar* bar : {g_scene->tabs->GetTabBar(), g_scene->bar})
    if (HWND tip = bar->Strip().GetToolTips(); tip && ::IsWindowVisible(tip)) shown = tip;
  if (shown && shown != g_tipShown) {
    wchar_t text[128] = {};
    ::SendMessageW(shown, WM_GETTEXT, 128, reinterpret_cast<LPARAM>(text));
    RECT r{};
    ::GetWindowRect(shown, &r);
    std::printf("tip %ld %ld %ld %ld %ls\n", static_cast<long>(r.left), static_cast<long>(r.top),
                static_cast<long>(r.right), static_cast<long>(r.bottom), text);
    std::fflush(stdout);
  }
  g_tipShown = shown;
}

int RunTabs(int argc, char** argv) {
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        g_scene = std::make_unique<q7test::TabsScene>(POINT{10, 10});
        CVrnTabControl* tabs = g_scene->tabs;
        CVrnTabBar* tabBar = tabs->GetTabBar();
        for (int i = 0; i < tabs->GetChildCount(); ++i) {
          RECT r{};
          tabBar->Strip().GetItemRect(i, r);
          PrintRect(("tab " + std::to_string(i)).c_str(), tabBar->GetHwnd(), r);
        }
        RECT right{};
        g_scene->bar->Strip().GetButtonRect(plat::dock::TabStripPart::kScrollRight, right);
        PrintRect("scroll-right", g_scene->bar->GetHwnd(), right);
        tabs->SelChanging.Add(new CPrintIndex("selchanging"));
        tabs->SelChanged.Add(new CPrintIndex("selchanged"));
        ::SetTimer(g_scene->Hwnd(), 1, 50, WatchTips);
        return {g_scene->Hwnd()};
      },
      [&] {
        if (g_scene) ::KillTimer(g_scene->Hwnd(), 1);
        g_scene.reset();
      });
}

}  // namespace

Q7_HARNESS_GALLERY("tabs", "tabs [--screenshot FILE.png]", RunTabs);
