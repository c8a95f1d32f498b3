/*
 * Keeps the process-wide pointer to the live context in an atomic, without owning it, and answers
 * the computer name from a mutex-guarded override or, failing that, from the host.
 */
#include "server/core/core_context.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "common/app/conversion.h"

namespace q7 {
namespace {

std::atomic<ICoreContext*> g_current{nullptr};

std::mutex g_computerNameLock;
std::wstring g_computerNameOverride;

}  // namespace

ICoreContext* GetCoreContext() { return g_current.load(); }

void SetCoreContext(ICoreContext* context) { g_current = context; }

// Clears the pointer only if it still equals context, so a late reset by an old context leaves its
// successor installed.
bool ResetCoreContext(ICoreContext* context) { return g_current.compare_exchange_strong(context, nullptr); }

void SetComputerNameOverride(std::wstring name) {
  std::lock_guard lock(g_computerNameLock);
  g_computerNameOverride = std::move(name);
}

std::wstring GetComputerName() {
  {
    std::lock_guard lock(g_computerNameLock);
    if (!g_computerNameOverride.empty()) return g_computerNameOverride;
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  std::string name = host;
  name = name.substr(0, name.find('.'));
  if (name.size() > 15) name.resize(15);
  return Utf8ToWide(name);
}

}  // namespace q7
