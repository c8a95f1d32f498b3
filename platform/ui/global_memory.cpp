/*
 * Keeps one process-wide table of memory blocks, findable by handle and by data address, behind a
 * single mutex. GlobalAlloc enters a block in both maps and GlobalFree takes it out of both, so
 * the maps must change together under the lock. The other calls look a handle or address up first,
 * and an unknown one fails there before its memory is touched.
 */
#include "platform/ui/global_memory.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/base/last_error.h"

namespace {

struct Block {
  void* data = nullptr;
  SIZE_T size = 0;
  bool moveable = false;
  UINT locks = 0;
};

struct Table {
  std::mutex m;
  std::map<HGLOBAL, Block> blocks;
  std::map<const void*, HGLOBAL> byAddress;
  std::uintptr_t nextToken = 0;
};

Table& TheTable() {
  // Never deleted, so the table still works for calls made during static destruction.
  static auto* t = new Table;
  return *t;
}

// The caller holds t.m and uses the result under it: a GlobalFree on another thread would erase
// the block.
Block* FindL(Table& t, HGLOBAL h) {
  auto it = t.blocks.find(h);
  return it == t.blocks.end() ? nullptr : &it->second;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if ((flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // malloc(0) may return null, which would read as a failure. The table still records the 0 asked
  // for, and GlobalSize answers that.
  const SIZE_T n = bytes == 0 ? 1 : bytes;
  void* data = (flags & GMEM_ZEROINIT) ? std::calloc(n, 1) : std::malloc(n);
  if (data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.m);
  HGLOBAL h = data;
  if (flags & GMEM_MOVEABLE) {
    // Tokens are odd, so they never equal a block's address (malloc aligns those).
    t.nextToken += 2;
    // The first token is 2 | 1 = 3, the next 4 | 1 = 5.
    h = reinterpret_cast<HGLOBAL>(t.nextToken | 1);
  }
  t.blocks[h] = Block{data, bytes, (flags & GMEM_MOVEABLE) != 0, 0};
  t.byAddress[data] = h;
  return h;
}

void* GlobalLock(HGLOBAL h) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.m);
  Block* b = FindL(t, h);
  if (b == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (b->moveable) ++b->locks;
  return b->data;
}

BOOL GlobalUnlock(HGLOBAL h) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.m);
  Block* b = FindL(t, h);
  if (b == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A fixed block's count stays 0, so unlocking one gives FALSE with ERROR_SUCCESS.
  if (b->locks > 0) --b->locks;
  if (b->locks > 0) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

SIZE_T GlobalSize(HGLOBAL h) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.m);
  Block* b = FindL(t, h);
  return b != nullptr ? b->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL h) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.m);
  auto it = t.blocks.find(h);
  if (it == t.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return h;
  }
  // Both uses of the data pointer come before the erase that ends the entry holding it.
  t.byAddress.erase(it->second.data);
  std::free(it->second.data);
  t.blocks.erase(it);
  return nullptr;
}

HGLOBAL GlobalHandle(const void* address) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.m);
  auto it = t.byAddress.find(address);
  return it == t.byAddress.end() ? nullptr : it->second;
}

namespace plat::ui {

std::size_t GlobalLiveCount() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.m);
  return t.blocks.size();
}

}  // namespace plat::ui
