// What the parts of the server (client and server, inputs, outputs, control protocols) reach of the
// process's context beyond q7::IServerContext: the HTTP server their routes go on, the announcer of the
// outputs, the servers discovery found and the metadata cache with its search. The context implements it
// and installs itself for its life; the parts never include the context's own header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/discovery/ip_endpoint.h"
#include "server/runtime/server_context.h"

namespace q7 {
namespace http {
class CServer;
}

class CDiscoveryAnnounce;

class ICoreContext : public IServerContext {
 public:
  virtual void SetUseAliases(bool on) = 0;
  virtual http::CServer& GetHttpServer() = 0;
  // Null when there is no announcer: outputs are then not announced.
  virtual CDiscoveryAnnounce* GetAnnouncer() = 0;

  // True when the identifier's document was found and is not empty.
  virtual bool LoadMetaData(const std::uint8_t* streamId16, std::vector<std::uint8_t>& document) = 0;
  // Starts a search of the search folders for the identifier's file unless one started less than 5000 ms ago.
  virtual void SearchMetaDataFile(const std::uint8_t* streamId16) = 0;

  // Appends an endpoint per IPv6 record of the name, in list order: the interface scope only with the flag
  // and when the address is not ::1.
  virtual void ResolveServer(const std::string& name, std::vector<vrn::CIPEndpoint>& endpoints, bool withScope) = 0;
  // Asks the manager to resolve every record of the name again.
  virtual void DiscoverServer(const std::string& name) = 0;
  // Moves the name's first record to the end when it has more than one.
  virtual void RotateServer(const std::string& name) = 0;

 protected:
  ~ICoreContext() override = default;
};

// The context that is alive, or null (none made yet, or shut down).
ICoreContext* GetCoreContext();
// The context sets itself when made.
void SetCoreContext(ICoreContext* context);
// Clears the installed context when it is still this one; true when it was.
bool ResetCoreContext(ICoreContext* context);

// The host name up to its first "." and at most 15 characters; empty when it cannot be read.
std::wstring GetComputerName();
// Answers GetComputerName in place of the host's name until it is given an empty one (tests).
void SetComputerNameOverride(std::wstring name);

}  // namespace q7
