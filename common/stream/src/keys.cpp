/*
 * Holds, copies and wipes the key material that the crypto engine works with. An elliptic-curve
 * key lives in a LibTomCrypt structure behind a pointer, and that pointer is set only after a make
 * or import succeeded, so null means empty. Copies, files and chunks go through Export and Import,
 * never through the raw structure. Temporary exports are wiped after use, and the setters of
 * symmetric keys and passwords wipe the old secret before taking the new one.
 */
#include "common/stream/src/keys.h"

#include <cstring>

#include "common/app/byte_text.h"
#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/storage/chunk.h"
#include "common/stream/src/crypto_engine.h"
#include "common/stream/src/tomcrypt_setup.h"
#include "platform/fs/file_system.h"

namespace vrn::stream {

// The test lets empty containers through, whose data() may be null.
void WipeBytes(void* data, std::size_t length) {
  if (data && length) zeromem(data, length);
}

// Covers size() bytes, not spare capacity, and leaves the length as it was: the buffer then holds
// zeros.
void WipeBytes(Bytes& bytes) { WipeBytes(bytes.data(), bytes.size()); }

void WipeBytes(std::string& text) { WipeBytes(text.data(), text.size()); }

// ---- CKey ----------------------------------------------------------------------

struct CKey::Data {
  ecc_key key;
};

CKey::CKey(std::string name) : m_name(std::move(name)) {}

// A copy has no way to report failure: if the export or import fails, the new key has the name but
// is empty.
CKey::CKey(const CKey& other) : m_name(other.m_name) { Assign(other); }

CKey& CKey::operator=(const CKey& other) {
  Assign(other);
  return *this;
}

CKey::CKey(CKey&& other) noexcept : m_data(std::move(other.m_data)), m_name(std::move(other.m_name)) {}

CKey& CKey::operator=(CKey&& other) noexcept {
  if (&other != this) {
    // Needed before the pointer is replaced, since destroying Data neither frees the library's
    // numbers nor zeroes the structure.
    Clear();
    m_data = std::move(other.m_data);
    m_name = std::move(other.m_name);
  }
  return *this;
}

CKey::~CKey() { Clear(); }

bool CKey::Assign(const CKey& other) {
  if (&other == this) return true;
  m_name = other.m_name;
  Clear();
  Bytes exported;
  // Copying the structure byte by byte would leave two keys owning the same big numbers, and both
  // would free them. Exporting in the source's own type keeps a private key private. An empty
  // source fails at Export and leaves this key empty.
  const bool ok = other.Export(exported, other.GetType()) && Import(exported);
  WipeBytes(exported);
  return ok;
}

void* CKey::Handle() const { return m_data ? &m_data->key : nullptr; }

bool CKey::IsValid() const {
  Bytes exported;
  return Export(exported, kKeyPublic);
}

void CKey::Clear() {
  if (!m_data) return;
  // Only a key the library completed is freed: a failed make or import has
  // already released what it allocated.
  if (m_data->key.dp) ecc_free(&m_data->key);
  // Also overwrites the structure's own bytes before reset() returns them to the heap.
  WipeBytes(&m_data->key, sizeof m_data->key);
  m_data.reset();
}

bool CKey::Generate(int sizeBytes) {
  // The old key goes first, so it is lost even when generation fails.
  Clear();
  // The engine registers the PRNG: make sure it exists before looking it up.
  if (!CCryptoEngine::Instance().IsReady() || sizeBytes <= 0) return false;
  const int prng = find_prng("sprng");
  if (prng < 0) return false;
  auto data = std::make_unique<Data>();
  std::memset(&data->key, 0, sizeof data->key);
  prng_state state{};
  if (ecc_make_key(&state, prng, sizeBytes, &data->key) != CRYPT_OK) return false;
  m_data = std::move(data);
  return true;
}

int CKey::GetType() const { return m_data && m_data->key.type == PK_PRIVATE ? kKeyPrivate : kKeyPublic; }

bool CKey::Export(Bytes& out, int type) const {
  out.clear();
  if (!m_data || (type != kKeyPublic && type != kKeyPrivate)) return false;
  if (type == kKeyPrivate && m_data->key.type != PK_PRIVATE) return false;
  Bytes buffer(kMaxKeyBytes);
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  unsigned long length = buffer.size();
  if (ecc_export(buffer.data(), &length, type == kKeyPrivate ? PK_PRIVATE : PK_PUBLIC, &m_data->key) != CRYPT_OK) {
    WipeBytes(buffer);
    return false;
  }
  out.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
  WipeBytes(buffer);
  return true;
}

bool CKey::Import(const Bytes& bytes) { return Import(bytes.data(), bytes.size()); }

bool CKey::Import(const std::uint8_t* data, std::size_t length) {
  Clear();
  if (!data || length == 0 || !CCryptoEngine::Instance().IsReady()) return false;
  auto held = std::make_unique<Data>();
  std::memset(&held->key, 0, sizeof held->key);
  if (ecc_import(data, static_cast<unsigned long>(length), &held->key) != CRYPT_OK) {
    WipeBytes(&held->key, sizeof held->key);
    return false;
  }
  m_data = std::move(held);
  return true;
}

bool CKey::GetId(Bytes& out) const {
  out.clear();
  Bytes exported;
  // Hashing the public export gives a private key and its public counterpart the same id.
  return Export(exported, kKeyPublic) && CCryptoEngine::Instance().Hash(exported, out);
}

bool CKey::ImportFromFile(const std::wstring& path) {
  Clear();
  ByteBuffer bytes;
  if (path.empty() || !ReadFileContents(bytes, path, kMaxKeyBytes)) return false;
  const bool ok = Import(bytes);
  WipeBytes(bytes);
  return ok;
}

bool CKey::ExportToFile(const std::wstring& path, int type) const {
  Bytes exported;
  if (path.empty() || !Export(exported, type)) return false;
  plat::AtomicWriteOptions options;
  options.keepMode = false;
  options.newFileMode = 0600;
  const bool ok = plat::WriteFileAtomically(
      WideToUtf8(path), std::string_view(reinterpret_cast<const char*>(exported.data()), exported.size()), options);
  WipeBytes(exported);
  return ok;
}

bool CKey::ReadFrom(IChunkReader* reader) {
  if (!reader) return false;
  std::string name, content;
  if (!reader->ReadString("Id", &name)) return false;
  m_name = name;
  if (!reader->ReadContent(&content)) return false;
  Bytes bytes;
  if (!HexDecodeText(content, bytes)) return false;
  Import(bytes);
  WipeBytes(bytes);
  return true;
}

void CKey::WriteTo(IChunkWriter* parent) const {
  if (!parent) return;
  IChunkWriter* chunk = parent->AddChild("Key");
  if (!chunk) return;
  chunk->WriteString("Id", m_name);
  Bytes exported;
  std::string hex;
  // Just the public half is written, so a private key does not survive a round trip through a
  // chunk. An empty key leaves a chunk with an "Id" and no content.
  if (Export(exported, kKeyPublic) && HexEncodeBytes(exported, hex)) chunk->WriteContent(hex);
}

// ---- CBlockKey -----------------------------------------------------------------

bool CBlockKey::SetBytes(const std::uint8_t* data, std::size_t length) {
  if (length > kSize || (length && !data)) return false;
  // A short input leaves the tail untouched: 32 bytes replace bytes 0-31 and keep 32-63.
  if (length) std::memcpy(m_bytes.data(), data, length);
  return true;
}

bool CBlockKey::Randomise() {
  constexpr unsigned long kHalf = kSize / 2;
  // rng_get_bytes returns how many bytes it delivered, and fewer than 32 in either half is a
  // failure. The key may then be partly overwritten and must not be used.
  return rng_get_bytes(m_bytes.data(), kHalf, nullptr) == kHalf &&
         rng_get_bytes(m_bytes.data() + kHalf, kHalf, nullptr) == kHalf;
}

bool CBlockKey::MixIntoCounter(const std::uint8_t* data, std::size_t count) {
  if (count > kCounterMixBytes || (count && !data)) return false;
  // With count 16 this changes bytes 32-47 only. Because it is XOR, mixing in the same data twice
  // restores the key.
  for (std::size_t i = 0; i < count; ++i) m_bytes[kCounterOffset + i] ^= data[i];
  return true;
}

// ---- CSymmetricKey and CPassword -----------------------------------------------

CSymmetricKey& CSymmetricKey::operator=(const CSymmetricKey& other) {
  // The guard matters: SetBytes wipes m_bytes before it reads its argument, so self-assignment
  // would copy zeros.
  if (&other != this) {
    SetBytes(other.m_bytes);
    m_name = other.m_name;
  }
  return *this;
}

void CSymmetricKey::SetBytes(const Bytes& bytes) {
  // Wiped first because the assignment may reallocate and free the old block with the secret still
  // in it.
  WipeBytes(m_bytes);
  m_bytes = bytes;
}

CPassword& CPassword::operator=(const CPassword& other) {
  // Same reason as for CSymmetricKey: SetPassword wipes before it copies.
  if (&other != this) {
    SetPassword(other.m_password);
    m_name = other.m_name;
  }
  return *this;
}

void CPassword::SetPassword(const std::string& password) {
  WipeBytes(m_password);
  m_password = password;
}

}  // namespace vrn::stream
