#include "server/core/control_protocol.h"

#include "server/core/context.h"

namespace q7 {

bool CControlProtocol::GetMetaData(const std::uint8_t* streamId16, std::vector<std::uint8_t>& document) {
  CContext* context = CContext::Current();
  if (!context) return false;
  if (context->LoadMetaData(streamId16, document)) return true;
  context->SearchMetaDataFile(streamId16);
  return false;
}

}  // namespace q7
