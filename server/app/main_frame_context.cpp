/*
 * Hands the given folder straight on to the shared server context instance.
 */
#include "server/app/main_frame.h"
#include "server/core/context.h"

namespace q7 {

void SetServerConfigFolder(const std::wstring& folder) { CContext::Instance().SetConfigFolder(folder); }

}  // namespace q7
