// q7-ui-harness units [--screenshot FILE.png]: the unit controls as the description UNIT_CONTROLS.UI places
// them, over the shipped units table: a field on "km/h", a field without a unit, the Temperature units on
// "K", every unit on "mph" (set before the table) and the quantities on Speed. Prints "field NAME L T R B" and
// "button NAME L T R B" for the two fields; while it runs, each dialog the first field's "..." opens prints
// "dialog L T R B", "list L T R B" and "row SYMBOL L T R B" per row once it is up, and its end "unit SYMBOL" (the field's).
// q7-ui-harness unit-dialog [--screenshot FILE.png]: the unit selection dialog that the "..." of a Speed
// field on "km/h" opens; with --screenshot the picture is taken inside its modal run and the dialog is closed
// with Escape, else it stays with the user. Prints the top-levels' rectangles and, at the end, the field's
// unit as "unit SYMBOL".
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "common/app/app_context.h"
#include "common/app/language.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/unit_combo.h"
#include "common/ui/core/ui_builder.h"
#include "common/ui/core/register_controls.h"
#include "common/ui/views/unit_edit_text.h"
#include "common/ui/views/unit_select_dialog.h"
#include "common/units/units_file.h"
#include "platform/comctl/commctrl.h"
#include "platform/ui/caret.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "res/UIHarnessResources.h"
#include "tests/ui_harness/gallery.h"
#include "tests/ui_harness/units_setup.h"

namespace {

// The table q7 ships, as the build tree holds it two folders above this program.
using q7test::harness::LoadShippedUnits;

// "WHAT L T R B" in screen coordinates.
void PrintRect(const std::string& what, HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  std::printf("%s %ld %ld %ld %ld\n", what.c_str(), static_cast<long>(r.left), static_cast<long>(r.top),
              static_cast<long>(r.right), static_cast<long>(r.bottom));
}

void PrintFieldUnit(IUnit* unit) {
  std::printf("unit %s\n", unit ? unit->GetSymbol().c_str() : "(none)");
  std::fflush(stdout);
}

// Once a unit dialog is up: its rectangle, its list's and each row's (screen coordinates).
void PrintDialog(HWND, UINT, UINT_PTR, DWORD) {
  static IVrnDialog* printed = nullptr;
  IVrnDialog* running = GetAppContext()->GetModalDialog();
  if (running == printed) return;
  printed = running;
  auto* dialog = running ? dynamic_cast<CUnitSelectDialog*>(running->GetWindow()) : nullptr;
  if (!dialog || !IsWindowVisible(dialog->GetHwnd())) {
    printed = nullptr;
    return;
  }
  PrintRect("dialog", dialog->GetHwnd());
  HWND list = dialog->GetList()->GetHwnd();
  PrintRect("list", list);
  const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < rows; ++i) {
    RECT r{};
    r.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&r), 2);
    auto* unit = reinterpret_cast<IUnit*>(dialog->GetList()->GetItemData(i));
    std::printf("row %s %ld %ld %ld %ld\n", unit->GetSymbol().c_str(), static_cast<long>(r.left),
                static_cast<long>(r.top), static_cast<long>(r.right), static_cast<long>(r.bottom));
  }
  std::fflush(stdout);
}

// The described controls in a top-level panel, set up over the table.
struct UnitsScene {
  explicit UnitsScene(IQuantityMgr* units) : table(units) {
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBorder(10);
    builder = std::make_unique<CDefaultUIBuilder>(L"UNIT_CONTROLS.UI", top, nullptr);
    builder->GetControl("SpeedField", speedField);
    builder->GetControl("EmptyField", emptyField);
    builder->GetControl("TemperatureCombo", temperature);
    builder->GetControl("AnyUnitCombo", anyUnit);
    builder->GetControl("QuantityCombo", quantity);
  }
  ~UnitsScene() {
    builder.reset();
    if (top) top->Delete();
  }
  UnitsScene(const UnitsScene&) = delete;
  UnitsScene& operator=(const UnitsScene&) = delete;

  bool Complete() const { return speedField && emptyField && temperature && anyUnit && quantity; }

  HWND Show(POINT at) {
    if (!top->Create(nullptr)) return nullptr;
    q7test::harness::SetUpUnitControls(table, [this](const char* name) { return builder->FindControl(name); });
    top->InvalidateLayout();
    top->ResetMeasure();
    SIZE size{};
    top->GetMeasuredSize(&size);
    top->SetWindowRect(RECT{at.x, at.y, at.x + size.cx + 40, at.y + size.cy});
    for (auto [name, field] : {std::pair{"SpeedField", speedField}, std::pair{"EmptyField", emptyField}}) {
      PrintRect(std::string("field ") + name, field->GetHwnd());
      PrintRect(std::string("button ") + name, field->GetButton()->GetHwnd());
    }
    return top->GetHwnd();
  }

  IQuantityMgr* table;
  CVrnPanel* top = nullptr;
  std::unique_ptr<CDefaultUIBuilder> builder;
  CUnitEditText* speedField = nullptr;
  CUnitEditText* emptyField = nullptr;
  CUnitCombo* temperature = nullptr;
  CUnitsCombo* anyUnit = nullptr;
  CQtyCombo* quantity = nullptr;
};

void Prepare() {
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&init);
  AddProgramResources(q7res::UIHarnessResources());
  RegisterFrameworkControls();
}

struct Report {
  CUnitEditText* field = nullptr;
  void On(CWin32Args*) { PrintFieldUnit(field->GetUnit()); }
};
Report g_report;

int RunUnits(int argc, char** argv) {
  Prepare();
  IQuantityMgr* table = LoadShippedUnits();
  if (!table) return 1;
  std::unique_ptr<UnitsScene> scene;
  const int status = q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<UnitsScene>(table);
        if (!scene->Complete()) {
          std::fprintf(stderr, "q7-ui-harness: UNIT_CONTROLS.UI did not build the unit controls\n");
          return {};
        }
        HWND top = scene->Show(POINT{10, 10});
        if (!top) return {};
        // After the field's own handler, which runs the dialog: what the field holds now.
        CUnitEditText* field = scene->speedField;
        field->GetButton()->ClickEvent.Add(new vrn::CEventHandlerImplT<Report, CWin32Args>(&g_report, &Report::On));
        g_report.field = field;
        GetAppContext()->SetMainWnd(top);
        SetTimer(top, 2, 50, &PrintDialog);
        return {top};
      },
      [&] {
        GetAppContext()->SetMainWnd(nullptr);
        scene.reset();
      });
  table->Destroy();
  return status;
}

// ---- the dialog

struct DialogRun {
  std::string screenshot;
  int settle = 3;  // timer ticks before the picture, for the display to show and paint the dialog
  bool shot = false;
  bool ok = true;
};
DialogRun g_dialog;

void PrintTopLevel(HWND top) {
  RECT window{}, client{};
  GetWindowRect(top, &window);
  GetClientRect(top, &client);
  MapWindowPoints(top, nullptr, reinterpret_cast<POINT*>(&client), 2);
  std::printf("top-level window %ld %ld %ld %ld client %ld %ld %ld %ld\n", static_cast<long>(window.left),
              static_cast<long>(window.top), static_cast<long>(window.right), static_cast<long>(window.bottom),
              static_cast<long>(client.left), static_cast<long>(client.top), static_cast<long>(client.right),
              static_cast<long>(client.bottom));
}

// Runs in the dialog's loop: a few ticks, the picture, then Escape.
void OnDialogTick(HWND owner, UINT, UINT_PTR id, DWORD) {
  HWND dialog = GetActiveWindow();
  if (!dialog || dialog == owner || g_dialog.settle-- > 0) return;
  KillTimer(owner, id);
  HideCaret(nullptr);
  RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  PrintDialog(owner, 0, 0, 0);
  PrintTopLevel(dialog);
  std::fflush(stdout);
  g_dialog.shot = true;
  g_dialog.ok = q7test::harness::WriteScreenshot(g_dialog.screenshot);
  if (!g_dialog.ok) std::fprintf(stderr, "q7-ui-harness: could not write %s\n", g_dialog.screenshot.c_str());
  plat::ui::input::KeyEvent(VK_ESCAPE, true);
  plat::ui::input::KeyEvent(VK_ESCAPE, false);
}

int RunUnitDialog(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--screenshot" && i + 1 < argc)
      g_dialog.screenshot = argv[++i];
    else
      return q7test::harness::Usage();
  }
  std::printf("backend %s\n", q7test::harness::ChooseBackend());
  Prepare();
  IQuantityMgr* table = LoadShippedUnits();
  if (!table) return 1;
  int status = 1;
  {
    UnitsScene scene(table);
    HWND owner = scene.Complete() ? scene.Show(POINT{40, 200}) : nullptr;
    if (owner) {
      PrintTopLevel(owner);
      GetAppContext()->SetMainWnd(owner);
      SetActiveWindow(owner);
      SetTimer(owner, 2, 50, &PrintDialog);
      if (!g_dialog.screenshot.empty()) SetTimer(owner, 1, 50, &OnDialogTick);
      // What the field's "..." does: the dialog for its quantity on its unit; OK sets the field.
      CWin32Args args{scene.speedField->GetButton(), true, 0, 0, 0};
      scene.speedField->OnChooseUnit(&args);
      PrintFieldUnit(scene.speedField->GetUnit());
      GetAppContext()->SetMainWnd(nullptr);
      status = g_dialog.screenshot.empty() || (g_dialog.shot && g_dialog.ok) ? 0 : 1;
    }
  }
  table->Destroy();
  return status;
}

}  // namespace

Q7_HARNESS_GALLERY("units", "units [--screenshot FILE.png]", RunUnits);
Q7_HARNESS_GALLERY("unit-dialog", "unit-dialog [--screenshot FILE.png]", RunUnitDialog);
