// Counts heap allocations through a replaced global operator new while a test asks for it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "server/pipeline/debug_actions.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/pipeline/test_host.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_allocations{0};

void* Allocate(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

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
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace q7;

TEST(NoAllocation, PacketsThroughATreeAfterWarmUp) {
  q7::testing::CTestItem item;
  auto* debug = new CPacketDebug(&item.AddOutput(L"out").Action());
  auto* leaf = new q7::testing::CTraceAction(debug, /*cloning=*/true);
  leaf->recordOps = false;
  item.input.recordStreamIds = false;

  std::vector<q7::testing::PacketPtr> packets;
  packets.push_back(q7::testing::MakeStreamInfo(1));
  for (int i = 0; i < 8; ++i) packets.push_back(q7::testing::MakeData(1, 2, static_cast<std::uint32_t>(i), {1, 2, 3}));
  packets.push_back(q7::testing::MakeType2({1}));
  packets.push_back(q7::testing::MakeType7());
  for (int round = 0; round < 10; ++round)
    for (auto& p : packets) item.Deliver(*p);  // warm-up

  g_allocations = 0;
  g_counting = true;
  std::size_t delivered = 0;
  while (delivered < 10000)
    for (auto& p : packets) {
      item.Deliver(*p);
      ++delivered;
    }
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0u);
  EXPECT_GE(leaf->seen, 10000u);
  EXPECT_GE(item.input.streamIdCalls, 900u);  // stream information went the whole way too

  // The counter does count.
  g_counting = true;
  std::string* s = new std::string(100, 'x');
  g_counting = false;
  delete s;
  EXPECT_GE(g_allocations.load(), 1u);
}
