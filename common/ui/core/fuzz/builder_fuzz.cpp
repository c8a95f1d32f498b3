// libFuzzer target: the UI description builder over arbitrary streams, its controls recording stand-ins.
// Every control the build made is deleted with the root, so the count of live stand-ins returns to zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/ui/core/ui_builder.h"
#include "tests/ui_doubles/recording_window.h"

namespace {

// Makes containers for names that begin with "x", nothing else.
class CExtension final : public IVrnCtrlFactoryEx {
 public:
  void Release() override { delete this; }
  IVrnWindow* Create(const std::string& className) override {
    return !className.empty() && className[0] == 'x' ? new q7test::ui::CRecordingWindow(className, true) : nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    q7test::ui::RegisterStandIns(GetCtrlFactory());
    return true;
  }();
  (void)registered;
  {
    auto* root = new q7test::ui::CRecordingWindow("Root", true);
    {
      CUIBuilder builder(root, new CExtension);
      builder.Parse({data, size});
      for (const char* name : {"__Root", "A", "P", ""}) builder.FindControl(name);
    }
    root->Delete();
  }
  if (q7test::ui::CRecordingWindow::Live() != 0) std::abort();  // a control nobody deleted
  return 0;
}
