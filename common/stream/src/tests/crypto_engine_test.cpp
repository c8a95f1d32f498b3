/*
 * Tests the encryption engine from the block-key cipher through digest and MAC to the envelopes
 * that protect data under a password, a symmetric key or an elliptic-curve key. Several expected
 * values come from a published vector or from Perl and OpenSSL programs fed through temporary
 * files, because a round trip alone would not show an error made alike in both directions.
 * Encryption works in place, so the tests keep a plain copy beside the buffer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/app/byte_text.h"
#include "common/stream/src/crypto_engine.h"
#include "common/stream/src/tests/crypto_peer.h"
#include "common/stream/src/tomcrypt_setup.h"

using namespace vrn::stream;
using namespace crypto_test;

namespace {

CCryptoEngine& Engine() { return CCryptoEngine::Instance(); }

// Runs the Perl Twofish-CTR peer over data with the block key's cipher half.
Bytes PeerCtr(const q7test::TempDir& dir, const Bytes& key32, const Bytes& counter16, const Bytes& data) {
  // Counter mode is its own inverse, so this one call serves both to encrypt and to unwrap. Each
  // call overwrites the same two files, so calls sharing a directory must not overlap.
  Put(dir / "ctr.in", data);
  const int rc = RunPeer("perl " + PeerScript("twofish_ctr.pl") + " ctr " + Hex(key32) + " " + Hex(counter16) + " " +
                     (dir / "ctr.in").string() + " " + (dir / "ctr.out").string());
  EXPECT_EQ(rc, 0);
  return Get(dir / "ctr.out");
}

Bytes Slice(const std::uint8_t* data, std::size_t from, std::size_t to) { return Bytes(data + from, data + to); }

}  // namespace

TEST(CryptoEngine, IsReadyAfterSetUp) {
  EXPECT_TRUE(Engine().IsReady());
  EXPECT_EQ(&Engine(), &CCryptoEngine::Instance());
  EXPECT_EQ(CCryptoEngine::GetErrorText(CRYPT_BUFFER_OVERFLOW), L"Buffer overflow.");
}

TEST(BlockKeyCipher, ZeroKeyGivesThePublishedVector) {
  CBlockKey key;
  Bytes data(16, 0);
  // With counter and data both zero, the output is the bare Twofish encryption of a zero block
  // under a zero 256-bit key. It also pins that the first block uses the counter as it stands,
  // before any increment.
  ASSERT_TRUE(Engine().EncryptWithBlockKey(key, data));
  std::string hex;
  HexEncodeBytes(data, hex);
  EXPECT_EQ(hex, "57FF739D4DC92C1BD7FC01700CC8216F");
  ASSERT_TRUE(Engine().DecryptWithBlockKey(key, data.data(), data.size()));
  EXPECT_EQ(data, Bytes(16, 0));

  Bytes empty;
  EXPECT_FALSE(Engine().EncryptWithBlockKey(key, empty));
  EXPECT_FALSE(Engine().DecryptWithBlockKey(key, nullptr, 16));
  EXPECT_FALSE(Engine().EncryptWithBlockKey(key, data.data(), 0));
}

TEST(BlockKeyCipher, CounterCountsBigEndianOverAllSixteenBytesLikeThePeer) {
  REQUIRE_PEER(HavePerlTwofish(), "perl Crypt::Twofish");
  q7test::TempDir dir;
  struct {
    const char* what;
    Bytes counter;
  } cases[] = {
      {"ends FF FF", FromHex("00112233445566778899aabbccddffff")},
      {"carry across the 8-byte halves", FromHex("0102030405060708ffffffffffffffff")},
      {"all FF wraps to zero", Bytes(16, 0xFF)},
  };
  for (const auto& c : cases) {
    CBlockKey key(7);
    Bytes bytes = Pattern(32, 0x31);
    // Layout of the 64 bytes: 0 to 31 are the cipher key, 32 to 47 the counter, 48 to 63 the tail.
    bytes.insert(bytes.end(), c.counter.begin(), c.counter.end());
    bytes.resize(64, 0xEE);  // the tail travels with the key, the cipher never reads it
    ASSERT_TRUE(key.SetBytes(bytes));
    // Three blocks make the counter step twice: a counter ending in ccddffff goes to ccde0000 and
    // ccde0001, the second case carries 08 to 09 in its upper half, and all FF goes to 0 and then
    // 1.
    const Bytes plain = Pattern(48, 5);
    Bytes data = plain;
    ASSERT_TRUE(Engine().EncryptWithBlockKey(key, data)) << c.what;
    EXPECT_EQ(data.size(), plain.size());
    EXPECT_EQ(Hex(data), Hex(PeerCtr(dir, Slice(key.Data(), 0, 32), c.counter, plain))) << c.what;
    ASSERT_TRUE(Engine().DecryptWithBlockKey(key, data));
    EXPECT_EQ(data, plain) << c.what;
  }
}

TEST(BlockKey, BoundsAndCopies) {
  CBlockKey key(3);
  Bytes bytes;
  key.GetBytes(bytes);
  EXPECT_EQ(bytes, Bytes(64, 0));
  EXPECT_FALSE(key.SetBytes(Bytes(65, 1)));
  key.GetBytes(bytes);
  EXPECT_EQ(bytes, Bytes(64, 0)) << "a refused SetBytes changes nothing";
  ASSERT_TRUE(key.SetBytes(Bytes(5, 0xAA)));
  key.GetBytes(bytes);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), (Bytes{0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0}));

  const Bytes mix = Pattern(32);
  EXPECT_FALSE(key.MixIntoCounter(Pattern(33).data(), 33));
  // Mixing acts as an XOR on bytes 32 to 63, so mixing the first two bytes again cancels them: 32
  // and 33 return to zero while 34 to 63 keep the first mix.
  ASSERT_TRUE(key.MixIntoCounter(mix.data(), 32));
  ASSERT_TRUE(key.MixIntoCounter(mix.data(), 2));
  key.GetBytes(bytes);
  EXPECT_EQ(bytes[32], 0) << "mixed twice";
  EXPECT_EQ(bytes[34], mix[2]);
  EXPECT_EQ(bytes[63], mix[31]);

  CBlockKey copy;
  copy = key;
  Bytes copied;
  copy.GetBytes(copied);
  EXPECT_EQ(copied, bytes);
  EXPECT_EQ(copy.GetIndex(), 3u);

  CBlockKey a, b;
  ASSERT_TRUE(a.Randomise());
  ASSERT_TRUE(b.Randomise());
  Bytes ra, rb;
  a.GetBytes(ra);
  b.GetBytes(rb);
  EXPECT_NE(ra, rb);
  // The counter half is checked on its own, since filling only the 32 cipher-key bytes would
  // already make the two keys differ.
  EXPECT_NE(Bytes(ra.begin() + 32, ra.end()), Bytes(32, 0));

  Bytes fresh, other;
  ASSERT_TRUE(Engine().GenerateBlockKey(fresh));
  ASSERT_TRUE(Engine().GenerateBlockKey(other));
  EXPECT_EQ(fresh.size(), 64u);
  EXPECT_NE(fresh, other);
  Bytes none, some(20, 0);
  EXPECT_FALSE(Engine().FillRandom(none));
  ASSERT_TRUE(Engine().FillRandom(some));
  EXPECT_NE(some, Bytes(20, 0));
}

TEST(Digest, WhirlpoolAndHmacMatchOpenSsl) {
  REQUIRE_PEER(HaveOpenSslWhirlpool(), "openssl with the legacy provider's whirlpool");
  q7test::TempDir dir;
  // Whirlpool sits in OpenSSL's legacy provider; the default provider must be named too, since it
  // is no longer loaded by itself once another is named.
  const std::string dgst = "openssl dgst -provider legacy -provider default -whirlpool -r ";
  auto peer = [&](const Bytes& data, const std::string& options) {
    Put(dir / "in", data);
    std::string out;
    EXPECT_EQ(RunPeer(dgst + options + " " + (dir / "in").string(), &out), 0);
    // With -r the hex digest comes first, 128 digits for 64 bytes, and the file name after it is
    // cut off.
    return out.substr(0, 128);
  };

  const std::uint8_t anything = 0;
  Bytes digest;
  // A zero length is hashed as long as the pointer is not null; the empty vector and the null
  // pointer below are refused.
  ASSERT_TRUE(Engine().Hash(&anything, 0, digest));
  EXPECT_EQ(Hex(digest), peer({}, ""));
  const Bytes text = Of("The quick brown fox jumps over the lazy dog");
  ASSERT_TRUE(Engine().Hash(text, digest));
  EXPECT_EQ(Hex(digest), peer(text, ""));
  EXPECT_FALSE(Engine().Hash(Bytes{}, digest));
  EXPECT_FALSE(Engine().Hash(nullptr, 0, digest));

  const Bytes key100 = Pattern(100, 9);
  const Bytes key64(key100.begin(), key100.begin() + 64);
  Bytes tag, tag100;
  ASSERT_TRUE(Engine().ComputeMac(key64, text, tag));
  EXPECT_EQ(Hex(tag), peer(text, "-mac HMAC -macopt hexkey:" + Hex(key64)));
  // Standard HMAC would first hash a key longer than Whirlpool's 64-byte block. Here only the
  // first 64 bytes count, so the tag is compared with the one for key64 and not with OpenSSL's for
  // the 100-byte key.
  ASSERT_TRUE(Engine().ComputeMac(key100, text.data(), text.size(), tag100));
  EXPECT_EQ(tag100, tag) << "a longer key is cut to 64 bytes";
  EXPECT_FALSE(Engine().ComputeMac(Bytes(63, 1), text, tag));
  EXPECT_TRUE(tag.empty());
}

TEST(Digest, VerifyMacNeedsTheWholeTag) {
  const Bytes key = Pattern(64), data = Of("payload");
  Bytes tag;
  ASSERT_TRUE(Engine().ComputeMac(key, data, tag));
  ASSERT_EQ(tag.size(), 64u);
  EXPECT_TRUE(Engine().VerifyMac(key, data, tag));
  EXPECT_TRUE(Engine().VerifyMac(key, data.data(), data.size(), tag));
  Bytes flipped = tag;
  // Flipping the last bit of the last byte catches a comparison that stops early; the correct
  // first 32 bytes alone catch one that goes by the length of the given tag.
  flipped[63] ^= 1;
  EXPECT_FALSE(Engine().VerifyMac(key, data, flipped));
  EXPECT_FALSE(Engine().VerifyMac(key, data, Bytes(tag.begin(), tag.begin() + 32)));
  EXPECT_FALSE(Engine().VerifyMac(key, data, Bytes{}));
  EXPECT_FALSE(Engine().VerifyMac(Bytes(63, 1), data, tag));
  EXPECT_FALSE(Engine().VerifyMac(key, Of("payloae"), tag));
}

TEST(PasswordEnvelope, RoundTripSeedsAndWrongPasswords) {
  const Bytes one{0x42};
  Bytes data = one, seed;
  ASSERT_TRUE(Engine().EncryptWithPassword(std::string("secret"), data, seed));
  EXPECT_EQ(data.size(), 1u);
  EXPECT_EQ(seed.size(), 96u);
  CPassword password("label");
  password.SetPassword("secret");
  ASSERT_TRUE(Engine().DecryptWithPassword(password, data, seed));
  EXPECT_EQ(data, one);

  const Bytes plain = Pattern(40);
  Bytes first = plain, second = plain, seed1, seed2;
  ASSERT_TRUE(Engine().EncryptWithPassword(password, first, seed1));
  ASSERT_TRUE(Engine().EncryptWithPassword(password, second.data(), second.size(), seed2));
  // Each call draws a fresh seed, so equal data under an equal password comes out different, and
  // opening it needs the seed of that very call.
  EXPECT_NE(seed1, seed2);
  EXPECT_NE(first, second);

  Bytes wrong = first;
  // A wrong password still returns true, because nothing in the envelope checks it; a caller must
  // recognise bad plaintext by other means, such as a MAC.
  ASSERT_TRUE(Engine().DecryptWithPassword(std::string("Secret"), wrong, seed1)) << "not detected here";
  EXPECT_NE(wrong, plain);

  // The seed must be exactly 96 bytes: 95 and 97 are both refused before the data is touched.
  Bytes shortSeed(seed1.begin(), seed1.begin() + 95), longSeed = seed1;
  longSeed.push_back(0);
  Bytes copy = first;
  EXPECT_FALSE(Engine().DecryptWithPassword(password, copy, shortSeed));
  EXPECT_FALSE(Engine().DecryptWithPassword(password, copy, longSeed));
  EXPECT_FALSE(Engine().DecryptWithPassword(password, copy, Bytes{}));
  EXPECT_EQ(copy, first) << "a refused seed leaves the data alone";
  Bytes empty;
  EXPECT_FALSE(Engine().EncryptWithPassword(password, empty, seed));
  EXPECT_TRUE(seed.empty());
  EXPECT_FALSE(Engine().DecryptWithPassword(password, nullptr, 4, seed1));

  ASSERT_TRUE(Engine().DecryptWithPassword(password, first.data(), first.size(), seed1));
  EXPECT_EQ(first, plain);
}

TEST(PasswordEnvelope, InteroperatesWithAnIndependentPeer) {
  REQUIRE_PEER(HavePerlTwofish(), "perl Crypt::Twofish");
  REQUIRE_PEER(HaveOpenSslWhirlpool(), "openssl with the legacy provider's whirlpool");
  q7test::TempDir dir;
  const std::string passwordText = "p\xC3\xA4sswort \xE2\x82\xAC";  // UTF-8 bytes are the password
  // Passed as hex so that neither shell nor locale can alter the non-ASCII bytes.
  const std::string passwordHex = Hex(Of(passwordText));
  const std::string script = "perl " + PeerScript("twofish_ctr.pl");
  // 77 bytes are four full blocks and 13 bytes, so a partial last block is compared as well.
  const Bytes plain = Pattern(77, 3);

  // Ours, opened by the peer.
  Bytes data = plain, seed;
  ASSERT_TRUE(Engine().EncryptWithPassword(passwordText, data, seed));
  Put(dir / "ours.bin", data);
  Put(dir / "ours.seed", seed);
  ASSERT_EQ(RunPeer(script + " pwd-decrypt " + passwordHex + " " + (dir / "ours.seed").string() + " " +
                (dir / "ours.bin").string() + " " + (dir / "ours.out").string()),
            0);
  EXPECT_EQ(Get(dir / "ours.out"), plain);

  // The peer's, under its own seed, opened here.
  Put(dir / "plain", plain);
  ASSERT_EQ(RunPeer(script + " pwd-encrypt " + passwordHex + " " + (dir / "plain").string() + " " +
                (dir / "theirs.bin").string() + " " + (dir / "theirs.seed").string()),
            0);
  Bytes theirs = Get(dir / "theirs.bin");
  const Bytes theirSeed = Get(dir / "theirs.seed");
  ASSERT_EQ(theirSeed.size(), 96u);
  EXPECT_NE(theirs, plain);
  ASSERT_TRUE(Engine().DecryptWithPassword(passwordText, theirs, theirSeed));
  EXPECT_EQ(theirs, plain);
}

TEST(SymmetricEnvelope, WrapsSixtyFourBytesInAFormThePeerOpens) {
  REQUIRE_PEER(HavePerlTwofish(), "perl Crypt::Twofish");
  q7test::TempDir dir;
  // The key sizes cover padding from the second byte on, padding inside the counter (40 is the
  // 32-byte cipher half plus 8) and none at all; 1000 data bytes are 62 blocks and 8 bytes.
  for (std::size_t keySize : {1u, 40u, 64u}) {
    for (std::size_t length : {1u, 1000u}) {
      const Bytes key = Pattern(keySize, 0x60), plain = Pattern(length);
      Bytes data = plain, wrapped;
      ASSERT_TRUE(Engine().EncryptWithSymmetricKey(key, data, wrapped));
      ASSERT_EQ(wrapped.size(), 64u);
      Bytes padded = key;
      padded.resize(64, 0);
      // The key-encrypting key is the caller's bytes, zero-padded, counter included.
      const Bytes blockKey = PeerCtr(dir, Slice(padded.data(), 0, 32), Slice(padded.data(), 32, 48), wrapped);
      // The unwrapped 64 bytes are the block key that enciphered the data, so the peer opens both
      // layers without the engine.
      EXPECT_EQ(PeerCtr(dir, Slice(blockKey.data(), 0, 32), Slice(blockKey.data(), 32, 48), data), plain);
      ASSERT_TRUE(Engine().DecryptWithSymmetricKey(key, data.data(), data.size(), wrapped));
      EXPECT_EQ(data, plain);
    }
  }
}

TEST(SymmetricEnvelope, RefusesKeysAndWrapsThatDoNotFit) {
  const Bytes plain = Pattern(10);
  Bytes data = plain, wrapped;
  EXPECT_FALSE(Engine().EncryptWithSymmetricKey(Bytes(65, 1), data, wrapped));
  EXPECT_FALSE(Engine().EncryptWithSymmetricKey(Bytes{}, data, wrapped));
  EXPECT_EQ(data, plain) << "a refused key leaves the data alone";
  ASSERT_TRUE(Engine().EncryptWithSymmetricKey(Bytes(64, 1), data, wrapped));
  Bytes longer = wrapped;
  longer.push_back(0);
  Bytes copy = data;
  EXPECT_FALSE(Engine().DecryptWithSymmetricKey(Bytes(64, 1), copy, longer));
  EXPECT_FALSE(Engine().DecryptWithSymmetricKey(Bytes(64, 1), copy, Bytes{}));
  EXPECT_FALSE(Engine().DecryptWithSymmetricKey(Bytes(65, 1), copy, wrapped));
  EXPECT_EQ(copy, data);
  ASSERT_TRUE(Engine().DecryptWithSymmetricKey(Bytes(64, 2), copy, wrapped)) << "a wrong key is not detected";
  EXPECT_NE(copy, plain);
}

TEST(KeyEnvelope, ShortOrDamagedWrappedKeysFail) {
  CKey key;
  ASSERT_TRUE(key.Generate(32));
  const Bytes plain = Pattern(20);
  Bytes data = plain, wrapped;
  ASSERT_TRUE(Engine().EncryptWithKey(key, data, wrapped));
  Bytes copy = data;
  EXPECT_FALSE(Engine().DecryptWithKey(key, copy, Bytes(wrapped.begin(), wrapped.end() - 1)));
  EXPECT_FALSE(Engine().DecryptWithKey(key, copy, Bytes{}));

  // A well-formed wrap that carries only 32 bytes would leave half a block key.
  ecc_key* ecc = static_cast<ecc_key*>(key.Handle());
  ASSERT_NE(ecc, nullptr);
  const Bytes half = Pattern(32);
  Bytes small(1024);
  unsigned long produced = small.size();
  // The sprng generator reads the system's random source and keeps no state, so a zeroed
  // prng_state will do. produced goes in as the capacity, 1024, and comes back as the size
  // written.
  prng_state state{};
  ASSERT_EQ(ecc_encrypt_key(half.data(), half.size(), small.data(), &produced, &state, find_prng("sprng"),
                            find_hash("whirlpool"), ecc),
            CRYPT_OK);
  small.resize(produced);
  // The wrap itself decrypts correctly, so it takes a check of the recovered length to refuse it,
  // and that must come before the data is changed.
  EXPECT_FALSE(Engine().DecryptWithKey(key, copy, small));
  EXPECT_EQ(copy, data);

  ASSERT_TRUE(Engine().DecryptWithKey(key, copy, wrapped));
  EXPECT_EQ(copy, plain);
}

TEST(Concurrency, EightThreadsEncryptAndDecryptAtOnce) {
  CKey key;
  ASSERT_TRUE(key.Generate(24));
  // A fatal gtest assertion would only leave the lambda, so the threads count failures in an
  // atomic that is read after the join.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // Length and pattern differ by thread, from 100 to 193 bytes (100 + 7 * 13 + 2), so state
        // shared between threads would show as wrong plaintext.
        const Bytes plain = Pattern(100 + static_cast<std::size_t>(t * 13 + round), static_cast<std::uint8_t>(t));
        Bytes a = plain, b = plain, c = plain, seed, wrappedKey, wrappedSymmetric, digest, signature;
        const std::string password = "thread " + std::to_string(t);
        // Each of a, b and c goes through one kind of envelope and must end equal to plain. The
        // refused 96-byte key must leave c unchanged, since the next call encrypts it.
        bool ok = Engine().EncryptWithPassword(password, a, seed) && Engine().DecryptWithPassword(password, a, seed) &&
                  Engine().EncryptWithKey(key, b, wrappedKey) && Engine().DecryptWithKey(key, b, wrappedKey) &&
                  Engine().EncryptWithSymmetricKey(seed, c, wrappedSymmetric) == false &&  // 96 bytes: too long
                  Engine().EncryptWithSymmetricKey(Bytes(seed.begin(), seed.begin() + 64), c, wrappedSymmetric) &&
                  Engine().DecryptWithSymmetricKey(Bytes(seed.begin(), seed.begin() + 64), c, wrappedSymmetric) &&
                  Engine().Sign(key, plain, signature) && Engine().Verify(key, plain, signature) &&
                  Engine().Hash(plain, digest);
        if (!ok || a != plain || b != plain || c != plain || digest.size() != 64) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}
