// What an item asks of the client that owns it; the client implements it, so an item never includes its
// client.
#pragma once

#include <string>

#include "server/pipeline/host.h"

namespace q7 {

// What an item asks of the client that owns it, beyond the action tree's needs.
class IItemClient : public IClient {
 public:
  // True while the server is a cluster member that is not the master: outputs stay down.
  virtual bool IsClusterStandby() = 0;
  // "{cluster name}.{group + 1}" when the server is in a cluster; false otherwise.
  virtual bool GetClusterStreamPrefix(std::wstring& prefix) = 0;
  virtual void OnItemNotify(const std::wstring& itemName, const std::wstring& text) = 0;
  virtual void OnItemDataArrived(const std::wstring& itemName, const std::wstring& outputName) = 0;

 protected:
  ~IItemClient() = default;
};

}  // namespace q7
