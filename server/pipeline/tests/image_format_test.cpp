/*
 * Pins down the bytes of metadata and values images and checks that the readers take them apart
 * again. An image is one outer field with a fixed header, whose body is a run of fields that may
 * hold further fields; each starts with a 16-bit length, low byte first, then a type and a tag.
 * Tests compare written bytes with expected ones, or damage images by hand and check where reading
 * stops. The values tests feed raw samples into output items, write those into an image and
 * compare the numbers and texts read back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "server/pipeline/channel_output.h"
#include "server/pipeline/image_metadata.h"
#include "server/pipeline/image_values.h"
#include "server/pipeline/tests/export_util.h"

using namespace q7;
using namespace q7::mmap;
using Bytes = std::vector<std::uint8_t>;

namespace {

// An image object that only writes and reads fields.
class CPlainImage : public CImageBase {
 public:
  ImageHeader& GetHeader() override { return m_header; }
  void Begin(std::uint8_t type = kTypeMetaDataImage) {
    const std::uint8_t id[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    BeginImage(type, id);
  }
  bool End() { return EndImage(); }
  ImageHeader m_header{};
};

// The bytes behind the 25-byte image header.
Bytes Fields(const CImageBase& image) { return Bytes(image.GetBytes().begin() + kImageHeaderSize, image.GetBytes().end()); }

// An image holding the given field bytes, its length set.
Bytes ImageWith(const Bytes& fields, std::uint8_t type = kTypeMetaDataImage) {
  // End sets the length for a bare header of 25 bytes. The fields are appended afterwards, so both
  // length bytes are written again, low byte first: 8 field bytes give 33, stored as 0x21 0x00.
  // Nothing here checks the fields, so malformed ones can be passed in.
  CPlainImage image;
  image.Begin(type);
  image.End();
  Bytes b = image.GetBytes();
  b.insert(b.end(), fields.begin(), fields.end());
  b[0] = static_cast<std::uint8_t>(b.size());
  b[1] = static_cast<std::uint8_t>(b.size() >> 8);
  return b;
}

// The length counts the four header bytes, the body and any terminator: abc takes 4 + 3 + 1 = 8.
// Wide strings are stored as UTF-16, low byte first, with a two-byte terminator, so U+1F3C1
// becomes the pair D83C DFC1 and its field takes 4 + 4 + 2 = 10 bytes.
TEST(ImageFormat, FieldBytes) {
  const struct {
    const char* what;
    void (*write)(CPlainImage&);
    Bytes bytes;
  } cases[] = {
      {"abc tag 2", [](CPlainImage& i) { i.WriteString(2, "abc"); }, {0x08, 0x00, 0x07, 0x02, 0x61, 0x62, 0x63, 0x00}},
      {"empty string tag 9", [](CPlainImage& i) { i.WriteString(9, ""); }, {0x05, 0x00, 0x07, 0x09, 0x00}},
      {"wide ab tag 3", [](CPlainImage& i) { i.WriteWideString(3, L"ab"); },
       {0x0A, 0x00, 0x08, 0x03, 0x61, 0x00, 0x62, 0x00, 0x00, 0x00}},
      {"wide beyond the BMP", [](CPlainImage& i) { i.WriteWideString(3, L"\U0001F3C1"); },
       {0x0A, 0x00, 0x08, 0x03, 0x3C, 0xD8, 0xC1, 0xDF, 0x00, 0x00}},
      {"1.0 tag 5", [](CPlainImage& i) { i.WriteDouble(5, 1.0); },
       {0x0C, 0x00, 0x09, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
      {"byte tag 9", [](CPlainImage& i) { i.WriteByte(9, 0xAB); }, {0x05, 0x00, 0x0A, 0x09, 0xAB}},
      {"nested", [](CPlainImage& i) {
         // The length starts as 0 because the size is unknown until the child is written. EndTag
         // fills it in: 4 bytes of its own header and 5 of the child give 9.
         TagHeader outer{0, kTypeChannels, 1};
         i.Buffer().BeginTag(outer);
         i.WriteByte(9, 1);
         i.Buffer().EndTag(outer);
       },
       {0x09, 0x00, 0x0C, 0x01, 0x05, 0x00, 0x0A, 0x09, 0x01}},
  };
  for (const auto& c : cases) {
    CPlainImage image;
    image.Begin();
    c.write(image);
    EXPECT_TRUE(image.End()) << c.what;
    EXPECT_EQ(Fields(image), c.bytes) << c.what;
  }
}

TEST(ImageFormat, EmptyImageIsItsHeader) {
  CPlainImage image;
  image.Begin(kTypeValuesImage);
  ASSERT_TRUE(image.End());
  // 4 bytes of field header, 4 of magic, 1 for the version and 16 for the stream id make 25, which
  // is the 0x19 in front.
  const Bytes expected = {0x19, 0x00, 0x02, 0x01, 0x69, 0x6D, 0x37, 0x71, 0x01, 0x00, 0x11, 0x22, 0x33,
                          0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(image.GetBytes(), expected);

  // Any type code reads as valid; the magic and the version decide.
  CImageMetaData reader;
  ASSERT_TRUE(reader.Read(image.GetBytes()));
  EXPECT_EQ(reader.GetVersion(), 1);
  EXPECT_EQ(reader.GetStreamId(), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(reader.GetHeader().field.type, kTypeValuesImage);

  const struct {
    const char* what;
    std::size_t offset;
    // Each case changes one byte of a good image. 0x1A claims 26 bytes where there are 25, and 3
    // cannot even cover the field header that the length includes.
    std::uint8_t value;
  } broken[] = {{"magic", 4, 0x68}, {"version", 8, 2}, {"length beyond the bytes", 0, 0x1A}, {"length below 4", 0, 3}};
  for (const auto& b : broken) {
    Bytes bytes = image.GetBytes();
    bytes[b.offset] = b.value;
    CImageMetaData r;
    EXPECT_FALSE(r.Read(bytes)) << b.what;
  }
  CImageMetaData shortHeader;
  EXPECT_FALSE(shortHeader.Read(Bytes(image.GetBytes().begin(), image.GetBytes().begin() + 24)));
  EXPECT_FALSE(shortHeader.Read({}));
}

TEST(ImageFormat, ReadingStopsAtFieldsThatDoNotFitOrCannotHoldTheirHeader) {
  CPlainImage image;
  image.Begin();
  // The container starts at offset 25, its children at 29 and 36, each 7 bytes long; it ends at
  // 43, and the last field runs from there to 48. The offsets in the table below are taken from
  // this layout.
  TagHeader outer{0, kTypeChannels, 1};
  image.Buffer().BeginTag(outer);
  image.WriteString(2, "ab");
  image.WriteString(4, "cd");  // ends exactly at the container's end
  image.Buffer().EndTag(outer);
  image.WriteByte(9, 7);
  ASSERT_TRUE(image.End());

  // Collects the tags it meets, going into channels containers. ReadTag enters a field and
  // LeaveTag jumps to its end, so the two have to pair up before the next sibling is read. When a
  // child cannot be read, the inner loop ends without having entered it, and the outer LeaveTag
  // leaves the container.
  auto readAll = [](CImageBuffer& b, std::vector<std::uint8_t>& tags) {
    b.ResetForRead();
    TagHeader h;
    if (!b.ReadTag(h)) return;
    std::uint8_t skip[kImageHeaderBody];
    b.ReadBytes(skip, sizeof skip);
    while (b.ReadTag(h)) {
      tags.push_back(h.tag);
      TagHeader c;
      if (h.type == kTypeChannels)
        while (b.ReadTag(c)) {
          tags.push_back(c.tag);
          b.LeaveTag();
        }
      b.LeaveTag();
    }
  };
  std::vector<std::uint8_t> tags;
  readAll(image.Buffer(), tags);
  EXPECT_EQ(tags, (std::vector<std::uint8_t>{1, 2, 4, 9}));

  // A length of 8 at offset 36 would end at 44, past the container's end at 43, so tag 4 is
  // refused while 9 behind the container is still found. A length of 6 at 43 would end at 49, past
  // the image's 48 bytes. Lengths 0 and 3 cannot cover the four header bytes.
  const struct {
    const char* what;
    std::size_t offset;  // in the image
    std::uint16_t length;
    std::vector<std::uint8_t> tags;
  } cases[] = {
      {"second child overruns its parent", 25 + 4 + 7, 8, {1, 2, 9}},
      {"first child overruns its parent", 25 + 4, 40, {1, 9}},
      {"child of length 0", 25 + 4, 0, {1, 9}},
      {"child of length 3", 25 + 4, 3, {1, 9}},
      {"container of length 2", 25, 2, {}},
      {"last field beyond the bytes", 25 + 18, 6, {1, 2, 4}},
  };
  for (const auto& c : cases) {
    Bytes bytes = image.GetBytes();
    bytes[c.offset] = static_cast<std::uint8_t>(c.length);
    bytes[c.offset + 1] = static_cast<std::uint8_t>(c.length >> 8);
    CPlainImage r;
    r.Read(bytes);
    std::vector<std::uint8_t> got;
    readAll(r.Buffer(), got);
    EXPECT_EQ(got, c.tags) << c.what;
  }
}

TEST(ImageFormat, ReadBytesAndStringReadersStayInsideTheirField) {
  CPlainImage image;
  image.Begin();
  image.WriteWideString(3, L"ab");
  image.WriteString(3, "xy");
  image.WriteWideString(4, L"no");
  ASSERT_TRUE(image.End());
  CImageBuffer& b = image.Buffer();
  b.ResetForRead();
  TagHeader h;
  ASSERT_TRUE(b.ReadTag(h));
  std::uint8_t skip[kImageHeaderBody];
  ASSERT_EQ(b.ReadBytes(skip, sizeof skip), sizeof skip);
  ASSERT_TRUE(b.ReadTag(h));
  // One byte more than the 6 that the wide string takes with its terminator. A read that does not
  // fit returns 0 and does not move, so the whole string can still be read after it.
  std::uint8_t big[7];
  EXPECT_EQ(b.ReadBytes(big, sizeof big), 0u);  // the body holds 6
  EXPECT_EQ(b.Remaining(), 6u);
  std::wstring text;
  image.ReadWideString(text, h.length - 4);
  EXPECT_EQ(text, L"ab");
  b.LeaveTag();
  // A refused field is still stepped over: the second call meets tag 4 and not the narrow string
  // again, and the third meets the end.
  EXPECT_FALSE(image.ReadWideStringField(text));  // a narrow string, skipped
  EXPECT_FALSE(image.ReadWideStringField(text));  // tag 4, skipped
  EXPECT_FALSE(image.ReadWideStringField(text));  // nothing left
}

TEST(ImageFormat, FieldsAbove65535BytesMarkTheImageTooLong) {
  CPlainImage image;
  image.Begin();
  // The subtraction takes off the field header, the image header and the terminator: 65505
  // characters make a field of 65510 bytes and an image of 65535, the largest a 16-bit length can
  // hold.
  image.WriteString(2, std::string(65535 - 4 - 25 - 1, 'x'));  // the image is exactly 65,535 bytes
  EXPECT_TRUE(image.End());
  EXPECT_EQ(image.GetBytes().size(), 65535u);
  EXPECT_FALSE(image.IsTooLong());

  image.Begin();
  image.WriteString(2, std::string(65535 - 4 - 25, 'x'));  // one byte more
  EXPECT_FALSE(image.End());
  EXPECT_TRUE(image.IsTooLong());

  image.Begin();  // a field that wraps on its own, inside a short image's length
  // The field's length would be 70005, which is 4469 in 16 bits and looks like a valid length, so
  // the overflow has to be noticed before the number is cut down.
  image.WriteString(2, std::string(70000, 'x'));
  EXPECT_FALSE(image.End());
  image.Begin();  // a new image starts afresh
  EXPECT_TRUE(image.End());
}

// The fields of the first channel record of a metadata image, as (type, tag).
std::vector<std::pair<int, int>> FirstRecordFields(CImageMetaData& image) {
  // Goes down three levels: the image, the first channels container and the first record in it. It
  // returns without leaving them, since each call starts with ResetForRead. The list is also empty
  // when the image has no readable header or no channels container.
  std::vector<std::pair<int, int>> fields;
  CImageBuffer& b = image.Buffer();
  b.ResetForRead();
  TagHeader h;
  std::uint8_t skip[kImageHeaderBody];
  if (!b.ReadTag(h) || !b.ReadBytes(skip, sizeof skip)) return fields;
  while (b.ReadTag(h)) {
    if (h.type == kTypeChannels) {
      TagHeader c, f;
      if (b.ReadTag(c))
        while (b.ReadTag(f)) {
          fields.emplace_back(f.type, f.tag);
          b.LeaveTag();
        }
      return fields;
    }
    b.LeaveTag();
  }
  return fields;
}

TEST(MetaDataImage, WritesDetailsAndChannelsAsTheReadersFindThem) {
  CMetaData m;
  exporttest::FillStream(m);
  const std::uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  CImageMetaData image;
  ASSERT_TRUE(image.Write(id, m, 0));
  CImageMetaData reader;
  ASSERT_TRUE(reader.Read(image.GetBytes()));
  EXPECT_EQ(reader.GetStreamId(), "0102030405060708090a0b0c0d0e0f10");

  std::vector<DetailInfo> details;
  ASSERT_TRUE(reader.ReadDetails(details));
  ASSERT_EQ(details.size(), 2u);  // by name: the numeric "Driver" first
  EXPECT_TRUE(details[0].numeric);
  EXPECT_EQ(details[0].name, "Driver");
  EXPECT_EQ(details[0].value, "72");
  EXPECT_EQ(details[0].unit, "kg");
  EXPECT_FALSE(details[1].numeric);
  EXPECT_EQ(details[1].name, "Venue");
  EXPECT_EQ(details[1].value, "Spa-Francorchamps \xc3\xa9t\xc3\xa9");
  EXPECT_EQ(details[1].unit, "");

  std::vector<ChannelInfo> channels;
  ASSERT_TRUE(reader.ReadChannels(channels));
  ASSERT_EQ(channels.size(), 4u);
  const ChannelInfo& speed = channels[0];
  EXPECT_EQ(speed.name, "Speed");
  EXPECT_EQ(speed.kind, "Real");
  EXPECT_EQ(speed.unit, "km/h");
  EXPECT_EQ(speed.rate, 100);
  EXPECT_EQ(speed.dps, 1);
  EXPECT_EQ(speed.scaleMin, -10);
  EXPECT_EQ(speed.scaleMax, 105.5);
  EXPECT_EQ(speed.mul, 1);
  EXPECT_EQ(speed.div, 10);
  EXPECT_EQ(speed.offset, 0);
  ASSERT_EQ(speed.details.size(), 1u);
  EXPECT_EQ(speed.details[0].name, "Sensor");
  EXPECT_EQ(speed.details[0].value, "front");
  EXPECT_EQ(channels[1].kind, "Enum");
  EXPECT_EQ(channels[1].enumName, "Gears");
  EXPECT_EQ(channels[2].name, "\xc3\x96ltemp");
  EXPECT_EQ(channels[2].masterId, 5);
  EXPECT_EQ(channels[3].kind, "Int");

  // A Real channel without details: 11 fields, none with tag 1 or 14.
  CMetaData plain;
  plain.GetDecode().GetChannels().Add(exporttest::MakeChannel({.id = 1, .name = "x"}));
  ASSERT_TRUE(image.Write(id, plain, 3));
  ASSERT_TRUE(reader.Read(image.GetBytes()));
  // The pairs are type and tag in the order written. Tag 6 stands before tag 4, so the fields do
  // not follow the order of their tags, and this check holds them to the order they have.
  const std::vector<std::pair<int, int>> expected = {{7, 2},  {9, 5},  {7, 6},   {7, 4},   {9, 7},  {9, 8},
                                                     {10, 9}, {9, 10}, {9, 11}, {9, 12}, {11, 13}};
  EXPECT_EQ(FirstRecordFields(reader), expected);
  // details still holds entries from the first image, so the empty list shows that a failing
  // ReadDetails clears it.
  EXPECT_FALSE(reader.ReadDetails(details));  // the first field is the channels container
  EXPECT_TRUE(details.empty());

  // No channels: ReadChannels says so; no fields at all: 25 bytes.
  CMetaData onlyDetails;
  exporttest::AddDetail(onlyDetails.GetDetails(), "a", L"b");
  ASSERT_TRUE(image.Write(id, onlyDetails, 0));
  ASSERT_TRUE(reader.Read(image.GetBytes()));
  EXPECT_FALSE(reader.ReadChannels(channels));
  EXPECT_TRUE(reader.ReadDetails(details));
  CMetaData empty;
  ASSERT_TRUE(image.Write(id, empty, 0));
  // The image object has held larger images before, so 25 bytes also show that Write starts over.
  EXPECT_EQ(image.GetBytes().size(), 25u);
  ASSERT_TRUE(reader.Read(image.GetBytes()));
  EXPECT_FALSE(reader.ReadDetails(details));
  EXPECT_FALSE(reader.ReadChannels(channels));
}

TEST(MetaDataImage, AliasesAndEnumerationNamesFollowTheFlags) {
  CMetaData m;
  auto add = [&](exporttest::ChannelDef s) { m.GetDecode().GetChannels().Add(exporttest::MakeChannel(s)); };
  // Name and display are switched separately. With flags 3, Speed takes Spd, mph and 2; NoAlias
  // keeps its name but takes ft, and with it 0 decimals in place of its own 1; EmptyAliasDisplay
  // takes the name E and keeps m and 4.
  add({.id = 1, .name = "Speed", .unit = "km/h", .dps = 1, .alias = "Spd", .aliasUnit = "mph", .aliasDps = 2});
  add({.id = 2, .name = "NoAlias", .unit = "m", .dps = 1, .aliasUnit = "ft"});
  add({.id = 3, .name = "EmptyAliasDisplay", .unit = "m", .dps = 4, .alias = "E"});
  add({.id = 4, .name = "Orphan", .kind = ChannelType::Enum, .enumId = 9});
  add({.id = 5, .name = "Unnamed", .kind = ChannelType::Enum, .enumId = 2});
  add({.id = 6, .name = "NotEnum", .kind = ChannelType::Int, .enumId = 1});
  // The enumerations are added after the channels that refer to them: a channel holds only the id,
  // and the name is looked up when the image is written.
  exporttest::AddEnumeration(m, 1, "One", {{"a", 0}});
  exporttest::AddEnumeration(m, 2, "", {{"b", 0}});
  const std::uint8_t id[16] = {};

  const struct {
    std::uint8_t flags;
    std::vector<std::string> names;
    std::vector<std::string> units;
    std::vector<int> dps;
  } cases[] = {
      {0, {"Speed", "NoAlias", "EmptyAliasDisplay"}, {"km/h", "m", "m"}, {1, 1, 4}},
      {3, {"Spd", "NoAlias", "E"}, {"mph", "ft", "m"}, {2, 0, 4}},
  };
  for (const auto& c : cases) {
    CImageMetaData image, reader;
    ASSERT_TRUE(image.Write(id, m, c.flags));
    ASSERT_TRUE(reader.Read(image.GetBytes()));
    std::vector<ChannelInfo> channels;
    ASSERT_TRUE(reader.ReadChannels(channels));
    ASSERT_EQ(channels.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(channels[i].name, c.names[i]) << int{c.flags};
      EXPECT_EQ(channels[i].unit, c.units[i]) << int{c.flags};
      EXPECT_EQ(channels[i].dps, c.dps[i]) << int{c.flags};
    }
    EXPECT_EQ(channels[3].enumName, "");  // no enumeration 9
    EXPECT_EQ(channels[4].enumName, "");  // enumeration 2 has no name
    EXPECT_EQ(channels[5].enumName, "");  // not an Enum channel
  }
}

TEST(MetaDataImage, ReaderSkipsOddFieldsAndRejectsBrokenRecords) {
  // Builds a field with any body, whether it fits the type or not. Only the low length byte is
  // computed, so a body may have at most 251 bytes.
  auto field = [](std::uint8_t type, std::uint8_t tag, Bytes body) {
    Bytes f = {static_cast<std::uint8_t>(body.size() + 4), 0, type, tag};
    f.insert(f.end(), body.begin(), body.end());
    return f;
  };
  // Joins the children as they are and takes its own length from their real size, so a child with
  // a wrong length does not damage the container around it.
  auto container = [](std::uint8_t type, std::vector<Bytes> children) {
    Bytes body;
    for (const Bytes& c : children) body.insert(body.end(), c.begin(), c.end());
    Bytes f = {static_cast<std::uint8_t>(body.size() + 4), static_cast<std::uint8_t>((body.size() + 4) >> 8), type, 1};
    f.insert(f.end(), body.begin(), body.end());
    return f;
  };
  const Bytes name = field(kTypeString, 2, {'n', 0});
  // The eight bytes are 1.0 as a double, low byte first. The 4-byte case below holds 1.0 as a
  // float and must not be taken for a rate.
  const Bytes rate = field(kTypeDouble, 5, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
  const struct {
    const char* what;
    std::vector<Bytes> record;
    bool accepted;
    double rate;
  } cases[] = {
      {"plain", {name, rate}, true, 1.0},
      {"rate of 4 bytes skipped", {name, field(kTypeDouble, 5, {0, 0, 0x80, 0x3F})}, true, 0.0},
      {"empty body skipped", {name, field(kTypeDouble, 5, {})}, true, 0.0},
      {"tag 3 and tag 15 skipped", {name, field(kTypeString, 3, {'x', 0}), field(kTypeDouble, 15, Bytes(8, 1)), rate},
       true, 1.0},
      {"no fields", {}, false, 0.0},
      {"field of length 2", {name, Bytes{2, 0, 9, 5}}, false, 0.0},
      {"field running past the record", {name, Bytes{40, 0, 9, 5}}, false, 0.0},
  };
  for (const auto& c : cases) {
    // A well-formed record follows the one under test. It is found from the length of the first
    // record, even when reading that one stopped halfway. A rejected record is left out
    // altogether, along with the name already read from it.
    const Bytes image = ImageWith(container(kTypeChannels, {container(kTypeChannel, c.record),
                                                            container(kTypeChannel, {field(kTypeString, 2, {'z', 0})})}));
    CImageMetaData reader;
    ASSERT_TRUE(reader.Read(image)) << c.what;
    std::vector<ChannelInfo> channels;
    EXPECT_TRUE(reader.ReadChannels(channels)) << c.what;
    ASSERT_EQ(channels.size(), c.accepted ? 2u : 1u) << c.what;
    EXPECT_EQ(channels.back().name, "z") << c.what;  // the next record is still read
    if (c.accepted) {
      EXPECT_EQ(channels[0].name, "n") << c.what;
      EXPECT_EQ(channels[0].rate, c.rate) << c.what;
      EXPECT_EQ(channels[0].mul, 1.0) << c.what;  // missing fields keep the defaults
    }
  }

  // Details: strings up to the first field of another kind; the detail stands when a string came last.
  const Bytes detailName = field(kTypeString, 2, {'d', 0});
  // In the third case reading stops at the double and does not reach the string behind it, so the
  // detail is dropped although its name was read.
  const struct {
    const char* what;
    std::vector<Bytes> fields;
    bool accepted;
  } details[] = {
      {"name and value", {detailName, field(kTypeString, 3, {'v', 0})}, true},
      {"empty body keeps the member", {detailName, field(kTypeString, 2, {})}, true},
      {"ends on another kind", {detailName, field(kTypeDouble, 3, Bytes(8, 0)), field(kTypeString, 3, {'v', 0})}, false},
      {"no fields", {}, false},
  };
  for (const auto& d : details) {
    const Bytes image = ImageWith(container(kTypeDetails, {container(kTypeTextDetail, d.fields)}));
    CImageMetaData reader;
    ASSERT_TRUE(reader.Read(image));
    std::vector<DetailInfo> list;
    // True even when the list stays empty: the result tells of the details container, not of the
    // details in it.
    EXPECT_TRUE(reader.ReadDetails(list)) << d.what;
    ASSERT_EQ(list.size(), d.accepted ? 1u : 0u) << d.what;
    if (d.accepted) {
      EXPECT_EQ(list[0].name, "d") << d.what;
    }
  }
}

TEST(ValuesImage, RecordsForEveryItemInChannelOrder) {
  CMetaData m;
  exporttest::FillStream(m);
  ChannelOutputItemMap items;
  m.GetDecode().GetChannels().ForEach([&](const CChannelDescriptor& c) {
    items.emplace(c.GetId(), std::make_unique<CChannelOutputItem>(50, c, false));
  });
  // The gear byte 0xFF is read as -1, whose low 16 bits are 65535, the key of this name. The
  // number stays -1.0 and only the text becomes R.
  items.at(6)->AddEnumName(65535, L"R");
  const std::uint8_t speed[] = {0x01, 0x2C, 0xFF, 0xF6};  // 30.0 and -1.0 (Div 10)
  // ReadSample takes one sample and returns the bytes it used, here 2 of the 4 offered. Samples
  // come high byte first, unlike the image's own fields: 0x012C is 300 and shows as 30.0.
  ASSERT_EQ(items.at(5)->ReadSample(speed, 4), 2u);
  ASSERT_EQ(items.at(5)->ReadSample(speed + 2, 2), 2u);
  const std::uint8_t gear[] = {0xFF};
  ASSERT_EQ(items.at(6)->ReadSample(gear, 1), 1u);
  const std::uint8_t id[16] = {9};

  CImageValues image;
  ASSERT_TRUE(image.Write(id, 0x01020304, items));
  CImageValues reader;
  ASSERT_TRUE(reader.Read(image.GetBytes()));
  std::uint32_t time = 0;
  std::vector<std::vector<double>> numbers;
  std::vector<std::vector<std::wstring>> texts;
  ASSERT_TRUE(reader.ReadValues(time, numbers, texts, kReadNumeric | kReadText));
  EXPECT_EQ(time, 0x01020304u);
  // Channels without samples keep their empty entries, so an index means the same channel in both
  // lists.
  EXPECT_EQ(numbers, (std::vector<std::vector<double>>{{30.0, -1.0}, {-1.0}, {}, {}}));
  EXPECT_EQ(texts, (std::vector<std::vector<std::wstring>>{{L"30.0", L"-1.0"}, {L"R"}, {}, {}}));

  // A channel no packet carried: a numeric record of 4 bytes and an empty text record.
  const Bytes& b = image.GetBytes();
  // The time field takes 8 bytes, 4 of header and 4 of value. Behind it come the container header
  // and the records of the first two channels, with two doubles and one, which puts the third
  // record at 33 + 4 + 20 + 12 = 69.
  const std::size_t numericStart = 25 + 8;
  ASSERT_EQ(b[numericStart + 2], kTypeNumericValues);
  const std::size_t third = numericStart + 4 + (4 + 16) + (4 + 8);
  EXPECT_EQ((Bytes{b.begin() + third, b.begin() + third + 8}), (Bytes{4, 0, 17, 15, 4, 0, 17, 15}));

  // texts was filled by the call before, so the empty list shows that a kind not asked for is
  // cleared.
  ASSERT_TRUE(reader.ReadValues(time, numbers, texts, kReadNumeric));
  EXPECT_EQ(numbers.size(), 4u);
  EXPECT_TRUE(texts.empty());
  ASSERT_TRUE(reader.ReadValues(time, numbers, texts, kReadText));
  EXPECT_TRUE(numbers.empty());
  EXPECT_EQ(texts.size(), 4u);

  // Without a time field the time is 0.
  Bytes noTime = image.GetBytes();
  // Cuts out the 8 bytes of the time field and then corrects the image length; with the old length
  // Read would refuse the shortened image.
  noTime.erase(noTime.begin() + 25, noTime.begin() + 33);
  noTime[0] = static_cast<std::uint8_t>(noTime.size());
  noTime[1] = static_cast<std::uint8_t>(noTime.size() >> 8);
  ASSERT_TRUE(reader.Read(noTime));
  time = 7;
  ASSERT_TRUE(reader.ReadValues(time, numbers, texts, kReadNumeric | kReadText));
  EXPECT_EQ(time, 0u);
  EXPECT_EQ(numbers.size(), 4u);
}

// The display texts of a values image, none when it cannot be read.
std::vector<std::vector<std::wstring>> TextsOf(const Bytes& bytes) {
  CImageValues reader;
  std::uint32_t time = 0;
  std::vector<std::vector<double>> numbers;
  std::vector<std::vector<std::wstring>> texts;
  if (!reader.Read(bytes) || !reader.ReadValues(time, numbers, texts, kReadText)) texts.clear();
  return texts;
}

// Texts are kept per item between writes and made again only for a value whose bits or decimals changed:
// every write must still read as the value it holds, including a zero that changes its sign.
TEST(ValuesImage, EveryWriteShowsItsOwnValuesWhetherTheyChangedOrNot) {
  CChannelDescriptor level;
  level.SetId(1);
  level.GetEncoding().SetType(DataType::Real32);
  level.GetDisplay().SetDPS(2);
  CChannelDescriptor speed;
  speed.SetId(2);
  speed.GetEncoding().SetType(DataType::Int16);
  speed.GetEncoding().SetDiv(10);
  speed.GetDisplay().SetDPS(1);
  ChannelOutputItemMap items;
  items.emplace(1, std::make_unique<CChannelOutputItem>(50, level, false));
  items.emplace(2, std::make_unique<CChannelOutputItem>(50, speed, false));
  // memcpy takes the bits without a conversion, so -0.0 keeps its sign bit and arrives as 0x80
  // 0x00 0x00 0x00. The bytes go out high byte first, as ReadSample reads them.
  auto floatBytes = [](float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return Bytes{static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                 static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
  };
  struct Step {
    std::vector<float> levels;
    std::vector<std::int16_t> speeds;
    std::vector<std::wstring> levelTexts, speedTexts;
  };
  const Step steps[] = {
      {{1.5f}, {300}, {L"1.50"}, {L"30.0"}},
      {{1.5f}, {300}, {L"1.50"}, {L"30.0"}},                       // nothing changed
      {{0.0f}, {300, -10}, {L"0.00"}, {L"30.0", L"-1.0"}},         // one more sample
      {{-0.0f}, {-10}, {L"-0.00"}, {L"-1.0"}},                     // the same number, another sign
      {{-0.0f, 2.25f, -0.0f}, {}, {L"-0.00", L"2.25", L"-0.00"}, {}},  // back and forth in one packet
      {{}, {300}, {}, {L"30.0"}},
  };
  const std::uint8_t id[16] = {9};
  // One image object and one set of items serve every step, so a text kept from an earlier step
  // would show up here if it were reused for a different value.
  CImageValues image;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.levelTexts.empty() ? L"-" : step.levelTexts.front());
    // Drops the samples of the step before, which would otherwise be written again with this
    // step's.
    for (auto& [channel, item] : items) item->Clear();
    for (float value : step.levels) {
      const Bytes raw = floatBytes(value);
      ASSERT_EQ(items.at(1)->ReadSample(raw.data(), raw.size()), raw.size());
    }
    for (std::int16_t value : step.speeds) {
      const std::uint8_t raw[] = {static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8),
                                  static_cast<std::uint8_t>(value)};
      ASSERT_EQ(items.at(2)->ReadSample(raw, sizeof raw), sizeof raw);
    }
    ASSERT_TRUE(image.Write(id, 1, items));
    EXPECT_EQ(TextsOf(image.GetBytes()), (std::vector<std::vector<std::wstring>>{step.levelTexts, step.speedTexts}));
  }
}

// A value whose text gets longer or shorter is written in place too, the texts after it moved: the image
// is byte for byte the one built anew for the same values, and the ranges named changed carry it over
// from the image before.
TEST(ValuesImage, TextsThatChangeTheirLengthAreMovedInPlace) {
  std::vector<CChannelDescriptor> channels(3);
  ChannelOutputItemMap items;
  for (std::uint16_t id = 1; id <= 3; ++id) {
    CChannelDescriptor& c = channels[id - 1];
    c.SetId(id);
    c.GetEncoding().SetType(DataType::Int16);
    c.GetEncoding().SetDiv(10);
    c.GetDisplay().SetDPS(1);
    items.emplace(id, std::make_unique<CChannelOutputItem>(50, c, false));
  }
  const std::vector<const CChannelOutputItem*> ordered{items.at(1).get(), items.at(2).get(), items.at(3).get()};
  // Two samples each; per step every item's raw values.
  const std::vector<std::vector<std::int16_t>> steps[] = {
      {{5, 99}, {300, 1}, {-5, 7}},
      {{5, 100}, {300, 1}, {-5, 7}},        // 9.9 -> 10.0: longer, in the first item
      {{-5, 100}, {3000, -12000}, {-5, 7}},  // shorter and longer in one write, several items
      {{6, 1}, {3, 1}, {5, 32767}},          // every text shorter but the last, which grows
      {{6, 1}, {3, 1}, {5, 32767}},          // nothing changed
  };
  const std::uint8_t id[16] = {9};
  CImageValues image;
  Bytes before;
  bool first = true;
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << step[0][0] << " " << step[0][1] << " / " << step[1][0] << " / " << step[2][1]);
    for (std::size_t k = 0; k < 3; ++k) {
      CChannelOutputItem& item = *items.at(static_cast<std::uint16_t>(k + 1));
      item.Clear();
      for (std::int16_t v : step[k]) {
        const std::uint8_t raw[] = {static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8),
                                    static_cast<std::uint8_t>(v)};
        ASSERT_EQ(item.ReadSample(raw, sizeof raw), sizeof raw);
      }
    }
    ASSERT_TRUE(image.Write(id, 1, ordered));
    // A new image object has to build everything, which makes it the reference for the one updated
    // in place.
    CImageValues fresh;
    ASSERT_TRUE(fresh.Write(id, 1, ordered));
    EXPECT_EQ(image.GetBytes(), fresh.GetBytes());
    // The first write has no earlier image to update, so these checks begin with the second step.
    if (!first) {
      EXPECT_FALSE(image.WasRebuilt());
      // Replays the change on a copy of the old image: it is cut or extended to the new size, then
      // the named ranges are copied in. A byte that changed or moved but lies in no range would
      // make the comparison fail.
      Bytes carried = before;
      carried.resize(image.GetBytes().size());
      for (const auto& [offset, length] : image.GetChanged())
        std::copy_n(image.GetBytes().begin() + static_cast<std::ptrdiff_t>(offset), length,
                    carried.begin() + static_cast<std::ptrdiff_t>(offset));
      EXPECT_EQ(carried, image.GetBytes());
    }
    std::vector<std::vector<std::wstring>> want;
    for (const auto& values : step) {
      want.emplace_back();
      // The expected text is worked out from the raw value and not by the image code: 99 gives 9.9
      // and 100 gives 10.0, one character more, which moves the texts behind it.
      for (std::int16_t v : values) want.back().push_back(fmt::format(L"{:.1f}", v / 10.0));
    }
    EXPECT_EQ(TextsOf(image.GetBytes()), want);
    before = image.GetBytes();
    first = false;
  }
}

}  // namespace
