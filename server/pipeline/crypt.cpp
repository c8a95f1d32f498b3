/*
 * Turns a password or an elliptic-curve key into AES packet ciphers and runs those ciphers over
 * packet data. An encryptor starts from random bytes and yields a key block and a cipher; a
 * decryptor gets the same 32 bytes of material back from that block. For a password the material
 * is derived from its MD5 and the block itself, while for a key it travels wrapped inside the
 * block. A cipher has to be begun before it can process data, and its owner ends it with Release.
 * RegisterCryptoAlgorithms must run first, because ciphers and hashes are looked up by name.
 */
#include "server/pipeline/crypt.h"

#include <atomic>
#include <cstring>

#include <fmt/format.h>

#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/app/path_utils.h"
#include "common/stream/src/crypto_engine.h"
#include "common/stream/src/keys.h"
#include "common/stream/src/tomcrypt_setup.h"
#include "platform/fs/file_system.h"
#include "server/pipeline/action_log.h"

namespace q7 {

namespace {

// Both ends need the same count: another value derives a different AES key from the same password
// and key block, so existing streams would no longer decrypt.
constexpr int kDerivationRounds = 128;
// Capacity handed to the library for wrapped keys and for key exports; the vectors are cut to the
// real length afterwards.
constexpr std::size_t kMaxWrappedKey = 1024;
constexpr std::size_t kKeySecretSize = 16;

void LogError(const char* format, int error) { LogActionMessage(0, format, std::to_string(error)); }
void LogPath(const char* format, const std::wstring& path) { LogActionMessage(0, format, WideToUtf8(path)); }

// rng_get_bytes returns how many bytes it delivered, so a short read counts as failure.
bool RandomBytes(std::uint8_t* out, std::size_t count) {
  return rng_get_bytes(out, static_cast<unsigned long>(count), nullptr) == count;
}

// MD5 as 16 raw bytes. The local GUID is wiped because the MD5 of a password is the secret its
// keys derive from.
CryptBytes DigestBytes(const void* data, std::size_t length) {
  GUID digest = Md5OfBuffer(data, length);
  const std::uint8_t* bytes = GuidBytes(digest);
  CryptBytes result(bytes, bytes + 16);
  vrn::stream::WipeBytes(&digest, sizeof digest);
  return result;
}

}  // namespace

// ---- Cipher --------------------------------------------------------------------------------

struct CCryptImpl::State {
  // ctr.ctr is the counter block, ctr.pad its keystream and ctr.padlen the number of pad bytes
  // already used; NextCounter and Decrypt set these directly.
  symmetric_CTR ctr;
};

// Longer material is cut to 32 bytes. Shorter material leaves m_material empty, which is what
// makes Begin and GetKey return false.
CCryptImpl::CCryptImpl(const CryptBytes& material, CryptBytes identity) : m_identity(std::move(identity)) {
  if (material.size() >= kKeyMaterialSize) m_material.assign(material.begin(), material.begin() + kKeyMaterialSize);
}

CCryptImpl::~CCryptImpl() {
  End();
  vrn::stream::WipeBytes(m_material);
  // A password cipher's identity is the password's MD5, which derives its keys.
  vrn::stream::WipeBytes(m_identity);
}

// ICrypt's destructor is protected and not virtual, so holders of the interface free the cipher
// here. It must come from new, and the pointer is dead afterwards.
void CCryptImpl::Release() { delete this; }

bool CCryptImpl::Begin() {
  // A second Begin leaves the running counter alone and returns true; a cipher without material
  // returns false.
  if (m_material.empty() || m_state != nullptr) return m_state != nullptr;
  const int aes = find_cipher("aes");
  auto* state = new State();
  // Counter width 0: the whole 16-byte block counts, big-endian; the first keystream block is E(counter).
  if (aes < 0 || ctr_start(aes, m_material.data() + 16, m_material.data(), 16, 0, CTR_COUNTER_BIG_ENDIAN,
                           &state->ctr) != CRYPT_OK) {
    vrn::stream::WipeBytes(state, sizeof *state);
    delete state;
    return false;
  }
  m_state = state;
  return true;
}

// Gives each packet its own first block. A 40-byte packet starting at counter N uses N, N+1 and 8
// bytes of N+2, leaving padlen 8, so the next packet starts at N+3.
void CCryptImpl::NextCounter() {
  if (m_state == nullptr) return;
  symmetric_CTR& ctr = m_state->ctr;
  if (ctr.padlen == 0) return;
  // Big-endian increment: the carry stops at the first byte that does not wrap to zero, so an
  // ending of 00 FF becomes 01 00.
  for (int i = ctr.blocklen - 1; i >= 0; --i)
    if (++ctr.ctr[i] != 0) break;
  cipher_descriptor[ctr.cipher].ecb_encrypt(ctr.ctr, ctr.pad, &ctr.key);
  ctr.padlen = 0;
}

bool CCryptImpl::Encrypt(std::uint8_t* data, std::size_t length, std::uint8_t* counterOut) {
  if (m_state == nullptr) return false;
  NextCounter();
  // Read after NextCounter and before enciphering, so the caller gets the counter of the packet's
  // first byte.
  std::memcpy(counterOut, m_state->ctr.ctr, kCounterSize);
  // With length 0 data may be null. The block stays unused, so the next call reports and uses the
  // same counter.
  if (length == 0) return true;
  return ctr_encrypt(data, data, static_cast<unsigned long>(length), &m_state->ctr) == CRYPT_OK;
}

bool CCryptImpl::Decrypt(std::uint8_t* data, std::size_t length, const std::uint8_t* counter) {
  if (m_state == nullptr) return false;
  symmetric_CTR& ctr = m_state->ctr;
  // The pad must be recomputed for the loaded counter, since ctr_decrypt would otherwise go on
  // with the previous keystream. Nothing carries over between calls, so lost or reordered packets
  // do no harm to later ones.
  std::memcpy(ctr.ctr, counter, kCounterSize);
  if (cipher_descriptor[ctr.cipher].ecb_encrypt(ctr.ctr, ctr.pad, &ctr.key) != CRYPT_OK) return false;
  ctr.padlen = 0;
  if (length == 0) return true;
  return ctr_decrypt(data, data, static_cast<unsigned long>(length), &ctr) == CRYPT_OK;
}

// Harmless when not begun, so the destructor can call it after an explicit End. The state holds
// the expanded AES key and is wiped before it is freed.
void CCryptImpl::End() {
  if (m_state == nullptr) return;
  ctr_done(&m_state->ctr);
  vrn::stream::WipeBytes(m_state, sizeof *m_state);
  delete m_state;
  m_state = nullptr;
}

bool CCryptImpl::MatchesIdentity(const CryptBytes& identity) { return ByteVectorEquals(m_identity, identity); }

bool CCryptImpl::GetKey(CryptBytes& key) {
  if (m_material.empty()) return false;
  key.assign(m_material.begin(), m_material.begin() + 16);
  return true;
}

CryptBytes CreateSymmetricKey(const CryptBytes& secret, const CryptBytes& keyBlock) {
  if (keyBlock.size() < kPwdKeyBlockSize) return {};
  CryptBytes material(kKeyMaterialSize);
  unsigned long length = 16;
  // An empty vector may return a null data(), which the library refuses, so an empty secret passes
  // a real address with length 0.
  static const std::uint8_t kNothing = 0;
  const int err = pkcs_5_alg2(secret.empty() ? &kNothing : secret.data(), static_cast<unsigned long>(secret.size()),
                              keyBlock.data(), kPwdSaltSize, kDerivationRounds, find_hash("md5"), material.data(),
                              &length);
  if (err != CRYPT_OK || length != 16) {
    LogError("Can't create symmetric key, {}", err);
    vrn::stream::WipeBytes(material);
    return {};
  }
  // The starting counter is copied as it stands, not derived, so a password key block shows it
  // openly.
  std::memcpy(material.data() + 16, keyBlock.data() + kPwdSaltSize, kCounterSize);
  return material;
}

// find_cipher and find_hash return -1 for names not yet registered, and then Begin and
// CreateSymmetricKey fail.
bool RegisterCryptoAlgorithms() {
  vrn::stream::CCryptoEngine::Instance();  // big numbers, "sprng", "twofish", "whirlpool"
  const int aes = register_cipher(&aes_desc);
  const int md5 = register_hash(&md5_desc);
  return aes != -1 && md5 != -1;
}

bool ByteVectorEquals(const CryptBytes& a, const CryptBytes& b) {
  // The size test must come first, because this form of std::equal reads as many elements of b as
  // a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Compares the credential's present digest with the identity the cipher was made with, so a
// changed password or a reloaded key no longer matches.
bool CCredentialImpl::Matches(ICrypt* crypt) const {
  if (crypt == nullptr) return false;
  CryptBytes digest;
  GetDigest(digest);
  const bool matches = crypt->MatchesIdentity(digest);
  vrn::stream::WipeBytes(digest);
  return matches;
}

// ---- Password credential -------------------------------------------------------------------

CPwdCredential::~CPwdCredential() { vrn::stream::WipeBytes(m_password); }

// The password bit stays set for an empty password; the encrypt and decrypt bits need a non-empty
// one.
std::uint16_t CPwdCredential::GetCapabilities() const {
  return IsValid() ? kCredentialPassword | kCredentialEncrypts | kCredentialDecrypts : kCredentialPassword;
}

void CPwdCredential::GetDigest(CryptBytes& digest) const {
  digest = DigestBytes(m_password.data(), m_password.size());
}

bool CPwdCredential::MakeCipher(const CryptBytes& keyBlock, ICrypt*& crypt) const {
  CryptBytes digest;
  GetDigest(digest);
  CryptBytes material = CreateSymmetricKey(digest, keyBlock);
  vrn::stream::WipeBytes(digest);
  if (material.empty()) return false;
  // The first digest was wiped after the derivation, so it is computed again and moved into the
  // cipher as its identity.
  GetDigest(digest);
  crypt = new CCryptImpl(material, std::move(digest));
  vrn::stream::WipeBytes(material);
  return true;
}

bool CPwdCredential::CreateEncryptor(CryptBytes& keyBlock, ICrypt*& crypt) {
  // The 48 salt bytes and the 16 counter bytes are both random, so two encryptors of one password
  // get different keys.
  keyBlock.assign(kPwdKeyBlockSize, 0);
  if (!RandomBytes(keyBlock.data(), keyBlock.size())) return false;
  return MakeCipher(keyBlock, crypt);
}

bool CPwdCredential::CreateDecryptor(const CryptBytes& keyBlock, ICrypt*& crypt) {
  if (keyBlock.size() != kPwdKeyBlockSize) return false;
  return MakeCipher(keyBlock, crypt);
}

bool CPwdCredential::GetInitialCounter(const CryptBytes& keyBlock, std::uint8_t* out, std::size_t length) {
  if (keyBlock.size() != kPwdKeyBlockSize) return false;
  // A length below 16 receives the leading bytes of the counter; a greater one leaves the rest of
  // out untouched.
  std::memcpy(out, keyBlock.data() + kPwdSaltSize, std::min(length, kCounterSize));
  return true;
}

// ---- Key credential ------------------------------------------------------------------------

struct CKeyCredential::Key {
  ecc_key key;
};

namespace {
// Shared by the key credentials of the whole process; atomic so that loads on different threads
// get different numbers.
std::atomic<std::uint64_t> g_keyLoads{0};
}  // namespace

CKeyCredential::CKeyCredential() = default;

CKeyCredential::CKeyCredential(std::wstring keyFilePath) : m_keyFile(std::move(keyFilePath)) {
  if (!PathExists(m_keyFile)) {
    LogPath("Key file doesn't exist, {}", m_keyFile);
    return;
  }
  ByteBuffer bytes;
  const bool read = ReadFileContents(bytes, m_keyFile, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!read || !ImportKey(bytes)) LogPath("Error importing key from file, {}", m_keyFile);
  // The buffer may hold a private key, so it is wiped whether or not the import succeeded.
  vrn::stream::WipeBytes(bytes);
}

CKeyCredential::~CKeyCredential() { FreeKey(); }

// Ciphers made earlier go on working, since they hold their own copy of the material, but they
// stop matching.
void CKeyCredential::FreeKey() {
  if (m_key == nullptr) return;
  ecc_free(&m_key->key);
  vrn::stream::WipeBytes(m_key, sizeof *m_key);
  delete m_key;
  m_key = nullptr;
  m_digest.clear();
}

bool CKeyCredential::ImportKey(const CryptBytes& bytes) {
  // The old key goes before the new bytes are parsed, so a failed import leaves the credential
  // without any key.
  FreeKey();
  vrn::stream::CCryptoEngine::Instance();
  auto* key = new Key();
  const int err = ecc_import(bytes.data(), static_cast<unsigned long>(bytes.size()), &key->key);
  if (err != CRYPT_OK) {
    delete key;
    LogError("Error importing key, {}", err);
    return false;
  }
  m_key = key;
  // The public export plus a process-wide load count: the same while this key stays loaded, new on
  // every load, so ciphers made from an earlier load no longer match.
  CryptBytes identity;
  // If the export fails, the load count alone still makes the digest unique. Loading one file
  // twice gives the same public bytes but counts such as 1 and 2, hence two digests.
  if (!ExportKey(identity, PK_PUBLIC)) identity.clear();
  const std::uint64_t load = ++g_keyLoads;
  const auto* serial = reinterpret_cast<const std::uint8_t*>(&load);
  identity.insert(identity.end(), serial, serial + sizeof load);
  m_digest = DigestBytes(identity.data(), identity.size());
  return true;
}

// On failure bytes is left as it was. Asking for the private type from a public key is refused by
// the library.
bool CKeyCredential::ExportKey(CryptBytes& bytes, int type) const {
  if (m_key == nullptr) return false;
  CryptBytes out(kMaxWrappedKey);
  unsigned long length = static_cast<unsigned long>(out.size());
  const int err = ecc_export(out.data(), &length, type, &m_key->key);
  if (err != CRYPT_OK) {
    LogError("Cant't export key, {}", err);
    return false;
  }
  out.resize(length);
  bytes = std::move(out);
  return true;
}

bool CKeyCredential::IsPrivate() const { return m_key != nullptr && m_key->key.type == PK_PRIVATE; }

// No key gives 0x0200, a public key 0x0202 and a private key 0x0206.
std::uint16_t CKeyCredential::GetCapabilities() const {
  std::uint16_t caps = kCredentialKey;
  if (m_key != nullptr) caps |= kCredentialEncrypts;
  if (IsPrivate()) caps |= kCredentialDecrypts;
  return caps;
}

// With the suffix "-Private", "keys.bin" becomes "keys-Private.bin" and "keys" becomes
// "keys-Private".
std::wstring CKeyCredential::KeyPairPath(const std::wstring& chosen, const wchar_t* suffix) {
  std::wstring extension = GetExtension(chosen);
  std::wstring path = chosen;
  RemoveExtension(path);
  if (extension == L".") extension.clear();  // never a name ending in a lone dot
  path += suffix;
  path += extension;  // with its dot; nothing when the chosen name has none
  return CanonicalizePath(path);
}

namespace {
bool WriteKeyFile(const std::wstring& path, const CryptBytes& bytes) {
  plat::AtomicWriteOptions options;
  options.keepMode = false;
  options.newFileMode = 0600;
  return plat::WriteFileAtomically(
      WideToUtf8(path), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}
}  // namespace

// path changes only after both files are written. The private file is written first and stays on
// disk if the public one fails.
bool CKeyCredential::CreateKeyPair(std::wstring& path, int keySize) {
  vrn::stream::CCryptoEngine::Instance();
  CKeyCredential pair;
  auto* key = new Key();
  const int err = ecc_make_key(nullptr, find_prng("sprng"), keySize, &key->key);
  if (err != CRYPT_OK) {
    delete key;
    LogError("Error creating key, {}", err);
    return false;
  }
  pair.m_key = key;  // freed with pair on every return
  const std::wstring privatePath = KeyPairPath(path, L"-Private");
  CryptBytes bytes;
  if (!pair.ExportKey(bytes, PK_PRIVATE)) return false;
  const bool written = WriteKeyFile(privatePath, bytes);
  vrn::stream::WipeBytes(bytes);
  if (!written) {
    LogPath("Can't create private key, {}", privatePath);
    return false;
  }
  const std::wstring publicPath = KeyPairPath(path, L"-Public");
  if (!pair.ExportKey(bytes, PK_PUBLIC)) return false;
  if (!WriteKeyFile(publicPath, bytes)) {
    LogPath("Can't create public key, {}", publicPath);
    return false;
  }
  path = privatePath;
  return true;
}

// The salt and the secret serve only to derive the material and are not sent. The key block is the
// material wrapped for the key's owner, so the receiver unwraps it and derives nothing.
bool CKeyCredential::CreateEncryptor(CryptBytes& keyBlock, ICrypt*& crypt) {
  if (m_key == nullptr) return false;
  CryptBytes salt(kPwdKeyBlockSize);
  CryptBytes secret(kKeySecretSize);
  if (!RandomBytes(salt.data(), salt.size()) || !RandomBytes(secret.data(), secret.size())) return false;
  CryptBytes material = CreateSymmetricKey(secret, salt);
  vrn::stream::WipeBytes(secret);
  if (material.empty()) return false;
  auto* cipher = new CCryptImpl(material, m_digest);
  CryptBytes wrapped(kMaxWrappedKey);
  unsigned long length = static_cast<unsigned long>(wrapped.size());
  // The library refuses input longer than the hash's output: the 32 bytes fit whirlpool's 64 but
  // would not fit md5's 16.
  const int err = ecc_encrypt_key(material.data(), static_cast<unsigned long>(material.size()), wrapped.data(),
                                  &length, nullptr, find_prng("sprng"), find_hash("whirlpool"), &m_key->key);
  vrn::stream::WipeBytes(material);
  if (err != CRYPT_OK) {
    cipher->Release();
    crypt = nullptr;
    LogError("Cant't encrypt symmetric key, {}", err);
    return false;
  }
  wrapped.resize(length);
  keyBlock = std::move(wrapped);
  crypt = cipher;
  return true;
}

// Needs the private half. A result of any length but 32 is refused, and material is empty after a
// failed unwrapping.
bool CKeyCredential::Unwrap(const CryptBytes& keyBlock, CryptBytes& material) const {
  if (keyBlock.empty() || m_key == nullptr) return false;
  material.assign(kKeyMaterialSize, 0);
  unsigned long length = static_cast<unsigned long>(material.size());
  if (ecc_decrypt_key(keyBlock.data(), static_cast<unsigned long>(keyBlock.size()), material.data(), &length,
                      &m_key->key) != CRYPT_OK ||
      length != kKeyMaterialSize) {
    vrn::stream::WipeBytes(material);
    material.clear();
    return false;
  }
  return true;
}

bool CKeyCredential::CreateDecryptor(const CryptBytes& keyBlock, ICrypt*& crypt) {
  CryptBytes material;
  if (!Unwrap(keyBlock, material)) return false;
  crypt = new CCryptImpl(material, m_digest);
  vrn::stream::WipeBytes(material);
  return true;
}

bool CKeyCredential::GetInitialCounter(const CryptBytes& keyBlock, std::uint8_t* out, std::size_t length) {
  // A wrapped block holds the 32 bytes plus the sender's temporary public key, so a shorter one is
  // rejected before the costly unwrapping.
  if (keyBlock.size() < kKeyMaterialSize) return false;
  CryptBytes material;
  if (!Unwrap(keyBlock, material)) return false;
  std::memcpy(out, material.data() + 16, std::min(length, kCounterSize));
  vrn::stream::WipeBytes(material);
  return true;
}

}  // namespace q7
