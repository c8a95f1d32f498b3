/*
 * Replaces the global operators new and delete so that tests can count allocations and search
 * freed memory. The new forms lead to Allocate and the delete forms to Release; each tests an
 * atomic switch that the Start and Stop functions set. Everything they need is in fixed global
 * storage, as allocating there would call back into these operators.
 */
#include "tests/alloc/alloc_counter.h"

#include <malloc.h>
#include <string.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_allocations{0};

void* Allocate(std::size_t size) {
  // Counted before the allocation is tried, so one that fails counts too.
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc may return null for size 0, which would look like a failure here, while operator new
  // must return a real pointer; so one byte is requested.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

constexpr std::size_t kMaxNeedles = 4;
std::array<std::string_view, kMaxNeedles> g_needles;
std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_needlesFound{0};

// A place for a debugger's breakpoint: the stack shows who freed the secret.
[[gnu::noinline]] void NeedleFound() { g_needlesFound.fetch_add(1, std::memory_order_relaxed); }

// Searches the block without allocating: this runs inside operator delete.
void Release(void* p, std::size_t size) {
  // Pairs with the release store in StartWatchingFreedBlocks: a thread that sees the switch on
  // also sees the needles.
  if (p != nullptr && g_watching.load(std::memory_order_acquire)) {
    // Size 0 comes from the forms that aren't told the size. The usable size may exceed what was
    // requested, so the search can cover a few bytes more.
    if (size == 0) size = malloc_usable_size(p);
    for (const std::string_view needle : g_needles) {
      if (!needle.empty() && memmem(p, size, needle.data(), needle.size()) != nullptr) {
        NeedleFound();
        // One hit is enough: a block holding several needles counts once.
        break;
      }
    }
  }
  std::free(p);
}
}  // namespace

namespace q7test {

void StartCountingAllocations() {
  g_allocations = 0;
  g_counting = true;
}

std::size_t StopCountingAllocations() {
  g_counting = false;
  return g_allocations.load();
}

void StartWatchingFreedBlocks(std::initializer_list<std::string_view> needles) {
  // Searching is switched off while the needles change and back on last, once table and counter
  // are ready.
  g_watching = false;
  g_needles = {};
  std::size_t i = 0;
  for (const std::string_view needle : needles)
    if (i < kMaxNeedles) g_needles[i++] = needle;
  g_needlesFound = 0;
  g_watching.store(true, std::memory_order_release);
}

std::size_t StopWatchingFreedBlocks() {
  g_watching = false;
  return g_needlesFound.load();
}

}  // namespace q7test

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p, 0); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p, 0); }
void operator delete(void* p) noexcept { Release(p, 0); }
void operator delete[](void* p) noexcept { Release(p, 0); }
void operator delete(void* p, std::size_t size) noexcept { Release(p, size); }
void operator delete[](void* p, std::size_t size) noexcept { Release(p, size); }
