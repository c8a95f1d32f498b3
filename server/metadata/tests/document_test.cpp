/*
 * Checks how CMetaData turns into XML bytes and back, with the exact bytes in focus because their
 * MD5 digest is the document's identity. FillRich builds an object with every kind of content,
 * which the round-trip, locale and file tests save, reload and save again. Document and Decode
 * wrap hand-written fragments for the reader tests, which pair each input with the load result and
 * the state left behind. A load that returns false may still have filled the object, so result and
 * content are checked separately.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/storage/locale_names.h"
#include "server/metadata/metadata.h"
#include "tests/command.h"
#include "tests/temp_home.h"

using namespace q7;

namespace {

std::string Text(const ByteBuffer& b) { return std::string(b.begin(), b.end()); }
// Copies by range, so zero bytes inside the string are kept.
ByteBuffer Bytes(const std::string& s) { return ByteBuffer(s.begin(), s.end()); }
std::wstring W(const std::filesystem::path& p) { return Utf8ToWide(p.string()); }

// Uses bare LF line ends and no locale attributes, unlike the writer's own output, so the reader
// is also tried on documents it did not write.
std::string Document(const std::string& telemetryBody) {
  return "<?xml version=\"1.0\"?>\n<Voren.Storage>\n<Telemetry>\n" + telemetryBody + "\n</Telemetry>\n</Voren.Storage>\n";
}

std::string Decode(const std::string& decodeBody) { return "<Decode>" + decodeBody + "</Decode>"; }

// Sets no unit, which makes this a text detail; calling SetUnit afterwards, even with empty text,
// makes it numeric.
std::shared_ptr<CMetaDetail> Detail(const std::string& name, const std::wstring& value) {
  auto d = std::make_shared<CMetaDetail>();
  d->SetName(name);
  d->SetValue(value);
  return d;
}

// Every kind of content the document holds, with the values that test its text forms.
void FillRich(CMetaData& m) {
  auto& decode = m.GetDecode();
  // Far enough from 1 to be written; a scale within 0.001 of 1 is left out of the document.
  decode.SetTimeScale(0.5);

  auto gears = std::make_shared<CEnumType>();
  gears->SetId(3);
  gears->SetName("Gear state");
  // Two names share the value 0 and a third is negative, so the list must keep duplicates, order
  // and sign.
  gears->GetValues().emplace_back("Neutral", 0, kIndicatorNone);
  gears->GetValues().emplace_back("Idle", 0, kIndicatorInformation);
  gears->GetValues().emplace_back("Reverse", -1, kIndicatorFault);
  decode.GetEnumerations().Add(gears);

  auto speed = std::make_shared<CChannelDescriptor>();
  // Larger than 255, so an id cut to 8 bits would be noticed.
  speed->SetId(300);
  // The ampersand and angle brackets, like the quotes in the tags below, have to be escaped in an
  // attribute.
  speed->SetName("Speed & <Velocity>");
  speed->SetAlias("vCar");
  // A fraction, so that a decimal comma from the process locale would show in the bytes.
  speed->SetRate(12.5);
  speed->SetInterpolate(false);
  speed->SetTags("\"fast\"");
  speed->SetMasterId(7);
  speed->GetDisplay().SetUnit("km/h");
  speed->GetDisplay().SetDPS(1);
  speed->GetDisplay().SetScaleMin(0);
  speed->GetDisplay().SetScaleMax(350);
  speed->GetAliasDisplay().SetUnit("mph");
  speed->GetEncoding().SetType(DataType::Int16u);
  speed->GetEncoding().SetUnit("m/s");
  // Has more digits than the writer keeps: it is saved as 0.000123457.
  speed->GetEncoding().SetMul(0.000123456789);
  speed->GetEncoding().SetDiv(3);
  speed->GetEncoding().SetOffset(-1.5);
  auto numeric = Detail("Sensor gain", L"2.5");
  numeric->SetUnit("V");
  speed->GetDetails().Add(numeric);
  speed->GetDetails().Add(Detail("Location", L"Front \u00e9"));
  decode.GetChannels().Add(speed);

  auto gear = std::make_shared<CChannelDescriptor>();
  gear->SetId(2);
  gear->SetName("Gear");
  gear->SetType(ChannelType::Enum);
  // Refers to the enumeration added above with id 3. An Enum channel without this id is rejected
  // when read.
  gear->SetEnumId(3);
  // Large enough to be written in exponent form, as 1e+08.
  gear->SetRate(100000000);
  gear->GetEncoding().SetType(DataType::Int8);
  decode.GetChannels().Add(gear);

  auto p1 = std::make_shared<CDAQPacketDescriptor>();
  p1->SetId(10);
  // A packet is an ordered list in which a channel may occur more than once, so 300 appears twice
  // and the count is 3.
  for (std::uint16_t id : {300, 2, 300}) p1->AddChannel(id);
  decode.GetPackets().Add(p1);
  auto p2 = std::make_shared<CDAQPacketDescriptor>();
  p2->SetId(11);
  p2->AddChannel(2);
  decode.GetPackets().Add(p2);
  // The rate belongs to the packet list as a whole and is saved only when the list has packets.
  decode.GetPackets().SetRate(20);

  auto fast = std::make_shared<CDAQPacketGroup>();
  // Group ids are signed, unlike channel ids, where -1 would become 65535.
  fast->SetId(-1);
  fast->SetName(L"Schnell \u00fc");
  for (std::uint16_t id : {10, 11, 10}) fast->AddEntry(id);
  decode.GetPacketGroups().Add(fast);
  auto slow = std::make_shared<CDAQPacketGroup>();
  slow->SetId(0);
  slow->SetName(L"Slow");
  decode.GetPacketGroups().Add(slow);

  m.GetDetails().Add(Detail("Venue", L"Circuit \u00d1"));
  m.GetDetails().Add(Detail("Driver", L""));
  auto laps = Detail("Laps", L"42");
  // An empty unit differs from no unit: the attribute is written as Unit="" and the detail stays
  // numeric after a reload.
  laps->SetUnit("");
  m.GetDetails().Add(laps);
  // Id and salt are both needed; an id alone writes no Security element.
  m.GetSecurity().SetId("race-key");
  m.GetSecurity().SetSalt("00A1FF");
}

ByteBuffer Save(const CMetaData& m) {
  ByteBuffer b;
  EXPECT_TRUE(m.SaveToBuffer(b));
  return b;
}

}  // namespace

TEST(MetadataDocument, FreshObjectSavesTheBareTreeAndLoadsBackEmpty) {
  CMetaData fresh;
  // The locale name comes from the running system, so the expected text is built rather than
  // fixed. Decode is written even when empty, while empty details, channels and security leave no
  // element.
  const std::string expected = "<?xml version=\"1.0\"?>\r\n<Voren.Storage Locale=\"" +
                               WideToUtf8(Storage::GetLocaleName(LOCALE_USER_DEFAULT)) +
                               "\" DefaultLocale=\"C\">\r\n <Telemetry>\r\n  <Decode/>\r\n </Telemetry>\r\n"
                               "</Voren.Storage>\r\n";
  ByteBuffer bytes = Save(fresh);
  EXPECT_EQ(Text(bytes), expected);

  CMetaData back;
  EXPECT_TRUE(back.LoadFromBuffer(bytes));
  EXPECT_TRUE(back.GetDecode().GetChannels().IsEmpty());
  EXPECT_TRUE(back.GetDetails().IsEmpty());
  EXPECT_EQ(Text(Save(back)), expected);
}

TEST(MetadataDocument, RichObjectRoundTripsToIdenticalBytesWhoseDigestIsTheFilesMd5) {
  CMetaData m;
  FillRich(m);
  ByteBuffer first = Save(m);
  // Nothing that changes between calls, such as a time or a counter, may enter the bytes.
  EXPECT_EQ(Save(m), first) << "saving twice gives the same identity";

  CMetaData loaded;
  ASSERT_TRUE(loaded.LoadFromBuffer(first)) << Text(first);
  ByteBuffer second = Save(loaded);
  // Compared as text so that a failure prints readable XML.
  EXPECT_EQ(Text(second), Text(first));

  // What the reader rebuilt, beyond the bytes.
  auto speed = loaded.GetDecode().GetChannels().Find(300);
  // ASSERT rather than EXPECT, because the lines after it dereference the pointer.
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->GetName(), "Speed & <Velocity>");
  EXPECT_EQ(speed->GetAliasDisplay().GetUnit(), "mph");
  EXPECT_TRUE(speed->GetAliasDisplay().IsAlias());
  EXPECT_EQ(speed->GetDisplay().GetScaleMax(), 350);
  EXPECT_FALSE(speed->GetInterpolate());
  EXPECT_EQ(speed->GetEncoding().GetType(), DataType::Int16u);
  // Six significant digits survive the first save, so the loaded value differs slightly from the
  // 0.000123456789 that was set. The second save still gives the same bytes, since the rounded
  // value formats to the same text.
  EXPECT_DOUBLE_EQ(speed->GetEncoding().GetMul(), 0.000123457);
  EXPECT_TRUE(speed->GetDetails().Find("Sensor gain")->IsNumeric());
  EXPECT_EQ(speed->GetDetails().Find("Location")->GetValue(), L"Front \u00e9");
  auto gears = loaded.GetDecode().GetEnumerations().Find(3);
  ASSERT_NE(gears, nullptr);
  ASSERT_EQ(gears->GetValues().size(), 3u);
  EXPECT_EQ(gears->GetValues()[2].GetValue(), -1);
  EXPECT_EQ(gears->GetValues()[1].GetIndicator(), kIndicatorInformation);
  auto p1 = loaded.GetDecode().GetPackets().Find(10);
  ASSERT_NE(p1, nullptr);
  // The repeated channel 300 is still counted twice after the reload.
  EXPECT_EQ(p1->GetChannelCount(), 3u);
  EXPECT_EQ(loaded.GetDecode().GetPackets().GetRate(), 20);
  auto fast = loaded.GetDecode().GetPacketGroups().Find(-1);
  ASSERT_NE(fast, nullptr);
  EXPECT_EQ(fast->GetName(), L"Schnell \u00fc");
  EXPECT_EQ(fast->GetEntryCount(), 3u);
  EXPECT_EQ(loaded.GetDecode().GetTimeScale(), 0.5);
  EXPECT_EQ(loaded.GetDetails().Find("Venue")->GetValue(), L"Circuit \u00d1");
  EXPECT_TRUE(loaded.GetDetails().Find("Laps")->IsNumeric());
  // The driver's value is empty and it has no unit, so it must come back as text.
  EXPECT_FALSE(loaded.GetDetails().Find("Driver")->IsNumeric());
  EXPECT_EQ(loaded.GetSecurity().GetSalt(), "00A1FF");

  // The file on disk: its md5sum is the identity, it is well-formed XML, every line ends in CR LF.
  q7test::TempDir dir;
  auto path = dir / "doc.xml";
  ASSERT_TRUE(m.SaveToFile(W(path)));
  EXPECT_EQ(q7test::ReadFile(path), Text(first));
  const std::string quoted = q7test::ShellQuote(path.string());
  std::string sum = q7test::RunCommand("md5sum " + quoted);
  EXPECT_EQ(sum.substr(0, 32), GuidToHexText(Md5OfBuffer(first)));
  // xmllint with --noout prints only errors, so empty output means well-formed XML.
  EXPECT_EQ(q7test::RunCommand("xmllint --noout " + quoted), "");
  std::string lines = q7test::RunCommand("wc -l < " + quoted);
  // Counts the lines whose last character before the LF is a CR. It equals the line count above
  // only if no line lacks one.
  std::string crlf = q7test::RunCommand("grep -c \"$(printf '\\r')\\$\" " + quoted);
  EXPECT_EQ(std::stoi(lines), std::stoi(crlf));
  std::string text = Text(first);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "lone LF at " << i;
    }
  }

  CMetaData fromFile;
  EXPECT_TRUE(fromFile.LoadFromFile(W(path)));
  EXPECT_EQ(Save(fromFile), first);
  EXPECT_FALSE(CMetaData().LoadFromFile(W(dir / "missing.xml")));
}

TEST(MetadataDocument, BytesDoNotDependOnTheProcessLocale) {
  CMetaData m;
  FillRich(m);
  ByteBuffer inC = Save(m);
  // This locale uses a decimal comma, so number formatting or parsing that follows the C locale
  // would turn 12.5 into "12,5" or read it as 12.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is not installed";
  ByteBuffer inGerman = Save(m);
  CMetaData loaded;
  bool ok = loaded.LoadFromBuffer(inC);
  // The locale is process-wide, so it is put back before any ASSERT can leave the test; otherwise
  // later tests would run under the German one. That is why the load result is kept in ok and
  // checked afterwards.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(Text(inGerman), Text(inC));
  ASSERT_TRUE(ok);
  EXPECT_EQ(loaded.GetDecode().GetChannels().Find(300)->GetRate(), 12.5) << "read with a decimal comma it would be 12";
  EXPECT_EQ(Save(loaded), inC);
}

TEST(MetadataDocument, ValuesWithLineBreaksComeBackAsTheyWere) {
  CMetaData m;
  // Holds LF, CR LF and a lone CR. An XML parser turns raw line breaks in an attribute into
  // spaces, so the three come back distinct only when written as character references.
  m.GetDetails().Add(Detail("Long Comment", L"first line\nsecond\r\nthird\r"));
  ByteBuffer first = Save(m);
  CMetaData back;
  ASSERT_TRUE(back.LoadFromBuffer(first));
  EXPECT_EQ(back.GetDetails().Find("Long Comment")->GetValue(), L"first line\nsecond\r\nthird\r");
  EXPECT_EQ(Text(Save(back)), Text(first)) << "a reload must not change the identity";
}

TEST(MetadataDocument, SaveToFileReplacesTheFileAtomically) {
  q7test::TempDir dir;
  auto path = dir / "doc.xml";
  CMetaData old;
  ASSERT_TRUE(old.SaveToFile(W(path)));
  const std::string oldBytes = q7test::ReadFile(path);
  // A second name for the old file shows whether the save wrote into it or replaced it.
  std::filesystem::create_hard_link(path, dir / "old-link");

  CMetaData m;
  FillRich(m);
  ASSERT_TRUE(m.SaveToFile(W(path)));
  EXPECT_EQ(q7test::ReadFile(path), Text(Save(m)));
  EXPECT_EQ(q7test::ReadFile(dir / "old-link"), oldBytes);

  // A failed save reports it and leaves what is there.
  std::filesystem::create_directory(dir / "folder");
  // A file cannot be renamed over a directory, so the save fails at a target that exists.
  EXPECT_FALSE(m.SaveToFile(W(dir / "folder")));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  // SaveToFile does not create missing parent folders.
  EXPECT_FALSE(m.SaveToFile(W(dir / "no" / "such" / "folder.xml")));
  std::size_t entries = 0;
  // Adds 1 for each entry that exists: doc.xml, old-link and folder make the expected 3.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
  EXPECT_EQ(entries, 3u) << "no temporary file is left behind";
}

namespace {

// One reader input: result is what LoadFromBuffer must return, and check looks at the object
// afterwards, also when the result is false.
struct ReaderCase {
  const char* what;
  std::string document;
  bool result;
  std::function<void(CMetaData&)> check;
};

// An encoding with only a type; the other attributes then take their defaults.
std::string Enc(const char* type = "Int32") { return std::string("<Encoding Type=\"") + type + "\"/>"; }

}  // namespace

TEST(MetadataDocument, ReaderTable) {
  // A valid channel placed beside faulty ones, to show that one bad element does not cost its
  // neighbours.
  const std::string ok = "<Channel Name=\"Ok\" Id=\"1\">" + Enc() + "</Channel>";
  const ReaderCase cases[] = {
      {"Enum channel without EnumId", Document(Decode("<Channels>" + ok + "<Channel Name=\"E\" Id=\"2\" Type=\"Enum\">" +
                                                      Enc() + "</Channel></Channels>")),
       false,
       [](CMetaData& m) {
         // The load reports failure but keeps the good channel; only the Enum channel lacking its
         // EnumId is dropped.
         EXPECT_NE(m.GetDecode().GetChannels().Find(1), nullptr);
         EXPECT_EQ(m.GetDecode().GetChannels().Find(2), nullptr);
       }},
      {"Real16 encoding, and an encoding without Mul",
       Document(Decode("<Channels><Channel Name=\"R\" Id=\"2\">" + Enc("Real16") +
                       "</Channel><Channel Name=\"M\" Id=\"3\"><Encoding Type=\"Real32\" Div=\"2\"/></Channel>"
                       "</Channels>")),
       false,
       [](CMetaData& m) {
         // An encoding of type Real16 costs the whole channel, whereas a missing Mul is read as 1
         // and the channel stays.
         EXPECT_EQ(m.GetDecode().GetChannels().Find(2), nullptr);
         auto c = m.GetDecode().GetChannels().Find(3);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(c->GetEncoding().GetMul(), 1.0);
         EXPECT_EQ(c->GetEncoding().GetDiv(), 2.0);
         EXPECT_EQ(c->GetEncoding().GetType(), DataType::Real32);
       }},
      {"channel without Encoding or Type",
       Document(Decode("<Channels><Channel Name=\"N\" Id=\"4\" Type=\"\"/></Channels>")), true,
       [](CMetaData& m) {
         auto c = m.GetDecode().GetChannels().Find(4);
         ASSERT_NE(c, nullptr);
         // An empty Type counts as Real, and a missing Encoding as Int32 with no scaling.
         EXPECT_EQ(c->GetType(), ChannelType::Real);
         EXPECT_TRUE(c->GetEncoding().IsIdentity());
         EXPECT_EQ(c->GetEncoding().GetType(), DataType::Int32);
       }},
      {"channel with an unknown Type or without Name or Id",
       Document(Decode("<Channels><Channel Name=\"T\" Id=\"4\" Type=\"real\"/><Channel Id=\"5\"/>"
                       "<Channel Name=\"\" Id=\"6\"/><Channel Name=\"NoId\"/>" + ok + "</Channels>")),
       false, [](CMetaData& m) { EXPECT_EQ(m.GetDecode().GetChannels().GetCount(), 1u); }},
      {"Security with an empty Salt",
       Document(Decode("") + "<Security Id=\"cred\" Salt=\"\"/><Security Id=\"b\" Salt=\"FF\"/>"), false,
       [](CMetaData& m) {
         // The first Security element decides: its id is kept although its salt is empty, and the
         // complete second one does not take its place.
         EXPECT_EQ(m.GetSecurity().GetId(), "cred");
         EXPECT_FALSE(m.GetSecurity().HasSecurity());
       }},
      {"Detail without Name under Channel",
       Document(Decode("<Channels><Channel Name=\"C\" Id=\"1\"><Details><Detail Value=\"x\"/>"
                       "<Detail Name=\"Kept\" Value=\"\"/></Details></Channel></Channels>")),
       true,
       [](CMetaData& m) {
         auto c = m.GetDecode().GetChannels().Find(1);
         ASSERT_NE(c, nullptr);
         // Below a channel a nameless detail is skipped and the load still succeeds. The same
         // fault directly below Telemetry makes the load return false, as the next case shows. An
         // empty value is accepted in both places, a missing Value is not accepted there.
         EXPECT_EQ(c->GetDetails().GetCount(), 1u);
         EXPECT_NE(c->GetDetails().Find("Kept"), nullptr);
       }},
      {"Detail without Name under Telemetry",
       Document(Decode("") + "<Details><Detail Value=\"x\"/><Detail Name=\"Kept\" Value=\"v\"/>"
                             "<Detail Name=\"NoValue\"/></Details>"),
       false,
       [](CMetaData& m) {
         EXPECT_EQ(m.GetDetails().GetCount(), 1u);
         EXPECT_EQ(m.GetDetails().Find("Kept")->GetValue(), L"v");
       }},
      {"two channels with Id 5",
       Document(Decode("<Channels><Channel Name=\"Early\" Id=\"5\"/><Channel Name=\"Late\" Id=\"5\"/></Channels>")),
       true,
       [](CMetaData& m) {
         // The later channel takes the place of the earlier one with the same id, and this is not
         // an error.
         EXPECT_EQ(m.GetDecode().GetChannels().GetCount(), 1u);
         EXPECT_EQ(m.GetDecode().GetChannels().Find(5)->GetName(), "Late");
       }},
      {"Display with Alias=1",
       Document(Decode("<Channels><Channel Name=\"C\" Id=\"1\"><Display Alias=\"1\" Unit=\"km/h\"/>"
                       "<Display Unit=\"a\" DPS=\"300\"/><Display Unit=\"b\"/></Channel></Channels>")),
       true,
       [](CMetaData& m) {
         auto c = m.GetDecode().GetChannels().Find(1);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(c->GetAliasDisplay().GetUnit(), "km/h");
         EXPECT_EQ(c->GetDisplay().GetUnit(), "b") << "the later element of a kind replaces the whole display";
         // The second plain display has no DPS, so 0 shows that nothing of the first one's 300 is
         // carried over.
         EXPECT_EQ(c->GetDisplay().GetDPS(), 0);
       }},
      {"Display without Alias leaves the alias display empty",
       Document(Decode("<Channels><Channel Name=\"C\" Id=\"1\"><Display Unit=\"a\" DPS=\"300\"/></Channel></Channels>")),
       true,
       [](CMetaData& m) {
         auto c = m.GetDecode().GetChannels().Find(1);
         ASSERT_NE(c, nullptr);
         // 300 - 256 = 44.
         EXPECT_EQ(c->GetDisplay().GetDPS(), 44) << "cut to 8 bits";
         EXPECT_TRUE(c->GetAliasDisplay().IsEmpty());
       }},
      {"unrelated element before Telemetry",
       "<?xml version=\"1.0\"?><Voren.Storage><Other><Telemetry/></Other><Telemetry>" +
           Decode("<Channels>" + ok + "</Channels>") + "</Telemetry></Voren.Storage>",
       true, [](CMetaData& m) { EXPECT_NE(m.GetDecode().GetChannels().Find(1), nullptr); }},
      {"Telemetry as the top element", "<Telemetry>" + Decode("<Channels>" + ok + "</Channels>") + "</Telemetry>",
       true, [](CMetaData& m) { EXPECT_NE(m.GetDecode().GetChannels().Find(1), nullptr); }},
      {"no Decode", Document("<Details><Detail Name=\"A\" Value=\"\"/></Details>"), false,
       [](CMetaData& m) { EXPECT_EQ(m.GetDetails().GetCount(), 1u); }},
      {"no Telemetry", "<Voren.Storage><Metadata/></Voren.Storage>", false, [](CMetaData&) {}},
      {"the last Telemetry decides",
       "<Voren.Storage><Telemetry/><Telemetry>" + Decode("") + "</Telemetry></Voren.Storage>", true,
       [](CMetaData&) {}},
      {"enumeration with a bad value keeps reading, then is rejected",
       Document(Decode("<Enumerations><Enumeration Name=\"E\" Id=\"1\"><EnumValue Name=\"a\" Value=\"-3\"/>"
                       "<EnumValue Name=\"\" Value=\"1\"/></Enumeration><Enumeration Name=\"F\" Id=\"2\">"
                       "<EnumValue Name=\"a\" Value=\"-3\" Indicator=\"2\"/><EnumValue Name=\"a\" Value=\"-3\"/>"
                       "<Other/></Enumeration></Enumerations>")),
       false,
       [](CMetaData& m) {
         // The first value is fine, but the second has an empty name, and that rejects the whole
         // enumeration.
         EXPECT_EQ(m.GetDecode().GetEnumerations().Find(1), nullptr);
         auto f = m.GetDecode().GetEnumerations().Find(2);
         ASSERT_NE(f, nullptr);
         // Equal names and values are both kept, and the unknown element Other is ignored without
         // failing the load.
         ASSERT_EQ(f->GetValues().size(), 2u);
         EXPECT_EQ(f->GetValues()[0].GetValue(), -3);
         EXPECT_EQ(f->GetValues()[0].GetIndicator(), 2);
       }},
      {"packets and groups skip members without a readable Id",
       Document(Decode("<Packets Rate=\"5\"><Packet Id=\"65541\"><Channel Id=\"1\"/><Channel/><Channel Id=\"q\"/>"
                       "<Channel Id=\"1\"/></Packet><Packet/></Packets><PacketGroups><Group Id=\"-7\" Name=\"G\">"
                       "<Packet Id=\"5\"/><Packet/></Group><Group Id=\"1\"/></PacketGroups>")),
       false,
       [](CMetaData& m) {
         auto p = m.GetDecode().GetPackets().Find(5);
         ASSERT_NE(p, nullptr) << "65541 cut to 16 bits";
         // Of the four channel entries the one without an Id and the one with "q" are skipped;
         // both entries for channel 1 stay. 65541 - 65536 gives the packet id 5.
         EXPECT_EQ(p->GetChannelCount(), 2u);
         EXPECT_EQ(m.GetDecode().GetPackets().GetCount(), 1u);
         EXPECT_EQ(m.GetDecode().GetPackets().GetRate(), 5);
         auto g = m.GetDecode().GetPacketGroups().Find(-7);
         ASSERT_NE(g, nullptr);
         EXPECT_EQ(g->GetEntryCount(), 1u);
         // The second group has an Id but no Name and is dropped.
         EXPECT_EQ(m.GetDecode().GetPacketGroups().GetCount(), 1u);
       }},
      {"element names ignore case",
       Document("<decode TimeScale=\"2\"><CHANNELS><channel Name=\"c\" Id=\"1\"><encoding Type=\"Int8\"/></channel>"
                "</CHANNELS></decode>"),
       true,
       [](CMetaData& m) {
         // Only element names are compared without case; the attributes here keep their usual
         // spelling.
         EXPECT_EQ(m.GetDecode().GetTimeScale(), 2);
         ASSERT_NE(m.GetDecode().GetChannels().Find(1), nullptr);
         EXPECT_EQ(m.GetDecode().GetChannels().Find(1)->GetEncoding().GetType(), DataType::Int8);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CMetaData m;
    EXPECT_EQ(m.LoadFromBuffer(Bytes(c.document)), c.result);
    // A failing ASSERT inside a check leaves only that lambda, so the remaining cases still run.
    c.check(m);
  }
}

TEST(MetadataDocument, NonDocumentsLeaveTheObjectAsItWas) {
  CMetaData m;
  FillRich(m);
  const ByteBuffer before = Save(m);
  // The third input starts correctly and then breaks off, so the object must not change before the
  // whole text has parsed. The last one is built with an explicit length, since a plain literal
  // would end at its first zero byte.
  for (std::string bad : {std::string(), std::string("not xml"), std::string("<Voren.Storage><Telemetry>"),
                          std::string("\0\1\2", 3)}) {
    EXPECT_FALSE(m.LoadFromBuffer(Bytes(bad))) << bad;
    EXPECT_EQ(Save(m), before);
  }
}

TEST(MetadataDocument, LoadingMergesStreamDetailsAndReplacesTheDecodeSection) {
  CMetaData m;
  FillRich(m);
  std::string doc = Document(Decode("<Channels><Channel Name=\"New\" Id=\"9\"/></Channels>") +
                             "<Details><Detail Name=\"Venue\" Value=\"Other\"/></Details>");
  // Details are merged by name, so Venue is overwritten and Laps stays, while the lists inside
  // Decode are replaced and the old enumerations disappear.
  EXPECT_TRUE(m.LoadFromBuffer(Bytes(doc)));
  EXPECT_EQ(m.GetDecode().GetChannels().GetCount(), 1u);
  EXPECT_TRUE(m.GetDecode().GetEnumerations().IsEmpty());
  EXPECT_EQ(m.GetDecode().GetTimeScale(), 0.5) << "the time scale keeps its value";
  EXPECT_EQ(m.GetDetails().Find("Venue")->GetValue(), L"Other");
  EXPECT_NE(m.GetDetails().Find("Laps"), nullptr);
  EXPECT_FALSE(m.GetSecurity().HasSecurity()) << "no Security element empties the record";
}

TEST(MetadataDocument, TextFormsOfWrittenValues) {
  struct Case {
    double rate;
    const char* text;
  } rates[] = {{12.5, "12.5"}, {100000000, "1e+08"}, {0.1234567, "0.123457"}, {2.5e-05, "2.5e-05"}, {0, "0"}};
  // Numbers are written with at most six significant digits: 0.1234567 becomes 0.123457, and
  // 100000000 takes the exponent form.
  for (const auto& c : rates) {
    CMetaData m;
    auto ch = std::make_shared<CChannelDescriptor>();
    ch->SetName("c");
    ch->SetRate(c.rate);
    m.GetDecode().GetChannels().Add(ch);
    // The searched text ends with the closing bracket, so it also proves that no further attribute
    // follows Rate.
    EXPECT_NE(Text(Save(m)).find(std::string("<Channel Name=\"c\" Id=\"0\" Type=\"Real\" Rate=\"") + c.text + "\">"),
              std::string::npos)
        << Text(Save(m));
  }

  CMetaData m;
  auto ch = std::make_shared<CChannelDescriptor>();
  ch->SetName("c");
  ch->SetId(65535);
  // Not a known channel type. The writer gives such a value an empty Type, as it does for the
  // unknown data type below.
  ch->SetType(ChannelType(9));
  ch->GetEncoding().SetMul(0.000123456789);
  ch->GetEncoding().SetType(DataType(42));
  m.GetDecode().GetChannels().Add(ch);
  m.GetDecode().GetPackets().SetRate(10);  // no packets: neither the rate nor "Packets" is written
  m.GetDecode().SetTimeScale(1.0009);      // within 0.001 of 1: not written
  m.GetSecurity().SetId("only-id");        // no salt: no "Security"
  std::string text = Text(Save(m));
  EXPECT_NE(text.find("<Channel Name=\"c\" Id=\"65535\" Type=\"\" Rate=\"0\">"), std::string::npos) << text;
  EXPECT_NE(text.find("<Encoding Type=\"\" Mul=\"0.000123457\"/>"), std::string::npos) << text;
  EXPECT_EQ(text.find("Interpolate"), std::string::npos) << "true is the default and not written";
  EXPECT_EQ(text.find("Packets"), std::string::npos);
  EXPECT_EQ(text.find("TimeScale"), std::string::npos);
  EXPECT_EQ(text.find("Security"), std::string::npos);

  // The object holds this same channel through the shared pointer, so the change appears in the
  // next save without adding it again.
  ch->SetInterpolate(false);
  m.GetDecode().SetTimeScale(1.5);
  text = Text(Save(m));
  EXPECT_NE(text.find("Interpolate=\"0\""), std::string::npos);
  EXPECT_NE(text.find("<Decode TimeScale=\"1.5\">"), std::string::npos);
}

TEST(MetadataDocument, TextFormsOfReadValues) {
  struct Case {
    const char* attributes;
    bool accepted;
    std::uint16_t id;
    bool interpolate;
  } cases[] = {
      {"Id=\"0x1F\"", true, 31, true},
      {"Id=\"1F\"", true, 31, true},
      {"Id=\"12xyz\"", false, 0, true},
      {"Id=\"-1\"", true, 65535, true},
      {"Id=\"7\" Interpolate=\"yes\"", true, 7, true},
      {"Id=\"7\" Interpolate=\"no\"", true, 7, false},
      {"Id=\"7\" Interpolate=\"0\"", true, 7, false},
      {"Id=\"7\" Interpolate=\"True\"", true, 7, true},
      {"Id=\"7\" Interpolate=\"\"", true, 7, true},
  };
  // An Id of digits alone is decimal, but "1F" is read as hexadecimal: 1 * 16 + 15 = 31. "-1"
  // wraps to 65535 in 16 bits, and "12xyz" fits neither base, so the channel is rejected. For
  // Interpolate, "no" and "0" give false, while "yes", "True" and empty text give true.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    CMetaData m;
    std::string doc =
        Document(Decode(std::string("<Channels><Channel Name=\"c\" ") + c.attributes + "/></Channels>"));
    EXPECT_EQ(m.LoadFromBuffer(Bytes(doc)), c.accepted);
    // In the rejected case the id is 0, and finding nothing there shows that the bad Id was not
    // read as zero.
    auto ch = m.GetDecode().GetChannels().Find(c.id);
    ASSERT_EQ(ch != nullptr, c.accepted);
    if (ch) {
      EXPECT_EQ(ch->GetInterpolate(), c.interpolate);
    }
  }

  // "Packets" with a Rate and no "Packet" reads the rate but is not written back.
  CMetaData m;
  ASSERT_TRUE(m.LoadFromBuffer(Bytes(Document(Decode("<Packets Rate=\"25\"/>")))));
  EXPECT_EQ(m.GetDecode().GetPackets().GetRate(), 25);
  EXPECT_EQ(Text(Save(m)).find("Packets"), std::string::npos);

  // A Unit attribute of empty text makes a numeric detail with an empty unit.
  ASSERT_TRUE(m.LoadFromBuffer(Bytes(Document(Decode("") + "<Details><Detail Name=\"N\" Value=\"3\" Unit=\"\"/>"
                                                           "<Detail Name=\"T\" Value=\"x\"/></Details>"))));
  auto n = m.GetDetails().Find("N");
  ASSERT_NE(n, nullptr);
  // The Unit attribute decides this, not the look of the value.
  EXPECT_TRUE(n->IsNumeric());
  EXPECT_EQ(n->GetUnit(), "");
  EXPECT_FALSE(m.GetDetails().Find("T")->IsNumeric());
  EXPECT_NE(Text(Save(m)).find("<Detail Name=\"N\" Value=\"3\" Unit=\"\"/>"), std::string::npos);

  // TimeScale within 0.001 of 1 leaves the scale as it was.
  CMetaData t;
  // Starts at 4 so that the two outcomes differ: a scale that was reset would read 1, one that was
  // ignored still reads 4.
  t.GetDecode().SetTimeScale(4);
  ASSERT_TRUE(t.LoadFromBuffer(Bytes(Document("<Decode TimeScale=\"1.0005\"/>"))));
  EXPECT_EQ(t.GetDecode().GetTimeScale(), 4);
}
