// How an item input learns about the stream it receives: the sender's multicast group and, above all, the
// metadata document that a stream identifier names. The plain protocol knows only this server's metadata
// (its cache and search folders); the TCP variant asks the server a type-5 packet named, the discovery
// variant the server that discovery found under the followed stream's service name.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/transports/control_protocol_interface.h"

namespace q7 {

class CVorenUDPTransport;

using ControlEndpoint = boost::asio::ip::tcp::endpoint;

class CControlProtocol : public IControlProtocol {
 public:
  CControlProtocol() = default;

  void SetServerAddress(std::uint32_t, std::uint16_t) override {}
  bool GetInfo(CInfo&) override { return false; }
  void Rediscover() override {}
  // The server context's metadata cache; else a search of its search folders is started and, when the
  // sender's control port is known and no fetch runs, the document is fetched from it.
  bool GetMetaData(const std::uint8_t* streamId16, std::vector<std::uint8_t>& document) override;
  bool GetImage(std::int64_t, std::int64_t, const std::wstring&, const std::function<void(std::uint64_t, std::uint64_t)>&,
                const std::function<bool()>&) override {
    return false;
  }
  // The sending server's control endpoint; the plain protocol knows none.
  virtual bool ResolveEndpoint(ControlEndpoint& endpoint) {
    (void)endpoint;
    return false;
  }
  // The followed output's name on the sender, UTF-8; empty when the sender is known only by address.
  virtual std::string GetName() { return {}; }

  // How long a connect, or a silence while reading, may last in the requests to the sender.
  void SetRequestTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
  std::chrono::milliseconds GetRequestTimeout() const { return m_timeout; }
  // A metadata fetch is under way.
  bool IsFetchingMetaData() const { return m_metaDataRequest->load(std::memory_order_acquire); }

 private:
  std::chrono::milliseconds m_timeout{3000};
  // Set by the caller that starts a fetch, cleared by the fetch's last step; the fetch holds it weakly.
  std::shared_ptr<std::atomic<bool>> m_metaDataRequest = std::make_shared<std::atomic<bool>>(false);
  // The body buffer of the fetches, which the flag lets run one at a time.
  std::shared_ptr<std::string> m_metaDataBody = std::make_shared<std::string>();
};

// The sender is the server a type-5 packet of the stream named.
class CControlProtocolTcp final : public CControlProtocol {
 public:
  void SetServerAddress(std::uint32_t ipv4, std::uint16_t port) override;
  // True when both the address and the port are set.
  bool ResolveEndpoint(ControlEndpoint& endpoint) override;

 private:
  std::mutex m_lock;
  std::uint32_t m_address = 0;
  std::uint16_t m_port = 0;
};

// The sender is the server discovery knows under the followed stream's service name.
class CControlProtocolDiscovery final : public CControlProtocol {
 public:
  // The transport outlives the protocol's use: the input stream replaces both together.
  explicit CControlProtocolDiscovery(CVorenUDPTransport& transport);

  // False while a request runs or no server is known (one is then looked for); true with what the last
  // request learnt, which may be empty (no group, port 0) when it failed.
  bool GetInfo(CInfo& info) override;
  // Drops what was learnt, moves on from the first endpoint of several and has the server resolved again.
  void Rediscover() override;
  // Downloads the range from the sender into a temporary file, which replaces the destination only when
  // the whole reply arrived with status 200; the destination is left as it was otherwise.
  bool GetImage(std::int64_t begin, std::int64_t end, const std::wstring& destination,
                const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                const std::function<bool()>& cancel) override;
  bool ResolveEndpoint(ControlEndpoint& endpoint) override;
  std::string GetName() override;

  bool IsFetchingInfo() const { return m_infoRequest->load(std::memory_order_acquire); }

 private:
  CVorenUDPTransport& m_transport;
  std::mutex m_infoLock;  // the cached info's pointer: GetInfo copies on one thread while Rediscover drops it
  std::shared_ptr<CInfo> m_info;
  std::shared_ptr<std::atomic<bool>> m_infoRequest = std::make_shared<std::atomic<bool>>(false);
};

// One request for a stream's information; it fills the cached info and clears the flag when it ends, and
// does nothing to either once its protocol is gone.
class CInfoTransport : public std::enable_shared_from_this<CInfoTransport> {
 public:
  // A longer body fails the reply; one announced longer is refused before any of it is kept.
  static constexpr std::size_t kMaxBody = 10239;

  static void Start(const ControlEndpoint& endpoint, const std::string& streamName, std::weak_ptr<CInfo> info,
                    std::weak_ptr<std::atomic<bool>> flag, std::chrono::milliseconds timeout);

  // The information a 200 reply's body holds; false (nothing taken) without a 16-byte "MD5".
  static bool ParseReply(const std::string& body, const ControlEndpoint& endpoint, CInfo& info);

 private:
  CInfoTransport(const ControlEndpoint& endpoint, std::weak_ptr<CInfo> info, std::weak_ptr<std::atomic<bool>> flag)
      : m_endpoint(endpoint), m_info(std::move(info)), m_flag(std::move(flag)) {}

  ControlEndpoint m_endpoint;
  std::string m_body;
  std::weak_ptr<CInfo> m_info;
  std::weak_ptr<std::atomic<bool>> m_flag;
};

// One fetch of a metadata document: by its identity first and, when the sender has no such document under
// that path, by the followed output's name. A document whose digest is its identity is stored.
class CMetaDataTransport : public std::enable_shared_from_this<CMetaDataTransport> {
 public:
  // The longest reply body taken (a document's Base64 text): well beyond what a real channel list
  // needs. A reply announcing more is refused before any of it is kept.
  static constexpr std::size_t kMaxBody = 4u << 20;

  // The body is collected in `body`, which the protocol keeps for all its fetches: one at a time runs,
  // and its memory is reused rather than given back and asked for anew each time.
  static void Start(const ControlEndpoint& endpoint, const std::string& streamName, const std::uint8_t* streamId16,
                    std::weak_ptr<std::atomic<bool>> flag, std::chrono::milliseconds timeout,
                    std::shared_ptr<std::string> body);

 private:
  CMetaDataTransport(const ControlEndpoint& endpoint, const std::string& streamName, const std::uint8_t* streamId16,
                     std::weak_ptr<std::atomic<bool>> flag, std::chrono::milliseconds timeout,
                     std::shared_ptr<std::string> body);
  void Attempt();
  void Done();

  int m_attempt = 0;
  ControlEndpoint m_endpoint;
  std::string m_name;
  std::array<std::uint8_t, 16> m_id{};
  std::shared_ptr<std::string> m_body;
  std::weak_ptr<std::atomic<bool>> m_flag;
  std::chrono::milliseconds m_timeout;
};

}  // namespace q7
