// The log manager and its file and console sinks. Every part of the program
// logs through one manager, which counts lines per level, keeps a section
// depth and hands each line to its enabled sinks under one lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/sync.h"
#include "platform/base/thread.h"
#include "platform/com/unknown.h"

// Levels: 0 error, 1 warning, every other value information.
inline constexpr std::int32_t kLogError = 0;
inline constexpr std::int32_t kLogWarning = 1;
inline constexpr std::int32_t kLogInfo = 2;

struct LogRecord {
  std::int32_t level;
  std::int64_t time;  // seconds since 1970 UTC
  std::int32_t depth;
  const wchar_t* line;  // the whole text to output
  const wchar_t* text;  // where the message proper begins, inside line
  void* reserved;
};

struct ILogger : IUnknown {
  Q7_INTERFACE_ID(0x6b1e42c1, 0x3f0a, 0x4c55, 0x9d, 0x21, 0x5e, 0x7a, 0x10, 0xc3, 0x88, 0x01);
  virtual const std::wstring& GetName() = 0;
  virtual bool IsEnabled() = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual void Log(const LogRecord* record) = 0;
  // A sink added after start-up that shows what came before it (the log window): the manager hands it the
  // lines it kept from its start first.
  virtual bool TakesStartupLines() { return false; }
};

struct ILogMgr : IUnknown {
  Q7_INTERFACE_ID(0x6b1e42c2, 0x3f0a, 0x4c55, 0x9d, 0x21, 0x5e, 0x7a, 0x10, 0xc3, 0x88, 0x02);
  virtual void AddLogger(ILogger* logger) = 0;
  virtual void RemoveLogger(ILogger* logger) = 0;
  virtual void BeginSection(const wchar_t* text, std::int32_t level = kLogInfo, std::int64_t time = 0) = 0;
  virtual void BeginSection(const std::wstring& text, std::int32_t level = kLogInfo, std::int64_t time = 0) = 0;
  virtual void EndSection(const wchar_t* text = nullptr, std::int64_t time = 0) = 0;
  virtual void EndSection(const std::wstring& text, std::int64_t time = 0) = 0;
  virtual void Log(std::int32_t level, const std::wstring& text, std::int64_t time = 0) = 0;
  virtual void Log(std::int32_t level, const std::string& utf8Text, std::int64_t time = 0) = 0;
  virtual void GetCounts(std::uint64_t& errors, std::uint64_t& warnings, std::uint64_t& others) = 0;
  virtual void ResetCounts() = 0;
  virtual ~ILogMgr() = default;
};

class CLogMgr : public com::CComObjectRootEx<com::SingleThreadModel>, public ILogMgr {
 public:
  CLogMgr();
  ~CLogMgr() override;
  static const com::InterfaceEntry* GetEntries();
  void FinalRelease();

  void AddLogger(ILogger* logger) override;
  void RemoveLogger(ILogger* logger) override;
  void BeginSection(const wchar_t* text, std::int32_t level, std::int64_t time) override;
  void BeginSection(const std::wstring& text, std::int32_t level, std::int64_t time) override;
  void EndSection(const wchar_t* text, std::int64_t time) override;
  void EndSection(const std::wstring& text, std::int64_t time) override;
  void Log(std::int32_t level, const std::wstring& text, std::int64_t time) override;
  void Log(std::int32_t level, const std::string& utf8Text, std::int64_t time) override;
  void GetCounts(std::uint64_t& errors, std::uint64_t& warnings, std::uint64_t& others) override;
  void ResetCounts() override;

 private:
  bool OnCreatingThread() const { return plat::CurrentThreadId() == m_creatingThread; }
  void Dispatch(std::int32_t level, const wchar_t* text, std::int64_t time);  // lock held

  // The lines logged from the start until the first sink that takes them came (at most kStartupLines).
  struct KeptLine {
    std::int32_t level;
    std::int64_t time;
    std::int32_t depth;
    std::wstring text;
  };
  static constexpr std::size_t kStartupLines = 2000;
  std::vector<KeptLine> m_startup;
  bool m_keepStartup = true;

  std::vector<ILogger*> m_sinks;
  std::int32_t m_depth = 0;
  std::uint64_t m_errors = 0;
  std::uint64_t m_warnings = 0;
  std::uint64_t m_others = 0;
  plat::ThreadId m_creatingThread;
  plat::CriticalSection m_lock;
};

// The sink base: the enabled switch, the optional time stamp and the name.
class CLogger : public ILogger {
 public:
  explicit CLogger(std::wstring name) : m_name(std::move(name)) {}
  virtual ~CLogger() = default;

  const std::wstring& GetName() override { return m_name; }
  bool IsEnabled() override { return m_enabled; }
  void SetEnabled(bool enabled) override { m_enabled = enabled; }
  void Log(const LogRecord* record) override;

  virtual void SetTimeStamp(bool on) { m_timeStamp = on; }
  virtual void SetTimeFormat(const std::wstring& format) { m_timeFormat = format; }
  virtual void Write(const LogRecord* record) = 0;

 protected:
  bool m_timeStamp = false;
  std::wstring m_timeFormat = L"%c";
  std::wstring m_name;
  bool m_enabled = true;
};

class CFileLogger : public com::CComObjectRootEx<com::SingleThreadModel>, public CLogger {
 public:
  CFileLogger() : CLogger(L"Voren.FileLogger") {}
  static const com::InterfaceEntry* GetEntries();
  void FinalRelease() { Close(); }

  // Opens (creating when absent) for writing; lines are appended after what the file holds.
  bool Open(const std::wstring& path);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }
  void Write(const LogRecord* record) override;

 private:
  int m_fd = -1;
};

class CConsoleLogger : public com::CComObjectRootEx<com::SingleThreadModel>, public CLogger {
 public:
  CConsoleLogger();
  static const com::InterfaceEntry* GetEntries();
  void FinalRelease() { Close(); }

  bool Open();
  bool Close();
  void Write(const LogRecord* record) override;
  // Where lines go (standard output by default); for tests.
  void SetOutputFd(int fd) { m_fd = fd; }

 private:
  int m_fd = -1;
  bool m_consoleAllocated = false;
};

bool CreateLogMgr(ILogMgr** out);
bool CreateFileLogger(CFileLogger** out);
bool CreateConsoleLogger(CConsoleLogger** out);
