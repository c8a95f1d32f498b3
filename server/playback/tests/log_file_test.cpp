// Logged-data files written by tests/ld_fixture.py, read back as the stream they play: metadata,
// layout, packets (checked by Python's zlib and md5sum) and hostile files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/units/quantity_mgr.h"
#include "server/metadata/metadata.h"
#include "server/pipeline/packet.h"
#include "server/playback/log_file.h"
#include "tests/command.h"
#include "tests/hex.h"
#include "tests/ld_fixture.h"
#include "tests/log_capture/log_capture.h"
#include "tests/temp_home.h"

using namespace q7;

namespace {

// n channels of one kind named n0, n1, ..., as JSON list members; codes from firstCode by codeStep.
std::string Channels(int n, int rate, int type = 3, int firstCode = 1, int codeStep = 1) {
  // The list has no brackets, so two of them can be joined with a comma into one channel list. A
  // codeStep of 0 gives all channels the same code.
  std::string out;
  for (int i = 0; i < n; ++i)
    out += (i ? ", " : "") + std::string("{\"code\": ") + std::to_string(firstCode + i * codeStep) +
           ", \"rate\": " + std::to_string(rate) + ", \"type\": " + std::to_string(type) + ", \"name\": \"n" +
           std::to_string(i) + "\"}";
  return out;
}

using q7test::Hex;

using Packets = std::vector<std::unique_ptr<CPacket, PacketDeleter>>;

// Takes the log time that the packets are stamped with apart from the position in the file that
// the samples are read from; the two differ once a file repeats.
Packets Slot(CLogFile& file, std::uint64_t time, std::uint64_t position) {
  std::vector<CPacket*> raw;
  file.GetPackets(raw, time, position);
  Packets out;
  // GetPackets hands out raw pointers that the caller must release; from here the deleter does it,
  // also when an assertion ends the test early.
  for (CPacket* p : raw) out.emplace_back(p);
  return out;
}

class LogFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& json, const std::string& name = "run.ld") {
    const std::string path = (dir_ / name).string();
    EXPECT_EQ(q7test::WriteLdFixtures({{path, json}}), "");
    return path;
  }
  // Writes over the file of the same name, so a test that opens a second file while the first
  // object is alive gives it another name.
  std::unique_ptr<CLogFile> Open(const std::string& json, const std::string& name = "run.ld") {
    return std::make_unique<CLogFile>(Utf8ToWide(Write(json, name)));
  }
  // Packet ids of the metadata and the channel ids each lists.
  static std::map<int, std::vector<int>> Layout(const CLogFile& file) {
    // A channel that has several samples in a packet is listed that many times, so the vectors
    // show both the order and the count. The map is sorted by packet id, which makes its last
    // entry the highest id.
    std::map<int, std::vector<int>> out;
    file.GetMetaDataObject().GetDecode().GetPackets().ForEach([&](const CDAQPacketDescriptor& p) {
      p.ForEachChannel([&](std::uint16_t id) { out[p.GetId()].push_back(id); });
    });
    return out;
  }
  q7test::TempDir dir_;
};

TEST_F(LogFileTest, SlotsAndLayoutFollowTheChannels) {
  {  // 100 Hz and 25 Hz: 50 slots, the fast one twice in every slot, the slow one every other slot
    auto file = Open(R"({"header_rate": 100, "channels": [{"code": 1, "rate": 25}, {"code": 2, "rate": 100}]})");
    // At 50 slots the 100 Hz channel has 100 / 50 = 2 samples in a slot and the 25 Hz channel one
    // in every 50 / 25 = 2 slots.
    EXPECT_EQ(file->GetSlotsPerSecond(), 50);
    EXPECT_EQ(file->GetSlotDuration(), 20u);
    const auto layout = Layout(*file);
    EXPECT_EQ(layout.at(0), (std::vector<int>{0, 0, 1}));  // sorted: the 100 Hz channel is id 0
    // Slot 1 falls between two samples of the 25 Hz channel, so it holds the fast one alone.
    EXPECT_EQ(layout.at(1), (std::vector<int>{0, 0}));
    EXPECT_EQ(file->GetMetaDataObject().GetDecode().GetPackets().GetRate(), 50);
  }
  {  // ten 2 Hz channels start at slots 0 to 9, each in every fifth slot from its start
    auto file = Open(R"({"channels": [)" + Channels(10, 2) + "]}");
    ASSERT_EQ(file->GetSlotsPerSecond(), 10);
    const auto layout = Layout(*file);
    ASSERT_EQ(layout.size(), 10u);
    // A 2 Hz channel comes back every 10 / 2 = 5 slots, so channels n and n + 5 share their slots:
    // slot 7 carries 2 and 7.
    for (int slot = 0; slot < 10; ++slot) EXPECT_EQ(layout.at(slot), (std::vector<int>{slot % 5, slot % 5 + 5})) << slot;
  }
  {  // 150 channels of 20 Hz and 4 bytes: 1200 bytes a packet at 10 slots, 600 at 20
    auto file = Open(R"({"channels": [)" + Channels(150, 20, 5) + "]}");
    // 1200 bytes would exceed the 1000 bytes of samples a packet may hold, so the slot count goes
    // up until the samples fit.
    EXPECT_EQ(file->GetSlotsPerSecond(), 20);
  }
  {  // codes 100 and 200 of equal rate: 100 first, in group 0; 200 in group 1 (ids P ... 2P-1)
    auto file = Open(R"({"channels": [{"code": 200, "rate": 10}, {"code": 100, "rate": 10}]})");
    const auto& decode = file->GetMetaDataObject().GetDecode();
    // The records come in the other order in the file; ids follow the sorted order, and the
    // channel code is kept as the master id.
    EXPECT_EQ(decode.GetChannels().Find(0)->GetMasterId(), 100);
    ASSERT_EQ(decode.GetPacketGroups().GetCount(), 2u);
    EXPECT_EQ(decode.GetPacketGroups().Find(0)->GetName(), L"Group 0");
    EXPECT_EQ(decode.GetPacketGroups().Find(1)->GetEntryCount(), 10u);
    // With P = 10 slots a second group 0 has packet ids 0 to 9 and group 1 has 10 to 19, so an id
    // tells both the group and the slot.
    EXPECT_EQ(decode.GetPacketGroups().Find(1)->GetEntry(0), 10);
    EXPECT_EQ(Layout(*file).at(10), (std::vector<int>{1}));
  }
}

TEST_F(LogFileTest, ChannelsThatCannotPlayAreLeftOutOnceEach) {
  q7::testing::CLogCapture log;
  // The second channel gives no samples to place, and the third has a stored sample size that
  // contradicts its type.
  auto file = Open(R"({"header_rate": 10, "channels": [
      {"code": 1, "rate": 10, "name": "ok", "samples": [1, 2]},
      {"code": 2, "rate": 0, "name": "never", "samples": [1]},
      {"code": 3, "rate": 10, "type": 3, "size": 4, "name": "wide", "samples": [1]}]})");
  const auto layout = Layout(*file);
  // All ten slots exist and list just channel 0, so the other two take no room in any packet.
  ASSERT_EQ(layout.size(), 10u);
  for (const auto& [id, channels] : layout) EXPECT_EQ(channels, (std::vector<int>{0})) << id;
  EXPECT_EQ(file->GetMetaDataObject().GetDecode().GetChannels().GetCount(), 3u);  // still described
  const std::string text = log.Text();
  EXPECT_NE(text.find("'never' has a sample rate of 0"), std::string::npos) << text;
  EXPECT_NE(text.find("'wide' stores 4-byte samples for a 2-byte type"), std::string::npos) << text;
  // One warning for each channel left out, not one for each slot it would have been in.
  EXPECT_EQ(log.Warnings(), 2u) << text;
}

TEST_F(LogFileTest, ChannelsThatDoNotFitEvenAt200SlotsAreLeftOutByName) {
  q7::testing::CLogCapture log;
  // At 200 slots each channel has one 4-byte sample in a packet: 300 of them need 1200 bytes, and
  // 1000 / 4 = 250 fit.
  auto file = Open(R"({"channels": [)" + Channels(300, 200, 5, 1, 0) + "]}");  // one code: one group
  EXPECT_EQ(file->GetSlotsPerSecond(), 200);
  for (const auto& [id, channels] : Layout(*file)) ASSERT_LE(channels.size() * 4, 1000u) << id;
  EXPECT_EQ(Layout(*file).at(0).size(), 250u);
  EXPECT_NE(log.Text().find("'n250' does not fit the data packets at 200 slots a second"), std::string::npos);
  // The channels n250 to n299, one warning each.
  EXPECT_EQ(log.Warnings(), 50u);
  // With a second group the slots stop at 100, so every packet id fits its byte.
  auto two = Open(R"({"channels": [)" + Channels(100, 200, 5, 100) + ", " + Channels(100, 200, 5, 200) + "]}",
                  "two.ld");
  // Two groups at 200 slots would need ids up to 399, beyond the 255 of a byte. At 100 slots a
  // channel has two samples in a packet, 100 * 2 * 4 = 800 bytes for a group, which still fits.
  EXPECT_EQ(two->GetSlotsPerSecond(), 100);
  // The highest id is 2 * 100 - 1.
  EXPECT_EQ(Layout(*two).rbegin()->first, 199);
}

TEST_F(LogFileTest, DescriptorsFromTheRecords) {
  auto* table = new CQuantityMgr();
  IQuantity* speed = table->AddQuantity("m/s", L"Velocity", "m.s-1");
  ASSERT_NE(speed, nullptr);
  speed->AddUnit(L"Kilometres per hour", "km/h", L"", false);
  table->Optimise();
  // The table has to be in place before the file is opened, since the units in the records are
  // matched against it as the descriptors are built.
  GetAppContext()->SetUnits(table);
  auto file = Open(R"({"version": 2, "beacon_id": 42, "channels": [
      {"code": 7, "rate": 10, "type": 4, "mul": 5, "div": 2, "offset": 3, "exp": 1, "unit": "km/h \t",
       "upper": 100, "lower": -20, "interp": 3, "name": "Speed"},
      {"code": 950, "rate": 10, "type": 0, "unit": "furlongs", "name": "Raw"},
      {"code": 110, "rate": 10, "size": 2, "name": "lap"},
      {"code": 8112, "rate": 10, "type": 7, "name": "Lat"}]})");
  // Takes the table out of the context that the tests share. The checks below then show that the
  // descriptors hold their units without it.
  GetAppContext()->SetUnits(nullptr);
  const auto& channels = file->GetMetaDataObject().GetDecode().GetChannels();
  ASSERT_EQ(channels.GetCount(), 4u);
  // Looks a channel up by its code, because its id depends on where the sort put it. Gives null if
  // no channel has the code.
  const auto find = [&](int code) {
    std::shared_ptr<CChannelDescriptor> found;
    channels.ForEach([&](const CChannelDescriptor& c) {
      if (c.GetMasterId() == code) found = channels.Find(c.GetId());
    });
    return found;
  };
  const auto speedChannel = find(7);
  ASSERT_TRUE(speedChannel);
  EXPECT_EQ(speedChannel->GetName(), "Speed");
  EXPECT_EQ(speedChannel->GetEncoding().GetType(), DataType::Int16u);
  // The decimal exponent goes into the multiplier: 5 with exp 1 gives 5 / 10 = 0.5. The same
  // exponent gives the one decimal place shown.
  EXPECT_DOUBLE_EQ(speedChannel->GetEncoding().GetMul(), 0.5);
  EXPECT_EQ(speedChannel->GetEncoding().GetDiv(), 2);
  EXPECT_EQ(speedChannel->GetEncoding().GetOffset(), 3);
  // The blank and the tab after the unit in the record are trimmed; otherwise it would not match
  // the table's "km/h".
  EXPECT_EQ(speedChannel->GetEncoding().GetUnit(), "km/h");
  EXPECT_EQ(speedChannel->GetDisplay().GetUnit(), "km/h");
  EXPECT_EQ(speedChannel->GetDisplay().GetDPS(), 1);
  // The limits in the record are raw values and go through the same scaling as the samples: 100 *
  // 0.5 / 2 + 3 = 28, and -20 gives -2.
  EXPECT_DOUBLE_EQ(speedChannel->GetDisplay().GetScaleMax(), 100 * 0.5 / 2 + 3);
  EXPECT_DOUBLE_EQ(speedChannel->GetDisplay().GetScaleMin(), -20 * 0.5 / 2 + 3);
  // The samples are stored as integers, but the scaled values have decimals, so the channel counts
  // as real.
  EXPECT_EQ(speedChannel->GetType(), ChannelType::Real);
  EXPECT_TRUE(speedChannel->GetInterpolate());
  EXPECT_EQ(speedChannel->GetRate(), 10);

  const auto raw = find(950);  // type 0, but the code range makes it unsigned 16-bit; the unit is unknown
  EXPECT_EQ(raw->GetEncoding().GetType(), DataType::Int16u);
  EXPECT_EQ(raw->GetEncoding().GetUnit(), "");
  EXPECT_EQ(raw->GetType(), ChannelType::Int);
  EXPECT_FALSE(raw->GetInterpolate());

  const auto beacon = find(110);
  // Code 110 marks the beacon channel: the name "lap" from the record is replaced, and the beacon
  // id of the file becomes a detail of the channel.
  EXPECT_EQ(beacon->GetName(), "Beacon");
  EXPECT_EQ(beacon->GetTags(), "Beacon");
  EXPECT_EQ(beacon->GetEncoding().GetType(), DataType::Beacon);
  ASSERT_TRUE(beacon->GetDetails().Find("BeaconId"));
  EXPECT_EQ(beacon->GetDetails().Find("BeaconId")->GetValue(), L"42");
  EXPECT_EQ(find(8112)->GetTags(), "GPS.Lat");
  EXPECT_EQ(find(8112)->GetType(), ChannelType::Real);

  // Layout version 0: an integer without unit or decimals is not interpolated, a real one is.
  auto old = Open(R"({"version": 0, "channels": [{"code": 1, "rate": 10, "interp": 3},
      {"code": 2, "rate": 10, "type": 8}]})", "old.ld");
  // Both rates are equal, so ids follow the codes. Channel 0 asks for interpolation with the same
  // value 3 as "Speed" above but does not get it in this layout version; channel 1 does not ask
  // and is interpolated.
  EXPECT_FALSE(old->GetMetaDataObject().GetDecode().GetChannels().Find(0)->GetInterpolate());
  EXPECT_TRUE(old->GetMetaDataObject().GetDecode().GetChannels().Find(1)->GetInterpolate());
}

TEST_F(LogFileTest, DetailsBecomeMetaDataDetails) {
  auto file = Open(R"({"driver": "Ann", "session": "S1", "date": "05/11/2013", "time": "9:05:07",
      "event": {"session": "S2", "venue": {"length": 1234567}},
      "channels": [{"code": 1, "rate": 10}]})");
  const auto& details = file->GetMetaDataObject().GetDetails();
  EXPECT_EQ(details.Find("Driver")->GetValue(), L"Ann");
  EXPECT_EQ(details.Find("Session")->GetValue(), L"S2");  // the event block's comes later
  // The leading zero of the stored text is gone, so the date was parsed and written anew rather
  // than copied.
  EXPECT_EQ(details.Find("Log Date")->GetValue(), L"5/11/2013");
  EXPECT_EQ(details.Find("Log Time")->GetValue(), L"9:05:07");
  // The file stores the length as an integer in thousandths: 1234567 / 1000 = 1234.567 metres.
  EXPECT_EQ(details.Find("Venue Length")->GetValue(), L"1234.567");
  EXPECT_EQ(details.Find("Venue Length")->GetUnit(), "m");
  EXPECT_TRUE(details.Find("Venue Length")->IsNumeric());
  EXPECT_FALSE(details.Find("Driver")->IsNumeric());
}

TEST_F(LogFileTest, ClockFixUpForTheFamilyAndItsWarning) {
  q7::testing::CLogCapture log;
  // The members without their braces, which are added when the file is written. The device name is
  // in lower case here, so it has to match regardless of case.
  const std::string family = R"("version": 0, "firmware": 110, "serial": 2, "device": "qxr20", "header_rate": 10,
      "channels": [{"code": 1, "rate": 10, "samples": [1, 2, 3]}])";
  // The clock becomes 1000000 * 1.024 = 1024000. The two files after this one keep 1000000.
  EXPECT_EQ(Open("{" + family + "}")->GetClock(), 1024000);
  EXPECT_NE(log.Text().find("requires a rate correction that may result in lossy playback."), std::string::npos);
  // Without this the warning of the first file would still be in the log and fail the last check.
  log.Clear();
  EXPECT_EQ(Open(R"({"version": 1, "firmware": 110, "device": "QXR20", "channels": [{"code": 1, "rate": 10}]})")
                ->GetClock(),
            1000000);
  // Layout version, firmware and device are those of the corrected file; the serial number 1 is
  // what keeps the clock as it is.
  EXPECT_EQ(Open(R"({"version": 0, "firmware": 110, "serial": 1, "device": "QXR20",
                     "channels": [{"code": 1, "rate": 10}]})")->GetClock(),
            1000000);
  EXPECT_EQ(log.Text().find("rate correction"), std::string::npos) << log.Text();
}

// The packets of two slots, checked by Python: CRCs by zlib, the stream id by md5sum of the document.
TEST_F(LogFileTest, PacketsOfASlot) {
  // Past the first value, sample i of the three channels is i + 1, i + 0.5 and 100000 + i, so a
  // wrong index shows up in the bytes. Codes 1 and 2 share group 0, code 300 is in group 1.
  auto file = Open(R"({"header_rate": 10, "channels": [
      {"code": 1, "rate": 10, "type": 3, "samples": [-1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                                      19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34,
                                                      35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50,
                                                      51, 52, 53, 54, 55]},
      {"code": 2, "rate": 10, "type": 8, "samples": [0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5,
                                                      12.5, 13.5, 14.5, 15.5, 16.5, 17.5, 18.5, 19.5, 20.5, 21.5,
                                                      22.5, 23.5, 24.5, 25.5, 26.5, 27.5, 28.5, 29.5, 30.5, 31.5,
                                                      32.5, 33.5, 34.5, 35.5, 36.5, 37.5, 38.5, 39.5, 40.5, 41.5,
                                                      42.5, 43.5, 44.5, 45.5, 46.5, 47.5, 48.5, 49.5, 50.5, 51.5,
                                                      52.5, 53.5, 54.5]},
      {"code": 300, "rate": 10, "type": 5, "samples": [100000, 100001, 100002, 100003, 100004, 100005, 100006,
                                                        100007, 100008, 100009, 100010, 100011, 100012, 100013,
                                                        100014, 100015, 100016, 100017, 100018, 100019, 100020,
                                                        100021, 100022, 100023, 100024, 100025, 100026, 100027,
                                                        100028, 100029, 100030, 100031, 100032, 100033, 100034,
                                                        100035, 100036, 100037, 100038, 100039, 100040, 100041,
                                                        100042, 100043, 100044, 100045, 100046, 100047, 100048,
                                                        100049, 100050, 100051, 100052, 100053, 100054]}]})");
  EXPECT_EQ(file->GetHeaderRate(), 10);
  EXPECT_EQ(file->GetSampleCount(), 55u);
  ASSERT_FALSE(file->GetMetaData().empty());
  const std::string document = (dir_ / "metadata.xml").string();
  q7test::WriteFile(document, std::string(file->GetMetaData().begin(), file->GetMetaData().end()));
  // The stream id is the MD5 of the metadata document, so the same document gives the same id. The
  // first 32 characters of the md5sum output are the digest.
  EXPECT_EQ(Hex(file->GetStreamId().data(), 16), q7test::RunCommand("md5sum " + q7test::ShellQuote(document)).substr(0, 32));

  const Packets first = Slot(*file, 65000, 5000);  // time continues past a repeat, the position is in the file
  // The stream information comes along because 65000 is a whole second. The samples come from
  // position 5000, which is index 5 * 10 = 50.
  ASSERT_EQ(first.size(), 3u);  // stream information, then slot 0 of group 0 and of group 1
  EXPECT_EQ(first[0]->GetType(), kPacketStreamInfo);
  EXPECT_EQ(first[0]->GetLength(), 33u);
  EXPECT_EQ(Hex(AsStreamInfo(*first[0]).GetStreamId(), 16), Hex(file->GetStreamId().data(), 16));
  // The two bytes before the 16-byte stream id and the four after it are zero.
  EXPECT_EQ(Hex(first[0]->Bytes() + 11, 2) + Hex(first[0]->Bytes() + 29, 4), "000000000000");
  const CDataPacket& g0 = AsData(*first[1]);
  EXPECT_EQ(g0.GetType(), kPacketData);
  EXPECT_EQ(g0.GetPacketId(), 0);
  EXPECT_EQ(g0.GetTimeStamp(), 65000u);
  // 16 bytes come before the samples, then one 2-byte and one 8-byte sample.
  EXPECT_EQ(g0.GetPayloadLength(), 16u + 2 + 8);
  // Sample 50 of each: the 16-bit value high byte first, the double in its own (little-endian) order.
  const double sample50 = 50.5;
  // 0x0033 is 51, the value at index 50 of the first channel.
  EXPECT_EQ(Hex(g0.Bytes() + 23, 10), "0033" + Hex(reinterpret_cast<const std::uint8_t*>(&sample50), 8));
  // The packet id is 0a, slot 0 of group 1, and the last four bytes are the time 65000, high byte
  // first. The four bytes at offset 15 are the checksum; they are compared with themselves here
  // and checked by the script below.
  EXPECT_EQ(Hex(first[2]->Bytes() + 7, 16), "0000" "0a" "00" "00000000" + Hex(first[2]->Bytes() + 15, 4) + "0000fde8");
  EXPECT_EQ(Hex(first[2]->Bytes() + 23, 4), "000186d2");  // 100050

  const Packets next = Slot(*file, 65100, 5100);  // slot 1 only
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(AsData(*next[0]).GetPacketId(), 1);
  // Group 1 starts at id 10, so its slot 1 is packet 11.
  EXPECT_EQ(AsData(*next[1]).GetPacketId(), 11);
  EXPECT_EQ(Hex(next[0]->Bytes() + 23, 2), "0034");
  // Counters run across both kinds; past the data the last sample repeats.
  const Packets late = Slot(*file, 70000, 9000);
  // Three packets of the first slot and two of the next came before, and all of them took a
  // sequence number.
  EXPECT_EQ(late[0]->GetSequence(), first[0]->GetSequence() + 5);
  // Position 9000 would be index 90 of 55 samples; 0x37 is 55, the last value.
  EXPECT_EQ(Hex(late[1]->Bytes() + 23, 2), "0037");

  // The two kinds keep their checksum in different places: stream information has it at offset 7
  // over bytes 11 to 32, data packets at offset 15 over everything from the time stamp on. Both
  // store it high byte first.
  std::string script = "import sys, zlib\nfor line in sys.stdin:\n  b = bytes.fromhex(line.strip())\n"
                       "  ok = zlib.crc32(b[11:33]) == int.from_bytes(b[7:11], 'big') if b[2] == 0 else "
                       "zlib.crc32(b[19:]) == int.from_bytes(b[15:19], 'big')\n  print('ok' if ok else 'bad', end=' ')\n";
  std::string input;
  for (const Packets* set : {&first, &next, &late})
    for (const auto& p : *set) input += Hex(p->Bytes(), p->GetLength()) + "\n";
  q7test::WriteFile(dir_ / "packets.txt", input);
  q7test::WriteFile(dir_ / "crc.py", script);
  // One answer for each packet: 3 + 2 + 3 = 8.
  EXPECT_EQ(q7test::RunCommand("python3 " + q7test::ShellQuote((dir_ / "crc.py").string()) + " < " +
                               q7test::ShellQuote((dir_ / "packets.txt").string())),
            "ok ok ok ok ok ok ok ok ");
}

// The generator lays out the 64-byte leading block, the header (1698 bytes, at 64), the event block when there is
// one, the channel records (124 bytes each) and then each channel's samples.
TEST_F(LogFileTest, FilesThatAreNotWholeAreRejectedWithTheirReasonAndTheRestPlay) {
  // The samples of 'b' fill 2016 to 2021, so a cut at 2019 leaves one and a half of its three. The
  // cuts at 1800 and 1900 fall inside the first and the second record.
  const std::string good = R"("header_rate": 10, "channels": [{"code": 1, "rate": 10, "name": "a", "samples": [1, 2, 3]},
      {"code": 2, "rate": 10, "name": "b", "samples": [4, 5, 6]}])";  // records at 1762 and 1886, samples at 2010
  // The event block moves the records back by its 3156 bytes, so a cut at 3000 falls in the event
  // block itself.
  const std::string event = R"(, "event": {"event": "E"})";       // the event block at 1762, records at 4918
  struct Case {
    const char* what;
    std::string json;
    const char* reason;  // empty: played
  } cases[] = {
      {"whole", "{" + good + "}", ""},
      {"empty", "{" + good + R"(, "truncate": 0})", "shorter than its 64-byte leading block"},
      {"cut in the leading block", "{" + good + R"(, "truncate": 40})", "shorter than its 64-byte leading block"},
      {"cut in the header", "{" + good + R"(, "truncate": 1000})", "its header block (1698 bytes at offset 64)"},
      {"cut in the event block", "{" + good + event + R"(, "truncate": 3000})", "its event block (3156 bytes"},
      {"cut in the first record", "{" + good + R"(, "truncate": 1800})", "its first channel record"},
      {"cut in the second record", "{" + good + R"(, "truncate": 1900})", "its channel record 2 (124 bytes at offset 1886)"},
      {"cut in the samples", "{" + good + R"(, "truncate": 2019})", "channel 'b' has 3 samples of 2 bytes at offset 2016"},
      {"header past the end", "{" + good + R"(, "header_at": 4000000000})", "its header block (1698 bytes at offset 4000000000)"},
      {"event block past the end", "{" + good + R"(, "event_at": 4000000000})", "its event block"},
      {"first record past the end", "{" + good + R"(, "first_channel_at": 4294967200})", "its first channel record"},
      {"samples past the end", R"({"header_rate": 10, "channels": [{"code": 1, "rate": 10, "name": "far",
          "data_at": 4000000000, "count": 100}]})", "channel 'far' has 100 samples of 2 bytes at offset 4000000000"},
      {"a count beyond the data", R"({"header_rate": 10, "channels": [{"code": 1, "rate": 10, "name": "many",
          "samples": [1], "count": 2000000000}]})", "channel 'many' has 2000000000 samples"},
      {"beacon words past the end", R"({"header_rate": 10, "channels": [{"code": 110, "rate": 10, "name": "lap",
          "samples": [1], "count": 9}]})", "channel 'lap' has 9 samples of 2 bytes"},
      {"counts 0 and negative", R"({"header_rate": 10, "channels": [{"code": 1, "rate": 10, "samples": [1],
          "count": 0}, {"code": 2, "rate": 10, "samples": [1], "count": -5}]})", ""},
      {"a chain that loops", R"({"header_rate": 10, "channels": [{"code": 1, "rate": 10, "samples": [1]},
          {"code": 2, "rate": 10, "next": 1762, "samples": [1]}]})", ""},
      {"zero rates", R"({"header_rate": 0, "clock": 0, "channels": [{"code": 1, "rate": 0, "samples": [1]}]})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    q7::testing::CLogCapture log;
    const std::string path = Write(c.json);
    CLogFile file(Utf8ToWide(path));
    const bool rejected = *c.reason != '\0';
    // Empty metadata is how a caller can tell that a file was rejected; a played file has metadata
    // even if it has no samples or a rate of 0.
    EXPECT_EQ(file.GetMetaData().empty(), rejected);
    // One line for a rejected file, however many of its blocks are cut, and none for a played one.
    EXPECT_EQ(q7::testing::CountLogLines(log, "File '" + path + "' cannot be played: "), rejected ? 1u : 0u)
        << log.Text();
    if (rejected) {
      EXPECT_EQ(q7::testing::CountLogLines(log, c.reason), 1u) << log.Text();
      // A rejected file keeps nothing of what was read before the fault: stream id, sample count
      // and header rate are all zero, even where the header itself was whole.
      EXPECT_EQ(Hex(file.GetStreamId().data(), 16), std::string(32, '0'));
      EXPECT_EQ(file.GetSampleCount(), 0u);
      EXPECT_EQ(file.GetHeaderRate(), 0);
    }
    // The files that play hold at most three samples, and counts of 0 or below must not turn into
    // huge unsigned numbers.
    EXPECT_LE(file.GetSampleCount(), 3u);
    // Three seconds in steps of one slot, well past the 300 ms that the longest of these files
    // holds, so reading beyond the last sample is covered too.
    for (std::uint64_t t = 0; t < 3000; t += 100) {
      std::vector<CPacket*> raw;
      // The call also succeeds for a rejected file; it just adds no packets.
      EXPECT_TRUE(file.GetPackets(raw, t, t));
      if (rejected) {
        EXPECT_TRUE(raw.empty());
      }
      for (CPacket* p : raw) {
        EXPECT_TRUE(p->IsValid());
        // The raw pointers belong to the caller and have to be given back here.
        ReleasePacket(p);
      }
    }
  }
  ASSERT_EQ(mkfifo((dir_ / "pipe.ld").c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* reason;
  } unopened[] = {{(dir_ / "pipe.ld").string(), "it is a FIFO"},
                  {(dir_ / "absent.ld").string(), "it does not exist"},
                  {dir_.path().string(), "it is a folder"},
                  {"/dev/null", "it is a device"}};
  // None of these paths is a regular file. The reason follows the path directly in the log line,
  // so both are matched as one text.
  for (const auto& [path, reason] : unopened) {
    q7::testing::CLogCapture log;
    CLogFile file(Utf8ToWide(path));  // a FIFO is refused without waiting for a writer
    EXPECT_EQ(q7::testing::CountLogLines(log, "File '" + path + "' cannot be played: " + reason), 1u) << log.Text();
    EXPECT_TRUE(file.GetMetaData().empty()) << path;
    EXPECT_EQ(Hex(file.GetStreamId().data(), 16), std::string(32, '0'));
    // The slot count keeps its default of 10 when nothing was opened, so code that divides by it
    // does not meet a zero.
    EXPECT_EQ(file.GetSlotsPerSecond(), 10);
    EXPECT_EQ(file.GetHeaderRate(), 0);
    EXPECT_TRUE(Slot(file, 0, 0).empty());
  }
}

}  // namespace
