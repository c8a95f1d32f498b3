// The crash-dump service: when the process crashes, a worker started at
// start-up (and idle until then) writes a text dump of the process to
// <MiniDumpFolder>/<program>.dmp and tells the user where it is, while the
// crashing thread waits for it (at most kDumpWaitMs). The value "EnableDump"
// (REG_DWORD) under the machine key given at installation turns it off with 0.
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

  void SetRegistryKeyPath(const wchar_t* keyPath) { m_keyPath.store(keyPath); }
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
  // The machine switch: false only for "EnableDump" = 0 as a REG_DWORD.
  bool IsDumpEnabled() const;

  // The crash filter: runs on the crashing thread in signal context.
  static void CrashDumpFilter(const plat::crash::CrashInfo& info);

 private:
  enum State : int { kIdle, kRequested, kDone };
  static void ThreadProc(CVrnMiniDump* self);
  void WriteDump();
  bool WaitDone(int timeoutMs) const;

  std::atomic<const wchar_t*> m_keyPath{nullptr};
  std::mutex m_pathMutex;
  std::wstring m_dumpFilePath;
  sem_t m_signal;
  std::atomic<int> m_state{kIdle};
  std::atomic<int> m_request{0};  // 1 write a dump, 0 stop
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
