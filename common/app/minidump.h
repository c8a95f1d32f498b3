// The crash-dump service: when the process crashes, a worker started at
// start-up (and idle until then) writes a text dump of the process to
// <MiniDumpFolder>/<program>.dmp and tells the user where it is, while the
// crashing thread waits for it (at most kDumpWaitMs). The value "EnableDump"
// (REG_DWORD) under the machine key given at installation turns it off with 0.
//
// A crash may leave the heap's or any other lock held, so the worker reads the
// switch at installation and the path once the preferences are loaded; at the
// crash it takes no lock and no heap until the dump is written and closed.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/thread.h"
#include "platform/crash/crash_handler.h"

class CVrnMiniDump {
 public:
  // The longest a crashing thread waits for the dump before the crash goes on.
  static constexpr int kDumpWaitMs = 30000;

  // Starts the worker; throws std::system_error when the signal cannot be made.
  CVrnMiniDump();
  // Stops an idle worker.
  ~CVrnMiniDump();
  CVrnMiniDump(const CVrnMiniDump&) = delete;
  CVrnMiniDump& operator=(const CVrnMiniDump&) = delete;

  // Stores the key path (not copied) and has the worker read the switch under it; returns once it has.
  void SetRegistryKeyPath(const wchar_t* keyPath);
  const wchar_t* GetRegistryKeyPath() const { return m_keyPath.load(); }

  // Hands the crash (null: a dump without one) to the worker and waits until
  // it has written the dump and shown the message, or kDumpWaitMs. Safe in
  // signal context. Does nothing once a dump was asked for.
  void RequestDump(const plat::crash::CrashInfo* info, plat::ThreadId faultingThread);
  // No dump has been asked for.
  bool IsIdle() const;
  // The folder of "Voren.Directories.MiniDumpFolder" joined with the program's
  // name and ".dmp"; worked out on first call (once the preferences are
  // loaded, so the worker never needs the preference manager) and kept.
  std::wstring GetDumpFilePath();
  // The machine switch as the worker last read it: false only for "EnableDump" = 0 as a REG_DWORD.
  bool IsDumpEnabled() const { return m_enabled.load(); }

  // The crash filter: runs on the crashing thread in signal context.
  static void CrashDumpFilter(const plat::crash::CrashInfo& info);

 private:
  enum State : int { kIdle, kRequested, kDone };
  enum Request : int { kStop = 0, kDump = 1, kReadSwitch = 2 };
  static void ThreadProc(CVrnMiniDump* self);
  bool ReadSwitch() const;
  void WriteDump();
  bool WaitDone(int timeoutMs) const;

  std::atomic<const wchar_t*> m_keyPath{nullptr};
  std::mutex m_pathMutex;
  std::wstring m_dumpFilePath;
  // Made with the path, so the worker needs no heap for them at the crash.
  std::string m_dumpFile;
  std::string m_message;
  std::atomic<bool> m_pathReady{false};
  std::atomic<bool> m_enabled{true};
  sem_t m_signal;
  sem_t m_switchRead;
  std::atomic<int> m_state{kIdle};
  std::atomic<int> m_request{kStop};
  const plat::crash::CrashInfo* m_info = nullptr;
  std::atomic<plat::ThreadId> m_faultingThread{0};
  std::atomic<plat::ThreadId> m_workerThread{0};
  std::atomic<bool> m_workerEnded{false};
  std::thread m_worker;
};

// The process's dump service, made on first use and destroyed at exit.
CVrnMiniDump* GetMiniDump();

// Makes CrashDumpFilter the filter of fatal signals for the dump service and
// remembers the key path (not copied). Returns the filter it replaces.
plat::crash::CrashFilter InstallCrashDumpFilter(CVrnMiniDump* dump, const wchar_t* registryKeyPath);
