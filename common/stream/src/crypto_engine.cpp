/*
 * Encrypts buffers in place, and signs, authenticates and hashes them, through LibTomCrypt. The
 * overloads that take vectors pass on to pointer overloads, which check the input, look up the
 * registered primitives with FindSuite and call the helpers in the unnamed namespace. An
 * envelope's extra output, a password seed or a wrapped block key, goes to a separate vector that
 * decryption needs back unchanged. The constructor registers the primitives and sets m_ready;
 * while that is false FindSuite fails, and with it every operation except random bytes and
 * GetErrorText.
 */
#include "common/stream/src/crypto_engine.h"

#include <cstring>

#include "common/app/conversion.h"
#include "common/stream/src/tomcrypt_setup.h"

namespace vrn::stream {

namespace {

// The seed carries no iteration count or salt length, so changing either constant makes stored
// envelopes impossible to open.
constexpr int kPasswordIterations = 1000;
constexpr std::size_t kSaltSize = 64;

// Indices of the registered primitives, looked up on every call.
struct Suite {
  int cipher = -1;
  int hash = -1;
  int prng = -1;
};

bool FindSuite(bool ready, Suite& suite) {
  if (!ready) return false;
  suite.cipher = find_cipher("twofish");
  suite.hash = find_hash("whirlpool");
  suite.prng = find_prng("sprng");
  return suite.cipher >= 0 && suite.hash >= 0 && suite.prng >= 0;
}

bool Usable(const std::uint8_t* data, std::size_t length) { return data && length; }

// Twofish-256 in CTR mode: key bytes 0-31, initial counter bytes 32-47,
// incremented big-endian over all 16 bytes. Encryption and decryption are the
// same keystream.
bool RunBlockCipher(int cipher, const CBlockKey& key, std::uint8_t* data, std::size_t length) {
  symmetric_CTR ctr;
  // A round count of 0 selects the cipher's default. ctr_start copies the counter into ctr, so the
  // key is not advanced and every call starts the keystream afresh: two calls of 10 bytes do not
  // equal one call of 20.
  int err = ctr_start(cipher, key.Data() + CBlockKey::kCounterOffset, key.Data(), 32, 0, CTR_COUNTER_BIG_ENDIAN, &ctr);
  if (err == CRYPT_OK) {
    err = ctr_encrypt(data, data, static_cast<unsigned long>(length), &ctr);
    ctr_done(&ctr);
  }
  // The context holds the expanded key, so it is wiped on failure too.
  WipeBytes(&ctr, sizeof ctr);
  return err == CRYPT_OK;
}

// The block key of a password envelope: PBKDF2 over seed bytes 0-63, its
// counter half then masked with seed bytes 64-95.
bool DerivePasswordKey(const Suite& suite, const std::uint8_t* password, std::size_t passwordLength,
                       const std::uint8_t* seed, CBlockKey& key) {
  // An empty password may come with a null pointer, so a valid address is passed in its place
  // while the length stays 0.
  static const std::uint8_t kNothing = 0;
  unsigned long length = CBlockKey::kSize;
  if (pkcs_5_alg2(passwordLength ? password : &kNothing, static_cast<unsigned long>(passwordLength), seed, kSaltSize,
                  kPasswordIterations, suite.hash, key.Data(), &length) != CRYPT_OK ||
      length != CBlockKey::kSize)
    return false;
  return key.MixIntoCounter(seed + kSaltSize, CCryptoEngine::kSeedSize - kSaltSize);
}

bool EncryptPassword(bool ready, const std::uint8_t* password, std::size_t passwordLength, std::uint8_t* data,
                     std::size_t length, Bytes& seed) {
  seed.clear();
  Suite suite;
  if (!Usable(data, length) || !FindSuite(ready, suite)) return false;
  // A new seed for each call gives the same password a different block key, and so a different
  // keystream, each time. It is handed out only once the cipher has run, so after a failure seed
  // is empty.
  Bytes fresh(CCryptoEngine::kSeedSize);
  if (rng_get_bytes(fresh.data(), fresh.size(), nullptr) != fresh.size()) return false;
  CBlockKey key;
  if (!DerivePasswordKey(suite, password, passwordLength, fresh.data(), key) ||
      !RunBlockCipher(suite.cipher, key, data, length))
    return false;
  seed = std::move(fresh);
  return true;
}

bool DecryptPassword(bool ready, const std::uint8_t* password, std::size_t passwordLength, std::uint8_t* data,
                     std::size_t length, const Bytes& seed) {
  Suite suite;
  // Anything but a whole seed would be read past its end.
  if (!Usable(data, length) || seed.size() != CCryptoEngine::kSeedSize || !FindSuite(ready, suite)) return false;
  CBlockKey key;
  // CTR carries no check value: true means the cipher ran, not that the password was right. A
  // wrong password gives other bytes and still returns true.
  return DerivePasswordKey(suite, password, passwordLength, seed.data(), key) &&
         RunBlockCipher(suite.cipher, key, data, length);
}

ecc_key* EccOf(const CKey& key) { return static_cast<ecc_key*>(key.Handle()); }

bool SignBytes(const Suite& suite, const CKey& key, const std::uint8_t* digest, std::size_t length,
               Bytes& signature) {
  ecc_key* ecc = EccOf(key);
  if (!ecc) return false;
  Bytes buffer(kMaxKeyBytes);
  // Goes in as the buffer's capacity and comes back as the signature's length, to which the buffer
  // is then cut.
  unsigned long produced = buffer.size();
  // sprng draws on the system's random source and keeps no state of its own, so a zeroed state
  // needs no seeding.
  prng_state state{};
  if (ecc_sign_hash(digest, static_cast<unsigned long>(length), buffer.data(), &produced, &state, suite.prng, ecc) !=
      CRYPT_OK)
    return false;
  buffer.resize(produced);
  signature = std::move(buffer);
  return true;
}

// digest must have room for kDigestSize bytes. Empty input is valid here and gives the digest of
// the empty message.
bool Whirlpool(int hash, const std::uint8_t* data, std::size_t length, std::uint8_t* digest) {
  static const std::uint8_t kNothing = 0;
  unsigned long produced = CCryptoEngine::kDigestSize;
  return hash_memory(hash, length ? data : &kNothing, static_cast<unsigned long>(length), digest, &produced) ==
             CRYPT_OK &&
         produced == CCryptoEngine::kDigestSize;
}

}  // namespace

CCryptoEngine::CCryptoEngine() {
  // The ECC functions do their big-number arithmetic through this descriptor, so it has to be set
  // before any key is used.
  ltc_mp = ltm_desc;
  // The register functions return -1 when their table is full, or the existing index when the
  // primitive is already registered.
  const int prng = register_prng(&sprng_desc);
  const int cipher = register_cipher(&twofish_desc);
  const int hash = register_hash(&whirlpool_desc);
  m_ready = prng != -1 && cipher != -1 && hash != -1;
}

CCryptoEngine& CCryptoEngine::Instance() {
  // Built on first use, once even with several threads calling, so registration precedes any work
  // done through the returned reference.
  static CCryptoEngine engine;
  return engine;
}

// ---- Passwords -------------------------------------------------------------------

bool CCryptoEngine::EncryptWithPassword(const CPassword& password, Bytes& data, Bytes& seed) const {
  return EncryptWithPassword(password, data.data(), data.size(), seed);
}

bool CCryptoEngine::EncryptWithPassword(const CPassword& password, std::uint8_t* data, std::size_t length,
                                        Bytes& seed) const {
  return EncryptPassword(m_ready, password.PasswordBytes(), password.PasswordLength(), data, length, seed);
}

bool CCryptoEngine::EncryptWithPassword(const std::string& password, Bytes& data, Bytes& seed) const {
  return EncryptWithPassword(password, data.data(), data.size(), seed);
}

bool CCryptoEngine::EncryptWithPassword(const std::string& password, std::uint8_t* data, std::size_t length,
                                        Bytes& seed) const {
  // The string's bytes are used as they stand, without terminator or conversion; an envelope made
  // this way opens with a CPassword whose PasswordBytes are the same.
  return EncryptPassword(m_ready, reinterpret_cast<const std::uint8_t*>(password.data()), password.size(), data,
                         length, seed);
}

bool CCryptoEngine::DecryptWithPassword(const CPassword& password, Bytes& data, const Bytes& seed) const {
  return DecryptWithPassword(password, data.data(), data.size(), seed);
}

bool CCryptoEngine::DecryptWithPassword(const CPassword& password, std::uint8_t* data, std::size_t length,
                                        const Bytes& seed) const {
  return DecryptPassword(m_ready, password.PasswordBytes(), password.PasswordLength(), data, length, seed);
}

bool CCryptoEngine::DecryptWithPassword(const std::string& password, Bytes& data, const Bytes& seed) const {
  return DecryptWithPassword(password, data.data(), data.size(), seed);
}

bool CCryptoEngine::DecryptWithPassword(const std::string& password, std::uint8_t* data, std::size_t length,
                                        const Bytes& seed) const {
  return DecryptPassword(m_ready, reinterpret_cast<const std::uint8_t*>(password.data()), password.size(), data,
                         length, seed);
}

// ---- Block keys ------------------------------------------------------------------

bool CCryptoEngine::EncryptWithBlockKey(const CBlockKey& key, Bytes& data) const {
  return EncryptWithBlockKey(key, data.data(), data.size());
}

bool CCryptoEngine::EncryptWithBlockKey(const CBlockKey& key, std::uint8_t* data, std::size_t length) const {
  Suite suite;
  return Usable(data, length) && FindSuite(m_ready, suite) && RunBlockCipher(suite.cipher, key, data, length);
}

bool CCryptoEngine::DecryptWithBlockKey(const CBlockKey& key, Bytes& data) const {
  return DecryptWithBlockKey(key, data.data(), data.size());
}

bool CCryptoEngine::DecryptWithBlockKey(const CBlockKey& key, std::uint8_t* data, std::size_t length) const {
  return EncryptWithBlockKey(key, data, length);
}

// ---- Public-key envelope ---------------------------------------------------------

bool CCryptoEngine::EncryptWithKey(const CKey& key, Bytes& data, Bytes& wrapped) const {
  return EncryptWithKey(key, data.data(), data.size(), wrapped);
}

bool CCryptoEngine::EncryptWithKey(const CKey& key, std::uint8_t* data, std::size_t length, Bytes& wrapped) const {
  wrapped.clear();
  Suite suite;
  ecc_key* ecc = EccOf(key);
  if (!Usable(data, length) || !ecc || !FindSuite(m_ready, suite)) return false;
  // A random block key encrypts the data and only that key goes through ECC. The public-key step
  // handles just short input: ecc_encrypt_key accepts no more than one digest of the chosen hash.
  CBlockKey blockKey;
  if (!blockKey.Randomise() || !RunBlockCipher(suite.cipher, blockKey, data, length)) return false;
  Bytes buffer(kMaxKeyBytes);
  unsigned long produced = buffer.size();
  prng_state state{};
  // The data is already encrypted by now, so a false result does not mean the buffer is unchanged;
  // a caller that needs the original keeps a copy.
  if (ecc_encrypt_key(blockKey.Data(), CBlockKey::kSize, buffer.data(), &produced, &state, suite.prng, suite.hash,
                      ecc) != CRYPT_OK)
    return false;
  buffer.resize(produced);
  wrapped = std::move(buffer);
  return true;
}

bool CCryptoEngine::DecryptWithKey(const CKey& key, Bytes& data, const Bytes& wrapped) const {
  return DecryptWithKey(key, data.data(), data.size(), wrapped);
}

bool CCryptoEngine::DecryptWithKey(const CKey& key, std::uint8_t* data, std::size_t length,
                                   const Bytes& wrapped) const {
  Suite suite;
  ecc_key* ecc = EccOf(key);
  if (!Usable(data, length) || wrapped.empty() || !ecc || !FindSuite(m_ready, suite)) return false;
  CBlockKey blockKey;
  unsigned long produced = CBlockKey::kSize;
  // Only a whole block key will do: a shorter one would leave the cipher a key of zeros.
  if (ecc_decrypt_key(wrapped.data(), static_cast<unsigned long>(wrapped.size()), blockKey.Data(), &produced, ecc) !=
          CRYPT_OK ||
      produced != CBlockKey::kSize)
    return false;
  // Data is first touched here, so any earlier refusal leaves the buffer as it was.
  return RunBlockCipher(suite.cipher, blockKey, data, length);
}

// ---- Symmetric envelope ----------------------------------------------------------

bool CCryptoEngine::EncryptWithSymmetricKey(const Bytes& key, Bytes& data, Bytes& wrapped) const {
  return EncryptWithSymmetricKey(key, data.data(), data.size(), wrapped);
}

bool CCryptoEngine::EncryptWithSymmetricKey(const Bytes& key, std::uint8_t* data, std::size_t length,
                                            Bytes& wrapped) const {
  wrapped.clear();
  Suite suite;
  // Two keys are at work: keyKey, made from the caller's bytes, encrypts only the block key, while
  // the random blockKey encrypts the data.
  CBlockKey keyKey;
  if (!Usable(data, length) || key.empty() || !keyKey.SetBytes(key) || !FindSuite(m_ready, suite)) return false;
  CBlockKey blockKey;
  if (!blockKey.Randomise() || !RunBlockCipher(suite.cipher, blockKey, data, length)) return false;
  Bytes out(blockKey.Data(), blockKey.Data() + CBlockKey::kSize);
  if (!RunBlockCipher(suite.cipher, keyKey, out.data(), out.size())) {
    // After a failure the copy may still hold the plain block key.
    WipeBytes(out);
    return false;
  }
  wrapped = std::move(out);
  return true;
}

bool CCryptoEngine::DecryptWithSymmetricKey(const Bytes& key, Bytes& data, const Bytes& wrapped) const {
  return DecryptWithSymmetricKey(key, data.data(), data.size(), wrapped);
}

bool CCryptoEngine::DecryptWithSymmetricKey(const Bytes& key, std::uint8_t* data, std::size_t length,
                                            const Bytes& wrapped) const {
  Suite suite;
  CBlockKey keyKey, blockKey;
  if (!Usable(data, length) || key.empty() || wrapped.empty() || !keyKey.SetBytes(key) ||
      !blockKey.SetBytes(wrapped) || !FindSuite(m_ready, suite))
    return false;
  // The order matters: the first call turns blockKey from its wrapped into its plain form in
  // place, and the second uses the result.
  return RunBlockCipher(suite.cipher, keyKey, blockKey.Data(), CBlockKey::kSize) &&
         RunBlockCipher(suite.cipher, blockKey, data, length);
}

// ---- Signatures ------------------------------------------------------------------

bool CCryptoEngine::Sign(const CKey& key, const Bytes& data, Bytes& signature) const {
  // Cleared here as well, since empty data ends the expression before the other overload can do
  // it.
  signature.clear();
  return !data.empty() && Sign(key, data.data(), data.size(), signature);
}

bool CCryptoEngine::Sign(const CKey& key, const std::uint8_t* data, std::size_t length, Bytes& signature) const {
  signature.clear();
  Suite suite;
  std::uint8_t digest[kDigestSize];
  // Unlike the vector overload this takes zero length, even with a null pointer, and signs the
  // digest of the empty message.
  if ((!data && length) || !FindSuite(m_ready, suite) || !Whirlpool(suite.hash, data, length, digest)) return false;
  return SignBytes(suite, key, digest, sizeof digest, signature);
}

bool CCryptoEngine::Verify(const CKey& key, const Bytes& data, const Bytes& signature) const {
  return !data.empty() && Verify(key, data.data(), data.size(), signature);
}

bool CCryptoEngine::Verify(const CKey& key, const std::uint8_t* data, std::size_t length,
                           const Bytes& signature) const {
  Suite suite;
  ecc_key* ecc = EccOf(key);
  std::uint8_t digest[kDigestSize];
  if ((!data && length) || signature.empty() || !ecc || !FindSuite(m_ready, suite) ||
      !Whirlpool(suite.hash, data, length, digest))
    return false;
  int valid = 0;
  // The return code says only whether the check could be carried out; a mismatching signature can
  // return CRYPT_OK with valid 0, so both are tested.
  return ecc_verify_hash(signature.data(), static_cast<unsigned long>(signature.size()), digest, sizeof digest,
                         &valid, ecc) == CRYPT_OK &&
         valid != 0;
}

bool CCryptoEngine::SignDigest(const CKey& key, const Bytes& digest, Bytes& signature) const {
  return SignDigest(key, digest.data(), digest.size(), signature);
}

bool CCryptoEngine::SignDigest(const CKey& key, const std::uint8_t* digest, std::size_t length,
                               Bytes& signature) const {
  signature.clear();
  Suite suite;
  // Signs the bytes as given, without hashing. If they are the Whirlpool digest of a message,
  // Verify accepts the signature for that message.
  return Usable(digest, length) && FindSuite(m_ready, suite) && SignBytes(suite, key, digest, length, signature);
}

// ---- Message authentication ------------------------------------------------------

bool CCryptoEngine::ComputeMac(const Bytes& key, const Bytes& data, Bytes& tag) const {
  return ComputeMac(key, data.data(), data.size(), tag);
}

bool CCryptoEngine::ComputeMac(const Bytes& key, const std::uint8_t* data, std::size_t length, Bytes& tag) const {
  tag.clear();
  Suite suite;
  // Keys may be longer than kMacKeySize, but only the first kMacKeySize bytes take part, so two
  // keys that differ after them give the same tag.
  if (!Usable(data, length) || key.size() < kMacKeySize || !FindSuite(m_ready, suite)) return false;
  Bytes out(kDigestSize);
  unsigned long produced = out.size();
  if (hmac_memory(suite.hash, key.data(), kMacKeySize, data, static_cast<unsigned long>(length), out.data(),
                  &produced) != CRYPT_OK ||
      produced != kDigestSize)
    return false;
  tag = std::move(out);
  return true;
}

bool CCryptoEngine::VerifyMac(const Bytes& key, const Bytes& data, const Bytes& expected) const {
  return VerifyMac(key, data.data(), data.size(), expected);
}

bool CCryptoEngine::VerifyMac(const Bytes& key, const std::uint8_t* data, std::size_t length,
                              const Bytes& expected) const {
  Bytes tag;
  if (expected.empty() || !ComputeMac(key, data, length, tag)) return false;
  // Sizes are compared first, because mem_neq reads tag.size() bytes from both; it takes the same
  // time wherever the bytes differ, and returns 0 when they are equal.
  const bool equal = tag.size() == expected.size() && mem_neq(tag.data(), expected.data(), tag.size()) == 0;
  WipeBytes(tag);
  return equal;
}

// ---- Digests and random bytes ----------------------------------------------------

bool CCryptoEngine::Hash(const Bytes& data, Bytes& digest) const {
  digest.clear();
  return !data.empty() && Hash(data.data(), data.size(), digest);
}

bool CCryptoEngine::Hash(const std::uint8_t* data, std::size_t length, Bytes& digest) const {
  digest.clear();
  Suite suite;
  Bytes out(kDigestSize);
  // A null pointer fails even with length 0, unlike in Sign; a non-null one with length 0 gives
  // the digest of the empty message.
  if (!data || !FindSuite(m_ready, suite) || !Whirlpool(suite.hash, data, length, out.data())) return false;
  digest = std::move(out);
  return true;
}

bool CCryptoEngine::GenerateBlockKey(Bytes& out) const {
  out.assign(CBlockKey::kSize, 0);
  if (rng_get_bytes(out.data(), out.size(), nullptr) == out.size()) return true;
  out.clear();
  return false;
}

bool CCryptoEngine::FillRandom(Bytes& bytes) const {
  // The caller's size decides how many bytes are drawn; after a failure the contents may be partly
  // replaced.
  return !bytes.empty() && rng_get_bytes(bytes.data(), bytes.size(), nullptr) == bytes.size();
}

std::wstring CCryptoEngine::GetErrorText(int code) { return Utf8ToWide(error_to_string(code)); }

}  // namespace vrn::stream
