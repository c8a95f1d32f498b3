/*
 * Hands out zero-filled blocks and records the start and size of each in an ordered map, which is
 * what lets sizes be asked for and inner pointers be traced to their block. The IMalloc object
 * forwards to the CoTaskMem functions, so both ways share one set of blocks. One mutex guards the
 * map and the OLE counter.
 */
#include "platform/com/task_memory.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

std::mutex g_lock;
std::map<const unsigned char*, std::size_t>& Blocks() {
  // Never deleted, so blocks can still be freed while static objects are being destroyed.
  static auto* blocks = new std::map<const unsigned char*, std::size_t>();
  return *blocks;
}
long g_oleCount = 0;

class CTaskAllocator final : public IMalloc {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == uuidof<IUnknown>() || riid == uuidof<IMalloc>()) {
      *ppv = static_cast<IMalloc*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts: the object is static and no Release may destroy it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  void* Alloc(std::size_t size) override { return CoTaskMemAlloc(size); }
  void* Realloc(void* block, std::size_t size) override { return CoTaskMemRealloc(block, size); }
  void Free(void* block) override { CoTaskMemFree(block); }
  // Takes g_lock, which is not recursive, so it must not be called with the lock held.
  std::size_t GetSize(void* block) override {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = Blocks().find(static_cast<const unsigned char*>(block));
    return it == Blocks().end() ? static_cast<std::size_t>(-1) : it->second;
  }
  int DidAlloc(void* block) override { return GetSize(block) == static_cast<std::size_t>(-1) ? 0 : 1; }
  void HeapMinimize() override {}
};

CTaskAllocator g_allocator;

}  // namespace

void* CoTaskMemAlloc(std::size_t size) {
  if (size == 0) return nullptr;
  void* p = std::calloc(1, size);
  if (p == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(g_lock);
  Blocks()[static_cast<const unsigned char*>(p)] = size;
  return p;
}

void* CoTaskMemRealloc(void* block, std::size_t size) {
  if (block == nullptr) return CoTaskMemAlloc(size);
  if (size == 0) {
    CoTaskMemFree(block);
    return nullptr;
  }
  std::size_t old = g_allocator.GetSize(block);
  // An unknown block is refused; on this and on a failed allocation the old block is left as it
  // was.
  if (old == static_cast<std::size_t>(-1)) return nullptr;
  void* fresh = CoTaskMemAlloc(size);
  if (fresh == nullptr) return nullptr;
  // Copies the smaller size; when growing, the rest is already zero.
  std::memcpy(fresh, block, old < size ? old : size);
  CoTaskMemFree(block);
  return fresh;
}

void CoTaskMemFree(void* block) {
  if (block == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // The entry goes before the memory does; the other way round, a new block at the same address
    // could lose its entry.
    if (Blocks().erase(static_cast<const unsigned char*>(block)) == 0) return;
  }
  std::free(block);
}

HRESULT CoGetMalloc(DWORD, IMalloc** malloc) {
  if (malloc == nullptr) return E_POINTER;
  *malloc = &g_allocator;
  return S_OK;
}

HRESULT OleInitialize(void*) {
  std::lock_guard<std::mutex> hold(g_lock);
  return ++g_oleCount == 1 ? S_OK : S_FALSE;
}

void OleUninitialize() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_oleCount > 0) --g_oleCount;
}

namespace com {

bool FindTaskBlock(const void* p, const void** start, std::size_t* size) {
  std::lock_guard<std::mutex> hold(g_lock);
  const auto* q = static_cast<const unsigned char*>(p);
  // Finds the first block starting after q, so the one before it is the only candidate. For a
  // block at 100 of size 16, 115 lies inside and 116 does not.
  auto it = Blocks().upper_bound(q);
  if (it == Blocks().begin()) return false;
  --it;
  if (q >= it->first + it->second) return false;
  if (start != nullptr) *start = it->first;
  if (size != nullptr) *size = it->second;
  return true;
}

long OleInitCount() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_oleCount;
}

std::size_t TaskBlockCount() {
  std::lock_guard<std::mutex> hold(g_lock);
  return Blocks().size();
}

}  // namespace com
