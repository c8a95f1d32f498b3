// "Tx": re-sends the packets of its pipeline, silence aside, to an IPv6 multicast group of its own, one
// packet per datagram, stamped with its own sequence. The group comes from the process-wide allocator when
// the action is made and is published through the output's information route.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "server/pipeline/race_control.h"

namespace q7 {

// A multicast group: the address in the address printer's text form, and a port.
struct CMulticastGroup {
  std::string address;  // empty: no group
  std::uint16_t port = 0;
};

// Gives every multicast transmit action of the process a group address no other one holds, and ports
// that follow one another within 49152-65534.
class CMulticastGroupAllocator {
 public:
  // Candidates tried before an allocation gives up.
  static constexpr int kMaxAttempts = 64;
  static constexpr std::uint16_t kFirstPort = 0xC000;
  static constexpr std::uint16_t kLastPort = 0xFFFE;

  // Made on first use; lives until the process ends.
  static CMulticastGroupAllocator& Instance();

  // Tests make allocators of their own.
  CMulticastGroupAllocator();

  // The first candidate is "FF18:566f:7265:6e" followed by the adapter fingerprint and three random
  // bytes; each further one takes nine bytes of a new identifier. False, the group left empty, when
  // kMaxAttempts candidates were all in use.
  bool Allocate(CMulticastGroup& group);
  // The group's address may be handed out again.
  void Release(const CMulticastGroup& group);
  bool IsInUse(const std::string& address);

  // The next port: one above the last (a random start on the first call), 0xFFFE wrapping to 0xC000.
  std::uint16_t NextPort();
  // The XOR of the adapters' link-layer addresses in the adapter list's order; all-zero ones (loopback)
  // take no part. Empty when no adapter has one.
  static std::vector<std::uint8_t> GetAdapterFingerprint();
  // The group address text of the nine variable bytes.
  static std::string FormatGroup(const std::uint8_t* bytes9);

  // Replaces the maker of the identifiers that candidates after the first come from (tests).
  void SetIdentifierMaker(std::function<GUID()> maker);

 private:
  // Reserves the address when it parses and is not in use; the group gets the printer's form.
  bool TryReserve(const std::string& text, std::uint16_t port, CMulticastGroup& group);

  std::mutex m_lock;              // everything below
  std::set<std::string> m_inUse;  // addresses only: the port plays no part
  std::function<GUID()> m_identifiers;
  std::uint16_t m_port = 0;
  bool m_portDrawn = false;
};

class CPacketTxMC : public CRaceControlPacketAction {
 public:
  explicit CPacketTxMC(IPacketAction* parent);
  // Forgets the output's registration when it is this action, and returns the group.
  ~CPacketTxMC() override;

  void OnPacket(const CPacket& packet) override;
  // Opens the transport when there is none (and first closes one whose adapter address changed).
  void OnStreamInfo(const CStreamInfoPacket& packet) override;
  void OnData(const CDataPacket& packet) override;
  void OnType4(const CPacket& packet) override;
  void OnType7(const CPacket& packet) override;
  // Visits this action alone, not its children.
  void Accept(IPacketActionVisitor& visitor) override;
  // Registers with the output as its multicast action; the first one registered stays.
  void SetOutputStream(IOutputStream* stream) override;
  const char* GetTypeName() override { return "Tx"; }
  bool LoadSettings(IChunkReader* reader) override;
  void SaveSettings(IChunkWriter* writer) override;
  std::unique_ptr<IPacketTransport> CreateTransport() override;

  // The adapter's display name; empty: all interfaces. Applies when the transport is next made.
  virtual void SetInterface(const std::wstring& name);
  std::wstring GetInterface() const;
  // Empty and 0 when no group could be allocated.
  std::string GetGroupAddress() const { return m_group.address; }
  std::uint16_t GetGroupPort() const { return m_group.port; }

  // Called by the output stream as it becomes active (nothing to do) and inactive (closes the transport).
  void OnOutputActivated() {}
  void OnOutputDeactivated();

 private:
  // Sends a stamped copy when the output is active and the transport open.
  void SendIfOpen(const CPacket& packet);
  // Whether the transport is bound to the address the adapter list gives now for the interface. Asked at
  // every stream information: the answer is kept while the adapter list, the transport and the name stay,
  // so that the steady state neither looks the adapter up nor formats its address.
  bool IsInterfaceCurrent();

  // What IsInterfaceCurrent last answered and on what (under the action's lock).
  struct CInterfaceCheck {
    std::uint64_t generation = 0;  // the adapter list's; 0: nothing kept
    std::uint64_t transportChanges = 0;
    std::uint64_t interfaceChanges = 0;
    bool current = false;
  };

  const CMulticastGroup m_group;
  mutable std::mutex m_interfaceLock;
  std::wstring m_interface;
  std::atomic<std::uint64_t> m_interfaceChanges{0};
  CInterfaceCheck m_check;
  std::uint16_t m_sequence = 0;  // packet thread only
};

}  // namespace q7
