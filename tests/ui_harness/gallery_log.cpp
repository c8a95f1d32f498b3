// q7-ui-harness log [--screenshot FILE.png]: the log window fed with error,
// warning, information and plain lines (the odd rows shaded, each level's
// icon), one row selected with the focus in the list.
#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls/window_logger.h"
#include "tests/ui_harness/gallery.h"

namespace {

struct LogScene {
  CVrnPanel* top = nullptr;  // owns the log window through its child list
  CWindowLogger* log = nullptr;

  explicit LogScene(POINT at) {
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBorder(0);
    log = CWindowLogger::CreateInstance();
    log->SetAlignX(kAlignFill);
    log->SetAlignY(kAlignFill);
    log->SetWeightX(1);
    log->SetWeightY(1);
    top->AddChild(log);  // the container's reference
    const CWindowLogger::LogEntry lines[] = {
        {L"12:00:01:    Server started on port 7000", 2, 0},
        {L"12:00:02:    Logger 3 connected", 2, 0},
        {L"12:00:05:    Packet gap of 12 frames on channel \"Brake Pressure\"", 1, 0},
        {L"12:00:06:    Could not open \"session 14.ld\": the disk is full", 0, 0},
        {L"12:00:07:      retrying in 5 s", 2, 0},
        {L"raw trace: 0x3F 0x00 0x12", 3, 0},
        {L"12:00:12:    Session 14 closed", 2, 0},
        {L"12:00:13:    Clock drift of 40 ms against the vehicle", 1, 0},
    };
    for (const auto& line : lines) log->AddEntry(line);
    top->Create(nullptr);
    top->SetWindowRect(RECT{at.x, at.y, at.x + 460, at.y + 200});
    log->GetList()->SetCurSel(3);
    log->GetList()->SetFocus();
  }
  ~LogScene() { top->Delete(); }
};

int RunLog(int argc, char** argv) {
  std::unique_ptr<LogScene> scene;
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<LogScene>(POINT{10, 10});
        return {scene->top->GetHwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("log", "log [--screenshot FILE.png]", RunLog);
