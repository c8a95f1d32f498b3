/*
 * Builds the surroundings of the core tests: XML written to and read from strings, a context whose
 * folders lie in a temporary home, and an output served by a server of its own. Metadata goes from
 * name and value pairs to a saved document, whose MD5 is the key it is stored under. The context
 * fixture sets its preferences before it makes the context, and the served output takes down its
 * routes before the server drops the item.
 */
#include "tests/core/core_fixtures.h"

#include <algorithm>
#include <cstring>

#include "common/app/file_digest.h"
#include "platform/base/unicode.h"
#include "server/core/item.h"
#include "server/core/output_stream.h"
#include "server/core/server.h"
#include "server/metadata/metadata.h"
#include "server/net/http_message.h"
#include "server/pipeline/packet.h"
#include "server/pipeline/tx_multicast.h"
#include "tests/transports/test_transport.h"

namespace q7::testing {

std::string PrintXml(const char* element, const std::function<void(IChunkWriter*)>& fill) {
  std::string out;
  IChunkWriter* root = nullptr;
  if (!Storage::CreateXMLStringWriter(out, &root)) return "<unprintable>";
  fill(root->AddChild(element));
  // When Commit fails, whatever reached the string is replaced by the marker, so a partial
  // document is not compared as if it were whole.
  if (!root->Commit()) out = "<unprintable>";
  root->Destroy();
  return out;
}

bool ReadXml(const std::string& xml, const std::function<bool(IChunkReader*)>& read) {
  IChunkReader* root = nullptr;
  if (!Storage::CreateXMLMemoryReader(xml.data(), xml.size(), &root)) return false;
  IChunkReader* element = root->FirstChild();
  // A document without an element answers false, and read is not called.
  const bool ok = element && read(element);
  root->Destroy();
  return ok;
}

CContextFixture::CContextFixture(CContext::Services services) {
  m_prefs->SetString("Voren.QM.Directories.MetaDataFolder", (home / "meta").wstring());
  // Recordings stay in the home too, whatever a test forgets to set.
  m_prefs->SetString("Voren.QM.Directories.TelemetryImageFolder", (home / "images").wstring());
  m_prefs->SetString("Voren.QM.Directories.TelemetryTempFolder", (home / "temp").wstring());
  m_context = std::make_unique<CContext>(std::move(services));
}

// The context goes first, while the home and the preferences it was made on still exist.
CContextFixture::~CContextFixture() { m_context.reset(); }

std::array<std::uint8_t, 16> CContextFixture::StoreDocument(const std::string& document) {
  const GUID digest = Md5OfBuffer(document.data(), document.size());
  std::array<std::uint8_t, 16> id;
  // The identifier is the digest's 16 bytes, so equal documents get the same one.
  std::memcpy(id.data(), GuidBytes(digest), 16);
  m_context->StoreMetaData(id.data(), reinterpret_cast<const unsigned char*>(document.data()), document.size());
  return id;
}

std::string MetaDataDocument(const std::vector<std::pair<std::string, std::wstring>>& details) {
  CMetaData metadata;
  for (const auto& [name, value] : details) {
    auto detail = std::make_shared<CMetaDetail>();
    detail->SetName(name);
    detail->SetValue(value);
    metadata.GetDetails().Add(detail);
  }
  ByteBuffer bytes;
  // Throws instead of returning an empty string, which StoreDetails would go on to hash and store.
  if (!metadata.SaveToBuffer(bytes)) throw std::runtime_error("metadata document not written");
  return std::string(bytes.begin(), bytes.end());
}

std::array<std::uint8_t, 16> CContextFixture::StoreDetails(
    const std::vector<std::pair<std::string, std::wstring>>& details, std::string* document) {
  const std::string text = MetaDataDocument(details);
  // The caller gets the very bytes that are hashed and stored, to compare with what comes back
  // later.
  if (document != nullptr) *document = text;
  return StoreDocument(text);
}

CServedOutput::CServedOutput(const std::wstring& itemName)
    : server(std::make_unique<CServer>()), item(CItem::Create()) {
  item->SetName(itemName);
  item->GetInputStream()->SetTransport(std::make_unique<CRecordingTransport>());
  output = item->CreateOutput();
  output->Bind(item.get(), L"Out");
  item->GetOutputs().Add(output);
  server->GetItems().Add(item);
}

CServedOutput::~CServedOutput() {
  // The member is public, so a test may have let go of the output already.
  if (output) output->UnregisterRoutes();
  server->GetItems().Clear();
}

CPacketTxMC* CServedOutput::AddTransmitter() {
  auto* tx = AddAction<CPacketTxMC>(*output);
  tx->SetOutputStream(output.get());
  return tx;
}

std::string CServedOutput::RouteKey() const {
  // UTF-8 comes first, so a letter outside ASCII is encoded byte by byte: é becomes two escapes.
  return http::UrlEncode(plat::WideToUtf8String(output->GetInstanceName()));
}

void AcceptActions(COutputStream& output, IPacketActionVisitor& visitor) {
  // ADD_FAILURE marks the test as failed but lets it run on; the visitor has then seen nothing.
  if (!output.WithActions([&](COutputStreamAction& root) { root.Accept(visitor); }))
    ADD_FAILURE() << "the output has no action tree";
}

void CPeerProtocol::SetServerAddress(std::uint32_t ipv4, std::uint16_t port) {
  std::lock_guard lock(m_mutex);
  // Repeated addresses are kept, in the order of the calls.
  m_peers.emplace_back(ipv4, port);
}

std::vector<std::pair<std::uint32_t, std::uint16_t>> CPeerProtocol::Peers() {
  std::lock_guard lock(m_mutex);
  // A copy made under the lock, so the caller can walk it while more peers arrive.
  return m_peers;
}

}  // namespace q7::testing
