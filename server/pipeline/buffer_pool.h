// Process-wide pools of fixed-size buffers on boost::pool, one mutex each. Packets (1024 bytes) and
// datagram-sized buffers (2048 bytes) live in them so that moving data costs no heap allocation once
// a pool has grown to the working set. A pool that grew past its ceiling (an overload's queues) gives its
// wholly free blocks back to the kernel once at most a quarter of what it holds is in use.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <boost/pool/pool.hpp>

namespace q7 {

namespace pool_detail {

// A pool's blocks, mapped from the kernel: a released block leaves the process at once, where the C
// library would keep memory freed to its heap.
struct MappedBlocks {
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  static constexpr size_type kHeader = 16;  // the mapping's length, keeping the chunks 16-byte aligned

  static char* malloc(size_type bytes) {
    void* p = ::mmap(nullptr, bytes + kHeader, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    *static_cast<size_type*>(p) = bytes + kHeader;
    return static_cast<char*>(p) + kHeader;
  }
  static void free(char* block) {
    char* start = block - kHeader;
    ::munmap(start, *reinterpret_cast<size_type*>(start));
  }
};

// boost::pool that can tell whether a pointer is the start of one of its chunks and whether a chunk
// already sits on the free list, so that foreign pointers and second releases never reach the free list.
class CheckedPool : public boost::pool<MappedBlocks> {
 public:
  CheckedPool(std::size_t chunkSize, std::size_t firstBlock, std::size_t largestBlock)
      : boost::pool<MappedBlocks>(chunkSize, firstBlock, largestBlock) {}

  bool HasFreeChunk() const { return this->first != nullptr; }
  // Chunks in all blocks, in use or free.
  std::size_t Capacity() const {
    std::size_t chunks = 0;
    for (boost::details::PODptr<size_type> block = list; block.valid(); block = block.next())
      chunks += block.element_size() / alloc_size();
    return chunks;
  }

  // Frees every block that holds no chunk in use; returns the chunks that went. release_memory needs the
  // free list and the block list in address order, which malloc and free do not keep: both are sorted
  // first (the free list then hands out low addresses first, so the next trim finds more blocks free).
  std::size_t ReleaseFreeBlocks(std::vector<void*>& scratch) {
    const std::size_t before = Capacity();
    scratch.clear();
    for (void* f = this->first; f != nullptr; f = next_free(f)) scratch.push_back(f);
    std::sort(scratch.begin(), scratch.end());
    for (std::size_t i = 0; i < scratch.size(); ++i)
      *static_cast<void**>(scratch[i]) = i + 1 < scratch.size() ? scratch[i + 1] : nullptr;
    this->first = scratch.empty() ? nullptr : scratch.front();
    std::vector<boost::details::PODptr<size_type>> blocks;
    for (boost::details::PODptr<size_type> block = list; block.valid(); block = block.next()) blocks.push_back(block);
    std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.begin() < b.begin(); });
    for (std::size_t i = 0; i < blocks.size(); ++i)
      blocks[i].next(i + 1 < blocks.size() ? blocks[i + 1] : boost::details::PODptr<size_type>());
    list = blocks.empty() ? boost::details::PODptr<size_type>() : blocks.front();
    release_memory();
    return before - Capacity();
  }

  bool IsChunkStart(const void* p) const {
    const auto* c = static_cast<const char*>(p);
    const std::size_t partition = alloc_size();
    for (boost::details::PODptr<size_type> block = list; block.valid(); block = block.next()) {
      const char* begin = block.begin();
      const char* end = begin + (block.element_size() / partition) * partition;
      if (c >= begin && c < end) return (static_cast<std::size_t>(c - begin) % partition) == 0;
    }
    return false;
  }

  bool IsOnFreeList(const void* p) const {
    for (void* f = this->first; f != nullptr; f = next_free(f))
      if (f == p) return true;
    return false;
  }

 private:
  static void* next_free(void* p) { return *static_cast<void**>(p); }
};

}  // namespace pool_detail

template <std::size_t Size>
class CBufferPool {
  static_assert(Size >= 2 * sizeof(std::uint64_t), "a buffer must hold the free-list link and the marker");

 public:
  static constexpr std::size_t kBufferSize = Size;
  static constexpr std::size_t kFirstBlock = 32;
  // Blocks grow by doubling up to 4 MiB, so that a few buffers still in use keep little memory held.
  static constexpr std::size_t kLargestBlock = (std::size_t{4} << 20) / Size;
  // What a pool keeps however little of it is in use: 8 MiB, far above a live item's working set.
  static constexpr std::size_t kCeiling = (std::size_t{8} << 20) / Size;
  // Free blocks are given back at most this often: each time sorts the free list under the lock.
  static constexpr std::chrono::milliseconds kTrimInterval{1000};

  // The pool of this size, made on first use; it lives until the process ends.
  static CBufferPool& Instance() {
    if (CBufferPool* p = s_instance.load(std::memory_order_acquire)) return *p;
    std::lock_guard<std::mutex> lock(s_createMutex);
    CBufferPool* p = s_instance.load(std::memory_order_relaxed);
    if (p == nullptr) {
      s_holder.reset(new CBufferPool());
      p = s_holder.get();
      s_instance.store(p, std::memory_order_release);
    }
    return *p;
  }

  // A pool of its own (the process's pools come from Instance): above `ceiling` buffers, free blocks go
  // back at most once per `trimInterval`.
  explicit CBufferPool(std::size_t ceiling = kCeiling, std::chrono::milliseconds trimInterval = kTrimInterval)
      : m_pool(Size, kFirstBlock, kLargestBlock), m_ceiling(ceiling), m_trimInterval(trimInterval) {}
  CBufferPool(const CBufferPool&) = delete;
  CBufferPool& operator=(const CBufferPool&) = delete;

  // A buffer of Size bytes; throws std::bad_alloc when the pool can grow no further (never null).
  void* Malloc() {
    void* p;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      const bool grows = !m_pool.HasFreeChunk();  // a new block is mapped only then
      p = m_pool.malloc();
      if (p != nullptr) std::memset(static_cast<char*>(p) + sizeof(std::uint64_t), 0, sizeof(std::uint64_t));
      if (p != nullptr && grows) m_capacity = m_pool.Capacity();
    }
    if (p == nullptr) throw std::bad_alloc();
    m_outstanding.fetch_add(1, std::memory_order_relaxed);
    return p;
  }

  // Returns a buffer. A pointer that is not one of the pool's buffers, or a buffer already returned, is
  // ignored: the answer is false then.
  bool Free(void* buffer) {
    if (buffer == nullptr) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pool.IsChunkStart(buffer)) return false;
    // A returned buffer carries the marker behind its free-list link; only then is the list walked.
    std::uint64_t mark;
    std::memcpy(&mark, static_cast<char*>(buffer) + sizeof(std::uint64_t), sizeof mark);
    if (mark == kFreeMark && m_pool.IsOnFreeList(buffer)) return false;
    m_pool.free(buffer);
    std::memcpy(static_cast<char*>(buffer) + sizeof(std::uint64_t), &kFreeMark, sizeof kFreeMark);
    const std::size_t outstanding = m_outstanding.fetch_sub(1, std::memory_order_relaxed) - 1;
    if (m_capacity > m_ceiling && outstanding * 4 <= m_capacity) Trim();
    return true;
  }

  // Buffers handed out and not yet returned (tests check that a path returns every packet).
  std::size_t GetOutstanding() const { return m_outstanding.load(std::memory_order_relaxed); }
  // Buffers the pool's blocks hold, in use or free.
  std::size_t GetCapacity() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_capacity;
  }

 private:
  // Lock held: gives the free blocks back, unless that was done within the interval.
  void Trim() {
    const auto now = std::chrono::steady_clock::now();
    if (m_trimmed && now - m_trimmedAt < m_trimInterval) return;
    m_trimmed = true;
    m_trimmedAt = now;
    m_pool.ReleaseFreeBlocks(m_scratch);
    m_pool.set_next_size(kFirstBlock);
    m_capacity = m_pool.Capacity();
    m_scratch = std::vector<void*>();  // the sort's room goes too
  }

  static constexpr std::uint64_t kFreeMark = 0x9e3779b97f4a7c15ull ^ Size;

  std::mutex m_mutex;
  pool_detail::CheckedPool m_pool;
  std::atomic<std::size_t> m_outstanding{0};
  const std::size_t m_ceiling;
  const std::chrono::milliseconds m_trimInterval;
  std::size_t m_capacity = 0;  // the blocks' chunks, under the lock
  bool m_trimmed = false;
  std::chrono::steady_clock::time_point m_trimmedAt;
  std::vector<void*> m_scratch;

  static inline std::atomic<CBufferPool*> s_instance{nullptr};
  static inline std::mutex s_createMutex;
  static inline std::unique_ptr<CBufferPool> s_holder;
};

using CPacketPool = CBufferPool<1024>;
using CDatagramPool = CBufferPool<2048>;

}  // namespace q7
