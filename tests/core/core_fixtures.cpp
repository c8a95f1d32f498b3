#include "tests/core/core_fixtures.h"

#include <cstring>

#include "common/app/app_context.h"
#include "common/app/file_digest.h"
#include "server/pipeline/packet.h"

namespace q7::testing {

std::string PrintXml(const char* element, const std::function<void(IChunkWriter*)>& fill) {
  std::string out;
  IChunkWriter* root = nullptr;
  if (!Storage::CreateXMLStringWriter(out, &root)) return "<unprintable>";
  fill(root->AddChild(element));
  if (!root->Commit()) out = "<unprintable>";
  root->Destroy();
  return out;
}

bool ReadXml(const std::string& xml, const std::function<bool(IChunkReader*)>& read) {
  IChunkReader* root = nullptr;
  if (!Storage::CreateXMLMemoryReader(xml.data(), xml.size(), &root)) return false;
  IChunkReader* element = root->FirstChild();
  const bool ok = element && read(element);
  root->Destroy();
  return ok;
}

bool SpinUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

CContextFixture::CContextFixture(CContext::Services services) {
  m_prefs = com::CComObject<CQMPrefsMgr>::CreateInstance();
  m_prefs->AddRef();
  m_prefs->RegisterDefaults();
  m_prefs->SetRootName("Voren.QM");
  m_prefs->LoadAll();
  GetAppContext()->SetPrefsMgr(m_prefs);
  m_prefs->SetString("Voren.QM.Directories.MetaDataFolder", (home / "meta").wstring());
  // Recordings stay in the home too, whatever a test forgets to set.
  m_prefs->SetString("Voren.QM.Directories.TelemetryImageFolder", (home / "images").wstring());
  m_prefs->SetString("Voren.QM.Directories.TelemetryTempFolder", (home / "temp").wstring());
  m_context = std::make_unique<CContext>(std::move(services));
}

CContextFixture::~CContextFixture() {
  m_context.reset();
  GetAppContext()->SetPrefsMgr(nullptr);
  m_prefs->Release();
}

std::array<std::uint8_t, 16> CContextFixture::StoreDocument(const std::string& document) {
  const GUID digest = Md5OfBuffer(document.data(), document.size());
  std::array<std::uint8_t, 16> id;
  std::memcpy(id.data(), GuidBytes(digest), 16);
  m_context->StoreMetaData(id.data(), reinterpret_cast<const unsigned char*>(document.data()), document.size());
  return id;
}

std::string CRecordAction::Ops() const {
  std::lock_guard lock(m_mutex);
  return m_ops;
}

std::vector<std::uint16_t> CRecordAction::Sequences() const {
  std::lock_guard lock(m_mutex);
  return m_sequences;
}

void CRecordAction::Note(char op, const CPacket& packet) {
  {
    std::lock_guard lock(m_mutex);
    if (recordSequences) {
      m_ops += op;
      m_sequences.push_back(packet.GetSequence());
    }
  }
  m_count.fetch_add(1);
}

void CRecordAction::Op(char op) {
  std::lock_guard lock(m_mutex);
  m_ops += op;
}

void CPeerProtocol::SetServerAddress(std::uint32_t ipv4, std::uint16_t port) {
  std::lock_guard lock(m_mutex);
  m_peers.emplace_back(ipv4, port);
}

std::vector<std::pair<std::uint32_t, std::uint16_t>> CPeerProtocol::Peers() {
  std::lock_guard lock(m_mutex);
  return m_peers;
}

}  // namespace q7::testing
