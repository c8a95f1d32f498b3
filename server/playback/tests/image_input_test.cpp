// An image-file input with the real player on a recording of about 50 MB, played at factor 1000: far
// faster than framing drains it, so played bytes must wait for room in the framing buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/stream/src/byte_order.h"
#include "server/pipeline/packet.h"
#include "server/pipeline/transmit_transport.h"
#include "server/playback/image_items.h"
#include "server/playback/image_player.h"
#include "server/playback/tests/image_test_util.h"
#include "server/transports/device.h"
#include "server/transports/file_transports.h"
#include "tests/pipeline/test_context.h"
#include "tests/temp_home.h"

using namespace q7;

namespace {

// Checks each packet as it comes and lets it go: 50 000 packets are not kept. Now and then it takes
// its time, as a busy item does, so that framing falls behind the player.
class CCheckingHandler final : public IPacketHandler {
 public:
  void SetStatus(CDeviceStatus*) override {}
  bool HandlePacket(CPacket* packet) override {
    if (++seen % 2000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint8_t* bytes = packet->Bytes();
    std::lock_guard lock(mutex);
    types.push_back(bytes[2] & 0x1F);
    if ((bytes[2] & 0x1F) == 2) {
      const std::uint32_t number = vrn::stream::LoadBe32(bytes + 7);
      if (number != next) ++outOfOrder;
      next = number + 1;
      ++data;
    }
    if ((bytes[2] & 0x1F) == kPacketEndOfPlayback) cv.notify_all();
    ReleasePacket(packet);
    return true;
  }
  bool WaitForEnd() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(120),
                       [&] { return !types.empty() && types.back() == kPacketEndOfPlayback; });
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> types;  // only the first and the last matter, the rest are counted
  std::uint32_t next = 0;
  std::uint64_t data = 0, outOfOrder = 0;
  std::uint64_t seen = 0;  // framing's strand only
};

TEST(ImageFileInput, PlaysFiftyMegabytesAtFactorThousandEveryPacketOnceInOrder) {
  q7test::TempDir dir;
  q7::testing::CTestServerContext context;
  stream::RegisterImageFileItems();
  const auto file = dir / "big.q7img";
  ASSERT_TRUE(q7::testing::PythonFixture("big", file));
  // On the real clock: 100 s of recording at factor 1000 waits about 100 ms in all.
  SetImagePlayerCreator([&] {
    CImagePlayerOptions options;
    options.io = &context.GetIOService();
    auto player = std::make_shared<CImagePlayer>(L"", options);
    player->SetAutoPlay(true);
    player->SetSpeed(6);
    return player;
  });

  CCheckingHandler handler;
  CDevice device;
  device.SetPacketHandler(&handler);
  auto owned = std::make_unique<CImageFileTransport>();
  CImageFileTransport* transport = owned.get();
  device.SetTransport(std::move(owned));
  transport->OpenFile(file.wstring());
  ASSERT_TRUE(device.Start());
  ASSERT_TRUE(handler.WaitForEnd());
  {
    std::lock_guard lock(handler.mutex);
    EXPECT_EQ(handler.data, 50000u);
    EXPECT_EQ(handler.next, 50000u);
    EXPECT_EQ(handler.outOfOrder, 0u);
    ASSERT_EQ(handler.types.size(), 50002u);
    EXPECT_EQ(handler.types.front(), kPacketSilence);  // the opening packet
  }
  // Every played byte was taken by framing, none refused: the packets and the two control packets.
  EXPECT_EQ(device.GetStatus()->RxBytes.GetTotal(), 50000u * 1011u + 11u + 8u);
  device.Stop();
  SetImagePlayerCreator({});
}

}  // namespace
