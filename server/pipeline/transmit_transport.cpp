/*
 * Keeps the functions that make devices and transports and look up adapters, all in one
 * process-wide table. Setters replace an entry under the lock. The calls that use an entry copy it
 * out under the lock and run the copy after letting go, so a maker may call back into this table,
 * and replacing it meanwhile does not destroy the one that is running. An entry that is not set
 * gives null, false or 0.
 */
#include "server/pipeline/transmit_transport.h"

#include <map>
#include <mutex>
#include <utility>

namespace q7 {

namespace {

// Installed at start-up and read when an action makes a device or a transport: one lock serves all three.
struct CMakers {
  std::mutex lock;
  std::map<std::string, TransmitTransportMaker> transports;
  PacketDeviceMaker device;
  AdapterAddressFinder finder;
  AdapterGenerationReader generation;
};

// Built on first use, so registering works even from another file's static initialiser.
CMakers& Makers() {
  static CMakers makers;
  return makers;
}

}  // namespace

void RegisterTransmitTransport(const std::string& kind, TransmitTransportMaker maker) {
  CMakers& makers = Makers();
  std::lock_guard lock(makers.lock);
  // An empty function is removed, not stored: calling one would throw.
  if (maker)
    makers.transports[kind] = std::move(maker);
  else
    makers.transports.erase(kind);
}

std::unique_ptr<IPacketTransport> MakeTransmitTransport(const std::string& kind, const CTransmitTarget& target) {
  TransmitTransportMaker maker;
  {
    CMakers& makers = Makers();
    std::lock_guard lock(makers.lock);
    auto it = makers.transports.find(kind);
    if (it == makers.transports.end()) return nullptr;
    maker = it->second;
  }
  return maker(target);
}

void SetPacketDeviceMaker(PacketDeviceMaker maker) {
  CMakers& makers = Makers();
  std::lock_guard lock(makers.lock);
  makers.device = std::move(maker);
}

std::unique_ptr<IPacketDevice> MakePacketDevice() {
  PacketDeviceMaker maker;
  {
    CMakers& makers = Makers();
    std::lock_guard lock(makers.lock);
    maker = makers.device;
  }
  return maker ? maker() : nullptr;
}

void SetAdapterAddressFinder(AdapterAddressFinder finder, AdapterGenerationReader generation) {
  CMakers& makers = Makers();
  std::lock_guard lock(makers.lock);
  // Both are replaced together: without a new generation reader the old one must not vouch for the
  // new finder's answers.
  makers.finder = std::move(finder);
  makers.generation = std::move(generation);
}

bool FindAdapterAddress(const std::wstring& interfaceName, std::string& address) {
  AdapterAddressFinder finder;
  {
    CMakers& makers = Makers();
    std::lock_guard lock(makers.lock);
    finder = makers.finder;
  }
  return finder && finder(interfaceName, address);
}

std::uint64_t ReadAdapterGeneration() {
  AdapterGenerationReader generation;
  {
    CMakers& makers = Makers();
    std::lock_guard lock(makers.lock);
    generation = makers.generation;
  }
  return generation ? generation() : 0;
}

}  // namespace q7
