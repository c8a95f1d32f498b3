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
#include <vector>

#include "common/storage/chunk.h"
#include "server/core/context.h"
#include "server/core/control_protocol.h"
#include "server/pipeline/packet_action.h"
#include "tests/pipeline/prefs_scope.h"
#include "tests/temp_home.h"

namespace q7 {
class CItem;
class COutputStream;
class CPacketTxMC;
class CServer;
}  // namespace q7

namespace q7::testing {

// The XML document that fill writes into a child of the root named element.
std::string PrintXml(const char* element, const std::function<void(IChunkWriter*)>& fill);
// Reads the first element of the document; false when the document does not parse or read answers false.
bool ReadXml(const std::string& xml, const std::function<bool(IChunkReader*)>& read);

// Waits, without sleeping, until the condition holds; false after 30 s (a loaded machine is slow).
bool SpinUntil(const std::function<bool()>& condition);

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

// Records what reaches it: one letter per operation ("S" stream info, "D" data, "P" packet, "Q" silence,
// "4", "7", "s" start, "x" stop) and the sequence number of every packet.
class CRecordAction final : public CPacketAction {
 public:
  explicit CRecordAction(IPacketAction* parent) : CPacketAction(parent) {}
  void OnPacket(const CPacket& packet) override { Note('P', packet); }
  void OnStreamInfo(const CStreamInfoPacket& packet) override { Note('S', packet); }
  void OnData(const CDataPacket& packet) override { Note('D', packet); }
  void OnSilence(const CPacket& packet) override { Note('Q', packet); }
  void OnType4(const CPacket& packet) override { Note('4', packet); }
  void OnType7(const CPacket& packet) override { Note('7', packet); }
  void Start() override { Op('s'); }
  void Stop() override { Op('x'); }
  const char* GetTypeName() override { return "Record"; }

  std::string Ops() const;
  std::vector<std::uint16_t> Sequences() const;
  std::size_t Count() const { return m_count.load(); }
  bool recordSequences = true;

 private:
  void Note(char op, const CPacket& packet);
  void Op(char op);
  mutable std::mutex m_mutex;
  std::string m_ops;
  std::vector<std::uint16_t> m_sequences;
  std::atomic<std::size_t> m_count{0};
};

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
