// The file transmit action on its real multicast transport in the test network, with the recorder
// double: a Python receiver joined on v1 gets what the recorder got, in the same order, and Stop leaves
// no recording behind; its state over the multicast and the record side.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/pipeline/file_action.h"
#include "server/pipeline/tx_file_action.h"
#include "server/transports/transmit_transports.h"
#include "tests/net_namespace.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/pipeline/prefs_scope.h"
#include "tests/pipeline/test_host.h"
#include "tests/recorder/recorder_double.h"
#include "tests/temp_home.h"
#include "tests/transports/test_transport.h"
#include "tests/transports/udp_peer.h"

using namespace q7;
using q7::testing::CRecorderDouble;
using q7::testing::CUdpPeer;
using q7::testing::PacketPtr;

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> BytesOf(const CPacket& packet) { return {packet.Bytes(), packet.Bytes() + packet.GetLength()}; }

std::vector<std::uint8_t> IdOf(std::uint8_t seed) {
  auto packet = q7::testing::MakeStreamInfo(seed);
  const std::uint8_t* id = AsStreamInfo(*packet).GetStreamId();
  return std::vector<std::uint8_t>(id, id + kStreamIdSize);
}

// An item with one output holding a "TxFile" on v0; recordings go to the temporary home.
class TxFileTest : public ::testing::Test {
 protected:
  TxFileTest() {
    RegisterTransmitTransports();
    prefs->SetString("Voren.QM.Directories.TelemetryTempFolder", (home / "temp").wstring());
    tx = new CPacketTxFile(&out.Action());
    tx->SetInterface(L"v0");
    tx->SetOutputStream(&out);
    item.input.metaData[IdOf(1)] = {'d', 'o', 'c'};
  }
  void Deliver(const PacketPtr& packet) { item.Deliver(*packet); }
  // A receiver joined on v1 that ends after `count` datagrams.
  std::vector<std::string> ReceiverArgs(int count) const {
    return {"recv", "::", std::to_string(tx->GetGroupPort()), std::to_string(count), "--group", tx->GetGroupAddress(),
            "--ifindex", "11"};
  }

  q7test::TempHome home;
  q7::testing::CPrefsScope prefs;
  q7::testing::CTestServerContext context;
  q7::testing::CRecorderMakerScope recorders;
  q7::testing::CTestItem item;
  q7::testing::CTestOutputStream& out = item.AddOutput(L"out");
  CPacketTxFile* tx = nullptr;  // owned by the tree
};

}  // namespace

TEST_F(TxFileTest, TheReceiverGetsWhatTheRecorderGotAndStopLeavesNoFile) {
  Q7_IN_TEST_NETWORK();
  auto* file = new CPacketFile(&out.Action());  // a plain record action beside it keeps its file
  out.Action().Start();
  const auto made = recorders.Made();
  ASSERT_EQ(made.size(), 2u);
  const std::shared_ptr<CRecorderDouble> recorder = made[0];
  ASSERT_EQ(fs::path(recorder->Path()), fs::path(tx->GetRecordingPath()));

  std::vector<PacketPtr> carried;
  carried.push_back(q7::testing::MakeStreamInfo(1));
  carried.push_back(q7::testing::MakeData(1, 2, 100, {1, 2, 3}));
  carried.push_back(q7::testing::MakeType2({9, 8, 7}));
  carried.push_back(q7::testing::MakeData(1, 3, 200, std::vector<std::uint8_t>(900, 0x33)));
  carried.push_back(q7::testing::MakeStreamInfo(1));
  carried.push_back(q7::testing::MakeData(1, 2, 300, {4}));
  // Types 4 and 7 are sent but not recorded; silence is neither.
  const PacketPtr four = q7::testing::MakeEndOfPlayback();
  CUdpPeer receiver(ReceiverArgs(static_cast<int>(carried.size()) + 1));
  ASSERT_TRUE(receiver.ready) << receiver.Output();
  for (const auto& packet : carried) {
    Deliver(packet);
    Deliver(q7::testing::MakeSilence(2));
  }
  Deliver(four);

  const auto recorded = recorder->Packets();
  const auto received = receiver.Finish();
  ASSERT_EQ(recorded.size(), carried.size());
  ASSERT_EQ(received.size(), carried.size() + 1) << receiver.Output();
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    EXPECT_EQ((recorded[i][5] << 8) | recorded[i][6], static_cast<int>(i)) << i;
    EXPECT_EQ(received[i].bytes, recorded[i]) << i;
  }
  std::vector<std::uint8_t> last = BytesOf(*four);
  last[5] = 0;
  last[6] = static_cast<std::uint8_t>(carried.size());
  EXPECT_EQ(received.back().bytes, last);
  EXPECT_EQ(recorder->Calls().at(1), "OnStreamInfo " + q7::testing::StreamIdHex(IdOf(1).data()) + " doc");
  EXPECT_EQ(made[1]->Packets(), recorded);  // the plain record action beside it saw the same

  const fs::path sent = tx->GetRecordingPath();
  const fs::path kept = file->GetRecordingPath();
  ASSERT_TRUE(fs::exists(sent));
  ASSERT_TRUE(fs::exists(kept));
  out.Action().Stop();
  EXPECT_EQ(recorder->Calls().back(), "Stop");
  EXPECT_FALSE(fs::exists(sent));
  EXPECT_FALSE(fs::exists(sent.parent_path()));
  EXPECT_TRUE(fs::exists(kept));
}

TEST_F(TxFileTest, StateIsErrorWithoutTheMulticastSideAndWarningWithoutTheRecording) {
  Q7_IN_TEST_NETWORK();
  EXPECT_EQ(tx->GetState(), kActionError);  // neither side
  tx->Start();
  const auto recorder = recorders.Last();
  ASSERT_EQ(recorder->state.load(), kRecorderWriting);
  EXPECT_EQ(tx->GetState(), kActionError);  // no transport before the first stream information
  Deliver(q7::testing::MakeStreamInfo(1));
  const struct {
    int recorderState;
    int expected;
    int expectedRecord;
  } cases[] = {{kRecorderWriting, kActionOk, kActionOk},
               {kRecorderIdle, kActionWarning, kActionWarning},
               {kRecorderStopped, kActionWarning, kActionError}};
  for (const auto& c : cases) {
    recorder->state = c.recorderState;
    EXPECT_EQ(tx->GetState(), c.expected) << c.recorderState;
    EXPECT_EQ(tx->GetRecordState(), c.expectedRecord) << c.recorderState;
  }
  recorder->state = kRecorderWriting;
  tx->OnOutputDeactivated();  // the multicast side closes: error, however well it records
  EXPECT_EQ(tx->GetState(), kActionError);
  Deliver(q7::testing::MakeStreamInfo(1));
  EXPECT_EQ(tx->GetState(), kActionOk);
  tx->Stop();  // the transport stays open; the recording has gone
  EXPECT_EQ(tx->GetRecordState(), kActionError);
  EXPECT_EQ(tx->GetState(), kActionWarning);
}
