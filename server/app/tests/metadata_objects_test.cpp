// The metadata object over a metadata image that another program of the user may have written over:
// it answers what a whole image holds, S_FALSE (or what precedes the damage) for the rest, and never
// reads past what the mapping holds. Its readers are shared and leave nothing behind.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/unicode.h"
#include "platform/ipc/shared_object.h"
#include "server/app/metadata_objects.h"
#include "server/metadata/metadata.h"
#include "server/pipeline/shared_memory.h"

namespace {

// Puts a writer and metadata objects on one shared image and checks what the objects answer as its
// bytes change. SetUp creates the shared memory and prepares the bytes of a valid image, but does
// not publish them, so each test decides when an image appears and in what state. Tests write
// those bytes, or spoilt copies, through the writer and read them back through objects opened
// under the same names. TearDown removes the names again.
class MetaDataObject : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id, seed and test name together keep tests that run at the same time off each
    // other's objects.
    const std::wstring tag = std::to_wstring(::getpid()) + L"-" +
                             std::to_wstring(::testing::UnitTest::GetInstance()->random_seed()) + L"-" +
                             plat::Utf8ToWideString(::testing::UnitTest::GetInstance()->current_test_info()->name());
    image = L"TEST-META-" + tag;
    mutex = L"Local\\TEST-MUTEX-" + tag;
    ASSERT_TRUE(writer.Create(mutex, image));
    q7::CMetaData m;
    auto packet = std::make_shared<q7::CDAQPacketDescriptor>();
    packet->SetId(1);
    // Ids run from 1 to 40 while names run from 0 to 39. The packet lists the same ids, so its
    // references all resolve.
    for (int i = 0; i < 40; ++i) {
      auto c = std::make_shared<q7::CChannelDescriptor>();
      c->SetId(static_cast<std::uint16_t>(i + 1));
      c->SetName("Channel " + std::to_string(i));
      c->SetRate(10);
      c->GetEncoding().SetType(q7::DataType::Int16);
      m.GetDecode().GetChannels().Add(c);
      packet->AddChannel(static_cast<std::uint16_t>(i + 1));
    }
    m.GetDecode().GetPackets().Add(packet);
    const std::uint8_t id[16] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xff};
    q7::mmap::CImageMetaData written;
    ASSERT_TRUE(written.Write(id, m, 0));
    whole = written.GetBytes();
  }
  void TearDown() override {
    // Closing does not remove a named shared object, so both names are unlinked as well.
    writer.Close();
    plat::UnlinkSharedObject(image);
    plat::UnlinkSharedObject(mutex);
  }
  CComPtr<com::CComObject<CComQ7MetaData>> Open() {
    CComPtr<com::CComObject<CComQ7MetaData>> object(com::CComObject<CComQ7MetaData>::CreateInstance());
    // A failed open is recorded, but the object is returned all the same.
    EXPECT_TRUE(object->Open(image, mutex));
    return object;
  }
  // What the object answers: the identity or "-", and the channel count or -1.
  static std::pair<std::string, long> Answers(CComQ7MetaData& object) {
    CComBSTR id;
    CComPtr<IVrnQ7Channels> channels;
    // The count starts at -1 so that "no channel list" differs from an empty list, which would
    // count 0.
    LONG count = -1;
    std::string identity = object.get_Identity(&id) == S_OK ? plat::WideToUtf8String(id.View()) : "-";
    if (object.get_Channels(&channels) == S_OK) channels->get_Count(&count);
    return {identity, count};
  }

  std::wstring image, mutex;
  q7::mmap::CSharedMemory writer;
  std::vector<std::uint8_t> whole;
};

TEST_F(MetaDataObject, AnswersAWholeImageAndNothingOfADamagedOne) {
  // This one object stays open through all the writes below, so its answers have to follow the
  // image as it is now.
  auto object = Open();
  EXPECT_EQ(Answers(*object), (std::pair<std::string, long>{"-", -1})) << "no image written yet";
  ASSERT_TRUE(writer.WriteImage(whole));
  EXPECT_EQ(Answers(*object), (std::pair<std::string, long>{"deadbeef0102030405060708090a0bff", 40}));

  std::vector<std::uint8_t> garbage(whole.size());
  // A fixed formula gives the same garbage on each run; byte 2, for example, is 269 mod 256 = 13.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 131 + 7);
  // The first two bytes take the size, low byte first: 1000 would be stored as 0xe8, 0x03. With a
  // length that fits, the fields behind it are what gets tested.
  garbage[0] = static_cast<std::uint8_t>(garbage.size());
  garbage[1] = static_cast<std::uint8_t>(garbage.size() >> 8);
  // A cut image: its length field says less than its fields do.
  std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  cut[0] = static_cast<std::uint8_t>(cut.size());
  cut[1] = static_cast<std::uint8_t>(cut.size() >> 8);
  // Fields that claim more than the image holds.
  std::vector<std::uint8_t> longer = whole;
  // Bytes 64, 101, 138 and so on are overwritten. The first 64 stay as they were, the length among
  // them.
  for (std::size_t i = 64; i + 1 < longer.size(); i += 37) longer[i] = 0xff;
  const struct {
    const char* what;
    const std::vector<std::uint8_t>& bytes;
    // Garbage must give no channel list at all, and half an image cannot give all 40 channels.
    long mostChannels;  // what precedes the damage at most
  } kCases[] = {{"garbage", garbage, -1}, {"cut", cut, 39}, {"lengths past the image", longer, 40}};
  for (const auto& c : kCases) {
    ASSERT_TRUE(writer.WriteImage(c.bytes)) << c.what;
    const auto [identity, count] = Answers(*object);
    // Damage may hide the identity but must not turn it into a different one.
    EXPECT_TRUE(identity == "-" || identity == "deadbeef0102030405060708090a0bff") << c.what << ": " << identity;
    EXPECT_LE(count, c.mostChannels) << c.what;
  }
  // Damaged images must leave nothing behind in the object that spoils the next good read.
  ASSERT_TRUE(writer.WriteImage(whole));
  EXPECT_EQ(Answers(*object).second, 40) << "a whole image again";
}

TEST_F(MetaDataObject, ALengthPastAShrunkMappingIsNoImage) {
  ASSERT_TRUE(writer.WriteImage(whole));
  auto object = Open();
  // Another program shrinks the mapping under the image's length.
  const int fd = ::open(("/dev/shm/" + plat::SharedObjectName(image)).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // The length at the start survives and still claims the whole image, so only the object's
  // present size shows that it is wrong.
  ASSERT_EQ(::ftruncate(fd, 64), 0);
  ::close(fd);
  EXPECT_EQ(Answers(*object), (std::pair<std::string, long>{"-", -1}));
}

TEST_F(MetaDataObject, ObjectsOfOneImageShareOneReaderAndReadsLeaveNoObjectBehind) {
  ASSERT_TRUE(writer.WriteImage(whole));
  // Both counts are taken first and compared as differences, so users outside this test do not
  // disturb them.
  const std::size_t readers = q7::CMetaDataReader::OpenCount();
  const long locks = com::ModuleLockCount();
  {
    std::vector<CComPtr<com::CComObject<CComQ7MetaData>>> held;
    for (int i = 0; i < 100; ++i) held.push_back(Open());
    EXPECT_EQ(q7::CMetaDataReader::OpenCount(), readers + 1);
    // Each turn releases its channel list. If every read left one object behind, the lock count
    // would end 100000 too high.
    for (int i = 0; i < 100000; ++i) {
      CComPtr<IVrnQ7Channels> channels;
      ASSERT_EQ(held[0]->get_Channels(&channels), S_OK);
    }
    CComPtr<IVrnQ7Channels> channels;
    // A different object is used here, served by the same shared reader.
    ASSERT_EQ(held[1]->get_Channels(&channels), S_OK);
    CComPtr<IVrnQ7Channel> channel;
    ASSERT_EQ(channels->get_Index(3, &channel), S_OK);
    CComPtr<IVrnQ7ChannelDisplay> display, again;
    ASSERT_EQ(channel->get_Display(&display), S_OK);
    ASSERT_EQ(channel->get_Display(&again), S_OK);
    EXPECT_EQ(display.Get(), again.Get()) << "made at the first read and kept";
  }
  EXPECT_EQ(q7::CMetaDataReader::OpenCount(), readers) << "closed with its last user";
  EXPECT_EQ(com::ModuleLockCount(), locks);
}

}  // namespace
