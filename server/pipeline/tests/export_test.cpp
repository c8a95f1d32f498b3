#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/storage/chunk.h"
#include "platform/ipc/shared_object.h"
#include "server/pipeline/action_log.h"
#include "server/pipeline/data_api.h"
#include "server/pipeline/image_metadata.h"
#include "server/pipeline/image_values.h"
#include "server/pipeline/shared_memory.h"
#include "server/pipeline/tests/export_util.h"
#include "tests/command.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/pipeline/test_host.h"
#include "tests/log_capture/log_capture.h"

using namespace q7;
using namespace q7::mmap;
using q7::testing::CTestItem;
using q7::testing::CTestOutputStream;
using q7::testing::CRecordAction;
using q7::testing::MakeData;
using q7::testing::MakeStreamInfoFor;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::string ShmPath(const std::wstring& name) { return "/dev/shm" + plat::SharedObjectName(name); }

bool Exists(const std::wstring& name) { return ::access(ShmPath(name).c_str(), F_OK) == 0; }

std::string G(double x) { return fmt::format("{:.17g}", x); }

std::string DetailLine(const DetailInfo& d) {
  return fmt::format("{}\t{}\t{}\t{}", d.numeric ? 1 : 0, d.name, d.value, d.unit);
}

// What the C++ readers find in the action's images, in the Python reader's lines.
std::string Describe(const CPacketDataAPI& action) {
  CSharedMemory metaMemory, valuesMemory;
  if (!metaMemory.Create(action.GetMutexName(), action.GetMetaDataImageName()) ||
      !valuesMemory.Create(action.GetMutexName(), action.GetValuesImageName()))
    return "no-mapping\n";
  std::string out;
  Bytes bytes;
  CImageMetaData meta;
  if (!metaMemory.ReadImage(bytes) || !meta.Read(bytes)) return "no-metadata\n";
  out += "meta-stream\t" + meta.GetStreamId() + "\n";
  std::vector<DetailInfo> details;
  meta.ReadDetails(details);
  for (const DetailInfo& d : details) out += "detail\t" + DetailLine(d) + "\n";
  std::vector<ChannelInfo> channels;
  meta.ReadChannels(channels);
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const ChannelInfo& c = channels[i];
    out += fmt::format("channel\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", i, c.name, c.kind, c.unit,
                       c.enumName, G(c.rate), G(c.scaleMin), G(c.scaleMax), int{c.dps}, G(c.mul), G(c.div),
                       G(c.offset), c.masterId);
    for (const DetailInfo& d : c.details) out += fmt::format("channel-detail\t{}\t{}\n", i, DetailLine(d));
  }
  CImageValues values;
  if (!valuesMemory.ReadImage(bytes) || !values.Read(bytes)) return out + "no-values\n";
  out += "values-stream\t" + values.GetStreamId() + "\n";
  std::uint32_t time = 0;
  std::vector<std::vector<double>> numbers;
  std::vector<std::vector<std::wstring>> texts;
  values.ReadValues(time, numbers, texts, kReadNumeric | kReadText);
  out += fmt::format("time\t{}\n", time);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    std::vector<std::string> v;
    for (double x : numbers[i]) v.push_back(G(x));
    out += fmt::format("numbers\t{}\t{}\n", i, fmt::join(v, ","));
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::vector<std::string> v;
    for (const std::wstring& t : texts[i]) v.push_back(WideToUtf8(t));
    out += fmt::format("texts\t{}\t{}\n", i, fmt::join(v, "|"));
  }
  return out;
}

// The same images through the Python reader, a separate process (its last line feed, which RunCommand
// trims, put back).
std::string DescribeInPython(const CPacketDataAPI& action) {
  using q7test::ShellQuote;
  return q7test::RunCommand("python3 " +
                            ShellQuote(std::string(Q7_TEST_SOURCE_DIR) + "/server/pipeline/tests/peers/read_images.py") +
                            " " + ShellQuote(WideToUtf8(action.GetMutexName())) + " " +
                            ShellQuote(WideToUtf8(action.GetMetaDataImageName())) + " " +
                            ShellQuote(WideToUtf8(action.GetValuesImageName()))) +
         "\n";
}

// A stream: its document and identity, registered with the test input.
struct Stream {
  Bytes document;
  Bytes id;
};

// root → output action → Export → Trace.
struct ExportFixture : ::testing::Test {
  ExportFixture() : output(item.AddOutput(L"out")) {
    exporter = new CPacketDataAPI(&output.Action());
    exporter->SetOutputStream(&output);
    trace = new CRecordAction(exporter);
  }

  Stream Register(const CMetaData& m) {
    Stream s{exporttest::Document(m), {}};
    s.id = exporttest::Identity(s.document);
    item.input.metaData[s.id] = s.document;
    return s;
  }
  Stream Register(void (*fill)(CMetaData&)) {
    CMetaData m;
    fill(m);
    return Register(m);
  }
  void SendInfo(const Stream& s, std::uint16_t version) { item.Deliver(*MakeStreamInfoFor(s.id.data(), version)); }
  void SendData(std::uint16_t version, std::uint8_t packetId, std::uint32_t time, const Bytes& values) {
    item.Deliver(*MakeData(version, packetId, time, values));
  }
  std::uint32_t Error(int kind) { return exporter->GetStatistics().GetError(kind); }

  q7::testing::CLogCapture log;
  exporttest::CAliasContext context{false};
  CTestItem item;
  CTestOutputStream& output;
  CPacketDataAPI* exporter;
  CRecordAction* trace;
};

// Packet 1 carries Speed twice (Int16, Div 10), Gear (Int8 enum), Öltemp (Real32); packet 2 Lap (Int8u).
const Bytes kPacket1 = {0x01, 0x2C, 0xFF, 0xF6, 0xFF, 0x42, 0xF6, 0xE6, 0x66};
const Bytes kPacket2 = {0x07};

TEST_F(ExportFixture, APythonReaderOfShmSeesWhatTheCppReadersSee) {
  const Stream s = Register(&exporttest::FillStream);
  SendInfo(s, 4);
  ASSERT_EQ(exporter->GetPublishState(), CPacketDataAPI::kPublishing);
  SendData(4, 1, 123456, kPacket1);
  SendData(4, 2, 123457, kPacket2);
  EXPECT_EQ(exporter->GetStatistics().GetPackets(), 2u);

  const std::string cpp = Describe(*exporter);
  const std::string id = fmt::format("{:02x}", fmt::join(s.id, ""));
  const std::string expected =
      "meta-stream\t" + id + "\n"
      "detail\t1\tDriver\t72\tkg\n"
      "detail\t0\tVenue\tSpa-Francorchamps \xc3\xa9t\xc3\xa9\t\n"
      "channel\t0\tSpeed\tReal\tkm/h\t\t100\t-10\t105.5\t1\t1\t10\t0\t0\n"
      "channel-detail\t0\t0\tSensor\tfront\t\n"
      "channel\t1\tGear\tEnum\t\tGears\t10\t-10\t106.5\t0\t1\t1\t0\t0\n"
      "channel\t2\t\xc3\x96ltemp\tReal\tdegC\t\t10\t-10\t107.5\t3\t1\t1\t0\t5\n"
      "channel\t3\tLap\tInt\t\t\t1\t-10\t108.5\t0\t1\t1\t0\t0\n"
      "values-stream\t" + id + "\n"
      "time\t123457\n"
      "numbers\t0\t30,-1\n"
      "numbers\t1\t-1\n"
      "numbers\t2\t" + G(static_cast<double>(123.45f)) + "\n"
      "numbers\t3\t7\n"
      "texts\t0\t30.0|-1.0\n"
      "texts\t1\tR\n"
      "texts\t2\t123.450\n"
      "texts\t3\t7\n";
  EXPECT_EQ(cpp, expected);
  EXPECT_EQ(DescribeInPython(*exporter), cpp);

  for (const std::wstring& name :
       {exporter->GetMutexName(), exporter->GetMetaDataImageName(), exporter->GetValuesImageName()}) {
    struct stat st {};
    ASSERT_EQ(::stat(ShmPath(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
}

// The values view as a reader copies it.
Bytes ValuesView(const CPacketDataAPI& action) {
  CSharedMemory reader;
  Bytes bytes;
  if (!reader.Create(action.GetMutexName(), action.GetValuesImageName()) || !reader.ReadImage(bytes)) bytes.clear();
  return bytes;
}

// Where two images first differ, for a failure's message.
std::string FirstDifference(const Bytes& a, const Bytes& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return "none";
  return fmt::format("at byte {} of {} and {}", i, a.size(), b.size());
}

// The image a writer of the whole image would publish for the items as they stand.
Bytes WholeImage(const CPacketDataAPI& action, const Bytes& streamId, std::uint32_t time) {
  CImageValues image;
  image.Write(streamId.data(), time, action.GetPublisher()->GetItems());
  return image.GetBytes();
}

// The export writes only what each packet changed, into the image it wrote before: whatever changed (or
// not), after a packet it could not decode, a write the lock refused and a header someone overwrote, a
// reader copies the image a writer of the whole image would have published.
TEST_F(ExportFixture, AReaderSeesTheWholeImageOfEveryPacketThoughOnlyWhatChangedIsWritten) {
  const Stream s = Register(&exporttest::FillStream);
  SendInfo(s, 4);
  ASSERT_EQ(exporter->GetPublishState(), CPacketDataAPI::kPublishing);
  struct Step {
    const char* what;
    std::uint8_t packet;
    Bytes values;
    bool published;
  };
  const Step steps[] = {
      {"first", 1, kPacket1, true},
      {"the same values again", 1, kPacket1, true},
      {"the other packet", 2, kPacket2, true},
      {"a value whose text keeps its length", 1, {0x01, 0x2D, 0xFF, 0xF6, 0xFF, 0x42, 0xF6, 0xE6, 0x66}, true},
      {"a value whose text grows", 1, {0x0F, 0xA0, 0xFF, 0xF6, 0xFF, 0x42, 0xF6, 0xE6, 0x66}, true},
      {"the second sample of a channel", 1, {0x0F, 0xA0, 0x00, 0x0A, 0xFF, 0x42, 0xF6, 0xE6, 0x66}, true},
      {"an enumeration's name", 1, {0x0F, 0xA0, 0x00, 0x0A, 0x01, 0x42, 0xF6, 0xE6, 0x66}, true},
      {"a float", 1, {0x0F, 0xA0, 0x00, 0x0A, 0x01, 0x43, 0x00, 0x00, 0x00}, true},
      {"a packet too short to decode", 1, {0x0F, 0xA0, 0x00}, false},
      {"the other packet as before", 2, kPacket2, true},  // the first packet's channels have no values now
      {"the values before it again", 1, {0x0F, 0xA0, 0x00, 0x0A, 0x01, 0x43, 0x00, 0x00, 0x00}, true},
      {"the other packet changed", 2, {0x08}, true},
      {"both samples and the float", 1, {0x00, 0x01, 0x00, 0x02, 0x01, 0xC3, 0x00, 0x00, 0x00}, true},
  };
  std::uint32_t time = 1000;
  Bytes published;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ++time;
    SendData(4, step.packet, time, step.values);
    const Bytes view = ValuesView(*exporter);
    if (step.published) {
      published = WholeImage(*exporter, s.id, time);
      ASSERT_FALSE(published.empty());
    }
    EXPECT_TRUE(view == published) << FirstDifference(view, published);
  }

  // A write the lock refused (a reader on another thread holds it) leaves the view as it was; the next
  // packet, unchanged, publishes all of it.
  {
    std::promise<bool> locked;
    std::promise<void> done;
    std::thread reader([&] {
      CSharedMemory holder;
      const bool had = holder.Create(exporter->GetMutexName(), exporter->GetValuesImageName()) && holder.Lock();
      locked.set_value(had);
      done.get_future().wait();
      if (had) holder.Unlock();
    });
    const bool had = locked.get_future().get();
    if (had) SendData(4, 1, ++time, {0x00, 0x05, 0x00, 0x02, 0x01, 0xC3, 0x00, 0x00, 0x00});
    done.set_value();
    reader.join();
    ASSERT_TRUE(had);
  }
  EXPECT_EQ(Error(CPacketDataAPI::kErrorLockBusy), 1u);
  EXPECT_TRUE(ValuesView(*exporter) == published) << FirstDifference(ValuesView(*exporter), published);
  SendData(4, 1, ++time, {0x00, 0x05, 0x00, 0x02, 0x01, 0xC3, 0x00, 0x00, 0x00});
  published = WholeImage(*exporter, s.id, time);
  EXPECT_TRUE(ValuesView(*exporter) == published) << FirstDifference(ValuesView(*exporter), published);

  // A header overwritten by someone else: the next write, of a time stamp alone, puts all of it back.
  {
    CSharedMemory vandal;
    ASSERT_TRUE(vandal.Create(exporter->GetMutexName(), exporter->GetValuesImageName()));
    Bytes other = ValuesView(*exporter);
    other[9] ^= 0xFF;  // the stream identifier's first byte
    ASSERT_TRUE(vandal.WriteImage(other));
  }
  SendData(4, 1, ++time, {0x00, 0x05, 0x00, 0x02, 0x01, 0xC3, 0x00, 0x00, 0x00});
  published = WholeImage(*exporter, s.id, time);
  EXPECT_TRUE(ValuesView(*exporter) == published) << FirstDifference(ValuesView(*exporter), published);
}

TEST_F(ExportFixture, CountsWhatItCannotPublishAndPassesOnlyStreamInformation) {
  const Stream s = Register(&exporttest::FillStream);
  SendData(1, 1, 1, kPacket1);  // before any stream information
  EXPECT_EQ(Error(7), 1u);
  EXPECT_FALSE(Exists(exporter->GetValuesImageName()));

  // Stream information whose metadata nobody has: not passed on, nothing published.
  const Bytes unknown(16, 0xAB);
  item.Deliver(*MakeStreamInfoFor(unknown.data(), 1));
  EXPECT_EQ(exporter->GetPublishState(), CPacketDataAPI::kWaiting);
  EXPECT_EQ(trace->Ops(), "");

  SendInfo(s, 1);
  EXPECT_EQ(trace->Ops(), "S");
  EXPECT_EQ(output.dataArrived, 0);

  auto encrypted = MakeData(1, 1, 1, kPacket1);
  AsData(*encrypted).SetEncrypted(true);
  AsData(*encrypted).UpdateCrc();
  auto badCrc = MakeData(1, 1, 1, kPacket1);
  badCrc->Bytes()[CDataPacket::kValuesOffset] ^= 1;
  const struct {
    const char* what;
    q7::testing::PacketPtr packet;
    int kind;  // 0: published
  } cases[] = {
      {"decodes", MakeData(1, 1, 10, kPacket1), 0},
      {"encrypted", std::move(encrypted), 2},
      {"bad check value", std::move(badCrc), 2},
      {"a byte short", MakeData(1, 1, 11, Bytes(kPacket1.begin(), kPacket1.end() - 1)), 3},
      {"a byte over", MakeData(1, 2, 12, {1, 2}), 3},
      {"no such packet", MakeData(1, 9, 13, kPacket2), 3},
      {"decodes again", MakeData(1, 2, 15, kPacket2), 0},
  };
  std::uint32_t errors[8] = {};
  std::uint32_t packets = 0, bytes = 0;
  for (const auto& c : cases) {
    exporter->GetStatistics().TakeBytes();
    item.Deliver(*c.packet);
    if (c.kind == 0) {
      ++packets;
      bytes = c.packet->GetLength();
    } else {
      ++errors[c.kind];
    }
    for (int k = 1; k <= 7; ++k) EXPECT_EQ(Error(k), errors[k] + (k == 7 ? 1u : 0u)) << c.what << " counter " << k;
    EXPECT_EQ(exporter->GetStatistics().GetPackets(), packets) << c.what;
    EXPECT_EQ(exporter->GetStatistics().GetBytes(), c.kind == 0 ? bytes : 0u) << c.what;
  }
  EXPECT_EQ(output.dataArrived, 2);
  EXPECT_EQ(trace->Ops(), "S");  // the children never see data

  // The packet that failed left its items without values; the other packet's item keeps its own.
  EXPECT_NE(Describe(*exporter).find("time\t15\nnumbers\t0\t\nnumbers\t1\t\nnumbers\t2\t\nnumbers\t3\t7\n"),
            std::string::npos);

  // Data of another version sends the action back to waiting until the next stream information.
  SendData(2, 1, 21, kPacket1);
  EXPECT_EQ(Error(7), 2u);
  SendData(1, 1, 22, kPacket1);
  EXPECT_EQ(Error(7), 3u);
  EXPECT_EQ(exporter->GetPublishState(), CPacketDataAPI::kWaiting);
  SendInfo(s, 1);
  EXPECT_EQ(trace->Ops(), "SS");
  SendData(1, 1, 23, kPacket1);
  EXPECT_EQ(Error(7), 3u);
  EXPECT_EQ(exporter->GetStatistics().GetPackets(), 3u);
}

// Metadata with one Int16 channel of the given name in packet 1.
void OneChannel(CMetaData& m, const std::string& name) {
  m.GetDecode().GetChannels().Add(exporttest::MakeChannel({.id = 1, .name = name}));
  exporttest::AddPacket(m, 1, {1});
}

TEST_F(ExportFixture, NewVersionsAndNewIdentifiersRebuildUnderTheSameNames) {
  const Stream a = Register(+[](CMetaData& m) { OneChannel(m, "A"); });
  const Stream b = Register(+[](CMetaData& m) { OneChannel(m, "B"); });
  const std::string idA = fmt::format("{:02x}", fmt::join(a.id, ""));
  const std::string idB = fmt::format("{:02x}", fmt::join(b.id, ""));

  // A reader that holds both mappings from the start, as a client program does.
  CSharedMemory metaReader, valuesReader;
  SendInfo(a, 0);
  ASSERT_TRUE(metaReader.Create(exporter->GetMutexName(), exporter->GetMetaDataImageName()));
  ASSERT_TRUE(valuesReader.Create(exporter->GetMutexName(), exporter->GetValuesImageName()));
  auto streamOf = [](CSharedMemory& memory) {
    Bytes bytes;
    CImageMetaData image;
    return memory.ReadImage(bytes) && image.Read(bytes) ? image.GetStreamId() : std::string("none");
  };
  auto firstChannel = [&] {
    Bytes bytes;
    CImageMetaData image;
    std::vector<ChannelInfo> channels;
    if (!metaReader.ReadImage(bytes) || !image.Read(bytes) || !image.ReadChannels(channels)) return std::string();
    return channels.at(0).name;
  };
  EXPECT_EQ(streamOf(metaReader), idA);
  SendData(0, 1, 5, {0, 5});
  EXPECT_EQ(streamOf(valuesReader), idA);

  // The same version again is only passed on: a marker put into the mapping stays.
  CSharedMemory marker;
  ASSERT_TRUE(marker.Create(exporter->GetMutexName(), exporter->GetMetaDataImageName()));
  Bytes bytes;
  ASSERT_TRUE(marker.ReadImage(bytes));
  bytes[9] ^= 0xFF;  // the first identifier byte
  ASSERT_TRUE(marker.WriteImage(bytes));
  const std::string marked = streamOf(metaReader);
  ASSERT_NE(marked, idA);
  SendInfo(a, 0);
  EXPECT_EQ(streamOf(metaReader), marked);
  EXPECT_EQ(trace->Ops(), "SS");

  // A new version rebuilds and rewrites the metadata image.
  SendInfo(a, 1);
  EXPECT_EQ(streamOf(metaReader), idA);
  EXPECT_EQ(trace->Ops(), "SSS");

  // Another identifier under the same version (a player sends 0 for every file) is new metadata too.
  SendInfo(b, 1);
  EXPECT_EQ(streamOf(metaReader), idB);
  EXPECT_EQ(firstChannel(), "B");
  EXPECT_EQ(streamOf(valuesReader), idA);  // the old values stay until B's first packet decodes
  SendData(1, 1, 6, {0, 6});
  EXPECT_EQ(streamOf(valuesReader), idB);
  EXPECT_EQ(exporter->GetStatistics().GetPackets(), 2u);
}

struct CExportFinder final : CPacketActionVisitor {
  void VisitExport(CPacketDataAPI* action) override { found.push_back(action); }
  std::vector<CPacketDataAPI*> found;
};

TEST_F(ExportFixture, NamesAreNewPerActionAndGoWithIt) {
  const Stream s = Register(&exporttest::FillStream);
  std::set<std::wstring> names;
  std::vector<std::wstring> all;
  {
    CTestItem other;
    CTestOutputStream& out = other.AddOutput(L"o");
    const std::string xml =
        "<Output Name=\"o\"><DAQ><Actions><Export Name=\"a\"/><Debug><Export Name=\"b\"/></Debug>"
        "<Export Name=\"c\"/></Actions></DAQ></Output>";
    IChunkReader* root = nullptr;
    ASSERT_TRUE(Storage::CreateXMLMemoryReader(xml.data(), xml.size(), &root));
    out.Load(root->FirstChild());
    root->Destroy();
    CExportFinder finder;
    other.Root().Accept(finder);
    ASSERT_EQ(finder.found.size(), 3u);
    other.input.metaData[s.id] = s.document;
    other.Deliver(*MakeStreamInfoFor(s.id.data(), 1));
    for (CPacketDataAPI* e : finder.found) {
      EXPECT_EQ(e->GetPublishState(), CPacketDataAPI::kPublishing);
      const std::wstring& mutex = e->GetMutexName();
      EXPECT_EQ(mutex.size(), 42u);
      EXPECT_EQ(mutex.substr(0, 6), L"Local\\");
      EXPECT_EQ(e->GetMetaDataImageName().size(), 36u);
      EXPECT_EQ(e->GetValuesImageName().size(), 36u);
      EXPECT_EQ(e->GetMetaDataImageName()[8], L'-');
      for (const std::wstring& n : {mutex, e->GetMetaDataImageName(), e->GetValuesImageName()}) {
        names.insert(n.substr(n.rfind(L'\\') + 1));
        all.push_back(n);
        EXPECT_TRUE(Exists(n));
      }
    }
    EXPECT_EQ(finder.found[0]->GetName(), L"a");
  }
  EXPECT_EQ(names.size(), 9u);
  for (const std::wstring& n : all) EXPECT_FALSE(Exists(n)) << WideToUtf8(n);
}

// Shared objects that cannot be made (here a folder holds one of the names, which neither opens nor
// unlinks) publish nothing: the action says so once, in error, until a later stream information makes them.
TEST_F(ExportFixture, SharedObjectsThatCannotBeCreatedAreAnErrorLoggedOnceUntilTheyOpen) {
  const Stream s = Register(&exporttest::FillStream);
  for (const std::wstring* blocked : {&exporter->GetMetaDataImageName(), &exporter->GetValuesImageName()}) {
    SCOPED_TRACE(WideToUtf8(*blocked));
    log.Clear();
    const std::uint64_t errors = log.Errors();
    const std::string path = ShmPath(*blocked);
    plat::UnlinkSharedObject(*blocked);  // made by the last round; its holder keeps its mapping
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    for (int i = 0; i < 3; ++i) SendInfo(s, 1);
    SendData(1, 1, 1, kPacket1);
    EXPECT_EQ(exporter->GetPublishState(), CPacketDataAPI::kWaiting);
    EXPECT_EQ(exporter->GetState(), kActionError);
    EXPECT_EQ(log.Errors(), errors + 1) << log.Text();
    EXPECT_EQ(CountLogLines(log, WideToUtf8(*blocked)), 1u) << log.Text();
    // With the system's reason.
    EXPECT_EQ(CountLogLines(log, "could not be created (" + std::string(std::strerror(EINVAL)) + ")"), 1u)
        << log.Text();

    ASSERT_EQ(::rmdir(path.c_str()), 0);
    SendInfo(s, 1);
    EXPECT_EQ(exporter->GetPublishState(), CPacketDataAPI::kPublishing);
    EXPECT_EQ(exporter->GetState(), kActionOk);
    SendData(1, 1, 2, kPacket1);
    EXPECT_NE(Describe(*exporter).find("time\t2\n"), std::string::npos);
    EXPECT_EQ(log.Errors(), errors + 1) << log.Text();
    // Data of another version sends it back to waiting: the next stream information builds anew.
    SendData(2, 1, 3, kPacket1);
  }
}

// 1,000 channels: a metadata image of about 110 KB.
void ThousandChannels(CMetaData& m) {
  for (std::uint16_t id = 1; id <= 1000; ++id)
    m.GetDecode().GetChannels().Add(exporttest::MakeChannel({.id = id, .name = fmt::format("Channel{:04}", id)}));
  exporttest::AddPacket(m, 1, {1});
}

TEST_F(ExportFixture, AMetaDataImageTooLongForItsLengthIsNeverPublishedAndLoggedOnce) {
  const Stream s = Register(&ThousandChannels);
  for (int i = 0; i < 3; ++i) SendInfo(s, 1);
  EXPECT_EQ(exporter->GetPublishState(), CPacketDataAPI::kWaiting);
  EXPECT_EQ(trace->Ops(), "");
  EXPECT_EQ(Describe(*exporter), "no-metadata\n");  // the mapping holds no image at all
  EXPECT_EQ(log.Errors(), 1u);
  const std::string text = log.Text();
  EXPECT_NE(text.find("65535"), std::string::npos) << text;
  EXPECT_NE(text.find(fmt::format("{:02x}", fmt::join(s.id, ""))), std::string::npos) << text;
  SendData(1, 1, 1, {0, 1});
  EXPECT_EQ(Error(7), 1u);

  // Another stream that fits is published by the same action.
  const Stream small = Register(+[](CMetaData& m) { OneChannel(m, "A"); });
  SendInfo(small, 1);
  EXPECT_EQ(exporter->GetPublishState(), CPacketDataAPI::kPublishing);
  EXPECT_EQ(log.Errors(), 1u);
}

TEST_F(ExportFixture, AValuesImageTooLongCountsAsUndecodable) {
  // One channel carried 1001 times per packet, shown with 30 decimals: some 78 KB of text.
  const Stream s = Register(+[](CMetaData& m) {
    m.GetDecode().GetChannels().Add(
        exporttest::MakeChannel({.id = 1, .name = "x", .encoding = DataType::Int8u, .rate = 1e6, .dps = 30}));
    exporttest::AddPacket(m, 1, std::vector<std::uint16_t>(1001, 1));
    exporttest::AddPacket(m, 2, {1});
  });
  SendInfo(s, 1);
  ASSERT_EQ(exporter->GetPublishState(), CPacketDataAPI::kPublishing);
  SendData(1, 2, 1, {9});
  EXPECT_EQ(exporter->GetStatistics().GetPackets(), 1u);
  SendData(1, 1, 2, Bytes(1001, 3));
  EXPECT_EQ(Error(3), 1u);
  EXPECT_TRUE(exporter->GetPublisher()->ImageTooLong());
  EXPECT_NE(Describe(*exporter).find("time\t1\n"), std::string::npos);  // the last image that fitted stays
}

TEST_F(ExportFixture, PublisherBuildsItemsFromTheDocument) {
  CMetaData m;
  exporttest::FillStream(m);
  m.GetDecode().GetPackets().SetRate(0);
  exporttest::AddPacket(m, 600, {5});       // no list for ids above 511
  exporttest::AddPacket(m, 3, {5, 99, 6});  // 99 has no item
  const Stream s = Register(m);
  SendInfo(s, 1);
  const CDataAPIPublisher* p = exporter->GetPublisher();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetPacketRate(), 10.0);  // the document states none
  EXPECT_EQ(p->GetItems().size(), 4u);
  EXPECT_EQ(p->GetItems().at(5)->GetExpectedSamples(), 10u);  // 100 Hz at 10 packets a second
  EXPECT_EQ(p->GetPacketList(1)->GetCount(), 4u);
  EXPECT_EQ(p->GetPacketList(3)->GetCount(), 2u);
  EXPECT_EQ(p->GetPacketList(511)->GetCount(), 0u);
  EXPECT_EQ(p->GetPacketList(512), nullptr);
  EXPECT_EQ(p->GetItems().at(6)->FormatValue(-1), L"R");

  // A document that does not load is published without channels; every packet fails.
  const Bytes junk = {'n', 'o', 't', ' ', 'x', 'm', 'l'};
  const Bytes junkId(16, 0x77);
  item.input.metaData[junkId] = junk;
  item.Deliver(*MakeStreamInfoFor(junkId.data(), 2));
  EXPECT_EQ(exporter->GetPublishState(), CPacketDataAPI::kPublishing);
  EXPECT_EQ(Describe(*exporter).substr(0, 45), "meta-stream\t00000000000000000000000000000000\n");
  SendData(2, 1, 1, kPacket1);
  EXPECT_EQ(Error(3), 1u);
}

TEST(ExportAliases, ServerSettingPicksNamesAndDisplays) {
  q7::testing::CLogCapture log;
  for (bool aliases : {false, true}) {
    exporttest::CAliasContext context(aliases);
    CTestItem item;
    CTestOutputStream& output = item.AddOutput(L"o");
    auto* exporter = new CPacketDataAPI(&output.Action());
    CMetaData m;
    exporttest::FillStream(m);
    const Bytes document = exporttest::Document(m);
    const Bytes id = exporttest::Identity(document);
    item.input.metaData[id] = document;
    item.Deliver(*MakeStreamInfoFor(id.data(), 1));
    item.Deliver(*MakeData(1, 1, 1, kPacket1));
    const std::string text = Describe(*exporter);
    EXPECT_NE(text.find(aliases ? "channel\t0\tSpd\tReal\tkm/h\t\t100\t0\t1\t2\t" : "channel\t0\tSpeed\t"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(aliases ? "texts\t0\t30.00|-1.00\n" : "texts\t0\t30.0|-1.0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("channel\t1\tGear\t"), std::string::npos);  // no alias: its name
  }
}

}  // namespace
