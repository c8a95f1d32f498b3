#include "server/core/output_stream.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/storage/chunk.h"
#include "platform/base/clock.h"
#include "server/core/context.h"
#include "server/core/item.h"
#include "server/core/status.h"
#include "server/net/http_connection.h"
#include "server/net/http_message.h"
#include "server/net/http_server.h"
#include "common/app/file_digest.h"
#include "common/app/helpers.h"
#include "platform/base/unicode.h"
#include "server/core/runtime/item_visitor.h"
#include "server/pipeline/action_factory.h"
#include "server/pipeline/data_api.h"
#include "server/pipeline/tx_multicast.h"

namespace q7 {
namespace {

// The summary's entries: kinds that publish under the output's instance name, and the export.
class CActionSummaryVisitor final : public CPacketActionVisitor {
 public:
  explicit CActionSummaryVisitor(COutputStream& stream) : m_stream(stream) {}
  void VisitTxFile(CPacketTxFile*) override { Add(m_stream.GetInstanceName()); }
  void VisitTxMulticast(CPacketTxMC*) override { Add(m_stream.GetInstanceName()); }
  void VisitExport(CPacketDataAPI*) override { Add(L"API"); }
  std::wstring text;

 private:
  void Add(const std::wstring& entry) {
    if (m_any) text += L", ";
    text += entry;
    m_any = true;
  }
  COutputStream& m_stream;
  bool m_any = false;
};

// The stream identifier of the output: each transmitting and export action answers, the last one stands.
// The transmit kinds join as their actions are built.
class CActionMetaDataVisitor final : public CPacketActionVisitor {
 public:
  void VisitExport(CPacketDataAPI* action) override { Ask(action); }
  std::uint8_t id[16] = {};

 private:
  void Ask(IPacketAction* action) { action->GetStreamId(id); }
};

}  // namespace

COutputStreamAction::COutputStreamAction(COutputStream* stream) : CPacketAction(nullptr) { SetOutputStream(stream); }

COutputStream::COutputStream() : m_actions(new COutputStreamAction(this)) {}

// An output dropped without being detached (one whose load failed, one never added) would leak its tree,
// or leave its parent holding a released child: it detaches here.
COutputStream::~COutputStream() { DetachActions(); }

bool COutputStream::Start() {
  if (m_started) return true;
  if (GetStartDelayMs() != 0) return false;
  m_started = true;
  if (CPacketTxMC* transmitter = m_transmitter) {
    transmitter->OnOutputActivated();
    RegisterRoutes();
  }
  return true;
}

void COutputStream::Stop() {
  if (!m_started.exchange(false)) return;
  if (CPacketTxMC* transmitter = m_transmitter) {
    transmitter->OnOutputDeactivated();
    Revoke();
    UnregisterRoutes();
  }
}

void COutputStream::Restart() {
  Revoke();
  m_restartListeners.Fire();
}

void COutputStream::Revoke() {
  m_lastRevokeMs = plat::Clock().NowMs();
  m_revoked = true;
}

std::uint64_t COutputStream::GetStartDelayMs() const {
  if (!m_revoked) return 0;
  const std::uint64_t elapsed = plat::Clock().NowMs() - m_lastRevokeMs.load();
  return elapsed >= kRestartHoldMs ? 0 : kRestartHoldMs - elapsed;
}

void COutputStream::Accept(IItemVisitor& visitor) {
  visitor.VisitOutputStream(this);
  visitor.EndVisit();
}

void COutputStream::NotifyDataArrived() {
  if (CItem* item = m_item) item->NotifyDataArrived(*this);
}

IItem* COutputStream::GetItem() { return m_item; }

void COutputStream::SetTransmitter(CPacketTxMC* action) {
  CPacketTxMC* none = nullptr;
  m_transmitter.compare_exchange_strong(none, action);
}

void COutputStream::AttachActions(IPacketAction* parent) {
  if (!m_actions || !parent) return;
  m_actions->SetParent(parent);
  parent->AddChild(m_actions);
}

void COutputStream::DetachActions() {
  if (!m_actions) return;
  if (IPacketAction* parent = m_actions->GetParent()) parent->RemoveChild(m_actions);
  m_actions->Release();
  m_actions = nullptr;
}

bool COutputStream::Load(IChunkReader* reader) {
  const bool ok = reader->ReadWString("Name", &m_name, true);
  IChunkReader* child = ok ? reader->FirstChild() : nullptr;
  if (!child) return ok;
  if (child->IsName("DAQ") && m_actions)
    if (IChunkReader* actions = child->FirstChild()) LoadPacketActions(this, m_actions, actions);
  return ok;
}

void COutputStream::Save(IChunkWriter* writer) {
  writer->WriteWString("Name", m_name);
  IChunkWriter* daq = writer->AddChild("DAQ");
  if (daq && m_actions) m_actions->Save(daq);
}

std::wstring COutputStream::GetInstanceName() {
  CItem* item = m_item;
  if (!item || !item->GetItemClient()) return {};
  std::wstring prefix;
  if (!item->GetItemClient()->GetClusterStreamPrefix(prefix)) prefix = CContext::GetComputerName();
  return prefix + L"." + item->GetName() + L"." + m_name;
}

std::wstring COutputStream::GetActionsSummary() {
  CActionSummaryVisitor visitor(*this);
  if (m_actions) m_actions->Accept(visitor);
  return visitor.text;
}

bool COutputStream::GetStreamId(std::uint8_t* streamId16) {
  CActionMetaDataVisitor visitor;
  if (m_actions) m_actions->Accept(visitor);
  std::copy(visitor.id, visitor.id + 16, streamId16);
  return std::any_of(visitor.id, visitor.id + 16, [](std::uint8_t b) { return b != 0; });
}

// Routes -------------------------------------------------------------------------------------------------

namespace {

constexpr std::int32_t kMethodGet = 0;
constexpr const char* kJsonType = "application/json; charset=UTF-8";
constexpr const char* kHtmlType = "text/html";

void Reply(http::CConnection& connection, std::int32_t status, const char* type, std::string body) {
  http::MakeResponse(connection.GetResponse(), status, type, std::move(body));
  connection.SendResponse();
}

}  // namespace

std::vector<std::string> COutputStream::MakeRoutePatterns(const std::string& routeKey) {
  // The key is only percent-encoded: a "." in it matches any character of a request path.
  const std::string key = http::UrlEncode(routeKey);
  return {"/control/" + key + "/info", "/control/" + key + "/metadata",
          "/control/" + key + "/image/([0-9]+)/([0-9]+)", "/ui/" + key + "/q7_item.htm", "/ui/Item/" + key};
}

void COutputStream::RegisterRoutes() {
  CContext* context = CContext::Current();
  std::shared_ptr<COutputStream> self = weak_from_this().lock();
  if (context == nullptr || !self) return;
  const std::string key = plat::WideToUtf8String(GetInstanceName());
  if (key.empty()) return;  // an output without an item and client has no name to publish under
  {
    std::lock_guard lock(m_routeLock);
    if (!m_routeKey.empty()) return;
    m_routeKey = key;
  }
  using Handler = void (COutputStream::*)(http::CConnection&);
  static constexpr Handler kHandlers[] = {&COutputStream::OnInfo, &COutputStream::OnMetaData, &COutputStream::OnImage,
                                          &COutputStream::OnItemPage, &COutputStream::OnItemStatus};
  const std::vector<std::string> patterns = MakeRoutePatterns(key);
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const Handler handler = kHandlers[i];
    context->GetHttpServer().AddRoute(kMethodGet, patterns[i],
                                      [self, handler](http::CConnection& c) { ((*self).*handler)(c); });
  }
}

void COutputStream::UnregisterRoutes() {
  CContext* context = CContext::Current();
  if (context == nullptr) return;
  std::string key;
  {
    std::lock_guard lock(m_routeLock);
    key.swap(m_routeKey);
  }
  if (key.empty()) return;
  for (const std::string& pattern : MakeRoutePatterns(key)) context->GetHttpServer().RemoveRoute(kMethodGet, pattern);
}

void COutputStream::OnInfo(http::CConnection& connection) {
  // Followers read the group to join and the stream they will get there; the spacing is what they expect.
  std::string body = "{ \"status\": \"error\"}";
  GUID id{};
  CPacketTxMC* transmitter = m_transmitter;
  if (transmitter != nullptr && transmitter->GetStreamId(GuidBytes(id)))
    body = fmt::format("{{ \"status\": \"ok\", \"MD5\": \"{}\", \"McastAddress\": \"{}\", \"McastPort\": {} }}",
                       GuidToHexText(id), transmitter->GetGroupAddress(), transmitter->GetGroupPort());
  Reply(connection, 200, kJsonType, std::move(body));
}

void COutputStream::OnMetaData(http::CConnection& connection) {
  std::vector<std::uint8_t> document;
  std::string body;
  CItem* item = CStream::GetItem();
  if (m_transmitter && item != nullptr && item->GetRoot().GetMetaData(document) && !document.empty())
    Base64EncodeBytes(document, body);
  if (body.empty())
    Reply(connection, 404, kHtmlType, {});
  else
    Reply(connection, 200, kHtmlType, std::move(body));
}

void COutputStream::OnImage(http::CConnection& connection) {
  // Only a file-playback transmit records the image this route serves.
  Reply(connection, 404, kHtmlType, {});
}

void COutputStream::OnItemPage(http::CConnection& connection) {
  // The page comes with the web files; until then there is none to fill.
  Reply(connection, 404, kHtmlType, {});
}

void COutputStream::OnItemStatus(http::CConnection& connection) {
  CPropTreeBuilder builder;
  if (CItem* item = CStream::GetItem()) item->Accept(builder);
  Reply(connection, 200, kJsonType, WriteJson(builder.GetTree()));
}

}  // namespace q7
