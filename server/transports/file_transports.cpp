/*
 * Puts file playback behind the transport interface, once for raw bytes and once for ready-made
 * packets. Load passes the name to the player through OpenFile, Open checks that the file exists
 * and sets the player's open mark, and Start installs a callback before playing. Image bytes then
 * go through the inherited framing, while logged packets go straight to OnPacket. Start on an
 * input that is not open installs no callback and plays nothing, so Open has to come first.
 */
#include "server/transports/file_transports.h"

#include <fmt/format.h>

#include <utility>

#include "common/app/conversion.h"
#include "common/app/path_utils.h"
#include "common/storage/chunk.h"
#include "server/runtime/item_visitor.h"
#include "server/transports/transport_log.h"

namespace q7 {

namespace {

// A regular file or anything else that is not a folder: the player reports what it cannot read.
bool FileExists(const std::wstring& path) { return !path.empty() && PathExists(path) && !IsDirectory(path); }

// Absolute names lose their "." and ".." steps; relative ones are kept as entered.
std::wstring ReadFileName(IChunkReader* file) {
  std::wstring name;
  file->ReadWString("name", &name);
  if (!IsRelativePath(name)) CanonicalizePath(name);
  return name;
}

// The exchange tests and sets the flag in one step, so repeated or simultaneous Open calls log
// once per transport.
void LogPlaybackUnavailable(std::atomic<bool>& logged, const char* kind, const std::wstring& path) {
  if (logged.exchange(true)) return;
  LogTransportError(fmt::format("{} input '{}' cannot open: playback is not available in this build", kind,
                                WideToUtf8(path)));
}

}  // namespace

// ---- CImageFileTransport ----

CImageFileTransport::CImageFileTransport() : m_player(CreateImagePlayer()) {}

// The player is shared and may outlive the transport, so Stop must remove the callback that
// captures this.
CImageFileTransport::~CImageFileTransport() { Stop(); }

std::wstring CImageFileTransport::GetFileName() { return m_player ? m_player->GetFileName() : m_path; }

std::wstring CImageFileTransport::GetDescription() { return ::GetFileName(GetFileName(), true); }

bool CImageFileTransport::IsOpen() { return m_player && m_player->IsOpen(); }

bool CImageFileTransport::Open() {
  if (!m_player) {
    LogPlaybackUnavailable(m_unavailableLogged, "Image file", m_path);
    return false;
  }
  // An input that is already open skips both the file check and the state change.
  if (!IsOpen() && FileExists(m_player->GetFileName())) {
    m_player->MarkOpen();
    SetState(kTransportConnected);
  }
  return IsOpen();
}

void CImageFileTransport::Close() {
  if (m_player) m_player->MarkClosed();
  SetState(kTransportClosed);
}

void CImageFileTransport::Start() {
  // Framing starts before the player, so the first played bytes already have a buffer to go to.
  CSerialisedTransport::Start();
  if (!IsOpen()) return;
  // Set before the callback exists: a wait that finds the flag false gives up at once.
  m_delivering = true;
  // Played bytes wait for room in the framing buffer, as a TCP input pauses its reads: a file played
  // faster than framing drains loses nothing. Stop here or the player's own stop ends the wait.
  m_player->SetDataCallback([this, player = m_player.get()](const std::uint8_t* bytes, std::size_t count) {
    // The player is captured as a plain pointer; a shared one held in the player's own callback
    // would keep the player alive.
    if (count != 0) OnReceivedWaiting(bytes, count, [this, player] { return !m_delivering || player->IsStopping(); });
  });
  // Playing comes last, after the callback is in place. Without auto-play, the player is left
  // ready for a later Play.
  if (m_player->GetAutoPlay()) m_player->Play();
}

void CImageFileTransport::Stop() {
  // Cleared first, so a delivery waiting for buffer room gives up before the player is stopped.
  // Framing stops last, once its source has ended.
  m_delivering = false;
  if (m_player) {
    m_player->Stop();
    m_player->SetDataCallback({});
  }
  CSerialisedTransport::Stop();
}

void CImageFileTransport::Accept(IItemVisitor& visitor) {
  visitor.VisitImageFile(this);
  visitor.EndVisit();
}

void CImageFileTransport::OpenFile(const std::wstring& path) {
  if (IsOpen()) return;
  if (m_player)
    m_player->Open(path);
  else
    m_path = path;
}

void CImageFileTransport::SetRange(std::int64_t begin, std::int64_t duration) {
  if (IsOpen()) return;
  if (m_player) {
    // A negative duration names no range: the player keeps the whole file.
    if (duration > 0) m_player->SetRange(static_cast<std::uint64_t>(begin), static_cast<std::uint64_t>(duration));
  } else if (duration > 0) {  // the players' rule: no end after the begin means the whole file
    // Without a player the range is only remembered, for GetRange and Save.
    m_begin = begin;
    m_duration = duration;
  } else {
    // SetRange(500, 0) stores 0 and 0 here, and Save then writes no range.
    m_begin = m_duration = 0;
  }
}

void CImageFileTransport::GetRange(std::int64_t& begin, std::int64_t& duration) {
  if (m_player) {
    // The player gives the length first and the start second, the reverse of this method's own
    // parameters.
    const auto [length, start] = m_player->GetRange();
    begin = static_cast<std::int64_t>(start);
    duration = static_cast<std::int64_t>(length);
  } else {
    begin = m_begin;
    duration = m_duration;
  }
}

bool CImageFileTransport::Load(IChunkReader* reader) {
  for (IChunkReader* file = reader->FirstChild(); file != nullptr; file = reader->NextChild()) {
    if (!file->IsName("File")) continue;
    OpenFile(ReadFileName(file));
    std::int64_t begin = 0, duration = 0;
    // A value that cannot be read counts as 0. Begin without Duration therefore has no effect,
    // because a zero duration skips SetRange.
    if (!file->ReadInt64("Begin", &begin)) begin = 0;
    if (!file->ReadInt64("Duration", &duration)) duration = 0;
    if (duration != 0) SetRange(begin, duration);
  }
  return true;
}

void CImageFileTransport::Save(IChunkWriter* writer) {
  writer->WriteString("id", kTypeName);
  IChunkWriter* file = writer->AddChild("File");
  if (file == nullptr) return;
  file->WriteWString("name", GetFileName());
  std::int64_t begin = 0, duration = 0;
  GetRange(begin, duration);
  // Load treats absent values as no range, so a whole-file input needs neither of them written.
  if (duration != 0) {
    file->WriteInt64("Begin", begin);
    file->WriteInt64("Duration", duration);
  }
}

// ---- CLDFileTransport ----

CLDFileTransport::CLDFileTransport() : m_player(CreateLogFilePlayer()) {}

CLDFileTransport::~CLDFileTransport() { Stop(); }

std::wstring CLDFileTransport::GetFileName() { return m_player ? m_player->GetFileName() : m_path; }

// The resolved path serves the existence check, the description and the log. Save writes
// GetFileName instead, so the configuration keeps the name as given.
std::wstring CLDFileTransport::GetResolvedPath() {
  return m_player ? m_player->GetDisplayName() : ResolveLogFilePath(m_path);
}

std::wstring CLDFileTransport::GetDescription() { return ::GetFileName(GetResolvedPath(), true); }

bool CLDFileTransport::IsOpen() { return m_player && m_player->IsOpen(); }

bool CLDFileTransport::Open() {
  if (!m_player) {
    LogPlaybackUnavailable(m_unavailableLogged, "Logged-data file", ResolveLogFilePath(m_path));
    return false;
  }
  if (!IsOpen() && FileExists(m_player->GetDisplayName())) {
    m_player->MarkOpen();
    SetState(kTransportConnected);
  }
  return IsOpen();
}

void CLDFileTransport::Close() {
  if (m_player) m_player->MarkClosed();
  SetState(kTransportClosed);
}

void CLDFileTransport::Start() {
  // Packets arrive whole, so no framing is started. The watchdog starts even when the input is not
  // open, and Stop ends it in either case.
  StartWatchdog();
  if (!IsOpen()) return;
  m_player->SetPacketCallback([this](CPacket* packet) {
    const std::size_t length = packet->GetLength();
    if (length > kPacketSize) {  // a header claiming more than the buffer holds: nothing is read past it
      OnReceiveDropped(packet->Bytes(), kPacketSize);
      // The callback must dispose of each packet: this branch releases it, the other hands it to
      // OnPacket.
      ReleasePacket(packet);
      return true;
    }
    // The bytes are reported first, because the packet may already be released when OnPacket
    // returns.
    OnReceived(packet->Bytes(), length);
    OnPacket(packet);
    return true;
  });
  if (m_player->GetAutoPlay()) m_player->Play();
}

void CLDFileTransport::Stop() {
  if (m_player) {
    // The player stops before its callback is taken away, and the watchdog ends after both.
    m_player->Stop();
    m_player->SetPacketCallback({});
  }
  StopWatchdog();
}

void CLDFileTransport::Accept(IItemVisitor& visitor) {
  visitor.VisitLDFile(this);
  visitor.EndVisit();
}

void CLDFileTransport::OpenFile(const std::wstring& path) {
  if (IsOpen()) return;
  if (m_player)
    m_player->Open(path);
  else
    m_path = path;
}

bool CLDFileTransport::Load(IChunkReader* reader) {
  // Only the name is read; this input has no range.
  for (IChunkReader* file = reader->FirstChild(); file != nullptr; file = reader->NextChild())
    if (file->IsName("File")) OpenFile(ReadFileName(file));
  return true;
}

void CLDFileTransport::Save(IChunkWriter* writer) {
  writer->WriteString("id", kTypeName);
  if (IChunkWriter* file = writer->AddChild("File")) file->WriteWString("name", GetFileName());
}

}  // namespace q7
