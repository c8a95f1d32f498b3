// Fixtures of the server core's tests.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/storage/chunk.h"
#include "server/core/context.h"
#include "server/core/control_protocol.h"
#include "server/core/output_stream.h"
#include "server/pipeline/packet_action.h"
#include "tests/pipeline/prefs_scope.h"
#include "tests/pipeline/test_host.h"
#include "tests/temp_home.h"

namespace q7 {
class CItem;
class CPacketTxMC;
class CServer;
}  // namespace q7

namespace q7::testing {

// The XML document that fill writes into a child of the root named element.
std::string PrintXml(const char* element, const std::function<void(IChunkWriter*)>& fill);
// Reads the first element of the document; false when the document does not parse or read answers false.
bool ReadXml(const std::string& xml, const std::function<bool(IChunkReader*)>& read);

// A metadata document holding the details (name, value) and nothing else.
std::string MetaDataDocument(const std::vector<std::pair<std::string, std::wstring>>& details);

// A temporary home with the server's preferences (metadata in home/meta) and a context made on it.
class CContextFixture {
 public:
  explicit CContextFixture(CContext::Services services = {});
  ~CContextFixture();
  CContext& Context() { return *m_context; }
  // Stores the document in the context's cache under its MD5 and gives that identifier.
  std::array<std::uint8_t, 16> StoreDocument(const std::string& document);
  // Stores a metadata document of the details (name, value) the same way; document gets its bytes.
  std::array<std::uint8_t, 16> StoreDetails(const std::vector<std::pair<std::string, std::wstring>>& details,
                                            std::string* document = nullptr);

  q7test::TempHome home;

 private:
  CPrefsScope m_prefs;
  std::unique_ptr<CContext> m_context;
};

// Tests build and walk an output's tree as every thread but the item's must: through WithActions.
// A new action of type A below the tree's root (its constructor takes the parent first); null, and a failure,
// without a tree.
template <class A, class... Args>
A* AddAction(COutputStream& output, Args&&... args) {
  A* action = nullptr;
  if (!output.WithActions([&](COutputStreamAction& root) { action = new A(&root, std::forward<Args>(args)...); }))
    ADD_FAILURE() << "the output has no action tree";
  return action;
}
// The visitor walks the output's tree.
void AcceptActions(COutputStream& output, IPacketActionVisitor& visitor);

// A control protocol that notes the peers it is given.
class CPeerProtocol final : public CControlProtocol {
 public:
  void SetServerAddress(std::uint32_t ipv4, std::uint16_t port) override;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> Peers();

 private:
  std::mutex m_mutex;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> m_peers;
};

// An item with a recording transport as its input and one output "Out", in a server of its own.
struct CServedOutput {
  explicit CServedOutput(const std::wstring& itemName);
  // Removes the output's routes and the item.
  ~CServedOutput();
  // A multicast transmit under the output's root, registered with the output as its transmitter.
  CPacketTxMC* AddTransmitter();
  // The output's instance name, percent-encoded as its routes carry it.
  std::string RouteKey() const;

  std::unique_ptr<CServer> server;
  std::shared_ptr<CItem> item;
  std::shared_ptr<COutputStream> output;
};

}  // namespace q7::testing
