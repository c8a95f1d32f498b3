// "File": records the packets of its pipeline into an image file, one file per run (Start to Stop) in a
// folder named by the action's FileId under the telemetry temporary folder.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/types.h"
#include "server/pipeline/image_recorder.h"
#include "server/pipeline/packet_action.h"

namespace q7 {

class CPacketFile : public CPacketAction {
 public:
  explicit CPacketFile(IPacketAction* parent);
  ~CPacketFile() override;

  void OnPacket(const CPacket& packet) override;
  void OnStreamInfo(const CStreamInfoPacket& packet) override;
  void OnData(const CDataPacket& packet) override;
  void Accept(IPacketActionVisitor& visitor) override;
  // The recorder's state alone: none or not open is error, idle is warning, writing is ok.
  int GetState() override;
  void Start() override;
  void Stop() override;
  const char* GetTypeName() override { return "File"; }
  bool LoadSettings(IChunkReader* reader) override;
  void SaveSettings(IChunkWriter* writer) override;

  // Stop then deletes the run's file and, when that leaves it empty, the FileId folder.
  void SetDeleteOnStop(bool on);
  // Closes the recorder's current segment, so that what it holds reaches the file; any thread.
  // `written`, when given, runs once that segment is in the file (at once without a run), on the
  // recorder's file thread.
  void NewSegment(std::function<void()> written = {});
  // The file of the current run (the null run identifier's name outside Start and Stop); any thread.
  std::wstring GetRecordingPath();

 private:
  using StreamId = std::array<std::uint8_t, 16>;

  // A recorder with what the packet thread keeps for its file: a new file holds no metadata yet.
  struct CRun {
    std::shared_ptr<IImageRecorder> recorder;
    StreamId lastStreamId{};  // packet thread only
  };

  std::shared_ptr<CRun> CurrentRun();
  // Ends the current run: stops its recorder and, with delete-on-stop, removes its file.
  void EndRun();
  void WritePacket(const CPacket& packet, const std::shared_ptr<CRun>& run);

  std::mutex m_startStop;  // one Start or Stop at a time
  // Guards the run, FileId, run identifier and delete-on-stop; never held while a recorder is called,
  // so the image route's thread and the Start and Stop thread reach a recorder only through a copy.
  std::mutex m_mutex;
  std::shared_ptr<CRun> m_run;
  GUID m_fileId;
  GUID m_runId = GUID_NULL;
  bool m_deleteOnStop = false;
  std::uint16_t m_sequence = 0;  // packet thread only
};

}  // namespace q7
