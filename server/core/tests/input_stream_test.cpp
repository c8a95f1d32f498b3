/*
 * Tests how an item's input stream records, saves itself, tracks stream metadata, picks a control
 * protocol and builds remote page links. Most tests push raw bytes into a test transport by hand
 * and then read what reached a recorder double or what the input reports. Starting and stopping an
 * item, and taking up a stream, complete later than the call that asks for them, so the tests wait
 * for a state or count before checking results. Inputs with no transport at all are built from
 * separate items, which are never started.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/app/guid_text.h"
#include "common/storage/chunk.h"
#include "server/core/item.h"
#include "server/metadata/metadata.h"
#include "server/pipeline/packet.h"
#include "server/transports/udp_transport.h"
#include "server/transports/voren_udp_transport.h"
#include "tests/core/core_fixtures.h"
#include "server/pipeline/image_recorder.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/recorder/recorder_double.h"
#include "tests/transports/test_transport.h"
#include "server/transports/serial_transport.h"
#include "server/transports/udp_transport.h"
#include "server/transports/v1_server_transport.h"
#include "server/transports/voren_udp_transport.h"
#include "tests/wait.h"

using q7::CInputStream;
using q7::CItem;
using q7test::WaitUntil;

namespace {

class InputTest : public ::testing::Test {
 protected:
  // The raw pointer is taken before the move because the input owns the transport afterwards. It
  // stays usable only while the item lives and its transport is not replaced.
  InputTest() {
    item = CItem::Create();
    auto owned = std::make_unique<q7::testing::CTestStreamTransport>();
    transport = owned.get();
    item->GetInputStream()->SetTransport(std::move(owned));
  }
  // Stop merely asks for the stop, so an item that still runs is waited for, up to ten seconds,
  // before the reference goes. A failed assertion in mid-test therefore also ends with a stopped
  // item.
  ~InputTest() override {
    if (item->GetState() != CItem::kStopped) {
      item->Stop();
      item->WaitUntilStopped(10000);
    }
    item.reset();
  }
  // Returns false if the item does not reach the running state within the wait limit, so callers
  // wrap it in ASSERT_TRUE.
  bool Start() {
    item->Start();
    return WaitUntil([&] { return item->GetState() == CItem::kRunning; });
  }
  // Reads the most recently made recorder. With none made yet the list is empty instead of
  // failing.
  std::vector<std::string> Calls() {
    auto recorder = recorders.Last();
    return recorder ? recorder->Calls() : std::vector<std::string>{};
  }
  // Joins the recorded chunks into one string, so comparisons look at content and order and not at
  // where one write ended and the next began.
  std::string Bytes() {
    std::string bytes;
    if (auto recorder = recorders.Last())
      for (const auto& written : recorder->Packets()) bytes.append(written.begin(), written.end());
    return bytes;
  }
  void Receive(const q7::testing::PacketPtr& packet) {
    transport->OnReceived(packet->Bytes(), packet->GetLength());
  }

  // Declared first, so the context exists before the item is created in the constructor body and
  // is destroyed after it.
  q7::testing::CContextFixture fixture;
  q7::testing::CRecorderMakerScope recorders;
  std::shared_ptr<CItem> item;
  q7::testing::CTestStreamTransport* transport;
};

std::string Print(CInputStream& input) {
  return q7::testing::PrintXml("Input", [&](IChunkWriter* w) { input.Save(w); });
}

// Returns the result of the input's own Load, which lets a test check acceptance apart from the
// values taken over.
bool LoadInput(CInputStream& input, const std::string& xml) {
  return q7::testing::ReadXml(xml, [&](IChunkReader* r) { return input.Load(r); });
}

}  // namespace

// Recording is tested at byte level: what goes into the transport must come out of the recorder
// unchanged, between a start and the following stop.
TEST_F(InputTest, ARecordingGetsExactlyTheBytesReceivedWhileItRuns) {
  CInputStream& input = *item->GetInputStream();
  input.SetRecording(true);
  ASSERT_TRUE(Start());
  ASSERT_EQ(recorders.Made().size(), 1u);
  // The file is named by the run id inside a folder named by the export id, so runs of the same
  // input collect in one folder.
  EXPECT_EQ(recorders.Last()->Path(), (fixture.home / "images" / GuidToUtf8(input.GetExportId()) /
                                       (GuidToUtf8(input.GetRunId()) + ".q7img")).wstring());
  std::string expected;
  // Three bytes too short to be one of the packets built below. They are expected in the recording
  // too, which shows that the bytes are taken as received and not filtered by packet parsing.
  const std::uint8_t junk[] = {0x00, 0x71, 0x37};
  transport->OnReceived(junk, sizeof junk);
  expected.append(reinterpret_cast<const char*>(junk), sizeof junk);
  for (std::uint16_t s = 0; s < 3; ++s) {
    auto packet = q7::testing::MakeData(1, 2, s, {9, 8, 7});
    packet->SetSequence(s);
    Receive(packet);
    expected.append(reinterpret_cast<const char*>(packet->Bytes()), packet->GetLength());
  }
  EXPECT_EQ(Bytes(), expected);
  item->Stop();
  ASSERT_TRUE(item->WaitUntilStopped(10000));
  transport->OnReceived(junk, sizeof junk);  // after the stop the observer is gone
  EXPECT_EQ(Bytes(), expected);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Start", "Stop"}));

  input.SetRecording(false);
  ASSERT_TRUE(Start());  // the recorder stays with the input and starts again, but hears nothing
  transport->OnReceived(junk, sizeof junk);
  EXPECT_EQ(Bytes(), expected);
  EXPECT_EQ(recorders.Made().size(), 1u);
}

// The export id is the persistent identity and goes through the XML, while the run id differs
// between two inputs.
TEST_F(InputTest, ExportIdSurvivesSaveAndLoadWhileTheRunIdIsNewPerInput) {
  CInputStream& input = *item->GetInputStream();
  auto other = CItem::Create();
  EXPECT_NE(GuidToUtf8(input.GetRunId()), GuidToUtf8(other->GetInputStream()->GetRunId()));
  EXPECT_NE(GuidToUtf8(input.GetExportId()), GuidToUtf8(other->GetInputStream()->GetExportId()));

  std::string xml = Print(input);
  // The attribute is written only when recording is on, so its absence stands for off.
  EXPECT_EQ(xml.find("Recording"), std::string::npos);
  const std::string id = GuidToUtf8(input.GetExportId());
  EXPECT_NE(xml.find("ExportId=\"" + id + "\""), std::string::npos) << xml;  // without braces
  input.SetRecording(true);
  xml = Print(input);
  EXPECT_NE(xml.find("Recording=\"1\""), std::string::npos) << xml;

  CInputStream& loaded = *other->GetInputStream();
  // Loading accepts forms that saving does not produce: braces around the id, and "true" where
  // Save writes "1".
  ASSERT_TRUE(LoadInput(loaded, "<Input ExportId=\"{" + id + "}\" Recording=\"true\"/>"));
  EXPECT_EQ(GuidToUtf8(loaded.GetExportId()), id);
  EXPECT_TRUE(loaded.IsRecording());
  const std::string before = GuidToUtf8(loaded.GetExportId());
  // Load still succeeds with an unreadable id; the bad attribute is passed over and does not
  // reject the whole element.
  ASSERT_TRUE(LoadInput(loaded, "<Input ExportId=\"not an id\"/>"));
  EXPECT_EQ(GuidToUtf8(loaded.GetExportId()), before);  // unreadable: kept
  EXPECT_TRUE(loaded.IsRecording());                    // absent: kept
}

TEST_F(InputTest, MetaDataOfTheCurrentStreamOnlyWhileStarted) {
  q7::CMetaData document;
  ByteBuffer bytes;
  // A default document is serialised so that the stored bytes can really be decoded when the
  // stream refers to them.
  ASSERT_TRUE(document.SaveToBuffer(bytes));
  const auto id = fixture.StoreDocument(std::string(bytes.begin(), bytes.end()));
  CInputStream& input = *item->GetInputStream();
  EXPECT_TRUE(input.GetCurrentMetaData().expired());
  ASSERT_TRUE(Start());
  EXPECT_TRUE(input.GetCurrentMetaData().expired());  // no stream yet
  auto info = q7::testing::MakeStreamInfoFor(id.data(), 1);
  transport->OnReceived(info->Bytes(), info->GetLength());
  std::uint8_t current[16];
  // The stream info is handled after OnReceived may have returned, so the metadata is asked for
  // once the stream id is known.
  ASSERT_TRUE(WaitUntil([&] { return input.GetStreamId(current); }));
  auto metaData = input.GetCurrentMetaData().lock();
  ASSERT_TRUE(metaData);
  EXPECT_EQ(input.GetCurrentMetaData().lock(), metaData);  // decoded once per stream
  std::vector<std::uint8_t> fetched;
  EXPECT_TRUE(input.GetMetaDataBytes(fetched));
  EXPECT_EQ(fetched, bytes);
  item->Stop();
  ASSERT_TRUE(item->WaitUntilStopped(10000));
  // The local pointer still keeps the document alive here, so an expired result means the input
  // hands out an empty weak pointer after the stop. The next check confirms that nobody else kept
  // a share.
  EXPECT_TRUE(input.GetCurrentMetaData().expired());
  EXPECT_FALSE(metaData.use_count() > 1);
}

TEST_F(InputTest, StreamsAThenBThenAGiveTwoMetaDataSegmentsAndAReference) {
  const auto a = fixture.StoreDocument("document A");
  const auto b = fixture.StoreDocument("document B");
  CInputStream& input = *item->GetInputStream();
  input.SetRecording(true);
  ASSERT_TRUE(Start());
  std::uint16_t sequence = 0;
  // Starts at 1 for the recorder's "Start" call.
  int expectedCalls = 1;
  for (const auto* id : {&a, &a, &b, &a}) {
    auto info = q7::testing::MakeStreamInfoFor(id->data(), 1);
    info->SetSequence(sequence++);
    transport->OnReceived(info->Bytes(), info->GetLength());
    // The sequence was already incremented, so 2 marks the second packet. The count goes 2, 2, 3,
    // 4 for A, A, B, A.
    if (id != &a || sequence != 2) ++expectedCalls;  // a repeat of the current stream writes nothing
    // For the repeated A this is true at once, so a wrongly written extra call is caught by the
    // full comparison at the end.
    ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(Calls().size()) == expectedCalls; }));
  }
  const std::string hexA = q7::testing::StreamIdHex(a.data());
  const std::string hexB = q7::testing::StreamIdHex(b.data());
  // The first sight of a document records its text. Returning to A records its id alone, as the
  // text is already in the recording.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Start", "OnStreamInfo " + hexA + " document A",
                                               "OnStreamInfo " + hexB + " document B", "OnMetaData " + hexA}));
}

// Without a transport the getters give empty, zero or null answers and the actions return false.
// After that, each setter is checked by the concrete transport type it installs.
TEST_F(InputTest, WhatAnInputWithoutTransportAnswers) {
  auto bare = CItem::Create();
  CInputStream& input = *bare->GetInputStream();
  EXPECT_FALSE(input.Start());
  EXPECT_FALSE(input.IsStarted());
  EXPECT_EQ(input.GetKind(), L"");
  EXPECT_EQ(input.GetDescription(), L"");
  EXPECT_EQ(input.GetTransportState(), 0u);
  EXPECT_EQ(input.GetControlProtocol(), nullptr);
  EXPECT_FALSE(input.SetControlPeer(1, 2));
  std::wstring url;
  EXPECT_FALSE(input.GetRemoteItemUrl(url));
  auto packet = q7::testing::MakeType2();
  EXPECT_FALSE(input.SendToSource(*packet));
  EXPECT_TRUE(recorders.Made().empty());
  // The file inputs that exist can be chosen; each comes with the plain protocol.
  input.SetLDFileTransport(L"/nowhere/run.ld");
  EXPECT_NE(input.GetKind(), L"");
  EXPECT_NE(input.GetControlProtocol(), nullptr);
  const std::wstring ldKind = input.GetKind();
  input.SetImageFileTransport(L"/nowhere/run.q7img", 0, 0);
  EXPECT_NE(input.GetKind(), ldKind);
  EXPECT_FALSE(input.Start());  // no such file
  // The other kinds, each with its settings.
  input.SetVorenUDPTransport("PITS.Car 1.Out");
  // The cast gives null for any other type, and the assertion ends the test before the pointer is
  // used.
  auto* follower = dynamic_cast<q7::CVorenUDPTransport*>(input.GetDevice().GetTransport());
  ASSERT_NE(follower, nullptr);
  EXPECT_EQ(follower->GetAddressName(), "PITS.Car 1.Out");
  input.SetSerialTransport("/dev/ttyS7");
  auto* serial = dynamic_cast<q7::CSerialIOTransport*>(input.GetDevice().GetTransport());
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->GetPortName(), "/dev/ttyS7");
  input.SetV1ServerTransport("0D0A", 0.001);
  auto* legacy = dynamic_cast<q7::CV1ServerTransport*>(input.GetDevice().GetTransport());
  ASSERT_NE(legacy, nullptr);
  EXPECT_EQ(legacy->GetDelimiter(), "0D0A");
  EXPECT_EQ(legacy->GetTimeScale(), 0.001);
  input.SetUDPMulticastTransport("ff15::7", 5000);
  auto* group = dynamic_cast<q7::CNetworkUDPMulticastTransport*>(input.GetDevice().GetTransport());
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetGroup(), "ff15::7");
  EXPECT_EQ(group->GetPort(), 5000);
  input.SetUDPUnicastTransport("", 5001);
  auto* unicast = dynamic_cast<q7::CNetworkUDPUnicastTransport*>(input.GetDevice().GetTransport());
  ASSERT_NE(unicast, nullptr);
  EXPECT_EQ(unicast->GetInterfaceName(), "");
  EXPECT_EQ(unicast->GetPort(), 5001);
  EXPECT_NE(input.GetControlProtocol(), nullptr);
  // With a transport the plain protocol is chosen.
  EXPECT_NE(item->GetInputStream()->GetControlProtocol(), nullptr);
  EXPECT_EQ(item->GetInputStream()->GetKind(), L"Test");
}

TEST_F(InputTest, TheProtocolFollowsTheKindOfTransport) {
  auto bare = CItem::Create();
  CInputStream& input = *bare->GetInputStream();
  // The two special protocols are tried first; any other non-null protocol counts as "plain".
  const auto kindOf = [&] {
    q7::IControlProtocol* protocol = input.GetControlProtocol();
    if (dynamic_cast<q7::CControlProtocolDiscovery*>(protocol)) return "discovery";
    if (dynamic_cast<q7::CControlProtocolTcp*>(protocol)) return "tcp";
    return protocol ? "plain" : "none";
  };
  input.SetTransport(std::make_unique<q7::CVorenUDPTransport>());
  EXPECT_STREQ(kindOf(), "discovery");
  input.SetTransport(std::make_unique<q7::CNetworkUDPUnicastTransport>());
  EXPECT_STREQ(kindOf(), "tcp");
  EXPECT_TRUE(input.SetControlPeer(0x7F000001, 80));
  q7::ControlEndpoint endpoint;
  ASSERT_TRUE(dynamic_cast<q7::CControlProtocol*>(input.GetControlProtocol())->ResolveEndpoint(endpoint));
  EXPECT_EQ(endpoint, q7::ControlEndpoint(boost::asio::ip::make_address("127.0.0.1"), 80));
  input.SetTransport(std::make_unique<q7::CNetworkUDPMulticastTransport>());
  EXPECT_STREQ(kindOf(), "plain");
}

TEST_F(InputTest, RemoteItemPageOfAServiceThatDiscoveryResolved) {
  std::wstring url;
  EXPECT_FALSE(CInputStream::MakeRemoteItemUrl("PITS.Car 1.Out", url));  // not resolved yet
  vrn::discovery::CServiceInfo record;
  record.name = "PITS.Car 1.Out";
  record.loc = "if1";
  record.endpoint.family = vrn::CIPEndpoint::kFamilyIPv6;
  // These 16 bytes are 2001:db8::5; the run of zeros collapses to "::", and the URL needs brackets
  // around an IPv6 address to set the port apart.
  record.endpoint.address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  record.endpoint.port = 8888;
  fixture.Context().GetDiscoveryClient().OnInterfaceAdded(record);
  ASSERT_TRUE(CInputStream::MakeRemoteItemUrl("PITS.Car 1.Out", url));
  // The space in the name is escaped as %20 while the dots stay. What follows "_=" is a number
  // that rises by one per link, so two links to the same page differ.
  const std::wstring prefix = L"http://[2001:db8::5]:8888/ui/PITS.Car%201.Out/q7_item.htm?_=";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  const unsigned long first = std::stoul(url.substr(prefix.size()));
  std::wstring next;
  ASSERT_TRUE(CInputStream::MakeRemoteItemUrl("PITS.Car 1.Out", next));
  EXPECT_EQ(std::stoul(next.substr(prefix.size())), first + 1);
  EXPECT_LT(first, 32768u + 1000u);

  // An input's page: only one that follows that output has it.
  auto item = CItem::Create();
  CInputStream& input = *item->GetInputStream();
  EXPECT_FALSE(input.GetRemoteItemUrl(url));  // no transport
  auto follower = std::make_unique<q7::CVorenUDPTransport>();
  follower->SetAddressName("PITS.Car 1.Out");
  input.SetTransport(std::move(follower));
  ASSERT_TRUE(input.GetRemoteItemUrl(url));
  // Only the prefix is compared, since the number at the end has moved on.
  EXPECT_EQ(url.substr(0, prefix.size()), prefix);
  input.SetTransport(std::make_unique<q7::testing::CRecordingTransport>());
  EXPECT_FALSE(input.GetRemoteItemUrl(url));
}
