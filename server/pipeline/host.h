// What an action may reach of the server core that hosts its tree. server/core sits above the pipeline,
// so its output streams, items, item inputs and clients implement these interfaces; the process-wide
// services are q7::IServerContext (server/runtime/server_context.h).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace q7 {

class CPacket;
class CPacketTxMC;
class CCredentials;
class CFilterCollection;
class IItem;

// The input of an item: the transport it receives from and the metadata source of its streams.
class IItemInput {
 public:
  // Sends the packet through the input's transport to the peer it last heard from; the caller keeps the
  // packet. False when the input has no transport.
  virtual bool SendToPeer(const CPacket& packet) = 0;
  // The identifier of the item's current stream (16 bytes); a recording input hands it to its recorder.
  virtual void SetStreamId(const std::uint8_t* streamId16) = 0;
  // The metadata document of the current stream; false when there is no source or no identifier.
  virtual bool GetMetaData(std::vector<std::uint8_t>& document) = 0;

 protected:
  ~IItemInput() = default;
};

// The owner of the items: the client, or the server with its filter definitions.
class IClient {
 public:
  virtual bool IsServer() const = 0;
  // The server's filter definitions; null for a client that is not a server.
  virtual CFilterCollection* GetFilters() = 0;
  // The credential store; never null while the client lives.
  virtual CCredentials* GetCredentials() = 0;

 protected:
  ~IClient() = default;
};

// The item that owns a root action.
class IItem {
 public:
  virtual IItemInput* GetInput() = 0;
  virtual IClient* GetClient() = 0;
  // Elapsed milliseconds of a silence of the input; the item decides whether it is worth reporting.
  virtual void ReportSilence(std::uint32_t elapsedMs) = 0;

 protected:
  ~IItem() = default;
};

// The output stream that owns an output action and the actions below it.
class IOutputStream {
 public:
  // True while the output is announced; packets of an inactive output are not transmitted.
  virtual bool IsActive() const = 0;
  // Registers the first multicast transmit action; a later one is ignored while one is registered.
  virtual void SetMulticastAction(CPacketTxMC* action) = 0;
  // Forgets the registered action when it is this one; another registered action stays.
  virtual void ClearMulticastAction(CPacketTxMC* action) = 0;
  // The callback runs each time the output renews its announcement; returns its id.
  virtual int AddRenewalCallback(std::function<void()> callback) = 0;
  virtual void RemoveRenewalCallback(int id) = 0;
  // Tells the item's server that data arrived for this output.
  virtual void NotifyDataArrived() = 0;
  // The item the output belongs to; null before it is attached.
  virtual IItem* GetItem() = 0;

 protected:
  ~IOutputStream() = default;
};

}  // namespace q7
