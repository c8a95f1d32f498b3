// The image recorder: cuts a live packet sequence into data segments of at most ten seconds and
// metadata segments, and writes them into one image file. The owner's packet thread calls Write,
// which only appends to the open segment in memory; opening, appending and closing run in queue
// order on a strand of the I/O pool, so the packet thread never waits for the disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <boost/asio/io_context_strand.hpp>

#include "platform/base/clock.h"
#include "server/runtime/system_time.h"
#include "server/pipeline/image_recorder.h"

namespace vrn::stream {
class CItem;
}

namespace q7 {

class CDeadlineTimer;
class CIOService;

namespace stream {
class CImageDataSegmentItem;
}

// What a recorder reads its times from and how long it waits; tests replace the clocks and shorten
// the check so that nothing waits ten real seconds.
struct CImageRecorderOptions {
  CIOService* io = nullptr;                       // none: the server context's pool
  std::function<CSystemTime()> wallClock;         // segment times; none: the system clock
  std::shared_ptr<plat::IClock> tickClock;        // the idle measure; none: the process clock
  std::uint64_t idleMs = 10000;                   // no packet for this long makes the recorder idle
  std::uint64_t idleCheckMs = 1000;               // how often the idle measure is looked at
};

class CImageRecorder final : public IImageRecorder {
 public:
  // The state shared with the queued close, which holds it weakly.
  struct CState {
    std::atomic<int> value{kRecorderStopped};
  };
  struct CRun;  // what one Start's file operations share

  explicit CImageRecorder(std::wstring path, CImageRecorderOptions options = {});
  // Stops the idle check; queues no file operation (owners call Stop first).
  ~CImageRecorder() override;
  CImageRecorder(const CImageRecorder&) = delete;
  CImageRecorder& operator=(const CImageRecorder&) = delete;

  // The recording path of the two identifiers (see MakeRecordingPath).
  static std::wstring MakeFilePath(const GUID& first, const GUID& second, bool temporary);

  void Start() override;
  void Stop() override;
  void StartNewSegment() override;
  bool Write(const std::uint8_t* bytes, std::size_t count) override;
  bool HasMetaData(const std::uint8_t* streamId16) override;
  void OnStreamInfo(const std::uint8_t* streamId16, const std::vector<std::uint8_t>& metaData) override;
  void OnMetaData(const std::uint8_t* streamId16) override;
  void GetCurrentStreamId(std::uint8_t* streamId16) override;
  void SetCurrentStreamId(const std::uint8_t* streamId16) override;
  int GetState() override { return m_state->value.load(); }
  void WhenWritten(std::function<void()> done) override;

  const std::wstring& GetPath() const { return m_path; }

 private:
  using Strand = boost::asio::io_context::strand;

  void NewDataSegment();   // lock held
  void CloseSegment();     // lock held
  void WriteSegment(vrn::stream::CItem* segment);  // lock held; takes the caller's reference
  void OnIdleCheck();      // on the strand

  const std::wstring m_path;
  const CImageRecorderOptions m_options;
  std::shared_ptr<Strand> m_strand;
  std::shared_ptr<CState> m_state = std::make_shared<CState>();

  void ArmIdleCheck();     // timer lock held
  void CancelIdleCheck();  // takes the timer lock

  std::mutex m_startStop;  // one Start or Stop at a time
  std::mutex m_timerMutex;  // the idle check's timer and its two flags
  std::shared_ptr<CDeadlineTimer> m_idleTimer;
  bool m_started = false;             // between Start and Stop
  std::atomic<bool> m_checking{false};  // the idle check is armed

  std::mutex m_mutex;  // the current segment and run; never held while file I/O runs
  std::shared_ptr<CRun> m_run;
  stream::CImageDataSegmentItem* m_segment = nullptr;  // counted

  // Idle measure: the tick of the last packet and how many packets came, read by the idle check.
  std::atomic<std::uint64_t> m_lastPacketMs{0};
  std::atomic<std::uint64_t> m_packetCount{0};
  std::uint64_t m_idleAtCount = UINT64_MAX;  // strand only: the count the last idle fired at

  // Owner's packet thread only.
  std::set<std::vector<std::uint8_t>> m_recordedStreams;
  std::uint8_t m_currentStreamId[16] = {};
};

// Registers the image items and installs the recorder maker and the image and logged-data player creators. Called once
// at start-up, after the pipeline's components. A program without playback views has nobody to press
// Play: its players are made with play-on-start set, so an image-file input plays once it starts.
void InitialisePlayback(bool playOnStart = false);

}  // namespace q7
