/*
 * Keeps the process's atomic count of module locks and answers interface queries from an object's
 * null-terminated map, adding a reference to whatever it hands out.
 */
#include "platform/com/unknown.h"

namespace com {

namespace {
std::atomic<long> g_moduleLocks{0};
}

long ModuleLock() { return ++g_moduleLocks; }
long ModuleUnlock() { return --g_moduleLocks; }
long ModuleLockCount() { return g_moduleLocks.load(); }

HRESULT InternalQueryInterface(void* self, const InterfaceEntry* map, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!map || !map->iid) return E_NOINTERFACE;
  const InterfaceEntry* found = nullptr;
  // Always the first entry, so that every interface of an object yields the same IUnknown pointer
  // and identities can be compared.
  if (riid == uuidof<IUnknown>()) {
    found = map;
  } else {
    for (const InterfaceEntry* e = map; e->iid; ++e)
      if (*e->iid == riid) {
        found = e;
        break;
      }
  }
  if (!found) return E_NOINTERFACE;
  auto* unk = static_cast<IUnknown*>(found->cast(self));
  unk->AddRef();
  *ppv = unk;
  return S_OK;
}

}  // namespace com
