// The process entry of the server program.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "platform/base/thread.h"
#include "q7_version.h"
#include "server/app/qm_server.h"

int main(int argc, char** argv) {
  plat::SetCurrentThreadName(std::string("Main Thread"));
  plat::ApplyUserLocale();
  plat::SetRoundToNearest();

  ILogMgr* log = nullptr;
  CConsoleLogger* console = nullptr;
  // The console logger is tried only if the log manager was made. A failure goes to stderr because
  // there is no log yet.
  if (!CreateLogMgr(&log) || !CreateConsoleLogger(&console)) {
    std::fputs("q7: cannot create the log manager\n", stderr);
    return 1;
  }
  log->AddLogger(console);
  console->Release();

  CQMServer server;
  HRESULT hr = S_OK;
  std::vector<std::string> args(argv, argv + argc);
  bool run = server.ParseCommandLine(args, &hr);
  // A parse error only causes a warning; the exit status depends on the parser's return value and
  // result code.
  if (!server.GetParseError().empty())
    log->Log(kLogWarning, fmt::format(L"Command line not understood ({}); starting without options",
                                      Utf8ToWide(server.GetParseError())));

  log->Log(kLogInfo, fmt::format(L"{} {} starting; configuration '{}', control port {}", Q7_PRODUCT_NAME,
                                 Q7_FILE_VERSION, Utf8ToWide(server.GetConfigPath()), server.GetControlPort()));
  // POSIX passes on only the low byte of the status: E_FAIL, 0x80004005, reaches the shell as 5.
  int rc = run ? 0 : static_cast<int>(hr);
  log->Log(kLogInfo, std::wstring(L"Q7 stopped"));
  // Released after the last message, since the pointer must not be used beyond this.
  log->Release();
  return rc;
}
