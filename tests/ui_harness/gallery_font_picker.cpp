// q7-ui-harness font-picker [--screenshot FILE.png]: links in their four looks (plain, hot under the pointer,
// visited, disabled) and two optional-font panels, one with its font on, one off, laid out as a page would be.
// Prints "hot-link L T R B", the hot link's window on the screen (the pointer is moved there).
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>

#include "common/ui/controls/font_select.h"
#include "common/ui/controls/hyperlink.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/controls/windowless_panel.h"
#include "platform/ui/input.h"
#include "tests/ui_harness/gallery.h"

namespace {

class FontPickerScene {
 public:
  explicit FontPickerScene(POINT at) {
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBorder(0);
    auto* root = new CVrnWindowlessPanel();
    root->SetBorder(10);
    root->SetAlignX(kAlignFill);
    root->SetAlignY(kAlignFill);
    root->SetWeightX(1);
    root->SetWeightY(1);
    top->AddChild(root);

    const wchar_t* names[] = {L"Plain:", L"Under the pointer:", L"Visited:", L"Disabled:"};
    const wchar_t* texts[] = {L"Visit the maker's site", L"Release notes", L"Licence terms", L"Support portal"};
    for (int i = 0; i < 4; ++i) {
      auto* label = new CVrnStatic();
      label->SetText(names[i]);
      label->SetLayoutRow(i);
      root->AddChild(label);
      auto* link = new CVrnHyperLink();
      link->SetText(texts[i]);
      link->SetStringProperty(50, "https://example.org/");
      link->SetLayoutRow(i);
      link->SetLayoutColumn(1);
      root->AddChild(link);
      links[i] = link;
    }
    // Visited through its click event: nothing is opened.
    links[2]->ClickEvent.Add(new vrn::CEventHandlerImplT<FontPickerScene, CVrnHyperLink>(this, &FontPickerScene::OnClick));
    links[3]->SetEnabled(false);

    on = new CVrnFontSelect();
    on->SetText(L"Custom &log font");
    on->SetLayoutRow(4);
    on->SetSpanX(2);
    root->AddChild(on);
    off = new CVrnFontSelect();
    off->SetText(L"Custom &grid font");
    off->SetLayoutRow(5);
    off->SetSpanX(2);
    root->AddChild(off);
    // Stacked as on an options page: one column of boxes, so both fields start at the same place.
    on->LinkColumnAxis(off);
    LOGFONTW serif{};
    serif.lfHeight = -16;
    serif.lfWeight = 700;
    std::wcsncpy(serif.lfFaceName, L"Liberation Serif", LF_FACESIZE - 1);
    on->SetLogFont(serif);
    on->SetChecked(true);
    LOGFONTW mono{};
    mono.lfHeight = -13;
    mono.lfItalic = 1;
    mono.lfWeight = 400;
    std::wcsncpy(mono.lfFaceName, L"Liberation Mono", LF_FACESIZE - 1);
    off->SetLogFont(mono);
    off->SetChecked(false);
    on->GetDescription()->SetPreferredWidth(220);
    off->GetDescription()->SetPreferredWidth(220);

    top->Create(nullptr);
    top->InvalidateLayout();
    top->ResetMeasure();
    SIZE size{};
    top->GetMeasuredSize(&size);
    top->SetWindowRect(RECT{at.x, at.y, at.x + size.cx, at.y + size.cy});
    links[2]->GetControl()->Activate();
    const RECT& r = links[1]->GetControl()->GetLinkRect();
    POINT p{r.left + 4, r.top + 4};
    ClientToScreen(links[1]->GetHwnd(), &p);
    plat::ui::input::MouseMove(p);
    // The hot look follows the pointer, which only the headless screen moves here: its rows are named.
    RECT hot{};
    GetWindowRect(links[1]->GetHwnd(), &hot);
    std::printf("hot-link %ld %ld %ld %ld\n", static_cast<long>(hot.left), static_cast<long>(hot.top),
                static_cast<long>(hot.right), static_cast<long>(hot.bottom));
  }
  ~FontPickerScene() {
    if (top) top->Delete();
  }
  FontPickerScene(const FontPickerScene&) = delete;
  FontPickerScene& operator=(const FontPickerScene&) = delete;

  HWND Hwnd() const { return top->GetHwnd(); }

 private:
  void OnClick(CVrnHyperLink*) {}

  CVrnPanel* top = nullptr;  // owns the tree
  CVrnHyperLink* links[4] = {};
  CVrnFontSelect* on = nullptr;
  CVrnFontSelect* off = nullptr;
};

int RunFontPicker(int argc, char** argv) {
  std::unique_ptr<FontPickerScene> scene;
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<FontPickerScene>(POINT{10, 10});
        return {scene->Hwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("font-picker", "font-picker [--screenshot FILE.png]", RunFontPicker);
