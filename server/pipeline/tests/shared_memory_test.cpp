#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ipc/shared_object.h"
#include "server/pipeline/shared_memory.h"
#include "tests/child_process.h"
#include "tests/sanitizers.h"

using q7::mmap::CSharedMemory;
using q7::mmap::kMappingSize;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Names {
  Names() {
    static int counter = 0;
    const std::wstring base = L"shm-test-" + std::to_wstring(::getpid()) + L"-" + std::to_wstring(++counter);
    mutex = L"Local\\" + base + L"-mutex";
    mapping = base + L"-map";
  }
  ~Names() {
    plat::UnlinkSharedObject(mutex);
    plat::UnlinkSharedObject(mapping);
  }
  std::wstring mutex;
  std::wstring mapping;
};

// An image of n bytes whose length field says n.
Bytes Image(std::size_t n, std::uint8_t fill) {
  Bytes b(n, fill);
  b[0] = static_cast<std::uint8_t>(n);
  b[1] = static_cast<std::uint8_t>(n >> 8);
  return b;
}

using q7test::KillChild;
using q7test::StartHoldingChild;

TEST(SharedMemory, WholeImagesTravelBetweenHandlesOfOneName) {
  Names names;
  CSharedMemory writer;
  bool existed = true;
  ASSERT_TRUE(writer.Create(names.mutex, names.mapping, &existed));
  EXPECT_FALSE(existed);
  EXPECT_FALSE(writer.Create(names.mutex, L"other", &existed));  // already open: nothing changes
  EXPECT_FALSE(existed);

  CSharedMemory reader;
  ASSERT_TRUE(reader.Create(names.mutex, names.mapping, &existed));
  EXPECT_TRUE(existed);
  Bytes got = {1, 2, 3};
  EXPECT_FALSE(reader.ReadImage(got));  // nothing written yet
  EXPECT_EQ(got, (Bytes{1, 2, 3}));

  const Bytes image = Image(300, 0x5A);
  ASSERT_TRUE(writer.WriteImage(image));
  ASSERT_TRUE(reader.ReadImage(got));
  EXPECT_EQ(got, image);

  // A shorter image leaves the tail of the longer one; readers take only what its length says.
  const Bytes small = Image(40, 0x11);
  ASSERT_TRUE(writer.WriteImage(small));
  ASSERT_TRUE(reader.ReadImage(got));
  EXPECT_EQ(got, small);

  // More than the mapping holds: refused, the image stays.
  EXPECT_FALSE(writer.WriteImage(Bytes(kMappingSize + 1, 0xEE)));
  EXPECT_TRUE(writer.WriteImage(Bytes(kMappingSize, 0x22)));  // exactly the mapping
  ASSERT_TRUE(writer.WriteImage(small));
  ASSERT_TRUE(reader.ReadImage(got));
  EXPECT_EQ(got, small);

  writer.Close();
  EXPECT_FALSE(writer.WriteImage(small));
  EXPECT_FALSE(writer.ReadImage(got));
  ASSERT_TRUE(reader.ReadImage(got));  // the objects stay for the other holder
}

TEST(SharedMemory, WithoutItsMutexEveryCopyFails) {
  Names names;
  CSharedMemory memory;
  ASSERT_TRUE(memory.Create(L"Local\\no/mutex", names.mapping));
  EXPECT_FALSE(memory.Lock());
  EXPECT_FALSE(memory.WriteImage(Image(30, 1)));
  CSharedMemory nameless;
  EXPECT_FALSE(nameless.Create(names.mutex, L"bad/name"));
  EXPECT_FALSE(nameless.IsOpen());
}

TEST(SharedMemory, AnotherProcessHoldingTheMutexMakesCopiesFailUntilItDies) {
  Names names;
  CSharedMemory writer;
  ASSERT_TRUE(writer.Create(names.mutex, names.mapping));
  const Bytes first = Image(64, 0x01);
  ASSERT_TRUE(writer.WriteImage(first));

  const pid_t holder = StartHoldingChild([&] {
    auto* child = new CSharedMemory();  // held, mapped, until the child dies
    return child->Create(names.mutex, names.mapping) && child->Lock();
  });
  ASSERT_GT(holder, 0);
  EXPECT_FALSE(writer.WriteImage(Image(64, 0x02)));  // waited its 100 ms
  Bytes got;
  EXPECT_FALSE(writer.ReadImage(got));
  EXPECT_TRUE(got.empty());

  KillChild(holder);
  EXPECT_TRUE(writer.Lock());  // abandoned counts as acquired
  writer.Unlock();
  ASSERT_TRUE(writer.ReadImage(got));
  EXPECT_EQ(got, first);  // the failed write left the image alone
  EXPECT_TRUE(writer.WriteImage(Image(64, 0x03)));
}

TEST(SharedMemory, AMappingShrunkByAnotherProcessDoesNotKillTheWriter) {
  Q7_SKIP_UNDER_TSAN("its signal interception does not let a fault handler resume the faulting thread");
  Names names;
  CSharedMemory writer;
  ASSERT_TRUE(writer.Create(names.mutex, names.mapping));
  ASSERT_TRUE(writer.WriteImage(Image(20000, 0x44)));

  const std::string object = plat::SharedObjectName(names.mapping);
  const pid_t shrinker = StartHoldingChild([&] {
    const int fd = ::shm_open(object.c_str(), O_RDWR, 0);
    return fd >= 0 && ::ftruncate(fd, 4096) == 0;
  });
  ASSERT_GT(shrinker, 0);
  KillChild(shrinker);

  EXPECT_FALSE(writer.WriteImage(Image(20000, 0x45)));  // past the new end
  EXPECT_TRUE(writer.WriteImage(Image(100, 0x46)));     // the first page is still there
  Bytes got;
  ASSERT_TRUE(writer.ReadImage(got));
  EXPECT_EQ(got, Image(100, 0x46));
  EXPECT_FALSE(writer.WriteImage(Image(20000, 0x47)));
  // How far that write got before the fault depends on memcpy's order; make the length at the
  // start promise more than is there, and the read must fail instead of faulting.
  {
    const int fd = ::shm_open(object.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(page, MAP_FAILED);
    const Bytes header = Image(20000, 0x47);
    std::memcpy(page, header.data(), 2);
    ::munmap(page, 4096);
  }
  EXPECT_FALSE(writer.ReadImage(got));
  EXPECT_EQ(got, Image(100, 0x46));
}

}  // namespace
