// An item's input recording with the real recorder into a temporary home, let go without its stop step:
// the file still holds every packet received, its last segment whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/app/guid_text.h"
#include "server/core/item.h"
#include "server/playback/image_recorder.h"
#include "server/playback/tests/image_test_util.h"
#include "tests/core/core_fixtures.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/transports/test_transport.h"
#include "tests/wait.h"

namespace fs = std::filesystem;
using namespace q7;
using q7::testing::Only;
using q7::testing::PythonRead;

namespace {

TEST(InputRecording, AnItemLetGoWhileRunningStillWritesItsLastSegmentWhole) {
  q7::testing::CContextFixture fixture;
  InitialisePlayback();
  auto item = CItem::Create();
  auto owned = std::make_unique<q7::testing::CTestStreamTransport>();
  q7::testing::CTestStreamTransport* transport = owned.get();
  CInputStream& input = *item->GetInputStream();
  input.SetTransport(std::move(owned));
  input.SetRecording(true);
  item->Start();
  ASSERT_TRUE(q7test::WaitUntil([&] { return item->GetState() == CItem::kRunning; }));
  const fs::path file = fixture.home / "images" / GuidToUtf8(input.GetExportId()) / (GuidToUtf8(input.GetRunId()) + ".q7img");
  std::vector<std::string> sent;
  for (std::uint16_t s = 0; s < 5; ++s) {
    auto packet = q7::testing::MakeData(1, 2, s, {9, 8, static_cast<std::uint8_t>(s)});
    packet->SetSequence(s);
    transport->OnReceived(packet->Bytes(), packet->GetLength());
    sent.push_back(q7::testing::HexOf(packet->Bytes(), packet->GetLength()));
  }
  // No Stop: the item goes with its input while the recording runs, as when its owner lets it go at once.
  item.reset();
  std::vector<std::string> packets;
  EXPECT_TRUE(q7test::WaitUntil([&] {
    packets = Only(PythonRead(file), "packet");
    return packets.size() == sent.size();
  })) << ::testing::PrintToString(PythonRead(file));
  ASSERT_EQ(packets.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(packets[i].substr(packets[i].rfind(' ') + 1), sent[i]) << i;
  SetImageRecorderMaker(nullptr);
}

}  // namespace
