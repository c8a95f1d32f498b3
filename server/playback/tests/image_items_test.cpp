// The image-file format against an independent reader and writer (tests/q7img.py): what the writer
// puts on disk after each append, and what the reader's hooks deliver from the other side's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/stream/src/stream.h"
#include "server/playback/image_items.h"
#include "server/playback/tests/image_test_util.h"
#include "tests/temp_home.h"

namespace fs = std::filesystem;
using namespace q7::stream;
using q7::testing::HexOf;
using q7::testing::MakeTime;
using q7::testing::Only;
using q7::testing::PythonFixture;
using q7::testing::PythonRead;
using q7::testing::ReadWithHooks;
using q7::testing::TimeText;

namespace {

// SetUp runs the registration before each test, so it has to bear being repeated within one
// process. Each test gets a temporary folder of its own, so file names may repeat between tests.
class ImageItemsTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterImageFileItems(); }
  q7test::TempDir dir;
};

// A packet of type 2 (no least payload) with the given payload bytes.
std::vector<std::uint8_t> Packet(std::initializer_list<std::uint8_t> payload) {
  // Builds the 7-byte header and puts the payload straight after it. The length goes into byte 4
  // alone, so a payload must stay within 255 bytes. The payload A2 A3 gives 71 37 02 00 02 00 00
  // A2 A3.
  std::vector<std::uint8_t> p(7 + payload.size());
  const std::uint8_t header[] = {0x71, 0x37, 2, 0, static_cast<std::uint8_t>(payload.size()), 0, 0};
  std::copy(std::begin(header), std::end(header), p.begin());
  std::copy(payload.begin(), payload.end(), p.begin() + 7);
  return p;
}

// Returns a segment holding one reference, which the caller must release. Each record's offset is
// in milliseconds from begin and has 16 bits, so a record can lie at most 65535 ms after it:
// offset 4250 in a segment beginning at 10:00:00.000 is read back as 10:00:04.250.
CImageDataSegmentItem* Segment(const CSystemTime& begin, const CSystemTime& end,
                               const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& records) {
  auto* segment = new CImageDataSegmentItem();
  segment->AddRef();
  segment->GetSegmentTime()->SetBegin(begin);
  segment->GetSegmentTime()->SetEnd(end);
  for (const auto& [offset, bytes] : records) segment->GetPackets()->AddPacket(offset, bytes.data(), bytes.size());
  return segment;
}

// The root reaches the 4-byte-aligned end of the last item, which is the end of the file.
std::string RootLine(const fs::path& file) {
  // The root's length leaves out its own 12-byte header, while its end is a position in the file.
  // A file of 112 bytes gives "root 100 112".
  const std::uint64_t size = fs::file_size(file);
  return "root " + std::to_string(size - 12) + " " + std::to_string(size);
}

// Appends four items to one open file and has the independent reader list the file after each. The
// output stream stays open all the while, so what an append writes must be visible to another
// process once the call returns.
TEST_F(ImageItemsTest, WriterKeepsRootLengthAndTimesCurrentAfterEveryAppend) {
  const fs::path file = dir / "rec.q7img";
  vrn::stream::CFileStream out;
  ASSERT_TRUE(out.Open(file.wstring(), vrn::stream::kGenericRead | vrn::stream::kGenericWrite,
                       vrn::stream::kCreateAlways));
  // The reference taken here is the test's own. It keeps the root alive through all the appends,
  // since the root carries the length and times that each append brings up to date.
  auto* root = new CImageItem();
  root->AddRef();
  ASSERT_TRUE(root->Write(&out));

  // A new file: root header, then version 2 and two unset times.
  const std::string head = q7test::ReadFile(file).substr(0, 8);
  EXPECT_EQ(HexOf(reinterpret_cast<const std::uint8_t*>(head.data()), 8), "566f000003000000");
  // The order of these four lines matters below: the loop looks up the begin time at index 2 and
  // the end time at index 3. An unset time is listed as an empty value after the name.
  std::vector<std::string> lines = PythonRead(file);
  EXPECT_EQ(lines, (std::vector<std::string>{RootLine(file), "prop version 2", "prop begin_time ", "prop end_time "}));

  // The times fit the record offsets used below: t1 is 4250 ms after t0 and t3 is 10000 ms after
  // t2, so the last record of each segment lies exactly at its segment's end.
  const CSystemTime t0 = MakeTime(2026, 5, 1, 10, 0, 0, 0);
  const CSystemTime t1 = MakeTime(2026, 5, 1, 10, 0, 4, 250);
  const CSystemTime t2 = MakeTime(2026, 5, 1, 10, 0, 9, 0);
  const CSystemTime t3 = MakeTime(2026, 5, 1, 10, 0, 19, 0);
  // The two strings are the root times expected once the item has been appended, not the item's
  // own times. The item comes with one reference, which the loop gives back.
  struct Step {
    vrn::stream::CItem* item;
    std::string begin, end;
  };
  auto* document = new CImageMetaDataSegmentItem();
  document->AddRef();
  document->SetMetaData({'<', 'd', '/', '>'});
  auto* reference = new CImageMetaDataSegmentItem();
  reference->AddRef();
  // Sixteen bytes, because a metadata segment of that length is read back as a stream identifier
  // and not as a document.
  const std::uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  reference->SetStreamId(id);
  // The order covers each change of the root's times: metadata before any data leaves both unset,
  // the first data segment sets both, metadata after it changes nothing, and the second data
  // segment moves the end from t1 to t3 but leaves the begin at t0.
  const std::vector<Step> steps = {
      {document, "", ""},
      {Segment(t0, t1, {{0, Packet({0xA1})}, {4250, Packet({0xA2, 0xA3})}}), TimeText(t0), TimeText(t1)},
      {reference, TimeText(t0), TimeText(t1)},  // metadata changes neither time
      {Segment(t2, t3, {{10000, Packet({0xB1, 0xB2, 0xB3})}}), TimeText(t0), TimeText(t3)},
  };
  for (const Step& step : steps) {
    // The file is read back only after the test has dropped its reference to the item, so the
    // listing must come from what was written.
    ASSERT_TRUE(root->AppendSegment(&out, step.item));
    step.item->Release();
    lines = PythonRead(file);
    SCOPED_TRACE(testing::PrintToString(lines));
    EXPECT_EQ(lines.at(0), RootLine(file));
    EXPECT_EQ(lines.at(2), "prop begin_time " + step.begin);
    EXPECT_EQ(lines.at(3), "prop end_time " + step.end);
  }
  root->Release();
  out.Close();

  // Still the listing from the last pass of the loop. The first four lines are the root and its
  // properties, checked there already, so the comparison starts at the first appended item.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
            (std::vector<std::string>{
                "metadata 4 2974c6ad8c37caa0c66ab4569f81a04f",
                "data 2026-05-01T10:00:00.000 2026-05-01T10:00:04.250 2",
                "packet 2026-05-01T10:00:00.000 0 2 71370200010000a1",
                "packet 2026-05-01T10:00:04.250 4250 2 71370200020000a2a3",
                "stream_id 0102030405060708090a0b0c0d0e0f10",
                "data 2026-05-01T10:00:09.000 2026-05-01T10:00:19.000 1",
                "packet 2026-05-01T10:00:19.000 10000 2 71370200030000b1b2b3",
            }));
  // And our own reader delivers the same, in file order.
  EXPECT_EQ(ReadWithHooks(file), (std::vector<std::string>{
                                      "metadata 4",
                                      "packet 2026-05-01T10:00:00.000 71370200010000a1",
                                      "packet 2026-05-01T10:00:04.250 71370200020000a2a3",
                                      "segment 2026-05-01T10:00:00.000 2026-05-01T10:00:04.250",
                                      "stream_id 0102030405060708090a0b0c0d0e0f10",
                                      "packet 2026-05-01T10:00:19.000 71370200030000b1b2b3",
                                      "segment 2026-05-01T10:00:09.000 2026-05-01T10:00:19.000",
                                  }));
}

// Each case names a fixture that the Python writer produces and lists what the hooks report for
// it. A segment is reported after its packets, because the hook order is part of what is compared.
TEST_F(ImageItemsTest, ReaderDeliversWhatTheIndependentWriterWrote) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"mixed",
       {"metadata 26", "packet 2026-03-14T12:00:00.000 71370100030000010203",
        "packet 2026-03-14T12:00:01.000 7137030001000000",
        "segment 2026-03-14T12:00:00.000 2026-03-14T12:00:02.000", "stream_id c4b0bec2d2b0c968afc79523543ff982",
        "packet 2026-03-14T12:00:10.005 713706000200007263",
        "segment 2026-03-14T12:00:10.000 2026-03-14T12:00:11.000",
        // 15 and 17 bytes are documents, 16 bytes an identifier.
        "metadata 15", "stream_id 62626262626262626262626262626262", "metadata 17"}},
      // Version 1: checked packets only, and the final 9-byte record is not delivered.
      {"version1",
       {"packet 2026-03-14T12:00:00.000 71370200010000aa", "packet 2026-03-14T12:00:00.040 7137030004000000000001",
        "segment 2026-03-14T12:00:00.000 2026-03-14T12:00:01.000"}},
      // 999 ms after 23:59:59.500 on 31 December is in the next year.
      {"new_year",
       {"packet 2026-01-01T00:00:00.499 7137010001000007", "segment 2025-12-31T23:59:59.500 2026-01-01T00:00:00.500"}},
      // Packets before their segment's time: neither packets nor the segment.
      {"packets_first", {}},
      // A file cut inside its third segment reads up to its second.
      {"cut",
       {"packet 2026-03-14T12:00:01.000 7137010001000001", "segment 2026-03-14T12:00:01.000 2026-03-14T12:00:01.000",
        "packet 2026-03-14T12:00:02.000 7137010001000002", "segment 2026-03-14T12:00:02.000 2026-03-14T12:00:02.000"}},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    const fs::path file = dir / (name + ".q7img");
    // The fixture must exist before the reading counts: one case expects an empty list, which a
    // file that was not written could also produce.
    ASSERT_TRUE(PythonFixture(name, file));
    EXPECT_EQ(ReadWithHooks(file), expected);
  }
}

// Reads one file under different settings, each made on a fresh root before reading starts.
// Metadata and stream identifiers come through in every case; the settings affect data segments
// and their packets.
TEST_F(ImageItemsTest, TimeFilterSkipDataAndStopPredicateChooseWhatLoads) {
  const fs::path file = dir / "mixed.q7img";
  ASSERT_TRUE(PythonFixture("mixed", file));
  struct Case {
    const char* name;
    std::function<void(CImageItem&)> setup;
    std::vector<std::string> expected;
  };
  // Declared outside the cases because the predicate holds a reference to it and runs later,
  // during the reading.
  int asked = 0;
  const std::vector<Case> cases = {
      {"filter rejecting everything: every segment, no packets",
       [](CImageItem& r) { r.timeFilter = [](const CSystemTime&) { return false; }; },
       {"metadata 26", "segment 2026-03-14T12:00:00.000 2026-03-14T12:00:02.000",
        "stream_id c4b0bec2d2b0c968afc79523543ff982", "segment 2026-03-14T12:00:10.000 2026-03-14T12:00:11.000",
        "metadata 15", "stream_id 62626262626262626262626262626262", "metadata 17"}},
      {"skip data: metadata only", [](CImageItem& r) { r.SetSkipData(true); },
       {"metadata 26", "stream_id c4b0bec2d2b0c968afc79523543ff982", "metadata 15",
        "stream_id 62626262626262626262626262626262", "metadata 17"}},
      // 12:00:01 lies inside the first segment, but neither of its times passes: skipped whole.
      {"filter taking only a time inside a segment",
       [](CImageItem& r) {
         // A packet does lie at exactly this time, so it would be delivered if packets were asked
         // about one by one. Its absence shows that the segment's begin and end are asked first,
         // and that the segment itself is still reported.
         r.timeFilter = [](const CSystemTime& t) { return TimeText(t) == "2026-03-14T12:00:01.000"; };
       },
       {"metadata 26", "segment 2026-03-14T12:00:00.000 2026-03-14T12:00:02.000",
        "stream_id c4b0bec2d2b0c968afc79523543ff982", "segment 2026-03-14T12:00:10.000 2026-03-14T12:00:11.000",
        "metadata 15", "stream_id 62626262626262626262626262626262", "metadata 17"}},
      {"filter taking the first segment's begin: its first packet",
       [](CImageItem& r) {
         // The begin of the first segment passes, so its packets are asked about in turn: the one
         // at 12:00:00.000 passes and the one at 12:00:01.000 does not. Neither time of the second
         // segment passes.
         r.timeFilter = [](const CSystemTime& t) { return TimeText(t) == "2026-03-14T12:00:00.000"; };
       },
       {"metadata 26", "packet 2026-03-14T12:00:00.000 71370100030000010203",
        "segment 2026-03-14T12:00:00.000 2026-03-14T12:00:02.000", "stream_id c4b0bec2d2b0c968afc79523543ff982",
        "segment 2026-03-14T12:00:10.000 2026-03-14T12:00:11.000", "metadata 15",
        "stream_id 62626262626262626262626262626262", "metadata 17"}},
      // Asked before the first segment, its first record and its second record: true from then on.
      {"stop after the first packet",
       [&asked](CImageItem& r) {
         // The count starts again with each setup. The first two questions get false and the third
         // gets true, so one packet is read. The segment cut short is still reported, the next
         // data segment is not, and the metadata after it is.
         asked = 0;
         r.stopPredicate = [&asked] { return ++asked > 2; };
       },
       {"metadata 26", "packet 2026-03-14T12:00:00.000 71370100030000010203",
        "segment 2026-03-14T12:00:00.000 2026-03-14T12:00:02.000", "stream_id c4b0bec2d2b0c968afc79523543ff982",
        "metadata 15", "stream_id 62626262626262626262626262626262", "metadata 17"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The test holds its own reference while the hooks run on this root, and gives it back after
    // the comparison.
    auto* root = new CImageItem();
    root->AddRef();
    c.setup(*root);
    EXPECT_EQ(ReadWithHooks(file, root), c.expected);
    root->Release();
  }
}

// A SYSTEMTIME has 16 bytes, so the fixture offers one value too long and one too short. Appending
// must still work on such a file, without putting the new segment's times into those properties.
TEST_F(ImageItemsTest, TimePropertyOfAnotherLengthIsNeitherReadNorRewritten) {
  // A file from the independent writer whose times are 17 and 8 bytes long.
  const fs::path file = dir / "odd.q7img";
  ASSERT_TRUE(PythonFixture("odd_times", file));
  const std::string before = q7test::ReadFile(file);
  vrn::stream::CFileStream io;
  // Opens the file with its contents kept, for reading and writing: the root is loaded from it
  // first and then extended through the same stream.
  ASSERT_TRUE(io.Open(file.wstring(), vrn::stream::kGenericRead | vrn::stream::kGenericWrite,
                      vrn::stream::kOpenExisting));
  auto* root = new CImageItem();
  root->AddRef();
  ASSERT_TRUE(root->CheckHeader(&io));
  ASSERT_TRUE(root->WasLoaded());
  SYSTEMTIME time{};
  EXPECT_FALSE(root->GetProperties()->GetValue("begin_time", time));
  // The append writes to a file whose root was just loaded, so the stream is first moved to where
  // the root says the next item belongs.
  io.Seek(root->GetAppendPosition(), true);
  vrn::stream::CItem* segment =
      Segment(MakeTime(2026, 1, 1, 0, 0, 0, 0), MakeTime(2026, 1, 1, 0, 0, 1, 0), {{0, Packet({0xC1})}});
  ASSERT_TRUE(root->AppendSegment(&io, segment));
  segment->Release();
  root->Release();
  io.Close();
  const std::string after = q7test::ReadFile(file);
  // Only the root's length changed before the appended segment; the properties stand as they were.
  EXPECT_EQ(after.substr(12, before.size() - 12), before.substr(12));
  // One packet line in the whole listing means the independent reader finds the appended record,
  // and that the fixture brought no packets of its own.
  EXPECT_EQ(Only(PythonRead(file), "packet"),
            (std::vector<std::string>{"packet 2026-01-01T00:00:00.000 0 2 71370200010000c1"}));
}

}  // namespace
