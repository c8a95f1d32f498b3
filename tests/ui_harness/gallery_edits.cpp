// q7-ui-harness edits [--screenshot FILE.png]: the edits of a dialog beside their labels: a number-only field
// showing the balloon of a refused character (above the window), plain text with a selection kept while
// unfocused, a cue banner, read-only, disabled, right-aligned, centred and coloured text,
// a multi-line edit with its scroll bar, the
// static edit and a path edit shortened to its width.
#include <cstdio>
#include <memory>
#include <string>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/static_path_edit.h"
#include "common/ui/controls/vrn_edit.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/controls/windowless_panel.h"
#include "platform/comctl/tooltips.h"
#include "tests/ui_harness/gallery.h"

namespace {

// The constructor does all the work in a fixed order: build the tree of controls, create the
// windows, set the remaining texts, measure and size the window, then do what needs live windows,
// namely the selection and the balloon.
class EditsScene {
 public:
  explicit EditsScene(POINT at) {
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBorder(0);
    root = new CVrnWindowlessPanel();
    root->SetBorder(10);
    root->SetAlignX(kAlignFill);
    root->SetAlignY(kAlignFill);
    root->SetWeightX(1);
    root->SetWeightY(1);
    top->AddChild(root);

    number = Field(L"Count:", new CVrnEdit());
    number->SetNumber(true);
    number->SetText(L"42");
    selected = Field(L"Vehicle:", new CVrnEdit());
    selected->SetText(L"Car 7 - Practice 2");
    // ES_NOHIDESEL keeps the selection drawn while the edit has no focus; without it the range
    // selected below would not show in the picture.
    selected->SetStyle(selected->GetStyle() | ES_NOHIDESEL);
    Field(L"Search:", new CVrnEdit())->SetCueBanner(L"Channel name");
    auto* ro = Field(L"Address:", new CVrnEdit());
    ro->SetText(L"192.168.10.42");
    ro->SetReadOnly(true);
    auto* off = Field(L"Port:", new CVrnEdit());
    off->SetText(L"5100");
    off->SetEnabled(false);
    auto* right = Field(L"Right:", new CVrnEdit());
    right->SetText(L"12.50 ms");
    // Going by the labels, 1 is right and 2 is centred here, the reverse of ES_CENTER (1) and
    // ES_RIGHT (2), so the Win32 constants cannot be put in their place.
    right->SetAlignment(1);
    auto* centre = Field(L"Centred:", new CVrnEdit());
    centre->SetText(L"Lap 14");
    centre->SetAlignment(2);
    auto* red = Field(L"Warning:", new CVrnEdit());
    red->SetText(L"Oil pressure low");
    red->SetTextColor(RGB(200, 0, 0));
    auto* multi = Field(L"Notes:", new CVrnEdit());
    multi->SetMultiLine(true);
    // The text below has six lines against the four asked for here, which gives the scroll bar
    // something to scroll.
    multi->SetLines(4);
    multi->SetStyle(multi->GetStyle() | WS_VSCROLL);
    multi->SetPreferredWidth(220);
    multi->SetText(L"Front wing +1 click\r\nTyre pressures: 21.5 / 21.0\r\nBrake bias 56%\r\nFuel 42 kg\r\n"
                   L"Rear ride height -2 mm\r\nNew sensor on channel 14");
    statik = Field(L"Static:", new CVrnStaticEdit());
    // Field has already set a width of 180, so a different width has to be set after it returns.
    statik->SetPreferredWidth(220);
    auto* path = Field(L"File:", new CVrnPathEdit());
    path->SetPreferredWidth(220);
    paths = path;

    top->Create(nullptr);
    // The text holds both a bare \n and a \r\n, so the control is given both kinds of line break.
    statik->SetText(L"Logged data is kept for 30 days.\nOlder sessions go to the archive\r\nfolder.");
    paths->SetPath(L"/srv/telemetry/2026/season/round-14/practice-2/car-07/session-0003.ld");
    // The last two texts were set after Create, so layout and measurement are dropped before the
    // size is asked for.
    top->InvalidateLayout();
    top->ResetMeasure();
    SIZE size{};
    top->GetMeasuredSize(&size);
    // The window gets 60 pixels of width and 20 of height to spare: a measured 300 by 280 placed
    // at (10, 60) gives the rectangle 10, 60, 370, 360.
    top->SetWindowRect(RECT{at.x, at.y, at.x + size.cx + 60, at.y + size.cy + 20});
    ::SendMessageW(selected->GetHwnd(), EM_SETSEL, 6, 14);
    // The balloon is asked for once the window has its final place, since it points at the edit
    // and its rectangle is printed right after.
    number->ShowBalloonTip(L"Invalid characters", L"Valid characters are 0 - 9", static_cast<int>(TTI_ERROR));
    // Where the balloon is, for the tests that look for it on the display.
    RECT balloon{};
    ::GetWindowRect(plat::comctl::EditBalloonWindow(number->GetHwnd()), &balloon);
    // The rectangle starts out as zeros, so four zeros are printed if there is no balloon window
    // to measure.
    std::printf("balloon window %ld %ld %ld %ld\n", static_cast<long>(balloon.left), static_cast<long>(balloon.top),
                static_cast<long>(balloon.right), static_cast<long>(balloon.bottom));
  }
  ~EditsScene() {
    // Deleting the top panel takes the whole tree with it, so root and the fields are plain
    // pointers that must not be deleted separately.
    if (top) top->Delete();
  }
  // A copy would hold the same top pointer and delete the tree a second time.
  EditsScene(const EditsScene&) = delete;
  EditsScene& operator=(const EditsScene&) = delete;

  HWND Hwnd() const { return top->GetHwnd(); }

 private:
  // A template, so that the caller gets back the edit's own type and can go on to call methods
  // such as SetPath.
  template <class Edit>
  Edit* Field(const wchar_t* label, Edit* edit) {
    auto* s = new CVrnStatic();
    s->SetText(label);
    s->SetLayoutRow(m_row);
    s->SetPreferredWidth(60);
    root->AddChild(s);
    // The label has taken m_row already and the increment comes after its use here, so both share
    // a row: the first pair gets row 0 and leaves 1 for the next.
    edit->SetLayoutRow(m_row++);
    edit->SetLayoutColumn(1);
    edit->SetPreferredWidth(180);
    root->AddChild(edit);
    return edit;
  }

  CVrnPanel* top = nullptr;  // owns the tree
  CVrnWindowlessPanel* root = nullptr;
  CVrnEdit* selected = nullptr;
  CVrnEdit* number = nullptr;
  CVrnStaticEdit* statik = nullptr;
  CVrnPathEdit* paths = nullptr;
  int m_row = 0;
};

int RunEdits(int argc, char** argv) {
  std::unique_ptr<EditsScene> scene;
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        // Starting at y 60 leaves room on the display for the balloon above the window.
        scene = std::make_unique<EditsScene>(POINT{10, 60});
        return {scene->Hwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("edits", "edits [--screenshot FILE.png]", RunEdits);
