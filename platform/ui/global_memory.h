// Global memory blocks: what the clipboard takes and hands out. A fixed
// block's handle is its address; a moveable one's is a token that
// GlobalLock turns into the address (the blocks never move here, the lock
// count is kept for GlobalUnlock's answer). Every block is in one table, so
// a handle that is no block is refused instead of freed.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

using HGLOBAL = void*;
using SIZE_T = std::size_t;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// Null (ERROR_NOT_ENOUGH_MEMORY) when the bytes cannot be had; a block of 0 bytes is 1 byte.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Null for a handle that is no block; a moveable block counts the lock.
void* GlobalLock(HGLOBAL block);
// TRUE while the block stays locked; FALSE with last error 0 when it is unlocked now.
BOOL GlobalUnlock(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);  // 0 for a handle that is no block
// Null when freed; the handle back (ERROR_INVALID_HANDLE) when it is no block.
HGLOBAL GlobalFree(HGLOBAL block);
// The handle of the block at an address GlobalLock gave (null for none).
HGLOBAL GlobalHandle(const void* address);

namespace plat::ui {
// Blocks allocated and not yet freed.
std::size_t GlobalLiveCount();
}  // namespace plat::ui
