// q7-ui-harness ui NAME: builds the UI description resource NAME and prints its tree: one line a window, two
// blanks deeper per level, with name, class, row, column and the properties set. The language pack is chosen as
// q7 chooses it, beside this program. Control classes that no library has registered yet are recording
// stand-ins, so a description builds before its controls exist.
#include <iostream>
#include <string>

#include "common/app/conversion.h"
#include "common/app/language.h"
#include "common/ui/core/char_resource.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/core/register_controls.h"
#include "common/ui/core/ui_builder.h"
#include "res/UIHarnessResources.h"
#include "tests/ui_doubles/recording_window.h"
#include "tests/ui_doubles/tree_print.h"
#include "tests/ui_harness/gallery.h"

namespace {

int BuildAndPrint(const std::string& name) {
  const std::wstring wide = Utf8ToWide(name);
  CCHARResource resource(wide);
  const unsigned char* bytes = resource.GetData();
  if (resource.GetSize() == 0) {
    std::cerr << "q7-ui-harness: no UI description \"" << name << "\"\n";
    return 1;
  }
  auto* top = new q7test::ui::CRecordingWindow("top-level", true);
  {
    CDefaultUIBuilder builder(wide, top, nullptr);
    std::cout << q7test::ui::Listing(top, builder, {bytes, resource.GetSize()});
  }
  top->Delete();
  return std::cout.good() ? 0 : 1;
}

int RunUi(int argc, char** argv) {
  if (argc != 3) return q7test::harness::Usage();
  LoadLanguageLibrary(L"q7");
  AddProgramResources(q7res::UIHarnessResources());
  RegisterFrameworkControls();  // the classes this tree has; stand-ins take the other names
  q7test::ui::RegisterStandIns(GetCtrlFactory());
  return BuildAndPrint(argv[2]);
}

}  // namespace

Q7_HARNESS_GALLERY("ui", "ui NAME", RunUi);
