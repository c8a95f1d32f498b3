// The recordings catalogue of one image folder: "TelemetryImages.db" beside the recordings, listing every
// image file of the folder and of its direct subfolders with its MD5, the recordings in them (a stretch of
// data under one metadata) and each recording's details. It creates and checks the schema, runs every
// statement on its one connection, scans the folder in the background and fires Changed on the UI thread.
// Every failure is a false, zero or empty result; nothing is thrown or shown, and only a scan that could
// not be stored is logged (it is tried again later).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/app/event.h"
#include "server/core/context.h"

class CSQLDatabase;
class CSQLStatement;

namespace q7 {

class CRetryLater;

class CMetaData;

class CImageDB final : public IImageDB {
 public:
  using Digest = std::array<std::uint8_t, 16>;
  // One detail of a recording: keyword, value (UTF-8).
  using DetailRow = std::vector<std::string>;

  struct deleter {
    void operator()(CImageDB* db) const { delete db; }
  };

  static constexpr const wchar_t* kFileName = L"TelemetryImages.db";
  static constexpr int kMajorVersion = 6;
  static constexpr int kMinorVersion = 0;

  // Nothing is opened yet; the first operation that needs the file opens, creates or rebuilds it.
  static std::shared_ptr<CImageDB> Create(const std::wstring& folder, bool deleteOnClose);

  CImageDB(const CImageDB&) = delete;
  CImageDB& operator=(const CImageDB&) = delete;

  // Fired on the UI thread after the catalogue changed, with the catalogue.
  vrn::CEvent<CImageDB> Changed;

  const std::wstring& GetPath() const { return m_path; }
  std::wstring GetFolder() const;

  // Opens the connection on a current file, replacing a file that is no catalogue of this major version
  // by an empty one. A file another connection holds locked is kept: this call fails, the next tries again.
  bool CheckVersion();
  // Creates the tables and triggers; leaves the connection closed.
  bool CreateSchema();
  // Empties the catalogue in one transaction and scans again; nothing while a scan is queued or running.
  // False, logged, when it could not be emptied (the file held by another connection past the busy
  // wait): the catalogue is as it was, and the scan runs all the same.
  bool DropAll();

  // Queues a scan on the context's I/O pool unless one is queued or running. A scan is stored in one
  // transaction: one that could not be (the file held by another connection past the busy wait) leaves
  // the catalogue as it was, is logged, and is queued again after the retry period, which doubles with
  // each further failure up to its maximum.
  void StartScan();
  // Milliseconds: how long the connections opened from now on wait for another connection's lock, and
  // the first and the longest retry period of a scan that did not land.
  void SetBusyWait(int milliseconds) { m_busyWaitMs = milliseconds; }
  void SetScanRetry(int first, int longest);
  bool IsScanning() const { return m_scanning.load(); }
  // The running scan skips the files it has not begun.
  void CancelScan();

  // One statement compiled on the connection (no CheckVersion), owned by the caller; null on failure.
  CSQLStatement* Query(const std::string& sql);

  bool GetRecordingDetails(const std::wstring& recordingId, std::vector<DetailRow>& rows);
  // The name relative to the folder ("./a.q7img") and the recording's begin. A stored name that would lead
  // out of the folder is refused.
  bool GetRecordingFile(const std::wstring& recordingId, std::wstring& fileName, std::uint64_t& begin);

  void AddFile(const std::wstring& relativeName, const Digest& digest);
  int GetFileId(const std::wstring& relativeName);
  void AddRecording(const Digest& identity, const CMetaData& metadata, int fileId);
  int GetRecordingId(const Digest& identity, int fileId, std::int64_t begin);
  void FinishRecording(const Digest& identity, const std::wstring& imagePath, int fileId, std::uint64_t begin,
                       std::uint64_t end);
  int AddKeyword(const std::string& keyword);
  int GetKeywordId(const std::string& keyword);
  void AddRecordingDetail(int recordingId, int keywordId, const std::wstring& value);

  // The date texts (kind 1 date, 2 time, other both): the user's locale form, and the stored form.
  static bool FormatFileTime(int kind, std::uint64_t fileTime, std::wstring& text);
  static bool LocaliseDateTime(int kind, std::wstring& text);
  static bool CanonicalDateTime(int kind, std::wstring& text);

  // The scan task and its steps (Scan runs on an I/O thread, ScanFile on the parallel workers).
  void Scan();
  void ScanFile(const std::wstring& path);
  void ImportFile(const std::wstring& path, const std::wstring& relativeName, const Digest& digest);
  // UI thread only.
  void NotifyChanged();

 private:
  struct CReadingState;

  CImageDB(const std::wstring& folder, bool deleteOnClose);
  ~CImageDB() override;

  // The connection when CheckVersion succeeds, else null.
  CSQLDatabase* Database();
  // Runs one statement with the UTF-8 texts bound to parameters 1..n; true when it ran to its end.
  bool RunWithTexts(const char* sql, const std::vector<std::string>& texts);
  // Column 0 of the first row as an integer, 0 when none.
  int FirstInt(CSQLStatement* statement);
  std::string RelativeName(const std::wstring& path) const;
  // Posts NotifyChanged to the UI thread; it runs only while the catalogue lives.
  void PostChanged();

  // A scan that did not land: StartScan once the retry period is over.
  void RetryScanLater();
  // The scan in its transaction; false, logged, when it did not land.
  bool StoreScan();

  void OnMetaData(CReadingState& state, const std::vector<std::uint8_t>& bytes);
  void OnStreamId(CReadingState& state, const std::vector<std::uint8_t>& bytes);
  void CloseRecording(CReadingState& state, const Digest& identity);

  std::weak_ptr<CImageDB> m_self;
  std::wstring m_path;
  std::int32_t m_deleteOnClose;
  std::unique_ptr<CSQLDatabase> m_db;
  std::atomic<bool> m_scanning{false};
  std::atomic<bool> m_cancel{false};
  std::atomic<int> m_busyWaitMs;  // for connections opened from now on
  std::unique_ptr<CRetryLater> m_retry;
  // Keywords are looked up and added in one step, as the scan's parallel files share them.
  std::mutex m_keywordLock;
  // Serializes opening, checking and rebuilding the file, so one thread alone replaces the connection.
  std::recursive_mutex m_openLock;
};

}  // namespace q7
