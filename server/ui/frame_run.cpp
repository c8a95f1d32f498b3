#include "server/ui/frame_run.h"

#include <memory>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/app/msgbox.h"
#include "common/app/string_res.h"
#include "platform/com/remote/local_server.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/window.h"
#include "server/app/application_object.h"
#include "server/app/automation_server.h"
#include "server/net/http_server.h"
#include "server/ui/resources.h"
#include "server/ui/startup.h"
#include "server/ui/main_frame.h"

namespace q7::ui {
namespace {

// Heart beats after the page has shown an item (and the frame is shown) before the picture: the engine
// paints seconds behind the page's script when many run at once. A page that shows none (no items, or its
// status requests keep failing) is taken after the longest wait.
constexpr int kSnapshotBeats = 10;
constexpr int kSnapshotLongestBeats = 30;

void WriteSnapshot(CMainFrame& frame, const FrameRunOptions& options, ILogMgr* log) {
  frame.RunWhenIdle([path = options.snapshotPath, write = options.writeScreen, log] {
    // Written beside and renamed, so a reader never sees half a picture.
    const std::string part = path + ".part";
    const bool written = write && write(part) && std::rename(part.c_str(), path.c_str()) == 0;
    if (written)
      log->Log(kLogInfo, fmt::format(L"The screen was written to '{}'", plat::Utf8ToWideString(path)));
    else
      log->Log(kLogError, fmt::format(L"Cannot write the screen to '{}'", plat::Utf8ToWideString(path)));
  });
}

}  // namespace

bool AcquireSingleInstance(CSingleInstance& instance) {
  AddServerUiResources();
  std::string why;
  switch (instance.Acquire(&why)) {
    case CSingleInstance::Result::kAnotherRuns:
      // Headless (no presenter of boxes yet) the box is a line of the log.
      VrnMessageBox(nullptr, LoadStringResource(12284), LoadStringResource(12283), MB_OK | MB_ICONERROR);
      return false;
    case CSingleInstance::Result::kError:
      // Unguarded, two q7 of one user would serve the same shared objects.
      GetAppContext()->GetLogMgr()->Log(
          kLogError, fmt::format(L"Cannot take the single-instance lock ({}); stopping", plat::Utf8ToWideString(why)));
      return false;
    case CSingleInstance::Result::kFirst:
      break;
  }
  return true;
}

int RunMainFrame(const FrameRunOptions& options) {
  ILogMgr* log = GetAppContext()->GetLogMgr();
  AddServerUiResources();
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com))
    log->Log(kLogWarning, fmt::format(L"Cannot initialise COM (0x{:08X})", static_cast<std::uint32_t>(com)));
  int rc = 0;
  {
    CMainFrame::Options frameOptions;
    frameOptions.httpServer = options.httpServer;
    frameOptions.controlPort = options.controlPort;
    frameOptions.theme = options.theme;
    std::unique_ptr<CMainFrame> frame;
    bool run = false;
    bool snapshotQueued = false;
    int beatsShown = -1;    // the page's heart beats since the frame was shown; -1 while hidden
    int beatsWithItem = 0;  // of those, the beats since the page showed an item
    bool itemShown = false;
    StartupSteps steps;
    steps.embedded = options.embedded;
    steps.splash = options.display;
    steps.createFrame = [&] {
      frame = std::make_unique<CMainFrame>(options.configPath, frameOptions);
      // The page's first load may end while the splash still shows: the picture waits for the loop's idle.
      // A page that runs its script (a display's engine) has drawn its items a few heart beats after it
      // showed the first one with the frame shown (a hidden view is not painted; the engine paints in a
      // process of its own, and the page's status requests time out and are retried on a loaded machine).
      if (!options.snapshotPath.empty()) {
        CMainFrame* target = frame.get();
        auto snapshot = [target, &options, log, &snapshotQueued] {
          if (std::exchange(snapshotQueued, true)) return;
          WriteSnapshot(*target, options, log);
        };
        frame->GetConfigWindow()->SetLoadObserver([snapshot, display = options.display](bool completed) {
          if (!completed || !display) snapshot();
        });
        frame->GetConfigWindow()->SetSelectObserver([&itemShown] { itemShown = true; });
        frame->GetConfigWindow()->SetHeartBeatObserver([snapshot, &beatsShown, &beatsWithItem, &itemShown] {
          if (beatsShown < 0) return;
          ++beatsShown;
          if (itemShown) ++beatsWithItem;
          if (beatsWithItem == kSnapshotBeats || beatsShown == kSnapshotLongestBeats) snapshot();
        });
      }
      if (!frame->CreateFrame()) {
        log->Log(kLogError, std::wstring(L"Cannot make the window"));
        return false;
      }
      run = frame->GetStartResult();
      // Without a screen nobody could open another file: a file of which nothing loaded ends q7, and a q7
      // started without one serves an empty server. With a display, or for automation clients, the frame
      // stays up with the start page.
      if (run && options.configPath.empty() && !options.display && !options.embedded && !frame->GetController())
        run = frame->OnNew();
      if (!run && (options.display || options.embedded)) run = true;
      return run;
    };
    steps.showFrame = [&] {
      frame->Show(true);
      beatsShown = 0;
    };
    RunStartup(steps);
    CAutomationServer automation;
    if (run) run = automation.StartAndLog(com);
    // Without a configuration there is no page to wait for.
    if (run && !options.snapshotPath.empty() && !snapshotQueued && !frame->GetController()) {
      snapshotQueued = true;
      WriteSnapshot(*frame, options, log);
    }
    if (run) {
      CMessageLoop loop;
      loop.AddMessageFilter(frame.get());
      loop.AddIdleHandler(frame.get());
      loop.Run();
      loop.RemoveIdleHandler(frame.get());
      loop.RemoveMessageFilter(frame.get());
    } else {
      rc = 1;
    }
    automation.Stop();
    if (frame) {
      if (CConfigWindow* view = frame->GetConfigWindow()) {
        view->SetLoadObserver(nullptr);
        view->SetHeartBeatObserver(nullptr);
        view->SetSelectObserver(nullptr);
      }
      // A stop signal ends the loop with the window still there: it closes as the close box would, without
      // asking (nobody may be there to answer); what it drops unsaved is logged.
      frame->NoteUnsavedChanges();
      frame->CloseFrame(false);
    }
    // No new request may reach a server that is going.
    if (options.httpServer) options.httpServer->Stop();
    frame.reset();
    GetAppContext()->SetMainWnd(nullptr);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return rc;
}

}  // namespace q7::ui
