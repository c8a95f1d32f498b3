/*
 * Builds, publishes and tears down the services the servers of a process share: the I/O pools, the
 * control port, discovery, the metadata cache and image databases. The constructor brings them up
 * in numbered steps and makes itself reachable last; the destructor withdraws them so that pending
 * work can still finish. Discovery events fill a map of records by server name, from which servers
 * are resolved, refreshed and rotated. Metadata searches are limited under m_lock, run on the pool
 * and end in the cache. SetServices has to come before the first Instance call, which copies the
 * services.
 */
#include "server/core/context.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <boost/asio/post.hpp>

#include "common/app/app_context.h"
#include "common/app/async_execute.h"
#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/app/helpers.h"
#include "common/app/log_mgr.h"
#include "common/app/path_utils.h"
#include "common/app/prefs_mgr.h"
#include "common/discovery/service_types.h"
#include "common/stream/src/crypto_engine.h"
#include "platform/base/clock.h"
#include "platform/discovery/announcer.h"
#include "platform/fs/file_system.h"
#include "server/core/client.h"
#include "server/core/discovery_announce.h"
#include "server/core/input_stream.h"
#include "server/core/item.h"
#include "server/core/output_stream.h"
#include "server/runtime/config_folder.h"
#include "server/metadata/metadata_cache.h"
#include "server/net/http_server.h"
#include "server/pipeline/crypt.h"
#include "server/transports/item_modified.h"
#include "server/transports/transmit_transports.h"
#include "server/transports/transport_factory.h"
#include "server/transports/voren_udp_transport.h"

namespace q7 {
namespace {

constexpr const char* kClusterType = vrn::discovery::kClusterServiceType;
// The shortest time between two searches for the same stream.
constexpr std::uint32_t kSearchIntervalMs = 5000;

std::unique_ptr<CContext> g_context;
// Copied, not moved, when a context is made, so one made after Release gets them again. Setting
// them later does not change a context that exists.
CContext::Services g_services;

ILogMgr* Log() {
  CAppContext* app = GetAppContext();
  return app ? app->GetLogMgr() : nullptr;
}

// The text of a preference, or the default when there is no preference manager or no such text.
bool ReadPref(const char* key, std::wstring& text) {
  CAppContext* app = GetAppContext();
  IPrefsMgr* prefs = app ? app->GetPrefsMgr() : nullptr;
  IVrnString* value = nullptr;
  // On failure the text stays as the caller had it, so callers pass an empty string and read that
  // as not set.
  if (!prefs || !prefs->TryGetString(key, &value) || !value) return false;
  text = value->GetText();
  // The text has been copied out by now; the value is the caller's to destroy.
  value->Destroy();
  return true;
}

// The caller must pass at least 16 bytes. The cache's own naming is used, so a search looks for
// files named as the cache names them.
std::wstring IdentifierFileName(const std::uint8_t* streamId16) {
  GUID identity;
  std::memcpy(GuidBytes(identity), streamId16, sizeof identity);
  return CMetaDataCache::GetFileName(identity);
}

// The IPv6 loopback address ::1.
bool IsLoopback(const vrn::CIPEndpoint& endpoint) {
  static constexpr std::array<std::uint8_t, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return endpoint.address == kLoopback;
}

}  // namespace

CColorPalette::CColorPalette()
    : m_pairs{{{kButtonFace, 0x2D2D2D},
               {kWindowText, 0xE0E0E0},
               {kWindow, 0x515151},
               {0xC0C0C0, 0x484848},
               {0xC8C8C8, 0x505050},
               {0xFFFFFF, 0x7C7C7C},
               {0x808080, 0xFFFFFF},
               {0xA0A0A0, 0xFFFFFF},
               {0xA0A0A0, 0xFFFFFF},
               {0x808080, 0xC0C0C0},
               {0xFCCF9F, 0xFCCF9F},
               {0x00A300, 0x00A300},
               {0x047EA6, 0x047EA6}}} {}

// Built on the first call, which the language makes thread-safe; the reference stays valid until
// the process ends.
const std::set<std::string>& GetMetaDetailKeys() {
  static const std::set<std::string> keys = {"Device Serial", "Driver", "Event", "Session", "Vehicle Id", "Venue"};
  return keys;
}

bool InitialisePipelineComponents() {
  CTransportFactory::RegisterBuiltIns();
  // The transmit actions reach their devices, transports and the adapter list through these makers.
  RegisterTransmitTransports();
  // A transport whose settings change (a redial, say) marks its server's configuration modified.
  SetItemModifiedMarker([](CItem* item) {
    // An item that is null or belongs to no CClient is passed over.
    if (auto* client = item ? dynamic_cast<CClient*>(item->GetClient()) : nullptr) client->SetModified(true);
  });
  // A transport that follows another server's output asks its item input's control protocol where to listen.
  SetControlProtocolFinder([](CTransport& transport) -> IControlProtocol* {
    CItem* item = transport.GetItem();
    CInputStream* input = item ? item->GetInputStream() : nullptr;
    return input ? input->GetControlProtocol() : nullptr;
  });
  // Called on its own line so that the ciphers are registered even when the engine is not ready;
  // written after the && below, the call would be skipped then. The result is true only when both
  // succeed.
  const bool ciphers = RegisterCryptoAlgorithms();
  return vrn::stream::CCryptoEngine::Instance().IsReady() && ciphers;
}

// ---- The discovery client ------------------------------------------------------------------------

void* CContext::CDiscoveryClient::GetWindow() { return GetAsyncExecuteWindow(); }

void CContext::CDiscoveryClient::OnServiceRemoved(const char*, const char* name) {
  plat::CriticalSectionLock lock(m_lock);
  // Removes the name with all its interfaces, whatever their number.
  m_servers.erase(name ? name : "");
}

void CContext::CDiscoveryClient::OnInterfaceAdded(const Record& record) {
  plat::CriticalSectionLock lock(m_lock);
  // Appended, so ResolveServer gives the interfaces in the order they were heard of until
  // RotateServer changes it.
  m_servers[record.GetName()].push_back(record);
}

// Erases one interface of a server, matched by its loc, and the name too once its last interface
// is gone, so no name keeps an empty list.
void CContext::CDiscoveryClient::OnInterfaceRemoved(const char*, const char* name, const char* key) {
  plat::CriticalSectionLock lock(m_lock);
  auto it = m_servers.find(name ? name : "");
  if (it == m_servers.end()) return;
  const std::string loc = key ? key : "";
  std::erase_if(it->second, [&](const Record& r) { return r.GetLoc() == loc; });
  if (it->second.empty()) m_servers.erase(it);
}

// Replaces the record in place, which keeps its position in the list. A record whose name or loc
// is not known is ignored, not added.
void CContext::CDiscoveryClient::OnInterfaceChanged(const Record& record) {
  plat::CriticalSectionLock lock(m_lock);
  auto it = m_servers.find(record.GetName());
  if (it == m_servers.end()) return;
  for (auto& r : it->second)
    if (r.GetLoc() == record.GetLoc()) r = record;
}

// ---- The context --------------------------------------------------------------------------------

CContext& CContext::Instance() {
  if (!g_context) g_context = std::make_unique<CContext>(g_services);
  return *g_context;
}

void CContext::Release() { g_context.reset(); }

void CContext::SetServices(Services services) { g_services = std::move(services); }

// Null when there is no core context or when it is of another class.
CContext* CContext::Current() { return dynamic_cast<CContext*>(GetCoreContext()); }

CContext::CContext(Services services) : m_services(std::move(services)) {
  // 1-2: the pool, not started yet.
  m_io = std::make_unique<CIOService>(0);
  // 3: discovery manager and its client; the palette and the catalogue map stand ready as members.
  if (m_services.makeManager) m_manager = m_services.makeManager();
  // Made even without a manager, so the methods that look up servers need no test for it.
  m_client = std::make_unique<CDiscoveryClient>();
  // 4: the control port's connections run on threads of their own; what a route hands off, on the pool.
  m_httpIo = std::make_unique<CIOService>(http::kControlPortThreads, "Q7 HTTP", "Q7 http");
  // The control port hands work to m_io, so that pool must outlive it; the destructor stops them
  // in that order.
  m_http = std::make_shared<http::CServer>(*m_httpIo, http::ServerOptions{}, m_io.get());
  // 5: the metadata folder, made when missing (a failure shows later, when storing fails).
  std::wstring folder;
  // Without the preference the folder stays empty: nothing is created on disk, but the cache is
  // still made.
  ReadPref("Voren.QM.Directories.MetaDataFolder", folder);
  CanonicalizePath(folder);
  if (!folder.empty() && !PathExists(folder)) CreateDirectoryTree(folder);
  m_cache = std::make_unique<CMetaDataCache>(folder);
  // 6
  m_io->Start();
  // Started only now, when the cache and the control port that their work may use exist.
  m_httpIo->Start();
  // 7
  if (m_manager) {
    m_manager->AddType(kClusterType, false);
    m_manager->AddType(COutputStream::kServiceType, true);
    // Set before Start, so that records reported from then on have a receiver.
    m_manager->SetClient(m_client.get());
    m_manager->Start();
    m_manager->Refresh();
  }
  // 8: without a discovery service there is no announcer at all.
  IVrnAnnouncer* announcer = nullptr;
  // A discovery object of our own wins over a shared announcer. It is kept as a member because the
  // announcer came from it.
  if (m_services.openDiscovery) {
    Services::COwnDiscovery own = m_services.openDiscovery();
    m_ownDiscovery = std::move(own.object);
    announcer = own.announcer;
  } else if (m_services.getAnnouncer) {
    announcer = m_services.getAnnouncer();
  }
  {
    if (announcer) {
      m_announcer = std::make_unique<CDiscoveryAnnounce>(announcer);
      // The reference obtained above is given back only after CDiscoveryAnnounce was built on the
      // announcer.
      announcer->Release();
    }
  }
  // 9
  {
    // The engine is shared by the whole process, so seeding it needs the lock that goes with it.
    std::lock_guard lock(ProcessRandomMutex());
    ProcessRandomEngine().seed(static_cast<std::uint32_t>(plat::UnixTimeNow()));
  }
  // Comes after every other step, so code that finds the context through these globals sees it
  // complete.
  SetServerContext(this);
  SetCoreContext(this);
  // The function holds a plain pointer to this context, which is why the destructor clears it.
  SetConfigFolderSource([this] { return GetConfigFolder(); });
}

CContext::~CContext() {
  // Goes before m_ownDiscovery, where its announcer may have come from.
  m_announcer.reset();
  m_ownDiscovery.reset();
  // Stopped first, then stripped of its types and client, so the client is detached before it is
  // destroyed below.
  if (m_manager) {
    m_manager->Stop();
    m_manager->RemoveType(COutputStream::kServiceType);
    m_manager->RemoveType(kClusterType);
    m_manager->SetClient(nullptr);
  }
  m_http->Stop();    // a listening acceptor would keep its threads waiting
  m_httpIo->Stop();  // accepted connections finish, with what they handed to the pool, which still runs
  m_io->Stop();      // pending work (searches) runs to its end; every pool thread is joined
  // Withdrawn only while it is still this one; a context set since then keeps its place. The same
  // goes for the core context and its config folder source on the next line.
  if (GetServerContext() == this) SetServerContext(nullptr);
  if (ResetCoreContext(this)) SetConfigFolderSource(nullptr);
  // Every pool thread has been joined, so nothing uses the members any more. The control port goes
  // before the two pools it was built on.
  m_imageDBs.clear();
  m_manager.reset();
  m_client.reset();
  m_cache.reset();
  m_http.reset();
  m_io.reset();
  m_httpIo.reset();
}

unsigned short CContext::GetControlPort() const { return m_http ? m_http->GetPort() : 0; }

// The id must have 16 bytes. The document is copied, so the caller may free it once this returns.
void CContext::StoreMetaData(const unsigned char* streamId16, const unsigned char* document, std::size_t size) {
  GUID identity;
  std::memcpy(GuidBytes(identity), streamId16, sizeof identity);
  m_cache->Store(identity, ByteBuffer(document, document + size));
}

bool CContext::LoadMetaData(const std::uint8_t* streamId16, std::vector<std::uint8_t>& document) {
  GUID identity;
  std::memcpy(GuidBytes(identity), streamId16, sizeof identity);
  // An empty stored document counts as not found.
  return m_cache->Load(identity, document) && !document.empty();
}

std::wstring CContext::GetMetaDataFolder() const { return m_cache->GetFolder(); }

// Returns a copy made under the lock, since another thread may set the folder meanwhile.
std::wstring CContext::GetConfigFolder() const {
  plat::CriticalSectionLock lock(m_lock);
  return m_configFolder;
}

void CContext::SetConfigFolder(const std::wstring& folder) {
  // The path is worked out before the lock is taken, so the lock covers just the exchange.
  std::wstring canonical;
  SetCanonicalPath(canonical, folder);
  plat::CriticalSectionLock lock(m_lock);
  m_configFolder = std::move(canonical);
}

void CContext::ReloadMetaDataSearchPath() {
  std::wstring text;
  ReadPref("Voren.QM.Directories.MetaDataSearchPath", text);
  // An empty piece between two ";" stays; a trailing ";" adds none.
  std::vector<std::wstring> folders;
  SplitText(text, L";", folders);
  {
    plat::CriticalSectionLock lock(m_lock);
    // Copied rather than moved, because the list is logged below after the lock has been released.
    m_searchFolders = folders;
  }
  ILogMgr* log = Log();
  if (folders.empty() || !log) return;
  log->BeginSection(L"Meta Data Search Path(s) :", kLogInfo);
  for (const auto& f : folders) log->Log(kLogInfo, L"\u2022 " + f);
  log->EndSection();
}

std::vector<std::wstring> CContext::GetSearchFolders() const {
  plat::CriticalSectionLock lock(m_lock);
  return m_searchFolders;
}

// Starts at most one search per file name in each interval and returns without waiting for it;
// what it finds shows up in the cache. Without search folders it does nothing.
void CContext::SearchMetaDataFile(const std::uint8_t* streamId16) {
  plat::CriticalSectionLock lock(m_lock);
  if (m_searchFolders.empty()) return;
  const std::wstring name = IdentifierFileName(streamId16);
  // The milliseconds are cut to 32 bits, and the unsigned difference below survives the wrap: with
  // last at 0xFFFFFF00 and now at 0x400 it is 0x500, or 1280 ms, still inside the interval.
  const auto now = static_cast<std::uint32_t>(plat::Clock().NowMs());
  auto it = m_searchTimes.find(name);
  const std::uint32_t last = it == m_searchTimes.end() ? 0 : it->second;
  // The iterator is tested as well, so a name not seen before is searched even when the clock is
  // below 5000.
  if (it != m_searchTimes.end() && now - last < kSearchIntervalMs) return;
  // Noted when the search is posted, so requests that come while it waits or runs are held back
  // too.
  m_searchTimes[name] = now;
  GUID identity;
  std::memcpy(GuidBytes(identity), streamId16, sizeof identity);
  // Works on its own copy of the folders, which a reload cannot change under it. The plain pointer
  // to this holds because the destructor runs pending pool work to its end before the members go.
  boost::asio::post(*m_io, [this, identity, name, folders = m_searchFolders] {
    RunSearch(identity, name, folders);
  });
}

// Runs on a pool thread without m_lock. The folders are tried in order, and the first file that
// can be read wins.
void CContext::RunSearch(const GUID& identity, const std::wstring& fileName,
                         const std::vector<std::wstring>& folders) {
  ILogMgr* log = Log();
  if (log) log->Log(kLogInfo, L"Meta Data Search for '" + fileName + L"' ...");
  for (const auto& folder : folders) {
    std::wstring candidate;
    SetCanonicalPath(candidate, folder);
    AppendPath(candidate, fileName);
    // A directory that happens to bear the file's name is no match.
    if (!PathExists(candidate) || IsDirectory(candidate)) continue;
    // Through the cache: never written through a link of that name, and kept in memory when the
    // folder cannot take it.
    ByteBuffer bytes;
    // A file that cannot be read does not end the search; a later folder may hold a readable one.
    if (!ReadFileContents(bytes, candidate)) continue;
    m_cache->Store(identity, bytes);
    if (log) log->Log(kLogInfo, L"Meta Data Search Found '" + candidate + L"'");
    return;
  }
}

std::shared_ptr<IImageDB> CContext::GetImageDB(const std::wstring& folder) {
  // The key is the folder as the caller wrote it, not its canonical form, so two spellings of one
  // folder get separate entries.
  auto it = m_imageDBs.find(folder);
  if (it != m_imageDBs.end()) return it->second;
  if (!m_services.openImageDB) return nullptr;
  std::wstring canonical;
  SetCanonicalPath(canonical, folder);
  auto db = m_services.openImageDB(canonical);
  // A failed opening is not remembered, so the next call tries again.
  if (db) m_imageDBs.emplace(folder, db);
  return db;
}

std::wstring CContext::GetTelemetryImageFolder() const {
  std::wstring text;
  // Empty when the preference is not set, and returned as written, without making it canonical.
  ReadPref("Voren.QM.Directories.TelemetryImageFolder", text);
  return text;
}

// Adds to the caller's list without clearing it; an unknown name adds nothing.
void CContext::ResolveServer(const std::string& name, std::vector<vrn::CIPEndpoint>& endpoints, bool withScope) {
  m_client->WithServers([&](auto& servers) {
    auto it = servers.find(name);
    if (it == servers.end()) return;
    for (const auto& record : it->second) {
      // An IPv4 record has no IPv6 endpoint to give.
      if (record.GetEndpoint().family != vrn::CIPEndpoint::kFamilyIPv6) continue;
      vrn::CIPEndpoint endpoint;
      endpoint.family = vrn::CIPEndpoint::kFamilyIPv6;
      endpoint.address = record.GetEndpoint().address;
      endpoint.port = record.GetEndpoint().port;
      // The scope is given only when asked for and never for loopback; otherwise it is 0.
      endpoint.scopeId = withScope && !IsLoopback(record.GetEndpoint()) ? record.GetEndpoint().scopeId : 0;
      endpoints.push_back(endpoint);
    }
  });
}

void CContext::DiscoverServer(const std::string& name) {
  m_client->WithServers([&](auto& servers) {
    auto it = servers.find(name);
    // Without a manager there is no one to ask, so the call does nothing, as for an unknown name.
    if (it == servers.end() || !m_manager) return;
    for (const auto& record : it->second) m_manager->Resolve(record);
  });
}

// Moves the first interface to the end: A, B, C becomes B, C, A, so the next ResolveServer gives B
// first and a caller can go on to another address.
void CContext::RotateServer(const std::string& name) {
  m_client->WithServers([&](auto& servers) {
    auto it = servers.find(name);
    // With fewer than two records there is nothing to rotate, and an empty list would make begin()
    // + 1 invalid.
    if (it == servers.end() || it->second.size() < 2) return;
    std::rotate(it->second.begin(), it->second.begin() + 1, it->second.end());
  });
}

}  // namespace q7
