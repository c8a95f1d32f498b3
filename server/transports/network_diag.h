// The ping-test settings a network transport keeps with its configuration for the network status
// view. Nothing here measures; the input page and the status view read the two fields directly.
#pragma once

#include <string>

struct IChunkReader;
struct IChunkWriter;

namespace q7 {

class CNetworkDiag {
 public:
  static constexpr const char* kElement = "Diagnostics";

  virtual void SetPingEnabled(bool enabled) { pingEnabled = enabled; }
  virtual void SetPingAddress(const std::string& address) { pingAddress = address; }

  // Reads a "Diagnostics" element; changes nothing and returns false unless "PingEnabled" is an
  // integer and "PingAddress" is present and not empty.
  bool Load(IChunkReader* element);
  // Adds a "Diagnostics" child to the transport's element, only while ping is enabled.
  void Save(IChunkWriter* transport) const;

  bool pingEnabled = false;
  std::string pingAddress;
};

}  // namespace q7
