#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/app/byte_text.h"
#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/storage/chunk.h"
#include "common/stream/src/byte_order.h"
#include "common/stream/src/tests/crypto_peer.h"
#include "server/metadata/metadata.h"
#include "server/pipeline/credentials.h"
#include "server/pipeline/crypt_actions.h"
#include "tests/log_capture/log_capture.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/pipeline/test_context.h"
#include "tests/pipeline/test_host.h"
#include "tests/temp_home.h"

using namespace q7;
using q7::testing::CRecordAction;
using q7::testing::CTestItem;
using q7::testing::CTestOutputStream;
using q7::testing::MakeData;
using q7::testing::MakeStreamInfo;
using q7::testing::MakeStreamInfoFor;
using q7::testing::PacketPtr;
using Bytes = std::vector<std::uint8_t>;

namespace {

const std::string kPlainMeta =
    "<?xml version=\"1.0\"?>\n<Voren.Storage>\n<Telemetry>\n<Decode/>\n"
    "<Details><Detail Name=\"Car\" Value=\"7\"/></Details>\n</Telemetry>\n</Voren.Storage>\n";

Bytes IdOf(std::uint8_t seed) {
  Bytes id(16);
  for (std::size_t i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(i + 1 + seed);
  return id;
}

PacketPtr Data(std::uint16_t version, std::uint32_t n) {
  Bytes values(40 + n % 30);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(n * 31 + i);
  return MakeData(version, static_cast<std::uint8_t>(n), 1000 + n, values);
}

PacketPtr Clone(const Bytes& bytes) {
  PacketPtr p(AllocPacket());
  std::memcpy(p->Bytes(), bytes.data(), bytes.size());
  return p;
}

// An item whose one output holds a crypt action with a collecting leaf below it; the store's
// changes reach the tree's crypt actions as the client's change handler makes them.
template <class Action>
struct Site {
  Site() : out(item.AddOutput(L"o")) {
    item.client.credentials = &store;
    action = new Action(&out.Action());
    action->SetOutputStream(&out);
    leaf = new CRecordAction(action);
    leaf->keepBytes = true;
    store.ChangedHandler = [this] {
      CCredentialsUpdateVisitor visitor(&store);
      item.Root().Accept(visitor);
    };
  }
  void Deliver(const CPacket& p) { item.Deliver(p); }
  void Deliver(const Bytes& bytes) { item.Deliver(*Clone(bytes)); }

  CTestItem item;
  CCredentials store;
  CTestOutputStream& out;
  Action* action;
  CRecordAction* leaf;
};

struct CryptActionsTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(RegisterCryptoAlgorithms());
    sender.item.input.metaData[IdOf(0)] = Bytes(kPlainMeta.begin(), kPlainMeta.end());
    sender.store.AddPassword("S", "correct horse");
    sender.action->SetCredentialName("S");
  }

  // Two stream informations set the sender up and make it publish; then count data packets.
  void Send(std::uint32_t count, std::uint16_t version = 1) {
    sender.Deliver(*MakeStreamInfo(0, version));
    sender.Deliver(*MakeStreamInfo(0, version));
    for (std::uint32_t n = 0; n < count; ++n) {
      PacketPtr p = Data(version, n);
      plain.emplace_back(p->Bytes(), p->Bytes() + p->GetLength());
      sender.Deliver(*p);
    }
  }
  Bytes EncryptedId() {
    Bytes id(16);
    EXPECT_TRUE(sender.action->GetStreamId(id.data()));
    return id;
  }
  // The receiver's input serves the encrypted metadata, as a cache reader would.
  void Publish() {
    Bytes doc;
    ASSERT_TRUE(sender.action->GetMetaData(doc));
    receiver.item.input.metaData[EncryptedId()] = doc;
  }
  // Joins the sender's stream as it flows: stream information, data, stream information again,
  // then the rest of the data. A fresh receiver drops the first data packet and sets up on the
  // second stream information; a set-up one passes everything.
  void Receive() {
    const std::vector<Bytes> infos = sender.leaf->Of('S'), data = sender.leaf->Of('D');
    ASSERT_FALSE(infos.empty());
    ASSERT_FALSE(data.empty());
    receiver.Deliver(infos.back());
    receiver.Deliver(data.front());
    receiver.Deliver(infos.back());
    for (std::size_t i = 1; i < data.size(); ++i) receiver.Deliver(data[i]);
  }
  std::vector<Bytes> PlainFrom(std::size_t first) const { return {plain.begin() + first, plain.end()}; }

  q7::testing::CLogCapture log;
  q7test::TempDir dir;
  q7::testing::CTestServerContext context{Utf8ToWide((dir / "meta").string())};
  Site<CPacketEncrypt> sender;
  Site<CPacketDecrypt> receiver;
  std::vector<Bytes> plain;
};

void ExpectRestored(const std::vector<Bytes>& got, const std::vector<Bytes>& sent, const Bytes& cipherFields = {}) {
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), sent[i].size());
    PacketPtr p = Clone(got[i]);
    EXPECT_FALSE(AsData(*p).IsEncrypted());
    EXPECT_TRUE(AsData(*p).IsCrcValid()) << i;
    EXPECT_TRUE(std::equal(got[i].begin() + 15, got[i].end(), sent[i].begin() + 15)) << i;
    EXPECT_TRUE(std::equal(got[i].begin(), got[i].begin() + 7, sent[i].begin())) << i;
    EXPECT_EQ(got[i][9], sent[i][9]);
    if (!cipherFields.empty()) {
      EXPECT_TRUE(std::equal(got[i].begin() + 11, got[i].begin() + 15, cipherFields.begin() + 4 * i));
    }
  }
}

TEST_F(CryptActionsTest, EncryptThenDecryptInOneTree) {
  // root → Encrypt(S) → Decrypt → leaf, on the sender's own store.
  auto* decrypt = new CPacketDecrypt(sender.action);
  decrypt->SetOutputStream(&sender.out);
  auto* leaf = new CRecordAction(decrypt);
  leaf->keepBytes = true;

  sender.Deliver(*MakeStreamInfo(0, 1));
  EXPECT_EQ(sender.action->GetCryptState(), CPacketCrypt::Running);
  EXPECT_TRUE(sender.leaf->Of('S').empty());  // the set-up packet goes nowhere
  EXPECT_EQ(context.stores.load(), 1);
  const Bytes id = EncryptedId();
  ByteBuffer cached;
  GUID identity{};
  std::memcpy(GuidBytes(identity), id.data(), 16);
  ASSERT_TRUE(context.cache->Load(identity, cached));
  const GUID digest = Md5OfBuffer(cached);
  EXPECT_EQ(Bytes(GuidBytes(digest), GuidBytes(digest) + 16), id);
  Bytes published;
  ASSERT_TRUE(sender.action->GetMetaData(published));
  EXPECT_EQ(published, cached);
  CMetaData meta;
  ASSERT_TRUE(meta.LoadFromBuffer(published));
  EXPECT_EQ(meta.GetSecurity().GetId(), "S");
  const std::string salt = meta.GetSecurity().GetSalt();
  EXPECT_EQ(salt.size(), 128u);  // the 64-byte key block in capital hexadecimal
  EXPECT_EQ(salt.find_first_not_of("0123456789ABCDEF"), std::string::npos) << salt;

  sender.Deliver(*Data(1, 99));  // the decrypt side has no stream yet
  EXPECT_EQ(decrypt->GetStatistics().GetError(7), 1u);
  EXPECT_EQ(decrypt->GetStatusReason(), 4);
  Send(25);
  EXPECT_EQ(decrypt->GetCryptState(), CPacketCrypt::Running);
  ASSERT_EQ(leaf->Of('S').size(), 2u);
  PacketPtr info = Clone(leaf->Of('S').back());
  EXPECT_TRUE(AsStreamInfo(*info).IsCrcValid());
  EXPECT_EQ(Bytes(AsStreamInfo(*info).GetStreamId(), AsStreamInfo(*info).GetStreamId() + 16), id);
  EXPECT_NE(AsStreamInfo(*info).GetMetaDataVersion(), 1);
  const std::vector<Bytes> sent = sender.leaf->Of('D');
  Bytes fields;
  for (std::size_t i = 1; i < sent.size(); ++i)  // after the dropped first one
    fields.insert(fields.end(), sent[i].begin() + 11, sent[i].begin() + 15);
  ExpectRestored(leaf->Of('D'), plain, fields);
  ASSERT_EQ(sent.size(), plain.size() + 1);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const Bytes& wire = sent[i + 1];
    EXPECT_TRUE(AsData(*Clone(wire)).IsEncrypted());
    ASSERT_EQ(wire.size(), plain[i].size());
    EXPECT_FALSE(std::equal(wire.begin() + 15, wire.end(), plain[i].begin() + 15)) << "sent in the clear";
  }
  EXPECT_EQ(sender.action->GetState(), kActionOk);
  EXPECT_EQ(decrypt->GetState(), kActionOk);
  EXPECT_EQ(sender.action->GetStatistics().GetPackets(), 26u);
  EXPECT_EQ(decrypt->GetStatistics().GetPackets(), 27u);  // two stream informations, 25 data
}

// The counter's low half (bytes 12-15) travels in every data packet, its high half (8-11) only in
// stream information. A sender whose counter starts just below a carry crosses it within a few
// packets; the receiver must follow it when it sees the carry, when it joins after it, and when
// packets come late or twice.
TEST_F(CryptActionsTest, CounterCarryIntoTheHighHalf) {
  Bytes keyBlock(kPwdKeyBlockSize);
  for (std::size_t i = 0; i < keyBlock.size(); ++i) keyBlock[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::uint8_t counter[16] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xF8};
  std::memcpy(keyBlock.data() + kPwdSaltSize, counter, sizeof counter);
  std::string salt;
  HexEncodeBytes(keyBlock, salt);
  CMetaData meta;
  ASSERT_TRUE(meta.LoadFromBuffer(Bytes(kPlainMeta.begin(), kPlainMeta.end())));
  meta.GetSecurity().SetId("S");
  meta.GetSecurity().SetSalt(salt);
  Bytes doc;
  ASSERT_TRUE(meta.SaveToBuffer(doc));
  const Bytes id = IdOf(40);

  // Packets of 48 to 77 enciphered bytes (three to five blocks): 0 and 1 start below the carry,
  // 2 starts on the last block before it and crosses it, 3 on starts above it.
  CPwdCredential credential("correct horse");
  ICrypt* cipher = nullptr;
  ASSERT_TRUE(credential.CreateDecryptor(keyBlock, cipher));
  ASSERT_TRUE(cipher->Begin());
  std::vector<Bytes> sent, wire;
  std::vector<std::uint32_t> highAt;  // bytes 8-11 of the block each packet starts on
  for (std::uint32_t n = 0; n < 8; ++n) {
    PacketPtr p = Data(1, n);
    sent.emplace_back(p->Bytes(), p->Bytes() + p->GetLength());
    CDataPacket& d = AsData(*p);
    d.SetEncrypted(true);
    std::uint8_t at[16] = {};
    ASSERT_TRUE(cipher->Encrypt(d.GetValues(), d.GetValuesLength(), at));
    std::memcpy(p->Bytes() + CDataPacket::kCipherOffset, at + 12, 4);
    wire.emplace_back(p->Bytes(), p->Bytes() + p->GetLength());
    highAt.push_back(vrn::stream::LoadBe32(at + 8));
  }
  cipher->Release();
  ASSERT_EQ(highAt[2], 7u);
  ASSERT_EQ(highAt[3], 8u);

  const struct {
    const char* name;
    std::size_t joinAfter;  // the packet whose high half the joining stream information carries
    std::vector<std::size_t> order;
  } cases[] = {
      {"carry seen in the data", 0, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"joined after the carry", 3, {4, 5, 6, 7}},
      {"a packet from before the carry comes late", 0, {0, 1, 3, 2, 4, 5, 6, 7}},
      {"packets after the carry swap", 0, {0, 1, 2, 4, 3, 5, 6, 7}},
      {"a packet comes twice", 0, {0, 1, 2, 3, 3, 4, 2, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Site<CPacketDecrypt> rx;
    rx.store.AddPassword("S", "correct horse");
    rx.item.input.metaData[id] = doc;
    // An encrypted packet moves a fresh receiver out of Plain; it sets up on the next stream
    // information, which carries the high half the sender has reached.
    PacketPtr early = Data(1, 99);
    AsData(*early).SetEncrypted(true);
    rx.Deliver(*MakeStreamInfoFor(id.data(), 1, highAt[c.joinAfter]));
    rx.Deliver(*early);
    rx.Deliver(*MakeStreamInfoFor(id.data(), 1, highAt[c.joinAfter]));
    std::vector<Bytes> expected;
    for (std::size_t n : c.order) {
      rx.Deliver(wire[n]);
      expected.push_back(sent[n]);
    }
    EXPECT_EQ(rx.action->GetCryptState(), CPacketCrypt::Running);
    EXPECT_EQ(rx.action->GetStatistics().GetError(2), 0u);
    EXPECT_EQ(rx.action->GetStatistics().GetError(7), 1u);
    ExpectRestored(rx.leaf->Of('D'), expected);
  }
}

TEST_F(CryptActionsTest, PeersDecipherFromSaltAndPassword) {
  Send(3);
  Bytes doc;
  ASSERT_TRUE(sender.action->GetMetaData(doc));
  CMetaData meta;
  ASSERT_TRUE(meta.LoadFromBuffer(doc));
  const std::string script = R"(import hashlib, subprocess, sys, zlib
password, salt, packet = sys.argv[1].encode(), bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3])
key = hashlib.pbkdf2_hmac('md5', hashlib.md5(password).digest(), salt[:48], 128, 16)
counter = salt[48:60] + packet[11:15]
plain = subprocess.run(['openssl', 'enc', '-d', '-aes-128-ctr', '-K', key.hex(), '-iv', counter.hex(), '-nopad'],
                       input=packet[15:], capture_output=True, check=True).stdout
crc, body = int.from_bytes(plain[:4], 'big'), plain[4:]
print(('ok ' if zlib.crc32(body) == crc else 'bad ') + body[4:].hex())
)";
  q7test::WriteFile(dir / "peer.py", script);
  // Even the stream information re-made before any data carries the counter's bytes 8-11 (the
  // salt's bytes 56-59): a receiver takes them into its counter.
  const std::vector<Bytes> infos = sender.leaf->Of('S'), data = sender.leaf->Of('D');
  ASSERT_EQ(infos.size(), 1u);
  const Bytes& info = infos.front();
  const Bytes keyBlock = crypto_test::FromHex(meta.GetSecurity().GetSalt());
  ASSERT_EQ(keyBlock.size(), 64u);
  EXPECT_EQ(Bytes(info.begin() + 29, info.begin() + 33), Bytes(keyBlock.begin() + 56, keyBlock.begin() + 60));
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::string out;
    ASSERT_EQ(crypto_test::RunPeer("python3 " + (dir / "peer.py").string() + " 'correct horse' " +
                                       meta.GetSecurity().GetSalt() + " " + crypto_test::Hex(data[i]),
                                   &out),
              0)
        << out;
    EXPECT_EQ(out, "ok " + crypto_test::Hex(Bytes(plain[i].begin() + 23, plain[i].end())) + "\n");
  }
}

TEST_F(CryptActionsTest, KeyCredentialsAcrossTwoServers) {
  std::wstring pair = Utf8ToWide((dir / "team.q7key").string());
  ASSERT_TRUE(CKeyCredential::CreateKeyPair(pair, 28));
  sender.store.AddKey("S", Utf8ToWide((dir / "team-Public.q7key").string()));
  Send(10);
  Publish();
  receiver.store.AddKey("S", Utf8ToWide((dir / "team-Public.q7key").string()));  // cannot unwrap
  Receive();
  EXPECT_EQ(receiver.action->GetCryptState(), CPacketCrypt::WaitCredentials);
  EXPECT_EQ(receiver.action->GetStatusReason(), 5);
  EXPECT_TRUE(receiver.leaf->Of('D').empty());
  EXPECT_EQ(receiver.action->GetStatistics().GetError(7), 10u);
  receiver.store.AddKey("S", pair);
  Receive();
  EXPECT_EQ(receiver.action->GetCryptState(), CPacketCrypt::Running);
  ExpectRestored(receiver.leaf->Of('D'), plain);
}

TEST_F(CryptActionsTest, WrongPasswordAtTheReceiver) {
  Send(101);  // the first one goes before the receiver has set up
  Publish();
  receiver.store.AddPassword("S", "correct horse!");
  Receive();
  EXPECT_EQ(receiver.action->GetCryptState(), CPacketCrypt::Running);
  EXPECT_EQ(receiver.action->GetStatistics().GetError(2), 100u);
  EXPECT_EQ(q7::testing::CountLogLines(log, "CRC Failed - Is the password correct?"), 1u);
  EXPECT_EQ(receiver.action->GetStatusReason(), 8);
  EXPECT_EQ(receiver.action->GetState(), kActionError);
  EXPECT_TRUE(receiver.leaf->Of('D').empty());

  receiver.store.AddPassword("S", "correct horse");  // the stale cipher goes
  EXPECT_EQ(receiver.action->GetCryptState(), CPacketCrypt::WaitMetaData);
  Receive();
  ExpectRestored(receiver.leaf->Of('D'), plain);
  EXPECT_EQ(receiver.action->GetStatistics().GetError(2), 100u);
  EXPECT_EQ(receiver.action->GetStatusReason(), 0);
  EXPECT_EQ(q7::testing::CountLogLines(log, "CRC Failed"), 1u);
}

TEST_F(CryptActionsTest, ReasonsWhileWaiting) {
  Send(4);
  Publish();
  receiver.Deliver(sender.leaf->Of('D')[0]);  // encrypted data before any stream information
  EXPECT_EQ(receiver.action->GetStatusReason(), 4);
  EXPECT_EQ(receiver.action->GetStatistics().GetError(7), 1u);

  // Unknown name: an unset credential appears for the user to complete.
  Receive();
  EXPECT_EQ(receiver.action->GetStatusReason(), 5);
  ASSERT_TRUE(receiver.store.Find("S"));
  EXPECT_EQ(receiver.store.Find("S")->GetCapabilities(), 0x0001);
  EXPECT_EQ(receiver.action->GetStatistics().GetError(7), 5u);
  receiver.store.AddPassword("S", "correct horse");
  Receive();
  ExpectRestored(receiver.leaf->Of('D'), plain);

  // The flags of a running action.
  receiver.action->RaiseFlags(CPacketCrypt::kDecryptFailed);
  receiver.action->RaiseFlags(CPacketCrypt::kDecryptFailed);
  EXPECT_EQ(receiver.action->GetStatusReason(), 9);
  EXPECT_EQ(q7::testing::CountLogLines(log, "Decrypt Failed."), 1u);
  receiver.action->RaiseFlags(CPacketCrypt::kCredentialsMissing);
  receiver.action->ClearFlags(CPacketCrypt::kDecryptFailed);
  EXPECT_EQ(receiver.action->GetStatusReason(), 5);
  receiver.action->RaiseFlags(CPacketCrypt::kCrcFailed);
  EXPECT_EQ(receiver.action->GetStatusReason(), 8);

  // Another expected name: mismatched, logged once, stream information dropped.
  Site<CPacketDecrypt> strict;
  strict.item.input.metaData = receiver.item.input.metaData;
  strict.store.AddPassword("S", "correct horse");
  strict.action->SetExpectedSecurityId("Other");
  const Bytes firstData = sender.leaf->Of('D').at(0), lastInfo = sender.leaf->Of('S').back();
  strict.Deliver(firstData);  // leaves the plain state
  for (int i = 0; i < 3; ++i) strict.Deliver(lastInfo);
  EXPECT_EQ(strict.action->GetStatusReason(), 7);
  EXPECT_EQ(q7::testing::CountLogLines(log, "Credentials Mismatched."), 1u);
  EXPECT_EQ(strict.action->GetStatistics().GetError(1), 3u);
  EXPECT_TRUE(strict.leaf->Of('S').empty());
  EXPECT_EQ(strict.action->GetCredentialName(), "Other");
  strict.action->SetExpectedSecurityId("S");
  strict.Deliver(lastInfo);
  EXPECT_EQ(strict.action->GetStatusReason(), 0);
  EXPECT_EQ(strict.leaf->Of('S').size(), 1u);
}

TEST_F(CryptActionsTest, PlainStreamsAndRefusedPackets) {
  // A decrypt action lets a plain stream through and stays plain.
  receiver.item.input.metaData[IdOf(0)] = Bytes(kPlainMeta.begin(), kPlainMeta.end());
  receiver.Deliver(*MakeStreamInfo(0, 1));
  receiver.Deliver(*Data(1, 1));
  EXPECT_EQ(receiver.leaf->Of('S').size() + receiver.leaf->Of('D').size(), 2u);
  EXPECT_EQ(receiver.action->GetCryptState(), CPacketCrypt::Plain);
  EXPECT_EQ(receiver.action->GetState(), kActionOk);

  // An encrypt action without a name passes nothing and says so.
  Site<CPacketEncrypt> unnamed;
  unnamed.item.input.metaData[IdOf(0)] = Bytes(kPlainMeta.begin(), kPlainMeta.end());
  unnamed.Deliver(*MakeStreamInfo(0, 1));
  for (std::uint32_t n = 0; n < 5; ++n) unnamed.Deliver(*Data(1, n));
  EXPECT_TRUE(unnamed.leaf->Of('S').empty());
  EXPECT_TRUE(unnamed.leaf->Of('D').empty());
  EXPECT_EQ(unnamed.action->GetStatistics().GetError(7), 5u);
  EXPECT_EQ(unnamed.action->GetState(), kActionError);

  // Refused at once: a bad check value, an already encrypted packet.
  Send(1);
  PacketPtr bad = Data(1, 7);
  bad->Bytes()[30] ^= 1;
  sender.Deliver(*bad);
  sender.Deliver(sender.leaf->Of('D')[0]);
  EXPECT_EQ(sender.action->GetStatistics().GetError(2), 2u);
  EXPECT_EQ(sender.leaf->Of('D').size(), 1u);
}

TEST_F(CryptActionsTest, NewStreamRestartsTheSetUp) {
  Send(2);
  const Bytes first = EncryptedId();
  Bytes firstDoc;
  sender.action->GetMetaData(firstDoc);
  Publish();
  receiver.store.AddPassword("S", "correct horse");
  Receive();
  ASSERT_EQ(receiver.action->GetCryptState(), CPacketCrypt::Running);

  // Same version, another stream: a new set-up with its own key block and identifier.
  sender.item.input.metaData[IdOf(5)] = Bytes(kPlainMeta.begin(), kPlainMeta.end());
  const std::size_t infos = sender.leaf->Of('S').size();
  sender.Deliver(*MakeStreamInfo(5, 1));
  EXPECT_EQ(sender.leaf->Of('S').size(), infos);
  Bytes secondDoc;
  sender.action->GetMetaData(secondDoc);
  EXPECT_NE(EncryptedId(), first);
  EXPECT_NE(secondDoc, firstDoc);
  sender.Deliver(*MakeStreamInfo(5, 1));
  ASSERT_EQ(sender.leaf->Of('S').size(), infos + 1);

  // The receiver leaves the old stream's cipher on the new identifier; without its metadata it
  // passes the stream information flagged as having none.
  receiver.Deliver(sender.leaf->Of('S').back());
  EXPECT_EQ(receiver.action->GetStatusReason(), 4);
  ASSERT_FALSE(receiver.leaf->Of('S').empty());
  PacketPtr flagged = Clone(receiver.leaf->Of('S').back());
  EXPECT_TRUE(flagged->IsMetaDataUnavailable());
  EXPECT_TRUE(AsStreamInfo(*flagged).IsCrcValid());

  // A data packet of another version sends the sender back to wait.
  sender.Deliver(*Data(9, 1));
  EXPECT_EQ(sender.action->GetCryptState(), CPacketCrypt::WaitMetaData);
  EXPECT_EQ(sender.action->GetStatusReason(), 4);
}

TEST_F(CryptActionsTest, StoreAndNameChangesWhileRunning) {
  Send(1);
  const Bytes first = EncryptedId();
  sender.store.AddPassword("S", "correct horse");  // same secret: the cipher still matches
  EXPECT_EQ(sender.action->GetCryptState(), CPacketCrypt::Running);
  sender.store.Remove("S");
  EXPECT_EQ(sender.action->GetCryptState(), CPacketCrypt::WaitMetaData);
  sender.Deliver(*MakeStreamInfo(0, 1));
  EXPECT_EQ(sender.action->GetCryptState(), CPacketCrypt::WaitMetaData);
  sender.store.AddPassword("S", "other");
  sender.Deliver(*MakeStreamInfo(0, 1));
  EXPECT_EQ(sender.action->GetCryptState(), CPacketCrypt::Running);
  EXPECT_NE(EncryptedId(), first);

  // A new name while running: a fresh key block under the new name, never the published one again.
  Bytes before;
  sender.action->GetMetaData(before);
  sender.action->SetCredentialName("T");
  EXPECT_EQ(sender.action->GetCryptState(), CPacketCrypt::WaitCredentials);
  sender.Deliver(*MakeStreamInfo(0, 1));
  ASSERT_TRUE(sender.store.Find("T"));
  EXPECT_EQ(sender.store.Find("T")->GetCapabilities(), 0x0001);
  sender.store.AddPassword("T", "tee");
  sender.Deliver(*MakeStreamInfo(0, 1));
  ASSERT_EQ(sender.action->GetCryptState(), CPacketCrypt::Running);
  Bytes after;
  sender.action->GetMetaData(after);
  CMetaData a, b;
  ASSERT_TRUE(a.LoadFromBuffer(before));
  ASSERT_TRUE(b.LoadFromBuffer(after));
  EXPECT_EQ(b.GetSecurity().GetId(), "T");
  EXPECT_NE(a.GetSecurity().GetSalt(), b.GetSecurity().GetSalt());
  sender.action->SetCredentialName("");
  EXPECT_EQ(sender.action->GetCryptState(), CPacketCrypt::Plain);
}

TEST_F(CryptActionsTest, SettingsThroughTheLoader) {
  const std::string xml =
      "<Output Name=\"o\"><DAQ><Actions><Encrypt Name=\"e\" SecurityId=\"Car 7\">"
      "<Decrypt Name=\"d\" ExpectedSecurityId=\"Car 7\"/><Decrypt/></Encrypt></Actions></DAQ></Output>";
  IChunkReader* root = nullptr;
  ASSERT_TRUE(Storage::CreateXMLMemoryReader(xml.data(), xml.size(), &root));
  CTestItem item;
  CTestOutputStream& out = item.AddOutput(L"x");
  out.Load(root->FirstChild());
  root->Destroy();
  ASSERT_EQ(out.Action().GetChildCount(), 1u);
  auto* encrypt = dynamic_cast<CPacketEncrypt*>(out.Action().GetChild(0));
  ASSERT_NE(encrypt, nullptr);
  EXPECT_EQ(encrypt->GetCredentialName(), "Car 7");
  EXPECT_EQ(encrypt->GetCryptState(), CPacketCrypt::WaitMetaData);
  auto* decrypt = dynamic_cast<CPacketDecrypt*>(encrypt->GetChild(0));
  ASSERT_NE(decrypt, nullptr);
  EXPECT_EQ(decrypt->GetExpectedSecurityId(), "Car 7");

  std::string saved;
  IChunkWriter* writer = nullptr;
  ASSERT_TRUE(Storage::CreateXMLStringWriter(saved, &writer));
  out.Save(writer->AddChild("Output"));
  writer->Destroy();
  EXPECT_NE(saved.find("<Encrypt Name=\"e\" SecurityId=\"Car 7\">"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<Decrypt Name=\"d\" ExpectedSecurityId=\"Car 7\"/>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<Decrypt/>"), std::string::npos) << saved;
}

TEST_F(CryptActionsTest, StoreChangesFromAnotherThreadWhilePacketsFlow) {
  auto* decrypt = new CPacketDecrypt(sender.action);
  decrypt->SetOutputStream(&sender.out);
  auto* leaf = new CRecordAction(decrypt);
  leaf->keepBytes = true;
  std::atomic<bool> done{false};
  std::thread dialog([&] {
    for (int i = 0; !done.load(); ++i) {
      sender.store.AddPassword("S", i % 3 == 2 ? "correct horse" : "changed");
      (void)sender.action->GetStatusReason();
      Bytes id(16);
      (void)sender.action->GetStreamId(id.data());
      std::this_thread::yield();
    }
  });
  for (std::uint32_t n = 0; n < 3000; ++n) {
    if (n % 10 == 0) sender.Deliver(*MakeStreamInfo(0, 1));
    sender.Deliver(*Data(1, n));
  }
  done = true;
  dialog.join();
  // Every data packet was either enciphered or counted as waiting, and nothing more came out.
  const CActionStatistics& sent = sender.action->GetStatistics();
  EXPECT_EQ(sent.GetPackets() + sent.GetError(7) + sent.GetError(5), 3000u);
  EXPECT_LE(leaf->Of('D').size(), sent.GetPackets());
  sender.store.AddPassword("S", "final");
  const std::size_t before = leaf->Of('D').size();
  Send(3);
  EXPECT_EQ(leaf->Of('D').size(), before + 3);
}

}  // namespace
