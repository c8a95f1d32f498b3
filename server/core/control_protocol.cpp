/*
 * Asks a stream's sender over HTTP for its metadata document, its multicast group and recorded
 * ranges. GetMetaData and GetInfo are meant to be polled: a miss starts an asynchronous request
 * and returns false at once, and a later call finds the result in the server context or the cached
 * info. One atomic flag for each of the two keeps a second request from starting, and the
 * transports clear it as their last step. They hold flag and info weakly, so a protocol may go
 * away during a request. GetImage instead keeps its caller until the download has ended.
 */
#include "server/core/control_protocol.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/app/byte_text.h"
#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/app/path_utils.h"
#include "platform/fs/file_system.h"
#include "server/core/core_context.h"
#include "server/core/paths.h"
#include "server/net/http_client.h"
#include "server/transports/voren_udp_transport.h"

namespace q7 {

namespace {

ControlEndpoint ToEndpoint(const vrn::CIPEndpoint& found) {
  if (found.family == vrn::CIPEndpoint::kFamilyIPv4) {
    boost::asio::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), found.address.data(), bytes.size());
    return {boost::asio::ip::address_v4(bytes), found.port};
  }
  boost::asio::ip::address_v6::bytes_type bytes;
  std::memcpy(bytes.data(), found.address.data(), bytes.size());
  return {boost::asio::ip::address_v6(bytes, found.scopeId), found.port};
}

// Collects a reply's body in `body`, at most `limit` bytes: a longer one fails the reply, and one that
// announces more is refused at its head, before anything is kept.
void CollectBody(http::CResponse& response, std::string& body, std::size_t limit) {
  response.SetBodyLimit(limit);
  // The sink keeps a reference, so the string must outlive the response; both transports ensure
  // this by capturing themselves in the completion handler.
  response.SetBodySink([&body](const char* data, std::size_t size) {
    body.append(data, size);
    return true;
  });
}

}  // namespace

bool CControlProtocol::GetMetaData(const std::uint8_t* streamId16, std::vector<std::uint8_t>& document) {
  ICoreContext* context = GetCoreContext();
  if (!context) return false;
  if (context->LoadMetaData(streamId16, document)) return true;
  // Asked for on each miss, even while a fetch is running, so a local file can still supply the
  // document.
  context->SearchMetaDataFile(streamId16);
  ControlEndpoint endpoint;
  // The load only spares needless resolving; the exchange below decides. Resolving has to come
  // before the flag is set: a failure after it would leave the flag on with no transport to clear
  // it, and no fetch would start again.
  if (m_metaDataRequest->load(std::memory_order_acquire) || !ResolveEndpoint(endpoint)) return false;
  // Only the caller that turns the flag on starts a fetch: callers on several I/O threads poll at once.
  if (m_metaDataRequest->exchange(true, std::memory_order_acq_rel)) return false;
  CMetaDataTransport::Start(endpoint, GetName(), streamId16, m_metaDataRequest, m_timeout, m_metaDataBody);
  return false;
}

// ---------------------------------------------------------------------------------------------------------

void CControlProtocolTcp::SetServerAddress(std::uint32_t ipv4, std::uint16_t port) {
  // Keeps ResolveEndpoint from pairing the address of one call with the port of another.
  std::lock_guard lock(m_lock);
  m_address = ipv4;
  m_port = port;
}

bool CControlProtocolTcp::ResolveEndpoint(ControlEndpoint& endpoint) {
  std::lock_guard lock(m_lock);
  if (m_address == 0 || m_port == 0) return false;
  // This Asio constructor takes the number in host order: 0xC0A80105 is 192.168.1.5.
  endpoint = ControlEndpoint(boost::asio::ip::address_v4(m_address), m_port);
  return true;
}

// ---------------------------------------------------------------------------------------------------------

CControlProtocolDiscovery::CControlProtocolDiscovery(CVorenUDPTransport& transport) : m_transport(transport) {}

std::string CControlProtocolDiscovery::GetName() { return m_transport.GetAddressName(); }

// Takes the first endpoint known, which is why Rediscover rotates the list to try another. With
// none known it asks for discovery and fails, leaving the retry to the next poll.
bool CControlProtocolDiscovery::ResolveEndpoint(ControlEndpoint& endpoint) {
  ICoreContext* context = GetCoreContext();
  if (!context) return false;
  const std::string name = GetName();
  std::vector<vrn::CIPEndpoint> found;
  context->ResolveServer(name, found, true);
  if (found.empty()) {
    context->DiscoverServer(name);
    return false;
  }
  endpoint = ToEndpoint(found.front());
  return true;
}

bool CControlProtocolDiscovery::GetInfo(CInfo& info) {
  // The flag is cleared only after the request wrote the info: seen clear, the info is whole.
  if (m_infoRequest->load(std::memory_order_acquire)) return false;
  {
    std::lock_guard lock(m_infoLock);
    if (m_info) {
      info = *m_info;
      return true;
    }
  }
  ControlEndpoint endpoint;
  if (!ResolveEndpoint(endpoint)) return false;
  if (m_infoRequest->exchange(true, std::memory_order_acq_rel)) return false;
  auto cached = std::make_shared<CInfo>();
  {
    std::lock_guard lock(m_infoLock);
    // The protocol must own the new info before the request starts, as the transport's weak
    // pointer would otherwise expire and the reply be lost.
    m_info = cached;
  }
  CInfoTransport::Start(endpoint, GetName(), cached, m_infoRequest, GetRequestTimeout());
  return false;
}

void CControlProtocolDiscovery::Rediscover() {
  std::shared_ptr<CInfo> dropped;
  {
    std::lock_guard lock(m_infoLock);
    // A request still running loses its target once this pointer is gone, so its late reply cannot
    // bring the old information back. Its flag stays set until it ends, and GetInfo returns false
    // until then.
    dropped.swap(m_info);
  }
  ICoreContext* context = GetCoreContext();
  if (!context) return;
  const std::string name = GetName();
  context->RotateServer(name);
  context->DiscoverServer(name);
}

bool CControlProtocolDiscovery::GetImage(std::int64_t begin, std::int64_t end, const std::wstring& destination,
                                         const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                                         const std::function<bool()>& cancel) {
  ICoreContext* context = GetCoreContext();
  ControlEndpoint endpoint;
  if (!context || destination.empty() || !ResolveEndpoint(endpoint)) return false;
  const std::wstring temp = MakeTempFileInTempFolder();
  if (temp.empty()) return false;
  const std::string tempPath = WideToUtf8(temp);
  if (!CreateParentDirectory(temp)) {
    std::remove(tempPath.c_str());
    return false;
  }
  // Times below zero are sent as 0.
  const auto fileTime = [](std::int64_t t) { return t > 0 ? static_cast<std::uint64_t>(t) : 0; };
  http::CAsyncClient::Progress percent;
  // Percentages are passed on as parts of 100, so 37 becomes progress(37, 100). Without a callback
  // the wrapper stays empty, since calling an empty std::function throws.
  if (progress) percent = [progress](std::int32_t p) { progress(static_cast<std::uint64_t>(p), 100); };
  http::CAsyncClient::Cancel stop;
  if (cancel) stop = [cancel] { return cancel(); };
  http::CSyncClient client(context->GetIOService(), endpoint, std::move(percent), std::move(stop), GetRequestTimeout());
  const std::unique_ptr<http::CResponse> response =
      client.Download(temp, http::eGet, MakeControlImagePath(GetName(), fileTime(begin), fileTime(end)));
  bool moved = false;
  if (response && response->GetStatus() == 200) {
    const std::string target = WideToUtf8(destination);
    // A rename within one file system replaces the destination in a single step, so readers see
    // the old file or the whole new one. It cannot cross file systems and then sets errno to
    // EXDEV, which is read before another call can change it.
    if (std::rename(tempPath.c_str(), target.c_str()) == 0) {
      // The download is on disk already; the new name must be too before the fetch counts as done.
      moved = plat::FlushFolderOf(target);
    } else if (errno == EXDEV) {
      // Another file system: a flushed copy beside the destination is renamed over it.
      moved = plat::CopyFile(tempPath, target, false);
    }
  }
  std::remove(tempPath.c_str());  // gone after a rename; left after a copy or a failure
  return moved;
}

// ---------------------------------------------------------------------------------------------------------

bool CInfoTransport::ParseReply(const std::string& body, const ControlEndpoint& endpoint, CInfo& info) {
  boost::property_tree::ptree tree;
  try {
    std::istringstream in(body);
    boost::property_tree::read_json(in, tree);
  } catch (const boost::property_tree::ptree_error&) {
    return false;
  }
  std::vector<std::uint8_t> id;
  // Checked before anything is written, so a rejected reply leaves info untouched. 32 hex digits
  // give the 16 bytes needed.
  if (!HexDecodeText(tree.get<std::string>("MD5", ""), id) || id.size() != info.identifier.size()) return false;
  std::copy(id.begin(), id.end(), info.identifier.begin());
  info.multicastAddress = tree.get<std::string>("McastAddress", "");
  // The default also stands in for a value that is not a number.
  info.multicastPort = tree.get<std::int32_t>("McastPort", 0);
  const auto address = endpoint.address();
  // The interface the sender was reached through: fe80::1%3 gives 3, while ::1 and IPv4 give 0.
  info.scope = address.is_v6() && !address.is_loopback() ? static_cast<std::int32_t>(address.to_v6().scope_id()) : 0;
  return true;
}

void CInfoTransport::Start(const ControlEndpoint& endpoint, const std::string& streamName, std::weak_ptr<CInfo> info,
                           std::weak_ptr<std::atomic<bool>> flag, std::chrono::milliseconds timeout) {
  ICoreContext* context = GetCoreContext();
  std::shared_ptr<CInfoTransport> self(new CInfoTransport(endpoint, std::move(info), std::move(flag)));
  if (!context) {
    // No handler will run on this path, so the flag is cleared here; otherwise GetInfo would wait
    // forever.
    if (auto f = self->m_flag.lock()) f->store(false, std::memory_order_release);
    return;
  }
  auto client = http::MakeAsyncClient(context->GetIOService(), endpoint, {}, {}, timeout);
  CollectBody(client->GetResponse(), self->m_body, kMaxBody);
  client->Request(http::eGet, MakeControlInfoPath(streamName), [self](std::unique_ptr<http::CResponse>& response) {
    // Parsed into a local first, so a failed reply leaves the cached info as it was. The write
    // precedes the release store below, which pairs with the acquire load in GetInfo.
    CInfo parsed;
    if (response && response->GetStatus() == 200 && ParseReply(self->m_body, self->m_endpoint, parsed)) {
      if (auto cached = self->m_info.lock()) *cached = parsed;
    }
    self->m_body.clear();
    if (auto f = self->m_flag.lock()) f->store(false, std::memory_order_release);
  });
}

// ---------------------------------------------------------------------------------------------------------

CMetaDataTransport::CMetaDataTransport(const ControlEndpoint& endpoint, const std::string& streamName,
                                       const std::uint8_t* streamId16, std::weak_ptr<std::atomic<bool>> flag,
                                       std::chrono::milliseconds timeout, std::shared_ptr<std::string> body)
    : m_endpoint(endpoint), m_name(streamName), m_body(std::move(body)), m_flag(std::move(flag)), m_timeout(timeout) {
  // Copied because the caller's pointer need not last until the reply.
  std::memcpy(m_id.data(), streamId16, m_id.size());
}

void CMetaDataTransport::Start(const ControlEndpoint& endpoint, const std::string& streamName,
                               const std::uint8_t* streamId16, std::weak_ptr<std::atomic<bool>> flag,
                               std::chrono::milliseconds timeout, std::shared_ptr<std::string> body) {
  std::shared_ptr<CMetaDataTransport> self(
      new CMetaDataTransport(endpoint, streamName, streamId16, std::move(flag), timeout, std::move(body)));
  // Attempt calls shared_from_this, which works only once a shared_ptr owns the object, so the
  // constructor cannot start it.
  self->Attempt();
}

void CMetaDataTransport::Done() {
  // Must come before the flag is cleared: from then on another fetch may be filling the same
  // buffer.
  m_body->clear();  // its memory stays for the protocol's next fetch
  if (auto f = m_flag.lock()) f->store(false, std::memory_order_release);
}

void CMetaDataTransport::Attempt() {
  ICoreContext* context = GetCoreContext();
  if (!context) {
    Done();
    return;
  }
  // A second attempt must not append its Base64 text to the body of the first one's 404 reply.
  m_body->clear();
  auto client = http::MakeAsyncClient(context->GetIOService(), m_endpoint, {}, {}, m_timeout);
  auto self = shared_from_this();
  CollectBody(client->GetResponse(), *m_body, kMaxBody);
  const std::string path = m_attempt == 0 ? MakeMetaDataHashPath(m_id.data()) : MakeControlMetaDataPath(m_name);
  client->Request(http::eGet, path, [self](std::unique_ptr<http::CResponse>& response) {
    // No response counts as 503, which ends the fetch without trying the name.
    const std::int32_t status = response ? response->GetStatus() : 503;
    if (status == 200) {
      const std::vector<std::uint8_t> document = Base64DecodeLenient(*self->m_body);
      ICoreContext* current = GetCoreContext();
      if (current && !document.empty()) {
        // The name path returns whatever document the output has now, which may not be the one
        // asked for; a differing MD5 keeps it from being stored under this identity.
        const GUID digest = Md5OfBuffer(document.data(), document.size());
        if (std::memcmp(GuidBytes(digest), self->m_id.data(), self->m_id.size()) == 0)
          current->StoreMetaData(self->m_id.data(), document.data(), document.size());
      }
    }
    // A sender known only by address has no name to ask by: the identity is all there is.
    if (self->m_attempt == 0 && status == 404 && !self->m_name.empty()) {
      // The flag stays set across both attempts, so no other fetch gets in between. With the
      // counter at 1, a further 404 ends in Done.
      self->m_attempt = 1;
      self->Attempt();
      return;
    }
    self->Done();
  });
}

}  // namespace q7
