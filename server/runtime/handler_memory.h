// Fixed memory for the one handler of a repeated asynchronous operation (a socket read, a posted
// framing run), so that each round costs no heap allocation. The memory serves one handler at a
// time; a second handler asked for while the first still holds it, or a larger one, goes to the heap.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace q7 {

class CHandlerMemory {
 public:
  CHandlerMemory() = default;
  CHandlerMemory(const CHandlerMemory&) = delete;
  CHandlerMemory& operator=(const CHandlerMemory&) = delete;

  void* Allocate(std::size_t size) {
    if (size <= sizeof m_storage && !m_inUse.exchange(true, std::memory_order_acquire)) return &m_storage;
    return ::operator new(size);
  }
  void Deallocate(void* pointer) {
    if (pointer == &m_storage)
      m_inUse.store(false, std::memory_order_release);
    else
      ::operator delete(pointer);
  }

 private:
  alignas(std::max_align_t) unsigned char m_storage[512];
  std::atomic<bool> m_inUse{false};
};

// The allocator Asio finds through the handler's allocator_type.
template <class T>
class CHandlerAllocator {
 public:
  using value_type = T;
  explicit CHandlerAllocator(CHandlerMemory& memory) noexcept : m_memory(&memory) {}
  template <class U>
  CHandlerAllocator(const CHandlerAllocator<U>& other) noexcept : m_memory(other.m_memory) {}

  T* allocate(std::size_t n) { return static_cast<T*>(m_memory->Allocate(sizeof(T) * n)); }
  void deallocate(T* pointer, std::size_t) noexcept { m_memory->Deallocate(pointer); }

  template <class U>
  bool operator==(const CHandlerAllocator<U>& other) const noexcept {
    return m_memory == other.m_memory;
  }
  template <class U>
  bool operator!=(const CHandlerAllocator<U>& other) const noexcept {
    return m_memory != other.m_memory;
  }

 private:
  template <class>
  friend class CHandlerAllocator;
  CHandlerMemory* m_memory;
};

// A handler that draws its operation's memory from a CHandlerMemory which outlives it. A handler
// marked as a continuation (work that follows from the handler now running, such as the next read of
// a read loop) is queued on the current pool thread instead of waking another one for it.
template <class Handler>
class CMemoryHandler {
 public:
  using allocator_type = CHandlerAllocator<Handler>;

  CMemoryHandler(CHandlerMemory& memory, Handler handler, bool continuation)
      : m_memory(&memory), m_handler(std::move(handler)), m_continuation(continuation) {}

  friend bool asio_handler_is_continuation(CMemoryHandler* handler) { return handler->m_continuation; }

  allocator_type get_allocator() const noexcept { return allocator_type(*m_memory); }

  template <class... Args>
  void operator()(Args&&... args) {
    m_handler(std::forward<Args>(args)...);
  }

 private:
  CHandlerMemory* m_memory;
  Handler m_handler;
  bool m_continuation;
};

template <class Handler>
CMemoryHandler<std::decay_t<Handler>> WithMemory(CHandlerMemory& memory, Handler&& handler,
                                                 bool continuation = false) {
  return CMemoryHandler<std::decay_t<Handler>>(memory, std::forward<Handler>(handler), continuation);
}

}  // namespace q7
