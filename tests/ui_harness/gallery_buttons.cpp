// q7-ui-harness buttons [--screenshot FILE.png]: push buttons (default, plain, disabled, pushed, focused), check
// boxes and radio buttons in their states (one with a text colour of its own), labels of each alignment, the
// two rules and the group boxes of each style with a checked one, laid out by the panels as a dialog would be.
#include <memory>
#include <string>

#include "common/ui/controls/button.h"
#include "common/ui/controls/checkable_button.h"
#include "common/ui/controls/group_box.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/radio_button.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/controls/windowless_panel.h"
#include "tests/ui_harness/gallery.h"

namespace {

// Builds the whole dialog in its constructor: a popup panel, a windowless root filling it, and one
// windowless panel per strip. Layout rows order the strips and layout columns order the controls
// within a strip. The raw pointers are borrowed from the tree, so deleting `top` ends them all.
class ButtonsScene {
 public:
  explicit ButtonsScene(POINT at) {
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

    // Each strip takes the next number: buttons 0, rule 1, check boxes 2, radio buttons 3, rule 4,
    // labels 5, boxes 6. A new strip needs its own row++ in the place where it should appear.
    int row = 0;
    CVrnWindowlessPanel* pushes = Row(root, row++);
    ok = Push(pushes, 0, L"OK");
    ok->SetDefault(true);
    Push(pushes, 1, L"Cancel");
    Push(pushes, 2, L"&Import...");
    disabled = Push(pushes, 3, L"Remove");
    disabled->SetEnabled(false);
    // This button and the next are remembered because the pushed state and the focus go to window
    // handles, which are asked for only after Create.
    pushed = Push(pushes, 4, L"Start");
    focused = Push(pushes, 5, L"Refresh");

    root->AddChild(Rule(row++));

    CVrnWindowlessPanel* checks = Row(root, row++);
    Check(checks, 0, L"Enable Filtering", false);
    Check(checks, 1, L"Enable Live Update", true);
    Check(checks, 2, L"Disabled and checked", true)->SetEnabled(false);
    Check(checks, 3, L"Red text", true)->SetTextColor(RGB(200, 0, 0));

    CVrnWindowlessPanel* radios = Row(root, row++);
    Radio(radios, 0, L"&Password-based authentication", true);
    Radio(radios, 1, L"&Key-based authentication", false);
    Radio(radios, 2, L"Disabled", false)->SetEnabled(false);
    // The rule takes column 3 of this strip, so the last radio button goes to column 4.
    auto* down = new CVrnVerticalRule();
    down->SetLayoutColumn(3);
    radios->AddChild(down);
    Radio(radios, 4, L"Light", false);

    root->AddChild(Rule(row++));

    CVrnWindowlessPanel* labels = Row(root, row++);
    Label(labels, 0, L"Left aligned", SS_LEFT);
    Label(labels, 1, L"Centred", SS_CENTER);
    Label(labels, 2, L"Right aligned", SS_RIGHT);
    Label(labels, 3, L"Two lines:\nthe second one longer", SS_LEFT);
    Label(labels, 4, L"Own colour", SS_LEFT)->SetTextColor(RGB(0, 90, 200));

    CVrnWindowlessPanel* boxes = Row(root, row++);
    const wchar_t* captions[] = {L"General", L"Serial Port", L"Security"};
    // One counter serves as caption index, box style and column, so a fourth style would need a
    // fourth caption and would collide with the checked box in column 3.
    for (int style = 0; style < 3; ++style) {
      auto* box = new CVrnGroupBox();
      box->SetText(captions[style]);
      box->SetBoxStyle(style);
      box->SetLayoutColumn(style);
      // The row may be null here because the box is passed as the container.
      Check(nullptr, 0, L"Inside", style == 1, box);
      boxes->AddChild(box);
    }
    auto* checked = new CVrnCheckedGroupBox();
    checked->SetText(L"Enable Logging");
    checked->SetLayoutColumn(3);
    checked->GetCheckBox()->SetCheck(true);
    Label(nullptr, 0, L"Level: Detailed", SS_LEFT, checked);
    boxes->AddChild(checked);

    // The tree is complete before the windows are made, and the measuring follows, so the popup
    // can be sized to its content.
    top->Create(nullptr);
    top->InvalidateLayout();
    top->ResetMeasure();
    SIZE size{};
    top->GetMeasuredSize(&size);
    // Places the measured size at the given corner: 500 by 300 at 10,10 would give 10,10,510,310.
    top->SetWindowRect(RECT{at.x, at.y, at.x + size.cx, at.y + size.cy});
    ::SendMessageW(pushed->GetHwnd(), BM_SETSTATE, TRUE, 0);
    ::SetFocus(focused->GetHwnd());
  }
  ~ButtonsScene() {
    if (top) top->Delete();
  }
  // A copy would hold the same `top` and delete the tree twice.
  ButtonsScene(const ButtonsScene&) = delete;
  ButtonsScene& operator=(const ButtonsScene&) = delete;

  HWND Hwnd() const { return top->GetHwnd(); }

 private:
  // Adds the new strip to the root itself, so the caller only fills it.
  static CVrnWindowlessPanel* Row(CVrnWindowlessPanel* root, int row) {
    auto* panel = new CVrnWindowlessPanel();
    panel->SetLayoutRow(row);
    panel->SetAlignX(kAlignFill);
    panel->SetBorder(4);
    root->AddChild(panel);
    return panel;
  }
  // Unlike Row, this leaves adding the rule to the caller.
  static CVrnHorizontalRule* Rule(int row) {
    auto* rule = new CVrnHorizontalRule();
    rule->SetLayoutRow(row);
    return rule;
  }
  // The row's tree owns the button; the returned pointer is only for setting further states.
  static CVrnButton* Push(CVrnWindowlessPanel* row, int column, const wchar_t* text) {
    auto* b = new CVrnButton();
    b->SetText(text);
    b->SetLayoutColumn(column);
    row->AddChild(b);
    return b;
  }
  // With `in` given the box goes there and `row` is ignored; without it `row` must not be null.
  static CVrnCheckBox* Check(CVrnWindowlessPanel* row, int column, const wchar_t* text, bool checked,
                             CVrnContainer* in = nullptr) {
    auto* b = new CVrnCheckBox();
    b->SetText(text);
    b->SetCheck(checked);
    b->SetLayoutColumn(column);
    if (in) in->AddChild(b);
    else row->AddChild(b);
    return b;
  }
  static CVrnRadioButton* Radio(CVrnWindowlessPanel* row, int column, const wchar_t* text, bool checked) {
    auto* b = new CVrnRadioButton();
    b->SetText(text);
    b->SetCheck(checked);
    b->SetLayoutColumn(column);
    row->AddChild(b);
    return b;
  }
  static CVrnStatic* Label(CVrnWindowlessPanel* row, int column, const wchar_t* text, DWORD style,
                           CVrnContainer* in = nullptr) {
    auto* s = new CVrnStatic();
    s->SetText(text);
    s->SetTextStyle(style);
    // A common width, so a short text leaves room in which its alignment shows.
    s->SetPreferredWidth(110);
    s->SetLayoutColumn(column);
    if (in) in->AddChild(s);
    else row->AddChild(s);
    return s;
  }

  CVrnPanel* top = nullptr;  // owns the tree
  CVrnButton* ok = nullptr;
  CVrnButton* disabled = nullptr;
  CVrnButton* pushed = nullptr;
  CVrnButton* focused = nullptr;
};

// The scene is built inside the callback, so a bad option ends in the usage text before any window
// exists, and the backend is chosen by then. The second callback deletes the tree, after which
// ShowGallery's own check skips the destroyed popup.
int RunButtons(int argc, char** argv) {
  std::unique_ptr<ButtonsScene> scene;
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<ButtonsScene>(POINT{10, 10});
        return {scene->Hwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("buttons", "buttons [--screenshot FILE.png]", RunButtons);
