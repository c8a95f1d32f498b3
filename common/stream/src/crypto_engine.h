// The one crypto engine of the process: every encryption, decryption,
// signature, digest, message authentication and random draw of the item
// library goes through it. Operations report success as a bool and neither
// throw nor log. After Instance() has returned once, any number of threads may
// call the engine at the same time: it keeps no mutable state.
//
// Formats, kept for the files that use them: data is Twofish-256 in CTR mode
// (big-endian counter over the whole 16-byte block) with no integrity check;
// passwords go through PBKDF2-HMAC-Whirlpool with 1000 iterations; the
// symmetric wrap encrypts block keys under a fixed counter. Use none of these
// for anything new.
//
// Every operation on data comes as a vector form, which refuses an empty
// vector, and a pointer form, which refuses a null pointer or a zero length
// (Sign, Verify and Hash accept length 0 with a non-null pointer). "In place"
// data is overwritten with the result of the same length; after a failure it
// may be partly transformed and must be discarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/stream/src/keys.h"
#include "common/stream/src/stream.h"

namespace vrn::stream {

class CCryptoEngine {
 public:
  static constexpr std::size_t kSeedSize = 96;
  static constexpr std::size_t kDigestSize = 64;
  static constexpr std::size_t kMacKeySize = 64;
  static constexpr std::size_t kMaxSymmetricKeySize = CBlockKey::kSize;

  static CCryptoEngine& Instance();
  bool IsReady() const { return m_ready; }

  // The seed receives 96 fresh random bytes: a salt of 64 and a counter mask of 32.
  bool EncryptWithPassword(const CPassword& password, Bytes& data, Bytes& seed) const;
  bool EncryptWithPassword(const CPassword& password, std::uint8_t* data, std::size_t length, Bytes& seed) const;
  bool EncryptWithPassword(const std::string& password, Bytes& data, Bytes& seed) const;
  bool EncryptWithPassword(const std::string& password, std::uint8_t* data, std::size_t length, Bytes& seed) const;
  // The seed must be the 96 bytes EncryptWithPassword gave. A wrong password
  // is not detected: the data decrypts to other bytes.
  bool DecryptWithPassword(const CPassword& password, Bytes& data, const Bytes& seed) const;
  bool DecryptWithPassword(const CPassword& password, std::uint8_t* data, std::size_t length,
                           const Bytes& seed) const;
  bool DecryptWithPassword(const std::string& password, Bytes& data, const Bytes& seed) const;
  bool DecryptWithPassword(const std::string& password, std::uint8_t* data, std::size_t length,
                           const Bytes& seed) const;

  bool EncryptWithBlockKey(const CBlockKey& key, Bytes& data) const;
  bool EncryptWithBlockKey(const CBlockKey& key, std::uint8_t* data, std::size_t length) const;
  bool DecryptWithBlockKey(const CBlockKey& key, Bytes& data) const;
  bool DecryptWithBlockKey(const CBlockKey& key, std::uint8_t* data, std::size_t length) const;

  // Public-key envelope: a fresh block key encrypts the data and travels
  // wrapped for the key (ECDH with an ephemeral key, Whirlpool). Decrypting
  // needs the private key.
  bool EncryptWithKey(const CKey& key, Bytes& data, Bytes& wrapped) const;
  bool EncryptWithKey(const CKey& key, std::uint8_t* data, std::size_t length, Bytes& wrapped) const;
  bool DecryptWithKey(const CKey& key, Bytes& data, const Bytes& wrapped) const;
  bool DecryptWithKey(const CKey& key, std::uint8_t* data, std::size_t length, const Bytes& wrapped) const;

  // Symmetric envelope: a fresh block key encrypts the data and travels as 64
  // bytes encrypted under the caller's key (1 to 64 bytes, zero-padded).
  bool EncryptWithSymmetricKey(const Bytes& key, Bytes& data, Bytes& wrapped) const;
  bool EncryptWithSymmetricKey(const Bytes& key, std::uint8_t* data, std::size_t length, Bytes& wrapped) const;
  bool DecryptWithSymmetricKey(const Bytes& key, Bytes& data, const Bytes& wrapped) const;
  bool DecryptWithSymmetricKey(const Bytes& key, std::uint8_t* data, std::size_t length,
                               const Bytes& wrapped) const;

  // Signatures over the Whirlpool digest of the data; signing needs the private key.
  bool Sign(const CKey& key, const Bytes& data, Bytes& signature) const;
  bool Sign(const CKey& key, const std::uint8_t* data, std::size_t length, Bytes& signature) const;
  bool Verify(const CKey& key, const Bytes& data, const Bytes& signature) const;
  bool Verify(const CKey& key, const std::uint8_t* data, std::size_t length, const Bytes& signature) const;
  // Signs the given bytes as they are, without hashing them.
  bool SignDigest(const CKey& key, const Bytes& digest, Bytes& signature) const;
  bool SignDigest(const CKey& key, const std::uint8_t* digest, std::size_t length, Bytes& signature) const;

  // HMAC-Whirlpool keyed with the first 64 key bytes; a shorter key fails.
  bool ComputeMac(const Bytes& key, const Bytes& data, Bytes& tag) const;
  bool ComputeMac(const Bytes& key, const std::uint8_t* data, std::size_t length, Bytes& tag) const;
  // Compares in constant time.
  bool VerifyMac(const Bytes& key, const Bytes& data, const Bytes& expected) const;
  bool VerifyMac(const Bytes& key, const std::uint8_t* data, std::size_t length, const Bytes& expected) const;

  // The 64-byte Whirlpool digest.
  bool Hash(const Bytes& data, Bytes& digest) const;
  bool Hash(const std::uint8_t* data, std::size_t length, Bytes& digest) const;

  // Random bytes from the system's cryptographic source.
  bool GenerateBlockKey(Bytes& out) const;
  bool FillRandom(Bytes& bytes) const;

  static std::wstring GetErrorText(int code);

  CCryptoEngine(const CCryptoEngine&) = delete;
  CCryptoEngine& operator=(const CCryptoEngine&) = delete;

 private:
  CCryptoEngine();
  ~CCryptoEngine() = default;

  bool m_ready = false;
};

}  // namespace vrn::stream
