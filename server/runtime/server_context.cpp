/*
 * Holds the process's context pointer; the release store and acquire load let a reader see
 * everything written before installation.
 */
#include "server/runtime/server_context.h"

#include <atomic>

namespace q7 {

namespace {
std::atomic<IServerContext*> g_context{nullptr};
}

IServerContext* GetServerContext() { return g_context.load(std::memory_order_acquire); }

void SetServerContext(IServerContext* context) { g_context.store(context, std::memory_order_release); }

}  // namespace q7
