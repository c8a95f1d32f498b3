#include "tests/recorder/recorder_double.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/app/file_digest.h"

namespace q7::testing {

void CRecorderJournal::Add(const std::string& entry) {
  std::lock_guard lock(m_mutex);
  m_entries.push_back(entry);
}

std::vector<std::string> CRecorderJournal::Entries() const {
  std::lock_guard lock(m_mutex);
  return m_entries;
}

CRecorderDouble::CRecorderDouble(std::wstring path, std::shared_ptr<CRecorderJournal> journal, int index)
    : m_path(std::move(path)), m_journal(std::move(journal)), m_index(index) {}

void CRecorderDouble::Note(const std::string& call) {
  m_calls.push_back(call);
  if (m_journal) m_journal->Add(std::to_string(m_index) + " " + call);
}

void CRecorderDouble::Start() {
  std::lock_guard lock(m_mutex);
  Note("Start");
  m_started = true;
  // Appends to what is there, as the real recorder does; a path that cannot be made leaves it stopped.
  const std::filesystem::path file(m_path);
  std::error_code ignored;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
  m_file.open(file, std::ios::binary | std::ios::app);
  if (m_file) state = kRecorderWriting;
}

void CRecorderDouble::Stop() {
  std::lock_guard lock(m_mutex);
  Note("Stop");
  m_started = false;
  m_file.close();
  state = kRecorderStopped;
}

void CRecorderDouble::StartNewSegment() {
  std::lock_guard lock(m_mutex);
  Note("StartNewSegment");
}

bool CRecorderDouble::Write(const std::uint8_t* bytes, std::size_t count) {
  std::lock_guard lock(m_mutex);
  if (!m_started || refuseWrites) {
    ++m_refused;
    return false;
  }
  m_packets.emplace_back(bytes, bytes + count);
  // What the file holds is every packet taken, back to back, so a reader sees what was recorded.
  if (m_file.is_open()) m_file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count)).flush();
  return true;
}

bool CRecorderDouble::HasMetaData(const std::uint8_t* streamId16) {
  std::lock_guard lock(m_mutex);
  return m_recordedStreams.count(StreamIdHex(streamId16)) != 0;
}

void CRecorderDouble::OnStreamInfo(const std::uint8_t* streamId16, const std::vector<std::uint8_t>& metaData) {
  std::lock_guard lock(m_mutex);
  m_recordedStreams.insert(StreamIdHex(streamId16));
  Note("OnStreamInfo " + StreamIdHex(streamId16) + " " + std::string(metaData.begin(), metaData.end()));
}

void CRecorderDouble::OnMetaData(const std::uint8_t* streamId16) {
  std::lock_guard lock(m_mutex);
  Note("OnMetaData " + StreamIdHex(streamId16));
}

void CRecorderDouble::GetCurrentStreamId(std::uint8_t* streamId16) {
  std::lock_guard lock(m_mutex);
  std::memcpy(streamId16, m_currentStreamId, sizeof m_currentStreamId);
}

void CRecorderDouble::SetCurrentStreamId(const std::uint8_t* streamId16) {
  std::lock_guard lock(m_mutex);
  std::memcpy(m_currentStreamId, streamId16, sizeof m_currentStreamId);
}

std::vector<std::string> CRecorderDouble::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::size_t CRecorderDouble::Refused() const {
  std::lock_guard lock(m_mutex);
  return m_refused;
}

std::vector<std::vector<std::uint8_t>> CRecorderDouble::Packets() const {
  std::lock_guard lock(m_mutex);
  return m_packets;
}

CRecorderMakerScope::CRecorderMakerScope() {
  SetImageRecorderMaker([this](const std::wstring& path) -> std::shared_ptr<IImageRecorder> {
    std::lock_guard lock(m_mutex);
    auto made = std::make_shared<CRecorderDouble>(path, m_journal, static_cast<int>(m_made.size()));
    m_made.push_back(made);
    return made;
  });
}

CRecorderMakerScope::~CRecorderMakerScope() { SetImageRecorderMaker(nullptr); }

std::vector<std::shared_ptr<CRecorderDouble>> CRecorderMakerScope::Made() const {
  std::lock_guard lock(m_mutex);
  return m_made;
}

std::shared_ptr<CRecorderDouble> CRecorderMakerScope::Last() const {
  std::lock_guard lock(m_mutex);
  return m_made.empty() ? nullptr : m_made.back();
}

std::string StreamIdHex(const std::uint8_t* streamId16) {
  GUID id;
  std::memcpy(&id, streamId16, sizeof id);
  return GuidToHexText(id);
}

}  // namespace q7::testing
