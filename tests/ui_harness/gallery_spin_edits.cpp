// q7-ui-harness spin-edits [--open-month] [--screenshot FILE.png]: the number and date fields of a dialog
// beside their labels: an integer, a hexadecimal and a base-2 edit, two float edits (one in parentheses),
// integer spin edits (one disabled) and a float spin edit with their up-downs, and the date-time picker in
// its short date, long date and time forms, all at 2026-12-28 14:05:09. --open-month opens the short date's
// month below it and prints its window ("month window l t r b").
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls/date_time.h"
#include "common/ui/controls/float_edit.h"
#include "common/ui/controls/numeric_edit.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/controls/windowless_panel.h"
#include "platform/ui/input.h"
#include "tests/ui_harness/gallery.h"

namespace {

class SpinEditsScene {
 public:
  SpinEditsScene(POINT at, bool openMonth) {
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

    auto* count = Field(L"Count:", new CVrnIntEdit());
    count->SetRange(0, 100);
    count->SetValue(42);
    Field(L"Mask:", new CVrnHexEdit())->SetValue(0x1F40);
    Field(L"Flags:", new CVrnBinaryEdit())->SetValue(0b1011);
    Field(L"Gain:", new CVrnFloatEdit(3))->SetValue(1.25);
    auto* offset = Field(L"Offset:", new CVrnFloatEdit(2));
    offset->SetParenthesized(true);
    offset->SetValue(-0.5);
    auto* port = Field(L"Port:", new CVrnIntSpinEdit());
    port->SetRange(1, 65535);
    port->SetValue(5100);
    auto* redial = Field(L"Redial (s):", new CVrnIntSpinEdit());
    redial->SetRange(5, 300);
    redial->SetStep(5);
    redial->SetValue(30);
    auto* garage = Field(L"Garage:", new CVrnIntSpinEdit());
    garage->SetRange(0, 99);
    garage->SetValue(7);
    garage->SetEnabled(false);
    auto* scale = Field(L"Scale:", new CVrnFloatSpinEdit());
    scale->SetRange(0, 10);
    scale->SetValue(2.5);
    shortDate = Field(L"Date:", new CVrnDateTime());
    auto* longDate = Field(L"Long date:", new CVrnDateTime());
    longDate->SetIntProperty(29, 1);
    auto* time = Field(L"Time:", new CVrnDateTime());
    time->SetIntProperty(29, 3);
    pickers = {shortDate, longDate, time};

    top->Create(nullptr);
    SYSTEMTIME when{2026, 12, 1, 28, 14, 5, 9, 0};
    for (CVrnDateTime* p : pickers) p->SetSystemTime(GDT_VALID, &when);
    top->InvalidateLayout();
    top->ResetMeasure();
    SIZE size{};
    top->GetMeasuredSize(&size);
    top->SetWindowRect(RECT{at.x, at.y, at.x + size.cx + 20, at.y + size.cy + 20});
    if (openMonth) {
      ::SetFocus(shortDate->GetHwnd());
      ::SendMessageW(shortDate->GetHwnd(), WM_KEYDOWN, 0x73, 0);  // F4
      RECT month{};
      ::GetWindowRect(plat::comctl::DateTimeMonthPopup(shortDate->GetHwnd()), &month);
      std::printf("month window %ld %ld %ld %ld\n", static_cast<long>(month.left), static_cast<long>(month.top),
                  static_cast<long>(month.right), static_cast<long>(month.bottom));
    }
  }
  ~SpinEditsScene() {
    if (top) top->Delete();
  }
  SpinEditsScene(const SpinEditsScene&) = delete;
  SpinEditsScene& operator=(const SpinEditsScene&) = delete;

  HWND Hwnd() const { return top->GetHwnd(); }

 private:
  template <class Edit>
  Edit* Field(const wchar_t* label, Edit* field) {
    auto* s = new CVrnStatic();
    s->SetText(label);
    s->SetLayoutRow(m_row);
    s->SetPreferredWidth(70);
    root->AddChild(s);
    field->SetLayoutRow(m_row++);
    field->SetLayoutColumn(1);
    field->SetPreferredWidth(180);
    root->AddChild(field);
    return field;
  }

  CVrnPanel* top = nullptr;  // owns the tree
  CVrnWindowlessPanel* root = nullptr;
  CVrnDateTime* shortDate = nullptr;
  std::vector<CVrnDateTime*> pickers;
  int m_row = 0;
};

int RunSpinEdits(int argc, char** argv) {
  // --open-month is this gallery's own; the rest goes to the common run.
  bool openMonth = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i >= 2 && std::strcmp(argv[i], "--open-month") == 0) openMonth = true;
    else rest.push_back(argv[i]);
  }
  std::unique_ptr<SpinEditsScene> scene;
  return q7test::harness::ShowGallery(
      static_cast<int>(rest.size()), rest.data(),
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<SpinEditsScene>(POINT{10, 10}, openMonth);
        return {scene->Hwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("spin-edits", "spin-edits [--open-month] [--screenshot FILE.png]", RunSpinEdits);
