// Process-wide pools of fixed-size buffers on boost::pool<>, one mutex each. Packets (1024 bytes) and the
// UDP sockets' receive buffers (2048 bytes) live in them so that moving data costs no heap allocation once
// a pool has grown to the working set.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <boost/pool/pool.hpp>

namespace q7 {

namespace pool_detail {

// boost::pool<> that can tell whether a pointer is the start of one of its chunks and whether a chunk
// already sits on the free list, so that foreign pointers and second releases never reach the free list.
class CheckedPool : public boost::pool<> {
 public:
  CheckedPool(std::size_t chunkSize, std::size_t firstBlock) : boost::pool<>(chunkSize, firstBlock, 0) {}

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

  // A buffer of Size bytes; throws std::bad_alloc when the pool can grow no further (never null).
  void* Malloc() {
    void* p;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      p = m_pool.malloc();
      if (p != nullptr) std::memset(static_cast<char*>(p) + sizeof(std::uint64_t), 0, sizeof(std::uint64_t));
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
    m_outstanding.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }

  // Buffers handed out and not yet returned (tests check that a path returns every packet).
  std::size_t GetOutstanding() const { return m_outstanding.load(std::memory_order_relaxed); }

 private:
  CBufferPool() : m_pool(Size, kFirstBlock) {}

  static constexpr std::uint64_t kFreeMark = 0x9e3779b97f4a7c15ull ^ Size;

  std::mutex m_mutex;
  pool_detail::CheckedPool m_pool;
  std::atomic<std::size_t> m_outstanding{0};

  static inline std::atomic<CBufferPool*> s_instance{nullptr};
  static inline std::mutex s_createMutex;
  static inline std::unique_ptr<CBufferPool> s_holder;
};

using CPacketPool = CBufferPool<1024>;
using CDatagramPool = CBufferPool<2048>;

}  // namespace q7
