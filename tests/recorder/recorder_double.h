// A recorder that keeps every call and every packet handed to it, in place of the image recorder of the
// recording layer. Start creates the file at its path (with its folders), so what an owner deletes or
// keeps is seen on disk, and the file gets the bytes of every packet taken, back to back, until Stop;
// Write takes packets only between Start and Stop, as the real one does.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "server/pipeline/image_recorder.h"

namespace q7::testing {

// The calls (as Calls gives them) of every double a scope made, in the order they came: "<n> <call>",
// n counting the doubles from 0.
class CRecorderJournal {
 public:
  void Add(const std::string& entry);
  std::vector<std::string> Entries() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_entries;
};

class CRecorderDouble final : public IImageRecorder {
 public:
  explicit CRecorderDouble(std::wstring path, std::shared_ptr<CRecorderJournal> journal = nullptr, int index = 0);

  void Start() override;
  void Stop() override;
  void StartNewSegment() override;
  bool Write(const std::uint8_t* bytes, std::size_t count) override;
  bool HasMetaData(const std::uint8_t* streamId16) override;
  void OnStreamInfo(const std::uint8_t* streamId16, const std::vector<std::uint8_t>& metaData) override;
  void OnMetaData(const std::uint8_t* streamId16) override;
  void GetCurrentStreamId(std::uint8_t* streamId16) override;
  void SetCurrentStreamId(const std::uint8_t* streamId16) override;
  int GetState() override { return state.load(); }
  // Its file operations are done when they return: `done` runs at once.
  void WhenWritten(std::function<void()> done) override {
    if (done) done();
  }

  const std::wstring& Path() const { return m_path; }
  // Every call but Write, HasMetaData and the stream identifier's: "Start", "Stop", "StartNewSegment",
  // "OnStreamInfo <id hex> <document>", "OnMetaData <id hex>".
  std::vector<std::string> Calls() const;
  // The bytes of every packet Write took, and the number of Write calls refused.
  std::vector<std::vector<std::uint8_t>> Packets() const;
  std::size_t Refused() const;

  std::atomic<int> state{kRecorderStopped};  // Start sets writing once the file exists, Stop stopped
  std::atomic<bool> refuseWrites{false};

 private:
  void Note(const std::string& call);  // lock held

  const std::wstring m_path;
  const std::shared_ptr<CRecorderJournal> m_journal;
  const int m_index;
  mutable std::mutex m_mutex;
  bool m_started = false;
  std::ofstream m_file;  // open from Start to Stop
  std::vector<std::string> m_calls;
  std::size_t m_refused = 0;
  std::vector<std::vector<std::uint8_t>> m_packets;
  std::set<std::string> m_recordedStreams;
  std::uint8_t m_currentStreamId[16] = {};
};

// Registers a maker of doubles for its lifetime; afterwards no maker is registered.
class CRecorderMakerScope {
 public:
  CRecorderMakerScope();
  ~CRecorderMakerScope();
  CRecorderMakerScope(const CRecorderMakerScope&) = delete;
  CRecorderMakerScope& operator=(const CRecorderMakerScope&) = delete;

  std::vector<std::shared_ptr<CRecorderDouble>> Made() const;
  // The last double made; null before the first.
  std::shared_ptr<CRecorderDouble> Last() const;
  std::vector<std::string> Journal() const { return m_journal->Entries(); }

 private:
  std::shared_ptr<CRecorderJournal> m_journal = std::make_shared<CRecorderJournal>();
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<CRecorderDouble>> m_made;
};

// The 32 lower-case hexadecimal digits of a stream identifier.
std::string StreamIdHex(const std::uint8_t* streamId16);

}  // namespace q7::testing
