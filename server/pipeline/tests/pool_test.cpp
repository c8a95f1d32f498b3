#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
