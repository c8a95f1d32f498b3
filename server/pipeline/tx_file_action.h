// "TxFile": the backup form of "Tx". It sends like a "Tx" and also records what it carries into a
// temporary image file, which the output's image route serves to a client that missed data while the
// recording grows. Every run's file goes when the action stops.
#pragma once

#include <string>

#include "server/pipeline/file_action.h"
#include "server/pipeline/tx_multicast.h"

namespace q7 {

class CPacketTxFile : public CPacketTxMC {
 public:
  explicit CPacketTxFile(IPacketAction* parent);
  ~CPacketTxFile() override;

  // Recorded first, then sent. Types 4 and 7 are only sent (the base's), silence neither.
  void OnPacket(const CPacket& packet) override;
  void OnStreamInfo(const CStreamInfoPacket& packet) override;
  void OnData(const CDataPacket& packet) override;
  void Accept(IPacketActionVisitor& visitor) override;
  void SetOutputStream(IOutputStream* stream) override;
  // Error while the multicast side is not ok; ok when the recording is ok too; warning otherwise.
  int GetState() override;
  void Start() override;
  void Stop() override;
  const char* GetTypeName() override { return "TxFile"; }

  // For the output's image route, on its HTTP thread: closes the current segment so that the file holds
  // everything sent so far (`written` runs once it does), and where that file is.
  void NewSegment(std::function<void()> written = {});
  std::wstring GetRecordingPath();
  // The record side's state alone.
  int GetRecordState();

 private:
  // Owned; its parent is this action, but it is none of the children, so it is never saved: each
  // construction records under a FileId of its own.
  CPacketFile* m_record;
};

}  // namespace q7
