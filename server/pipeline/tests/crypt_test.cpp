/*
 * Exercises the counter-mode cipher and the password and key-file credentials that create it, with
 * the openssl and Python command-line programs as independent references. A credential fills a
 * block and hands out an encryptor; the receiving side rebuilds a decryptor from that block and
 * deciphers with the 16-byte counter that Encrypt reported for the call. Ciphers come back as raw
 * pointers, so the tests wrap most of them in an owning pointer that ends and releases them, and
 * Begin has to succeed before Encrypt or Decrypt will work. The helpers build ciphers straight
 * from key material or through a credential, and the fixture registers the algorithms before each
 * test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/app/conversion.h"
#include "common/stream/src/tests/crypto_peer.h"
#include "server/pipeline/crypt.h"
#include "tests/log_capture/log_capture.h"
#include "tests/temp_home.h"

using namespace q7;
using crypto_test::FromHex;
using crypto_test::Get;
using crypto_test::Hex;
using crypto_test::Pattern;
using crypto_test::Put;
using crypto_test::RunPeer;

namespace {

// Ends the cipher before giving up the reference, since the object may be gone after Release. It
// also runs for a cipher whose Begin failed, as when SendWith drops its encryptor.
struct CryptDeleter {
  void operator()(ICrypt* c) const {
    if (c != nullptr) {
      c->End();
      c->Release();
    }
  }
};
using CryptPtr = std::unique_ptr<ICrypt, CryptDeleter>;

CryptBytes Counter(std::uint8_t fill, std::uint8_t last) {
  CryptBytes c(16, fill);
  c[15] = last;
  return c;
}

// counter + n, big-endian over all 16 bytes.
CryptBytes Add(CryptBytes c, unsigned n) {
  // The carry is folded into what remains of n. With a last byte of 0xFF and n = 2, sum is 0x101:
  // byte 15 becomes 0x01 and n becomes 1, which is added to byte 14. A carry out of byte 0 is
  // dropped, so the counter wraps to zero.
  for (int i = 15; i >= 0 && n != 0; --i) {
    const unsigned sum = c[i] + (n & 0xFF);
    c[i] = static_cast<std::uint8_t>(sum);
    n = (n >> 8) + (sum >> 8);
  }
  return c;
}

// The material is the 16-byte key followed by the 16-byte initial counter, in that order. A failed
// Begin is recorded but the cipher is still returned, so later calls on it fail too.
CryptPtr MakeCipher(const CryptBytes& key, const CryptBytes& counter) {
  CryptBytes material = key;
  material.insert(material.end(), counter.begin(), counter.end());
  auto* cipher = new CCryptImpl(material, {1, 2, 3});
  EXPECT_TRUE(cipher->Begin());
  return CryptPtr(cipher);
}

// openssl deciphers the bytes from the counter block.
CryptBytes OpenSslCtr(const CryptBytes& key, const CryptBytes& counter, const CryptBytes& data) {
  q7test::TempDir dir;
  Put(dir / "in", data);
  // The -iv option takes the whole 16-byte counter block, so passing the counter reported by any
  // call deciphers that call alone. Error output is merged into the captured text to appear in the
  // failure message.
  const std::string cmd = "openssl enc -d -aes-128-ctr -K " + Hex(key) + " -iv " + Hex(counter) + " -nopad -in " +
                          (dir / "in").string() + " -out " + (dir / "out").string() + " 2>&1";
  std::string out;
  EXPECT_EQ(RunPeer(cmd, &out), 0) << out;
  return Get(dir / "out");
}

// A begun encryptor of the credential and one call over a pattern of the length.
struct Sent {
  // Tests unpack this struct by position with structured bindings, so reordering the members would
  // silently change what the names there refer to.
  CryptBytes block;
  CryptPtr enc;
  CryptBytes plain;
  CryptBytes data;
  std::uint8_t counter[16] = {};
};

// An empty enc is the only sign of failure, whether creation, Begin or Encrypt went wrong, so
// callers assert on it before using the rest. Encryption works in place, which is why plain keeps
// a separate copy.
Sent SendWith(CCredentialImpl& credential, std::size_t length) {
  Sent sent;
  ICrypt* raw = nullptr;
  if (!credential.CreateEncryptor(sent.block, raw)) return sent;
  sent.enc.reset(raw);
  sent.plain = Pattern(length);
  sent.data = sent.plain;
  if (!sent.enc->Begin() || !sent.enc->Encrypt(sent.data.data(), sent.data.size(), sent.counter)) sent.enc.reset();
  return sent;
}

struct CryptTest : ::testing::Test {
  // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
  // algorithms.
  void SetUp() override { ASSERT_TRUE(RegisterCryptoAlgorithms()); }
  q7::testing::CLogCapture log;
};

struct CounterCase {
  // Call i encrypts lengths[i] bytes and is expected to report the counter at offset reported[i];
  // both lists need the same length.
  std::vector<std::size_t> lengths;
  std::vector<unsigned> reported;  // offsets from the initial counter
};

// A partly used block is not continued by the next call. Lengths 20, 20, 0, 5 report 0, 2, 4, 4:
// 20 bytes take two blocks, and the empty call takes none, so the last call gets the same counter
// as the empty one.
TEST_F(CryptTest, EachCallStartsOnAFreshBlock) {
  const CounterCase cases[] = {
      {{20, 20}, {0, 2}},         {{20, 20, 0, 5}, {0, 2, 4, 4}}, {{16, 16}, {0, 1}},
      {{0, 0, 1}, {0, 0, 0}},     {{1, 1, 1}, {0, 1, 2}},         {{33, 15, 17}, {0, 3, 4}},
  };
  const CryptBytes key = Pattern(16, 3);
  const CryptBytes start = Counter(0x10, 0xF0);  // carries into byte 14 within the table
  for (const auto& c : cases) {
    // A new cipher per case, because the position advances across calls and the offsets count from
    // start.
    CryptPtr cipher = MakeCipher(key, start);
    for (std::size_t i = 0; i < c.lengths.size(); ++i) {
      CryptBytes data = Pattern(c.lengths[i]);
      std::uint8_t counter[16];
      ASSERT_TRUE(cipher->Encrypt(data.data(), data.size(), counter));
      EXPECT_EQ(Hex(CryptBytes(counter, counter + 16)), Hex(Add(start, c.reported[i])))
          << "call " << i << " of case starting with " << c.lengths[0];
    }
  }
}

TEST_F(CryptTest, CounterWrapsAtTheTopOfTheBlock) {
  const CryptBytes key = Pattern(16, 9);
  const CryptBytes top(16, 0xFF);
  CryptPtr cipher = MakeCipher(key, top);
  CryptBytes first = Pattern(16);
  std::uint8_t counter[16];
  ASSERT_TRUE(cipher->Encrypt(first.data(), first.size(), counter));
  CryptBytes second = Pattern(16, 40);
  ASSERT_TRUE(cipher->Encrypt(second.data(), second.size(), counter));
  // The first call used up the all-ones block, so the second, which overwrote counter, reports
  // zero.
  EXPECT_EQ(CryptBytes(counter, counter + 16), CryptBytes(16, 0));

  // The keystream crosses the wrap as openssl's does.
  CryptBytes span = Pattern(40, 5);
  CryptBytes enciphered = span;
  // Counter mode applies the same XOR both ways, so Decrypt turns plain bytes into enciphered ones
  // here. It works from the counter passed in, not from the position the earlier Encrypt calls
  // reached. The 40 bytes use counters all-ones, 0 and 1.
  ASSERT_TRUE(cipher->Decrypt(enciphered.data(), enciphered.size(), top.data()));
  EXPECT_EQ(OpenSslCtr(key, top, enciphered), span);
}

TEST_F(CryptTest, OpenSslDeciphersEveryCall) {
  const CryptBytes key = FromHex("000102030405060708090a0b0c0d0e0f");
  const CryptBytes start = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  CryptPtr cipher = MakeCipher(key, start);
  // The 20-byte call takes two blocks, so the 1009-byte call starts at a counter ending in ff01,
  // carried over from feff. The mixed lengths cover whole blocks, partial blocks and a single
  // byte.
  for (std::size_t length : {20u, 1009u, 7u, 16u, 1u}) {
    const CryptBytes plain = Pattern(length, static_cast<std::uint8_t>(length));
    CryptBytes data = plain;
    std::uint8_t counter[16];
    ASSERT_TRUE(cipher->Encrypt(data.data(), data.size(), counter));
    // Holds even for one byte because the key and start are fixed: the outcome depends on a
    // constant keystream. With random keys, one run in 256 would leave a single byte unchanged.
    EXPECT_NE(data, plain);
    EXPECT_EQ(OpenSslCtr(key, CryptBytes(counter, counter + 16), data), plain) << length << " bytes";

    CryptBytes back = data;
    ASSERT_TRUE(cipher->Decrypt(back.data(), back.size(), counter));
    EXPECT_EQ(back, plain);
    CryptBytes wrong = data;
    // Flipping a counter bit selects another keystream block. Decrypt still returns true, since
    // counter mode carries no check of the result; the caller sees wrong bytes, not an error. This
    // changes counter, so it has to follow the correct decryption.
    counter[15] ^= 1;
    EXPECT_TRUE(cipher->Decrypt(wrong.data(), wrong.size(), counter));
    EXPECT_NE(wrong, plain);
  }
  // The first call reported the initial block: the known-answer vector of counter mode.
  CryptPtr fresh = MakeCipher(key, start);
  // Enciphering zeros yields the bare keystream, so the comparison checks the cipher output for
  // the initial block itself.
  CryptBytes block(16, 0);
  std::uint8_t counter[16];
  ASSERT_TRUE(fresh->Encrypt(block.data(), block.size(), counter));
  EXPECT_EQ(CryptBytes(counter, counter + 16), start);
  EXPECT_EQ(block, OpenSslCtr(key, start, CryptBytes(16, 0)));
}

TEST_F(CryptTest, CipherWithoutStateRefusesWork) {
  // Held as a raw pointer so that the test controls the calls: this one is released after a failed
  // Begin without End, which CryptDeleter would have called.
  auto* empty = new CCryptImpl({}, {});
  EXPECT_FALSE(empty->Begin());
  std::uint8_t data[4] = {};
  std::uint8_t counter[16] = {};
  EXPECT_FALSE(empty->Encrypt(data, 4, counter));
  EXPECT_FALSE(empty->Decrypt(data, 4, counter));
  CryptBytes key;
  EXPECT_FALSE(empty->GetKey(key));
  empty->Release();

  CryptBytes material = Pattern(32);
  auto* unbegun = new CCryptImpl(material, {7});
  // Complete material is not enough for Encrypt without Begin, yet the key and the identity can be
  // read at once.
  EXPECT_FALSE(unbegun->Encrypt(data, 4, counter));
  ASSERT_TRUE(unbegun->GetKey(key));
  EXPECT_EQ(key, CryptBytes(material.begin(), material.begin() + 16));
  EXPECT_TRUE(unbegun->MatchesIdentity({7}));
  EXPECT_FALSE(unbegun->MatchesIdentity({}));
  unbegun->End();
  unbegun->Release();
  EXPECT_TRUE(ByteVectorEquals({}, {}));
  EXPECT_FALSE(ByteVectorEquals({1}, {1, 0}));
}

// The block holds 48 bytes of salt followed by the 16-byte initial counter. Python derives the key
// again from the MD5 digest of the password and that salt, so a change in digest, salt length,
// iteration count or key length shows up here.
TEST_F(CryptTest, PasswordKeyIsPbkdf2OfTheDigest) {
  CPwdCredential credential("pit wall \xc3\xa9t\xc3\xa9");
  EXPECT_EQ(credential.GetCapabilities(), 0x0106);
  CryptBytes block;
  ICrypt* raw = nullptr;
  ASSERT_TRUE(credential.CreateEncryptor(block, raw));
  CryptPtr cipher(raw);
  ASSERT_EQ(block.size(), 64u);
  CryptBytes key;
  ASSERT_TRUE(cipher->GetKey(key));

  const std::string script =
      "import hashlib,sys\n"
      "pw=bytes.fromhex(sys.argv[1]); block=bytes.fromhex(sys.argv[2])\n"
      "print(hashlib.pbkdf2_hmac('md5', hashlib.md5(pw).digest(), block[:48], 128, 16).hex())\n";
  q7test::TempDir dir;
  q7test::WriteFile(dir / "kdf.py", script);
  std::string out;
  const std::string pw = credential.GetPassword();
  // Password and block travel as hex, so the shell has no special characters to interpret.
  ASSERT_EQ(RunPeer("python3 " + (dir / "kdf.py").string() + " " + Hex(CryptBytes(pw.begin(), pw.end())) + " " +
                        Hex(block),
                    &out),
            0);
  // The script prints 32 hex digits and a line feed; the cut drops the line feed.
  EXPECT_EQ(out.substr(0, 32), Hex(key));

  // The cipher starts at bytes 48-63 of the block.
  ASSERT_TRUE(cipher->Begin());
  std::uint8_t counter[16];
  // An empty call accepts a null buffer and reports the next counter without using a block, which
  // exposes the starting position.
  ASSERT_TRUE(cipher->Encrypt(nullptr, 0, counter));
  EXPECT_EQ(CryptBytes(counter, counter + 16), CryptBytes(block.begin() + 48, block.end()));
  std::uint8_t initial[16];
  ASSERT_TRUE(credential.GetInitialCounter(block, initial, 16));
  EXPECT_EQ(0, std::memcmp(initial, counter, 16));
}

TEST_F(CryptTest, PasswordDecryptorNeedsAWholeBlockAndTheSamePassword) {
  CPwdCredential sender("secret");
  CPwdCredential same("secret");
  CPwdCredential other("Secret");
  Sent sent = SendWith(sender, 100);
  ASSERT_TRUE(sent.enc);
  auto& [block, enc, plain, data, counter] = sent;

  // The size must be exactly 64: one byte less or more is refused, and so is twice the size. A
  // refusal leaves the caller's pointer null.
  for (std::size_t size : {0u, 63u, 65u, 128u}) {
    CryptBytes resized = block;
    resized.resize(size, 0);
    ICrypt* refused = nullptr;
    EXPECT_FALSE(same.CreateDecryptor(resized, refused)) << size;
    EXPECT_EQ(refused, nullptr);
    std::uint8_t c[16];
    EXPECT_FALSE(same.GetInitialCounter(resized, c, 16)) << size;
  }
  ICrypt* decRaw = nullptr;
  ASSERT_TRUE(same.CreateDecryptor(block, decRaw));
  CryptPtr dec(decRaw);
  ASSERT_TRUE(dec->Begin());
  CryptBytes back = data;
  ASSERT_TRUE(dec->Decrypt(back.data(), back.size(), counter));
  EXPECT_EQ(back, plain);

  // Matching goes by password, not by object: each side recognises the cipher the other one made.
  EXPECT_TRUE(same.Matches(enc.get()));
  EXPECT_TRUE(sender.Matches(dec.get()));
  EXPECT_FALSE(other.Matches(enc.get()));
  EXPECT_FALSE(other.Matches(nullptr));
  ICrypt* wrongRaw = nullptr;
  // A wrong password is not noticed at creation, at Begin or at Decrypt. Only the garbled bytes,
  // or Matches, reveal it.
  ASSERT_TRUE(other.CreateDecryptor(block, wrongRaw));
  CryptPtr wrong(wrongRaw);
  ASSERT_TRUE(wrong->Begin());
  CryptBytes garbled = data;
  ASSERT_TRUE(wrong->Decrypt(garbled.data(), garbled.size(), counter));
  EXPECT_NE(garbled, plain);

  CPwdCredential empty("");
  EXPECT_FALSE(empty.IsValid());
  EXPECT_EQ(empty.GetCapabilities(), 0x0100);
  CryptBytes digest;
  empty.GetDigest(digest);
  EXPECT_EQ(digest, CryptBytes(16, 0));
}

// Keeps just the nine permission bits. A failed stat is recorded and yields 0, because the struct
// starts zeroed.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST_F(CryptTest, KeyPairFilesAndWhatEachHalfCanDo) {
  q7test::TempDir dir;
  std::wstring path = Utf8ToWide((dir / "team.q7key").string());
  // CreateKeyPair rewrites path to the name of the private file. The name passed in is only a
  // pattern, and no file of that name is created.
  ASSERT_TRUE(CKeyCredential::CreateKeyPair(path, 28));
  const auto privatePath = dir / "team-Private.q7key";
  const auto publicPath = dir / "team-Public.q7key";
  EXPECT_EQ(WideToUtf8(path), privatePath.string());
  for (const auto& file : {privatePath, publicPath}) {
    EXPECT_EQ(ModeOf(file), 0600u) << file;
    std::string out;
    EXPECT_EQ(RunPeer("openssl asn1parse -inform DER -in " + file.string() + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("BIT STRING"), std::string::npos) << out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "team.q7key"));

  CKeyCredential sender(Utf8ToWide(publicPath.string()));
  CKeyCredential receiver(Utf8ToWide(privatePath.string()));
  EXPECT_EQ(sender.GetCapabilities(), 0x0202);
  EXPECT_EQ(receiver.GetCapabilities(), 0x0206);
  CryptBytes exported;
  EXPECT_FALSE(sender.ExportKey(exported, 1));
  EXPECT_EQ(q7::testing::CountLogLines(log, "Cant't export key, "), 1u);
  ASSERT_TRUE(receiver.ExportKey(exported, 1));
  EXPECT_EQ(exported, Get(privatePath));

  Sent sent = SendWith(sender, 300);
  ASSERT_TRUE(sent.enc);
  auto& [block, enc, plain, data, counter] = sent;

  ICrypt* none = nullptr;
  // The public half can encrypt but can neither decrypt nor read the counter back from its own
  // block. With a password credential, by contrast, the counter sits in the block in plain form.
  EXPECT_FALSE(sender.CreateDecryptor(block, none));
  std::uint8_t initial[16];
  EXPECT_FALSE(sender.GetInitialCounter(block, initial, 16));
  ASSERT_TRUE(receiver.GetInitialCounter(block, initial, 16));
  EXPECT_EQ(0, std::memcmp(initial, counter, 16));
  ICrypt* decRaw = nullptr;
  ASSERT_TRUE(receiver.CreateDecryptor(block, decRaw));
  CryptPtr dec(decRaw);
  ASSERT_TRUE(dec->Begin());
  CryptBytes back = data;
  ASSERT_TRUE(dec->Decrypt(back.data(), back.size(), counter));
  EXPECT_EQ(back, plain);
  CryptBytes damaged = block;
  // One flipped bit in the middle makes creation fail, unlike a wrong password, which goes through
  // and yields garbage.
  damaged[damaged.size() / 2] ^= 0x40;
  ICrypt* bad = nullptr;
  EXPECT_FALSE(receiver.CreateDecryptor(damaged, bad));

  // A cipher belongs to the load that made it: the same file loaded again no longer matches.
  EXPECT_TRUE(receiver.Matches(dec.get()));
  CKeyCredential reloaded(Utf8ToWide(privatePath.string()));
  EXPECT_FALSE(reloaded.Matches(dec.get()));
  // Importing identical bytes into the same object also counts as a new load, so ciphers made
  // before it stop matching.
  ASSERT_TRUE(receiver.ImportKey(Get(privatePath)));
  EXPECT_FALSE(receiver.Matches(dec.get()));
}

TEST_F(CryptTest, KeyPairNameWithoutExtensionHasNoLoneDot) {
  q7test::TempDir dir;
  std::wstring path = Utf8ToWide((dir / "garage").string());
  ASSERT_TRUE(CKeyCredential::CreateKeyPair(path, 28));
  EXPECT_EQ(WideToUtf8(path), (dir / "garage-Private").string());
  EXPECT_TRUE(std::filesystem::exists(dir / "garage-Public"));
  EXPECT_EQ(ModeOf(dir / "garage-Public"), 0600u);

  // The suffix goes before the last extension of the file name: team.x.q7key keeps its inner dot,
  // a trailing dot is dropped, and the dot in the folder a.b is ignored. A name that is all
  // extension gets the bare suffix in front.
  for (const auto& [chosen, expected] : std::vector<std::pair<std::string, std::string>>{
           {"a.b/team.", "a.b/team-Public"}, {"a.b/team.x.q7key", "a.b/team.x-Public.q7key"},
           {"a.b/.q7key", "a.b/-Public.q7key"}}) {
    EXPECT_EQ(WideToUtf8(CKeyCredential::KeyPairPath(Utf8ToWide("/k/" + chosen), L"-Public")), "/k/" + expected)
        << chosen;
  }

  // The parent folder does not exist and is not created. The logged name is the derived private
  // one, not the one passed in.
  std::wstring unwritable = Utf8ToWide((dir / "missing" / "x.q7key").string());
  EXPECT_FALSE(CKeyCredential::CreateKeyPair(unwritable, 28));
  const std::string privatePath = (dir / "missing" / "x-Private.q7key").string();
  EXPECT_EQ(q7::testing::CountLogLines(log, "Can't create private key, " + privatePath), 1u);
}

TEST_F(CryptTest, UnusableKeyFilesLeaveAnInvalidCredential) {
  q7test::TempDir dir;
  q7test::WriteFile(dir / "junk.q7key", "these are not DER bytes");
  CKeyCredential junk(Utf8ToWide((dir / "junk.q7key").string()));
  EXPECT_FALSE(junk.IsValid());
  EXPECT_EQ(junk.GetCapabilities(), 0x0200);
  // Two lines in a fixed order: the import error first, then the one naming the file. The
  // constructor itself returns normally, so callers have to ask IsValid.
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 0);
  EXPECT_EQ(lines[0].text.rfind(L"Error importing key, ", 0), 0u) << WideToUtf8(lines[0].text);
  EXPECT_EQ(lines[1].text, Utf8ToWide("Error importing key from file, " + (dir / "junk.q7key").string()));
  CryptBytes block;
  ICrypt* raw = nullptr;
  EXPECT_FALSE(junk.CreateEncryptor(block, raw));
  EXPECT_FALSE(junk.CreateDecryptor(Pattern(200), raw));

  // Drops the lines of the junk file, so the count below covers the missing one alone.
  log.Clear();
  CKeyCredential missing(Utf8ToWide((dir / "nowhere.q7key").string()));
  EXPECT_FALSE(missing.IsValid());
  EXPECT_EQ(q7::testing::CountLogLines(log, "Key file doesn't exist, " + (dir / "nowhere.q7key").string()), 1u);
  // The path is kept even though nothing could be loaded from it.
  EXPECT_EQ(missing.GetKeyFile(), Utf8ToWide((dir / "nowhere.q7key").string()));
}

TEST_F(CryptTest, RegistrationRepeatsWithoutHarm) {
  // SetUp has already registered once, so these are repeat calls, and each has to report success.
  EXPECT_TRUE(RegisterCryptoAlgorithms());
  EXPECT_TRUE(RegisterCryptoAlgorithms());
}

}  // namespace
