// The file inputs: an image file (a recording of the server's own packets) played as a byte stream and
// framed like one, and a logged-data file whose player builds whole packets. Each owns its player; the
// open state is the player's open mark, set once the file is there. Without playback in the process
// (no player creator installed) an input keeps its path and range, so its settings load and save
// unchanged, and it never opens.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "server/transports/file_players.h"
#include "server/transports/serialised_transport.h"
#include "server/transports/transport.h"

namespace q7 {

class CImageFileTransport : public CSerialisedTransport {
 public:
  static constexpr const char* kTypeName = "Voren.File";

  CImageFileTransport();
  ~CImageFileTransport() override;

  std::wstring GetKind() override { return L"TelemetryImage"; }
  // The file name with its extension.
  std::wstring GetDescription() override;
  bool IsOpen() override;
  // Marks the player open when the file exists; false (kTransportClosed) otherwise.
  bool Open() override;
  void Close() override;
  void Start() override;
  void Stop() override;
  void Accept(IItemVisitor& visitor) override;
  bool Load(IChunkReader* reader) override;
  void Save(IChunkWriter* writer) override;
  bool IsSilenceMonitored() override { return false; }

  // Ignored while open: a new file or range takes effect after the next stop and start.
  void OpenFile(const std::wstring& path);
  void SetRange(std::int64_t begin, std::int64_t duration);
  void GetRange(std::int64_t& begin, std::int64_t& duration);
  std::wstring GetFileName();
  // Null when the process has no image playback.
  const std::shared_ptr<IImagePlayer>& GetPlayer() const { return m_player; }

 private:
  std::shared_ptr<IImagePlayer> m_player;
  // Kept here only while there is no player.
  std::wstring m_path;
  std::int64_t m_begin = 0;
  std::int64_t m_duration = 0;
  std::atomic<bool> m_unavailableLogged{false};
  std::atomic<bool> m_delivering{false};  // between Start and Stop: played bytes wait for framing
};

class CLDFileTransport : public CTransport {
 public:
  static constexpr const char* kTypeName = "Voren.LdFile";

  CLDFileTransport();
  ~CLDFileTransport() override;

  std::wstring GetKind() override { return L"LogFile"; }
  // The file name with its extension, of the resolved path.
  std::wstring GetDescription() override;
  bool IsOpen() override;
  // Marks the player open when the file at the resolved path exists; false (kTransportClosed) otherwise.
  bool Open() override;
  void Close() override;
  void Start() override;
  void Stop() override;
  void Accept(IItemVisitor& visitor) override;
  bool Load(IChunkReader* reader) override;
  void Save(IChunkWriter* writer) override;
  bool IsSilenceMonitored() override { return false; }

  // Ignored while open.
  void OpenFile(const std::wstring& path);
  // The path as given.
  std::wstring GetFileName();
  // The path the file is opened at (ResolveLogFilePath).
  std::wstring GetResolvedPath();
  // Null when the process has no logged-data playback.
  const std::shared_ptr<ILogFilePlayer>& GetPlayer() const { return m_player; }

 private:
  std::shared_ptr<ILogFilePlayer> m_player;
  std::wstring m_path;  // only while there is no player
  std::atomic<bool> m_unavailableLogged{false};
};

}  // namespace q7
