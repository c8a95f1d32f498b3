// The process entry of the server program.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/app_context.h"
#include "common/app/async_execute.h"
#include "common/app/conversion.h"
#include "common/app/language.h"
#include "common/app/log_mgr.h"
#include "common/app/minidump.h"
#include "common/app/prefs_folders.h"
#include "common/app/prefs_mgr.h"
#include "common/app/notifier.h"
#include "common/app/system_utils.h"
#include "common/ui/controls/save_discard_dialog.h"
#include "common/ui/controls/vrn_msg_box.h"
#include "common/ui/core/register_controls.h"
#include "common/ui/docking/register_controls.h"
#include "common/units/units_file.h"
#include "discovery/discovery.h"
#include "platform/base/thread.h"
#include "platform/comctl/commctrl.h"
#include "platform/ipc/shared_object.h"
#include "platform/media/graph.h"
#include "platform/shell/known_folders.h"
#include "platform/ui/backend.h"
#if Q7_WITH_GUI
#include "platform/gtk/backend.h"
#endif
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "q7_version.h"
#include "server/core/cluster_manager.h"
#include "server/core/context.h"
#include "server/net/http_server.h"
#include "server/playback/image_recorder.h"
#include "server/app/app_services.h"
#include "server/app/discovery_services.h"
#include "server/app/qm_server.h"
#include "server/app/config_hosts.h"
#include "server/app/server_controller.h"
#include "server/app/units_startup.h"
#include "server/app/web_routes.h"
#include "server/core/output_stream.h"
#include "server/ui/frame_run.h"
#include "server/ui/startup.h"

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  return set;
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT stay blocked in every thread (threads
// inherit the mask from here) and arrive through a signalfd that the UI
// thread's message wait serves, so no code runs in signal context and each of
// them stops the server cleanly, its shared objects removed. They are blocked
// before any library's initialiser runs (the executable's pre-initialisers
// come first): one sent while the libraries start stays pending for the
// signalfd instead of ending the process by its default action.
void BlockStopSignals(int, char**, char**) {
  const sigset_t set = StopSignals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const kBlockStopSignals)(int, char**, char**) = &BlockStopSignals;

// The signalfd of the stop signals, or -1.
int OpenStopSignals() {
  const sigset_t set = StopSignals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// The -p option, else the preference.
std::uint16_t ControlPort(const CQMServer& server) {
  if (server.GetControlPort() != 0) return server.GetControlPort();
  const std::int32_t port = GetAppContext()->GetPrefsMgr()->GetInt("Voren.QM.Preferences.ControlPort", 8888);
  return port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 8888;
}

}  // namespace

int main(int argc, char** argv) {
  // The command line first: --help and --version print and end here, before anything is set up, read or
  // written (preferences, the log, the single-instance lock); a registration switch runs here too.
  CQMServer server;
  HRESULT hr = S_OK;
  std::vector<std::string> args(argv, argv + argc);
  bool run = server.ParseCommandLine(args, &hr);
  if (server.IsInformationRequest()) return EXIT_SUCCESS;
  // A command line that is not understood starts nothing: what was wrong and the usage are all it prints.
  if (server.IsUsageError()) {
    std::fprintf(stderr, "q7: %s\n%s", server.GetParseError().c_str(), CQMServer::Usage());
    return EXIT_FAILURE;
  }
  int stopFd = OpenStopSignals();
  // The pluggable parts of the packet road are registered before anything can ask for them.
  q7::InitialisePipelineComponents();
  // No playback view here to press Play: image-file inputs play as they start.
  q7::InitialisePlayback(true);
  SetCurrentThreadName("Main Thread");
  ApplyUserLocale();
  InstallCrashDumpFilter(GetMiniDump(), L"Software\\Voren\\QM");
  SetRoundToNearest();
  // Preference defaults expand %APPDATA%; publish it before any thread starts.
  plat::shell::PublishAppDataEnvironment();

  // The common controls' window classes exist before any window that holds one is made.
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES | ICC_COOL_CLASSES};
  const bool controlsReady = InitCommonControlsEx(&controls) != FALSE;
  // The video window's graph and renderer are made through COM's built-in classes.
  plat::media::RegisterMediaClasses();
  // The framework's control classes are bound to their description names before any description is built.
  RegisterFrameworkControls();
  vrn::ui::docking::RegisterControls(GetCtrlFactory());  // above the library that defines the call above
  InitUnitsLibrary();
  // Work for the UI thread travels through the notifier window, made on this thread before anything uses it.
  CreateNotifierWindow();
  // Work objects of other threads (discovery's resolve requests) run here while there is no main window.
  CreateAsyncExecuteWindow();
  if (!InitAppServices()) {
    std::fputs("q7: cannot start the application services\n", stderr);
    return 1;
  }
  VrnDiscoveryIPv6Check(u"Q7");
  InstallDiscoveryServices();
  ILogMgr* log = GetAppContext()->GetLogMgr();
  if (!controlsReady) log->Log(kLogWarning, std::wstring(L"Cannot register the common controls' window classes"));
  // Without a window the console is where the messages are read (the context's first ones included).
  CConsoleLogger* console = nullptr;
  if (CreateConsoleLogger(&console)) {
    log->AddLogger(console);
    console->Release();
  }
  // The server context (I/O pool, HTTP server, metadata cache) stands on the application services.
  q7::CContext::Instance();
  // A server with a cluster name runs a member of its cluster, and keeps its outputs down until it is master.
  q7::CClusterManager::Install();
  // Worked out now, so a crash never needs the preference manager, whose lock the crashed thread may hold.
  GetMiniDump()->GetDumpFilePath();

  if (!server.GetParseError().empty() && run && !CQMServer::IsEmbedded(args)) {  // COM passes no options
    log->Log(kLogWarning, fmt::format(L"Command line not understood ({}); starting without options",
                                      Utf8ToWide(server.GetParseError())));
  }
  // The port the control server is asked to listen on: the option, else the preference.
  const std::uint16_t port = ControlPort(server);
  // A registration switch does its work and ends: nothing starts, so nothing says it does.
  const bool starting = run;
  if (starting) {
    log->Log(kLogInfo, fmt::format(L"{} {} starting; configuration '{}', control port {}", Q7_PRODUCT_NAME,
                                   Q7_FILE_VERSION, Utf8ToWide(server.GetConfigPath()), port));
    log->Log(kLogInfo, fmt::format(L"Window layouts are kept under '{}'", GetAppContext()->GetLayoutKey()));
    if (const std::wstring note = vrn::prefs_detail::FolderFallbackNote(); !note.empty()) log->Log(kLogWarning, note);
  }
  int rc = run ? 0 : static_cast<int>(hr);
  // An exit status keeps 8 bits, too few for a status code (a failure can end in a zero byte): the log
  // has the code, the status says failure.
  if (!server.GetRegistrationError().empty()) {
    log->Log(kLogError, Utf8ToWide(server.GetRegistrationError()));
    rc = EXIT_FAILURE;
  }
  // Without the units table no value can be converted: start-up fails before the loop.
  if (run && !LoadUnits()) {
    run = false;
    rc = EXIT_FAILURE;
  }
  q7::ui::CSingleInstance instance;
  const char* backendName = "headless";
  if (run) {
    LoadLanguageLibrary(L"q7");
    // A display only when one is set and not refused: q7 runs on servers without a screen.
#if Q7_WITH_GUI
    // The GTK backend when an X display opens; why not, in one line, when one is set and does not.
    plat::gtk::InstallBackendIfDisplay([log](const std::string& line) { log->Log(kLogWarning, Utf8ToWide(line)); });
    backendName = plat::ui::Backend().Name();
#else
    backendName = plat::ui::SelectBackend();
#endif
    log->Log(kLogInfo, fmt::format(L"Windows are drawn by the {} backend", Utf8ToWide(backendName)));
    // A screen shows the boxes; a headless q7 keeps the logging presenter, so a server never waits on a box.
    if (std::string(backendName) != "headless") vrn::msgbox::SetPresenter(&vrn::ui::PresentMessageBox);
    vrn::ui::InstallSaveDiscardDialog();  // boxes with a detail text show in the question dialog
    // One q7 per user, checked after the registration switches and before anything is served or cleaned (its
    // box on a screen, a line of the log headless).
    if (!q7::ui::AcquireSingleInstance(instance)) {
      run = false;
      rc = EXIT_FAILURE;
    }
  }
  if (run) {
    if (stopFd >= 0)
      plat::ui::WatchFd(stopFd, [stopFd, log] {
        signalfd_siginfo info{};
        while (read(stopFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          log->Log(kLogInfo, fmt::format(L"Signal {} received; stopping", info.ssi_signo));
          PostQuitMessage(0);
        }
      });
    else
      log->Log(kLogWarning, std::wstring(L"Cannot watch the stop signals; stop q7 with SIGKILL"));
    // What an earlier run killed outright left in shared memory.
    if (const plat::OrphanSweep sweep = plat::RemoveOrphanedSharedObjects(); !sweep.swept)
      log->Log(kLogInfo, fmt::format(L"Shared objects that ended processes left behind were not looked for: {}",
                                     Utf8ToWide(sweep.skipped)));
    else if (sweep.removed)
      log->Log(kLogInfo, fmt::format(L"Removed {} shared object(s) that ended processes left behind", sweep.removed));
    // The reasons a load fails reach the log; the context exists before any server does.
    q7::InstallLogErrorHandler();
    q7::CContext& context = q7::CContext::Instance();
    // The control port serves the status documents and the outputs' routes; without it q7 still runs.
    // Every fixed route exists before the first connection is accepted; the outputs' item pages use the same files.
    const q7::SharedColorTheme theme = std::make_shared<std::atomic<q7::EColorTheme>>(q7::ColorThemeFromPreference(
        GetAppContext()->GetPrefsMgr()->GetInt("Voren.QM.Preferences.ColorTheme", q7::eColorThemeLight)));
    q7::COutputStream::SetPageResources(q7::GetWebResources());
    q7::RegisterWebRoutes(context.GetHttpServer(), q7::GetWebResources(), theme);
    std::string why;
    if (!context.GetHttpServer().Start("::", port, &why))
      log->Log(kLogError, fmt::format(L"Cannot listen on control port {} ({}); the web interface is not served", port,
                                      Utf8ToWide(why)));
    else
      log->Log(kLogInfo, fmt::format(L"Serving the web interface on control port {}", context.GetHttpServer().GetPort()));
    // The frame, the class object for automation clients, and the loop until Exit, the close box or a stop signal.
    q7::ui::FrameRunOptions frame;
    frame.httpServer = &context.GetHttpServer();
    frame.configPath = Utf8ToWide(server.GetConfigPath());
    frame.controlPort = context.GetHttpServer().GetPort() ? context.GetHttpServer().GetPort() : port;
    frame.embedded = CQMServer::IsEmbedded(args);
    frame.display = std::strcmp(backendName, "headless") != 0;
    if (const char* snapshot = std::getenv("Q7_UI_SNAPSHOT"); snapshot && *snapshot) frame.snapshotPath = snapshot;
    frame.writeScreen = [display = frame.display](const std::string& path) {
#if Q7_WITH_GUI
      if (display) return plat::gtk::WriteDisplayPng(path);
#endif
      (void)display;
      return plat::ui::WriteScreenPng(path);
    };
    frame.theme = theme;
    rc = q7::ui::RunMainFrame(frame);
    if (stopFd >= 0) plat::ui::UnwatchFd(stopFd);
  }
  // Last of the server's objects: every I/O thread is joined here, while the log still takes lines.
  q7::CContext::Release();
  if (starting) log->Log(kLogInfo, std::wstring(L"Q7 stopped"));
  ShutdownAppServices();
  TermUnitsLibrary();
  DestroyAsyncExecuteWindow();
  DestroyNotifierWindow();
  if (stopFd >= 0) close(stopFd);
  return rc;
}
