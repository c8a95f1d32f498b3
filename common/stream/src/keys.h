// Carriers of key material for the crypto engine: an elliptic-curve key with a
// name, the 64-byte block key of the symmetric cipher, named symmetric key
// bytes and a named password. Secret bytes are wiped when a carrier lets go of
// them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/stream/src/stream.h"

struct IChunkReader;
struct IChunkWriter;

namespace vrn::stream {

inline constexpr int kKeyPublic = 0;
inline constexpr int kKeyPrivate = 1;
// Largest key export, signature and wrapped block key the engine produces or reads.
inline constexpr std::size_t kMaxKeyBytes = 1024;

// Overwrites a buffer in a way the optimiser keeps.
void WipeBytes(void* data, std::size_t length);
void WipeBytes(Bytes& bytes);
void WipeBytes(std::string& text);

// Zeroes a secret (Bytes or std::string) when it goes out of scope, whichever way.
template <class Secret>
struct WipeOnExit {
  Secret& secret;
  ~WipeOnExit() { WipeBytes(secret); }
};

class CKey {
 public:
  explicit CKey(std::string name = {});
  CKey(const CKey& other);
  CKey& operator=(const CKey& other);
  CKey(CKey&& other) noexcept;
  CKey& operator=(CKey&& other) noexcept;
  ~CKey();

  // Copies the name, then the key through an export in its own type and an
  // import. True for self-assignment, else whether both steps worked (on
  // failure this key is empty).
  bool Assign(const CKey& other);

  bool IsValid() const;
  void Clear();
  // A new key on the smallest curve of at least sizeBytes bytes.
  bool Generate(int sizeBytes);
  const std::string& GetName() const { return m_name; }
  void SetName(const std::string& name) { m_name = name; }
  // kKeyPublic or kKeyPrivate; kKeyPublic for an empty key.
  int GetType() const;
  bool Export(Bytes& out, int type) const;
  bool Import(const Bytes& bytes);
  bool Import(const std::uint8_t* data, std::size_t length);
  // The Whirlpool digest of the public export.
  bool GetId(Bytes& out) const;

  // Key files hold the DER export itself. Paths are UTF-8 on disk.
  bool ImportFromFile(const std::wstring& path);
  // Replaces the file atomically; it is created with mode 0600 whatever the umask.
  bool ExportToFile(const std::wstring& path, int type) const;

  // The chunk "Key": attribute "Id" = name, content = the public export in
  // upper-case hexadecimal. ReadFrom takes the chunk itself, WriteTo its parent.
  bool ReadFrom(IChunkReader* reader);
  void WriteTo(IChunkWriter* parent) const;

  // The LibTomCrypt ecc_key behind this key, or null while it is empty; for the engine.
  void* Handle() const;

 private:
  struct Data;

  std::unique_ptr<Data> m_data;
  std::string m_name;
};

class CBlockKey {
 public:
  static constexpr std::size_t kSize = 64;
  static constexpr std::size_t kCounterOffset = 32;
  static constexpr std::size_t kCounterMixBytes = 32;

  explicit CBlockKey(std::uint32_t index = 0) : m_index(index) {}
  CBlockKey(const CBlockKey& other) = default;
  CBlockKey& operator=(const CBlockKey& other) = default;
  ~CBlockKey() { WipeBytes(m_bytes.data(), m_bytes.size()); }

  std::uint32_t GetIndex() const { return m_index; }
  void SetIndex(std::uint32_t index) { m_index = index; }
  void GetBytes(Bytes& out) const { out.assign(m_bytes.begin(), m_bytes.end()); }
  // Copies up to 64 bytes to the start of the key; more than 64 fails and changes nothing.
  bool SetBytes(const Bytes& bytes) { return SetBytes(bytes.data(), bytes.size()); }
  bool SetBytes(const std::uint8_t* data, std::size_t length);
  // 64 random bytes, drawn as bytes 0-31 and then 32-63.
  bool Randomise();
  // XORs count bytes into the key from byte 32 on; more than 32 fails and changes nothing.
  bool MixIntoCounter(const std::uint8_t* data, std::size_t count);

  const std::uint8_t* Data() const { return m_bytes.data(); }
  std::uint8_t* Data() { return m_bytes.data(); }

 private:
  std::array<std::uint8_t, kSize> m_bytes{};
  std::uint32_t m_index = 0;
};

class CSymmetricKey {
 public:
  explicit CSymmetricKey(std::string name = {}) : m_name(std::move(name)) {}
  CSymmetricKey(const CSymmetricKey& other) = default;
  CSymmetricKey& operator=(const CSymmetricKey& other);
  ~CSymmetricKey() { WipeBytes(m_bytes); }

  const std::string& GetName() const { return m_name; }
  void SetName(const std::string& name) { m_name = name; }
  void GetBytes(Bytes& out) const { out = m_bytes; }
  const Bytes& GetBytes() const { return m_bytes; }
  void SetBytes(const Bytes& bytes);

 private:
  Bytes m_bytes;
  std::string m_name;
};

// The password's bytes are its UTF-8 text.
class CPassword {
 public:
  explicit CPassword(std::string name = {}) : m_name(std::move(name)) {}
  CPassword(const CPassword& other) = default;
  CPassword& operator=(const CPassword& other);
  ~CPassword() { WipeBytes(m_password); }

  const std::string& GetName() const { return m_name; }
  void SetName(const std::string& name) { m_name = name; }
  void GetPassword(std::string& out) const { out = m_password; }
  void SetPassword(const std::string& password);
  bool HasPassword() const { return !m_password.empty(); }
  const std::uint8_t* PasswordBytes() const { return reinterpret_cast<const std::uint8_t*>(m_password.data()); }
  std::size_t PasswordLength() const { return m_password.size(); }

 private:
  std::string m_password;
  std::string m_name;
};

}  // namespace vrn::stream
