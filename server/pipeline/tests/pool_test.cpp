#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "server/pipeline/packet.h"
#include "tests/sanitizers.h"

using namespace q7;

TEST(Pool, InstancesPerSize) {
  EXPECT_EQ(&CPacketPool::Instance(), &CPacketPool::Instance());
  EXPECT_NE(static_cast<void*>(&CPacketPool::Instance()), static_cast<void*>(&CDatagramPool::Instance()));
  void* d = CDatagramPool::Instance().Malloc();
  std::memset(d, 0x11, CDatagramPool::kBufferSize);  // all 2048 bytes are ours (ASan checks)
  EXPECT_FALSE(CPacketPool::Instance().Free(d));    // not a packet buffer
  EXPECT_TRUE(CDatagramPool::Instance().Free(d));
}

TEST(Pool, FreedBufferIsReusedFirst) {
  CPacket* a = AllocPacket();
  ReleasePacket(a);
  CPacket* b = AllocPacket();
  EXPECT_EQ(a, b);
  ReleasePacket(b);
}

TEST(Pool, ForeignPointersAndSecondReleasesChangeNothing) {
  auto& pool = CPacketPool::Instance();
  CPacket* a = AllocPacket();
  CPacket* b = AllocPacket();
  alignas(16) static std::uint8_t foreign[kPacketSize];
  std::uint8_t* heap = new std::uint8_t[kPacketSize];
  EXPECT_FALSE(pool.Free(foreign));
  EXPECT_FALSE(pool.Free(heap));
  EXPECT_FALSE(pool.Free(a->Bytes() + 1));  // inside a buffer, not its start
  EXPECT_FALSE(pool.Free(nullptr));
  delete[] heap;

  EXPECT_TRUE(pool.Free(a));
  EXPECT_FALSE(pool.Free(a));  // a second release is refused
  EXPECT_TRUE(pool.Free(b));
  EXPECT_FALSE(pool.Free(a));  // also when it is no longer first on the free list
  // Were a on the free list twice, two takers would share it.
  std::set<CPacket*> taken;
  std::vector<CPacket*> held;
  for (int i = 0; i < 64; ++i) {
    held.push_back(AllocPacket());
    EXPECT_TRUE(taken.insert(held.back()).second) << "buffer handed out twice";
  }
  for (CPacket* p : held) ReleasePacket(p);
}

TEST(Pool, ManyThreadsTakeCloneAndReturn) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 100000;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        CPacket* p = AllocPacket();
        p->SetSequence(static_cast<std::uint16_t>(t * kRounds + i));
        p->Bytes()[1023] = static_cast<std::uint8_t>(t);
        CPacket* c = ClonePacket(*p);
        if (c == p || c->GetSequence() != p->GetSequence() || c->Bytes()[1023] != t) ++failures;
        ReleasePacket(p);
        ReleasePacket(c);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(Pool, ExhaustionThrowsNeverNull) {
  if (Q7_UNDER_ASAN || Q7_UNDER_TSAN) GTEST_SKIP() << "a sanitizer's allocator aborts under a small RLIMIT_AS";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for a few megabytes more than the child already maps, then take buffers until none is left.
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (32u << 20);
    rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
    try {
      for (std::size_t i = 0; i < (std::size_t{1} << 22); ++i) {
        CPacket* p = AllocPacket();
        if (p == nullptr) _exit(2);
        p->Bytes()[100] = 1;
      }
    } catch (const std::bad_alloc&) {
      _exit(0);
    }
    _exit(4);  // 4 GiB under a 32 MiB margin: the limit did not hold
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: null buffer, 3: setrlimit, 4: never exhausted";
}

// A pool that grew past its ceiling gives back the blocks nothing uses once little of it is in use; the
// buffers still in use keep their bytes and their checks, and the pool grows again when asked.
TEST(Pool, AboveItsCeilingFreeBlocksGoBackAndBuffersInUseStay) {
  CBufferPool<1024> pool(/*ceiling=*/128, std::chrono::milliseconds(0));
  std::vector<void*> taken;
  for (int i = 0; i < 2000; ++i) {
    taken.push_back(pool.Malloc());
    std::memset(taken.back(), i & 0xFF, 1024);
  }
  const std::size_t grown = pool.GetCapacity();
  ASSERT_GE(grown, 2000u);
  std::vector<std::pair<void*, int>> kept;  // the first ten stay in use
  for (int i = 0; i < 2000; ++i) {
    if (i < 10)
      kept.emplace_back(taken[static_cast<std::size_t>(i)], i & 0xFF);
    else
      ASSERT_TRUE(pool.Free(taken[static_cast<std::size_t>(i)]));
  }
  EXPECT_EQ(pool.GetOutstanding(), kept.size());
  // The ten in use keep their own block (the first and smallest), not what the pool grew to.
  EXPECT_LT(pool.GetCapacity(), grown / 8);
  EXPECT_GE(pool.GetCapacity(), kept.size());
  for (const auto& [buffer, fill] : kept) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    EXPECT_TRUE(std::all_of(bytes, bytes + 1024, [fill = fill](std::uint8_t b) { return b == fill; }));
  }
  EXPECT_FALSE(pool.Free(taken[1999]));  // given back with its block: no longer the pool's
  EXPECT_FALSE(pool.Free(static_cast<char*>(kept[0].first) + 1));
  ASSERT_TRUE(pool.Free(kept[0].first));
  EXPECT_FALSE(pool.Free(kept[0].first));  // a second release is still refused
  // It grows again, and hands nothing out twice.
  std::set<void*> again;
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(again.insert(pool.Malloc()).second);
  for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(again.count(kept[i].first), 0u);
  for (void* p : again) EXPECT_TRUE(pool.Free(p));
  for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_TRUE(pool.Free(kept[i].first));
  EXPECT_EQ(pool.GetOutstanding(), 0u);
}

// Within its ceiling a pool keeps what it grew: a steady working set maps nothing new.
TEST(Pool, WithinItsCeilingNothingIsGivenBack) {
  CBufferPool<1024> pool(/*ceiling=*/4096, std::chrono::milliseconds(0));
  for (int round = 0; round < 3; ++round) {
    std::vector<void*> taken;
    for (int i = 0; i < 2000; ++i) taken.push_back(pool.Malloc());
    const std::size_t capacity = pool.GetCapacity();
    for (void* p : taken) ASSERT_TRUE(pool.Free(p));
    EXPECT_EQ(pool.GetCapacity(), capacity) << round;
  }
}
