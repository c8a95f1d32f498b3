// What the program does with its one server when it runs without a window: make it, bind its events,
// load the configuration named on the command line and start it; at the end stop and delete it.
#pragma once

#include <memory>
#include <string>

namespace q7 {

class CServer;

class CServerController {
 public:
  CServerController();
  ~CServerController();  // Close
  CServerController(const CServerController&) = delete;
  CServerController& operator=(const CServerController&) = delete;

  // A new server with its events bound; with a path, the file is loaded into it first; then it starts. A
  // file that does not load is logged with why (the system's reason, or the XML line and column) and the
  // reasons queued meanwhile, and the server runs what did load; when that is nothing, it does not start.
  // Returns whether the file loaded (true without a path).
  bool Open(const std::wstring& path);
  // The server was started by the last Open.
  bool IsRunning() const;
  // Empties OnChanged, stops the server (every item in name order) and deletes it.
  void Close();
  CServer* GetServer() const { return m_server.get(); }

 private:
  std::unique_ptr<CServer> m_server;
};

// The preference "Voren.QM.InstallerVersion" in UTF-8, the server status's version text: the first value that
// is not empty stays for the rest of the process; while it is empty every call reads it again.
std::string InstallerVersionText();

// Installs the error manager's handler that writes the reasons it is handed to the log.
void InstallLogErrorHandler();
// Hands the queued errors to the handler, which logs them, and empties the queue.
void ReportQueuedErrors();

}  // namespace q7
