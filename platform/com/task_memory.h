// The task allocator: blocks that one side allocates and the other frees (shell item ids, strings a
// call hands back). The allocator knows every live block and its size, so a caller can check that a
// structure it was handed lies wholly inside one (FindTaskBlock). OLE's start-up is a counter only:
// nothing of this layer needs more than the calls balanced.
#pragma once

#include <cstddef>

#include "platform/com/unknown.h"

struct IMalloc : IUnknown {
  Q7_INTERFACE_ID(0x00000002, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
  virtual void* Alloc(std::size_t size) = 0;
  virtual void* Realloc(void* block, std::size_t size) = 0;
  virtual void Free(void* block) = 0;
  virtual std::size_t GetSize(void* block) = 0;  // (size_t)-1 for a block it did not allocate
  virtual int DidAlloc(void* block) = 0;         // 1 yes, 0 no
  virtual void HeapMinimize() = 0;

 protected:
  ~IMalloc() = default;
};

// Zero-filled blocks; null for a size of 0 and when memory runs out.
void* CoTaskMemAlloc(std::size_t size);
void* CoTaskMemRealloc(void* block, std::size_t size);
// Null is allowed; a pointer the allocator did not hand out is left alone.
void CoTaskMemFree(void* block);
// The process's one allocator (a static object: AddRef and Release only count).
HRESULT CoGetMalloc(DWORD context, IMalloc** malloc);

// Counted: S_OK for the first call, S_FALSE for the further ones.
HRESULT OleInitialize(void* reserved);
void OleUninitialize();

namespace com {
// The live block that holds p (its start and size); false when p lies in none.
bool FindTaskBlock(const void* p, const void** start, std::size_t* size);
long OleInitCount();
std::size_t TaskBlockCount();
}  // namespace com
