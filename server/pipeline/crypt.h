// Password and key credentials and the packet cipher they make: AES-128 in counter mode over a
// 16-byte big-endian counter block, keyed from a key block that travels with the stream's metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace q7 {

using CryptBytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kKeyMaterialSize = 32;   // AES key, then the initial counter block
inline constexpr std::size_t kPwdKeyBlockSize = 64;   // derivation salt, then the initial counter block
inline constexpr std::size_t kPwdSaltSize = 48;
inline constexpr std::size_t kCounterSize = 16;

// Capability bits of a credential.
inline constexpr std::uint16_t kCredentialUnset = 0x0001;
inline constexpr std::uint16_t kCredentialEncrypts = 0x0002;
inline constexpr std::uint16_t kCredentialDecrypts = 0x0004;
inline constexpr std::uint16_t kCredentialPassword = 0x0100;
inline constexpr std::uint16_t kCredentialKey = 0x0200;

// A begun cipher belongs to one action and has no lock.
class ICrypt {
 public:
  virtual void Release() = 0;
  virtual bool Begin() = 0;
  // Enciphers in place from a fresh keystream block and reports that block's counter (16 bytes).
  virtual bool Encrypt(std::uint8_t* data, std::size_t length, std::uint8_t* counterOut) = 0;
  // Deciphers in place from the given 16-byte counter block.
  virtual bool Decrypt(std::uint8_t* data, std::size_t length, const std::uint8_t* counter) = 0;
  virtual void End() = 0;
  virtual bool MatchesIdentity(const CryptBytes& identity) = 0;
  virtual bool GetKey(CryptBytes& key) = 0;

 protected:
  ~ICrypt() = default;
};

class CCryptImpl final : public ICrypt {
 public:
  // material: 32 bytes (an empty or shorter vector gives a cipher that cannot begin).
  CCryptImpl(const CryptBytes& material, CryptBytes identity);
  virtual ~CCryptImpl();
  CCryptImpl(const CCryptImpl&) = delete;
  CCryptImpl& operator=(const CCryptImpl&) = delete;

  void Release() override;
  bool Begin() override;
  bool Encrypt(std::uint8_t* data, std::size_t length, std::uint8_t* counterOut) override;
  bool Decrypt(std::uint8_t* data, std::size_t length, const std::uint8_t* counter) override;
  void End() override;
  bool MatchesIdentity(const CryptBytes& identity) override;
  bool GetKey(CryptBytes& key) override;

  // Moves to a fresh keystream block unless the current one is still untouched.
  void NextCounter();

 private:
  struct State;
  CryptBytes m_material;
  State* m_state = nullptr;
  CryptBytes m_identity;
};

// 16 bytes of PBKDF2-HMAC-MD5 (128 iterations, salt = key block bytes 0-47) followed by key block
// bytes 48-63; empty on failure (logged) or a key block shorter than 64 bytes.
CryptBytes CreateSymmetricKey(const CryptBytes& secret, const CryptBytes& keyBlock);

// Registers what the ciphers need; true when every registration held. Called once at start-up.
bool RegisterCryptoAlgorithms();

bool ByteVectorEquals(const CryptBytes& a, const CryptBytes& b);

class CCredentialImpl {
 public:
  virtual ~CCredentialImpl() = default;
  virtual bool IsValid() const = 0;
  virtual std::wstring GetTypeName() const = 0;
  virtual std::uint16_t GetCapabilities() const = 0;
  // On success crypt receives a new cipher (not begun) that the caller owns.
  virtual bool CreateEncryptor(CryptBytes& keyBlock, ICrypt*& crypt) = 0;
  virtual bool CreateDecryptor(const CryptBytes& keyBlock, ICrypt*& crypt) = 0;
  bool Matches(ICrypt* crypt) const;
  virtual bool GetInitialCounter(const CryptBytes& keyBlock, std::uint8_t* out, std::size_t length) = 0;
  virtual void GetDigest(CryptBytes& digest) const = 0;
};

class CPwdCredential final : public CCredentialImpl {
 public:
  explicit CPwdCredential(std::string password) : m_password(std::move(password)) {}
  ~CPwdCredential() override;

  const std::string& GetPassword() const { return m_password; }
  bool IsValid() const override { return !m_password.empty(); }
  std::wstring GetTypeName() const override { return L"Password"; }
  std::uint16_t GetCapabilities() const override;
  bool CreateEncryptor(CryptBytes& keyBlock, ICrypt*& crypt) override;
  bool CreateDecryptor(const CryptBytes& keyBlock, ICrypt*& crypt) override;
  bool GetInitialCounter(const CryptBytes& keyBlock, std::uint8_t* out, std::size_t length) override;
  void GetDigest(CryptBytes& digest) const override;

 private:
  bool MakeCipher(const CryptBytes& keyBlock, ICrypt*& crypt) const;
  std::string m_password;
};

// An elliptic-curve key: the public half encrypts (wraps the cipher's material), the private half
// also decrypts. Key files hold the DER export itself.
class CKeyCredential final : public CCredentialImpl {
 public:
  CKeyCredential();
  // Loads the file; a missing or unreadable file is logged and leaves the credential without a key.
  explicit CKeyCredential(std::wstring keyFilePath);
  ~CKeyCredential() override;
  CKeyCredential(const CKeyCredential&) = delete;
  CKeyCredential& operator=(const CKeyCredential&) = delete;

  const std::wstring& GetKeyFile() const { return m_keyFile; }
  bool ImportKey(const CryptBytes& bytes);
  // type 1 private, 0 public.
  bool ExportKey(CryptBytes& bytes, int type) const;
  void FreeKey();
  bool IsPrivate() const;

  // Makes a pair on the smallest curve of at least keySize bytes and writes "<name>-Private<ext>" and
  // "<name>-Public<ext>" beside the chosen path (mode 0600, atomically); path becomes the private file's.
  static bool CreateKeyPair(std::wstring& path, int keySize);
  // The two file names CreateKeyPair writes for a chosen path.
  static std::wstring KeyPairPath(const std::wstring& chosen, const wchar_t* suffix);

  bool IsValid() const override { return m_key != nullptr; }
  std::wstring GetTypeName() const override { return L"Key"; }
  std::uint16_t GetCapabilities() const override;
  bool CreateEncryptor(CryptBytes& keyBlock, ICrypt*& crypt) override;
  bool CreateDecryptor(const CryptBytes& keyBlock, ICrypt*& crypt) override;
  bool GetInitialCounter(const CryptBytes& keyBlock, std::uint8_t* out, std::size_t length) override;
  void GetDigest(CryptBytes& digest) const override { digest = m_digest; }

 private:
  bool Unwrap(const CryptBytes& keyBlock, CryptBytes& material) const;
  struct Key;
  std::wstring m_keyFile;
  Key* m_key = nullptr;
  CryptBytes m_digest;  // changes with every load, so ciphers of an earlier key stop matching
};

}  // namespace q7
