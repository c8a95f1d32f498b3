/*
 * Seals items into envelopes and opens them again, both by way of the item's serialized bytes.
 * Sealing serializes the item, transforms the bytes with one engine or codec call and builds an
 * envelope that repeats a type code and version in the clear. Opening picks a path by kind, looks
 * up the parts, asks the item's key source for a secret by name or index where one is needed,
 * reverses the transformation and rebuilds the item in MakeItem. Results are set to null first, so
 * a caller never sees a stale pointer after a failure.
 */
#include "common/stream/src/envelope.h"

#include <algorithm>
#include <cstring>

#include "common/app/zlib_codec.h"
#include "common/stream/src/crypto_engine.h"
#include "common/stream/src/security_items.h"
#include "common/stream/src/stream_xz.h"
#include "common/stream/src/wrapper_items.h"

namespace vrn::stream {
namespace {

// The item as it would stand in a file; false when it cannot be written whole
// (an envelope of a half-written item would open to something else). The bytes are what gets
// encrypted: the stream zeroes every block it outgrows, and hands its last one over.
bool Serialize(CItem* item, Bytes& bytes) {
  bytes.clear();
  if (!item) return false;
  CMemoryStream stream{CMemoryStream::Wiping{}};
  const bool ok = item->Write(&stream);
  // The buffer is taken even when Write failed, so partial plaintext also ends up with the caller,
  // where the encrypting functions wipe it on exit. An item that writes no bytes counts as a
  // failure.
  stream.TakeBuffer(bytes);
  return ok && !bytes.empty();
}

template <class Leaf>
Leaf* NewLeaf(const Bytes& bytes) {
  // No reference is added here; the new leaf is meant to go straight into AddChild.
  auto* leaf = new Leaf();
  leaf->SetData(bytes);
  return leaf;
}

// A kind-10, 11 or 20 envelope: the name of the secret, then the two parts.
template <class Envelope>
CItem* MakeEnvelope(Envelope* envelope, const std::string& name, CItem* second, CItem* third) {
  // The opening code finds these children by type code, not by position.
  auto* id = new CSecurityEntityIDItem();
  id->SetId(name);
  envelope->AddChild(id);
  envelope->AddChild(second);
  envelope->AddChild(third);
  envelope->AddRef();
  return envelope;
}

// A child of the given type code, version 0 and class; the wrong class counts as missing.
template <class T>
T* Part(const CItem* envelope, std::uint32_t type) {
  // Envelopes keep the type code of what they wrap, so a wrapped part could match the code alone;
  // the kind test rejects it. The pointer is borrowed from the envelope, with no reference added.
  CItem* child = envelope->FindChild(type, 0);
  return child && child->GetKind() == kKindPlain ? dynamic_cast<T*>(child) : nullptr;
}

std::string NameOf(const CSecurityEntityIDItem* id) {
  std::string name;
  // The return value can be ignored because GetId clears the string first: an empty part gives an
  // empty name.
  id->GetId(name);
  return name;
}

// The last step of every opening. A decrypted plaintext must also carry the
// envelope's type code and version: the cipher has no integrity check, and a
// wrong secret gives bytes that now and then parse as some item.
bool MakeItem(const Bytes& plain, const CItem* sealedBy, CItem*& result) {
  // Signed and compressed envelopes pass null for sealedBy, which skips the header comparison;
  // their plaintext may carry another type code than the envelope.
  result = nullptr;
  if (sealedBy) {
    // Must come before the copy below, which reads a full header from the buffer.
    if (plain.size() < kItemHeaderSize) return false;
    CItemHeader header;
    std::memcpy(header.bytes, plain.data(), kItemHeaderSize);
    // For an envelope of type 7, version 2, a plaintext header with type 7, version 3 is refused.
    if (header.GetMagic() != kItemMagic || header.GetType() != sealedBy->GetType() ||
        header.GetVersion() != sealedBy->GetVersion())
      return false;
  }
  CItem* item = CItem::CreateFromBuffer(plain, false);
  if (!item) return false;
  // A body shorter than its header claims keeps what could be read.
  item->LoadFromBuffer(plain);
  result = item;
  return true;
}

CItem* NewCompressed(std::uint32_t type, std::uint8_t version, std::uint8_t kind, std::uint64_t length,
                     const Bytes& packed) {
  auto* envelope = new CCompressedDataItem(type, version, kind);
  // The length is that of the uncompressed bytes, which opening compares with its output. The
  // narrowing cast loses nothing because each caller has already refused lengths above UINT32_MAX.
  envelope->SetField(static_cast<std::uint32_t>(length));
  envelope->SetData(packed);
  envelope->AddRef();
  return envelope;
}

// The kind-31 envelope of an item already serialized to plain.
bool CompressXzBytes(const CItem* item, const Bytes& plain, std::uint32_t flags, CItem*& result) {
  Bytes packed;
  // The length field has 4 bytes: a larger item fails rather than being cut.
  if (plain.size() > UINT32_MAX || !CStreamXZ::Instance().Compress(plain, packed, flags)) return false;
  result = NewCompressed(item->GetType(), item->GetVersion(), kKindCompressedXz, plain.size(), packed);
  return true;
}

// Counts what a source delivers, so that the stored length is what was compressed.
class CCountingReader : public vrn::IByteStreamReader {
 public:
  // Keeps a reference only, so the source must outlive this reader.
  explicit CCountingReader(vrn::IByteStreamReader& inner) : m_inner(inner) {}
  std::uint64_t Read(void* destination, std::uint64_t maximum) override {
    // Counts what was returned, not what was asked for, since a read may deliver less than the
    // maximum.
    const std::uint64_t n = m_inner.Read(destination, maximum);
    m_count += n;
    return n;
  }
  std::uint64_t GetSize() override { return m_inner.GetSize(); }
  bool AtEnd() override { return m_inner.AtEnd(); }
  std::uint64_t Count() const { return m_count; }

 private:
  vrn::IByteStreamReader& m_inner;
  std::uint64_t m_count = 0;
};

const CCryptoEngine& Engine() { return CCryptoEngine::Instance(); }

}  // namespace

// ---- wrapping ----

bool EncryptItemForKey(const CKey& key, CItem* item, CItem*& result) {
  result = nullptr;
  Bytes plain, wrapped;
  // Declared after plain, so it runs while plain still exists. It matters most on the failure
  // return, when the buffer may still hold plaintext; after success it holds ciphertext.
  WipeOnExit<Bytes> wipe{plain};
  // Serialize refuses a null item, which is why the item can be used below without a test. The
  // engine then encrypts plain in place.
  if (!Serialize(item, plain) || !Engine().EncryptWithKey(key, plain, wrapped)) return false;
  result = MakeEnvelope(new CEncryptedItem(item->GetType(), item->GetVersion(), kKindEncrypted), key.GetName(),
                        NewLeaf<CEncryptBlockKeyItem>(wrapped), NewLeaf<CCipherTextItem>(plain));
  return true;
}

bool EncryptItemForSymmetricKey(const CSymmetricKey& key, CItem* item, CItem*& result) {
  result = nullptr;
  Bytes plain, wrapped;
  WipeOnExit<Bytes> wipe{plain};
  if (!Serialize(item, plain) || !Engine().EncryptWithSymmetricKey(key.GetBytes(), plain, wrapped)) return false;
  // The envelope has the same kind and parts as one made for an elliptic-curve key, and nothing in
  // it says which was used. Decrypt tells them apart by which lookup succeeds for the name.
  result = MakeEnvelope(new CEncryptedItem(item->GetType(), item->GetVersion(), kKindEncrypted), key.GetName(),
                        NewLeaf<CEncryptBlockKeyItem>(wrapped), NewLeaf<CCipherTextItem>(plain));
  return true;
}

bool EncryptItemWithPassword(const CPassword& password, CItem* item, CItem*& result) {
  result = nullptr;
  Bytes plain, seed;
  WipeOnExit<Bytes> wipe{plain};
  // The seed is drawn afresh for each call and has to travel in the envelope, since the password
  // alone can't reverse the encryption.
  if (!Serialize(item, plain) || !Engine().EncryptWithPassword(password, plain, seed)) return false;
  result = MakeEnvelope(new CEncryptedItem(item->GetType(), item->GetVersion(), kKindEncrypted2), password.GetName(),
                        NewLeaf<CEncryptPasswordSeedItem>(seed), NewLeaf<CCipherTextItem>(plain));
  return true;
}

bool SignItem(const CKey& key, CItem* item, CItem*& result) {
  result = nullptr;
  Bytes plain, signature;
  if (!Serialize(item, plain) || !Engine().Sign(key, plain, signature)) return false;
  // The exact bytes that were signed are stored, so verification hashes them as they stand and
  // doesn't depend on the item serializing the same way again.
  auto* signedBytes = new CBinaryItem(kBinaryItemType, 0);
  signedBytes->SetData(plain);
  result = MakeEnvelope(new CSignedItem(item->GetType(), item->GetVersion()), key.GetName(), signedBytes,
                        NewLeaf<CSigItem>(signature));
  return true;
}

bool EncryptItemWithBlockKey(const CBlockKey& key, CItem* item, CItem*& result) {
  result = nullptr;
  Bytes plain;
  WipeOnExit<Bytes> wipe{plain};
  if (!Serialize(item, plain) || !Engine().EncryptWithBlockKey(key, plain)) return false;
  auto* envelope = new CIndexEncryptedItem(item->GetType(), item->GetVersion());
  // This kind has no child parts: the field holds the key's index and the body holds the
  // ciphertext. Decrypt hands that index to the key source.
  envelope->SetField(key.GetIndex());
  envelope->SetData(plain);
  envelope->AddRef();
  result = envelope;
  return true;
}

bool EncryptItemWithIndexKey(std::uint32_t index, CItem* item, CItem*& result) {
  result = nullptr;
  // A null item also ends here, before anything else uses it.
  IKeySource* source = item ? item->GetKeySource() : nullptr;
  if (!source) return false;
  CBlockKey key(index);
  if (!source->GetIndexKey(key)) return false;
  key.SetIndex(index);  // the envelope names the index that was asked for
  return EncryptItemWithBlockKey(key, item, result);
}

bool CItem::Compress(CItem*& result) {
  result = nullptr;
  Bytes plain, packed;
  // The length field has 4 bytes: a larger item fails rather than being cut.
  if (!Serialize(this, plain) || plain.size() > UINT32_MAX) return false;
  // The packed bytes include this item's own header, so opening can rebuild it from them alone.
  if (!ZlibCodec::Get().Compress(plain, packed)) return false;
  result = NewCompressed(GetType(), GetVersion(), kKindCompressed, plain.size(), packed);
  return true;
}

bool CItem::CompressXz(std::uint32_t flags, CItem*& result) {
  result = nullptr;
  Bytes plain;
  return Serialize(this, plain) && CompressXzBytes(this, plain, flags, result);
}

bool CompressItem(CItem* item, std::uint32_t flags, CItem*& result) {
  result = nullptr;
  Bytes plain;
  if (!Serialize(item, plain)) return false;
  // The limit applies to the serialized size before compression. With flags 1, an item of 4095
  // bytes comes back as it is and one of 4096 is compressed; with flags 4, even a small one is
  // compressed.
  if ((flags & 3u) && plain.size() < 4096) {
    // The extra reference lets the caller release the result the same way whether or not it is a
    // new envelope.
    item->AddRef();
    result = item;
    return true;
  }
  return CompressXzBytes(item, plain, flags, result);
}

bool CompressFromSource(std::uint32_t type, std::uint8_t version, vrn::IByteStreamReader& source, CItem*& result) {
  result = nullptr;
  const std::uint64_t length = source.GetSize();
  if (length > UINT32_MAX) return false;
  CCountingReader counted(source);
  Bytes packed;
  // The size was asked for before reading, and the count must match it. A source that announces
  // 1000 bytes but delivers 900 fails here, because opening insists on exactly the stored length.
  if (!ZlibCodec::Get().Compress(counted, packed) || counted.Count() != length) return false;
  result = NewCompressed(type, version, kKindCompressed, length, packed);
  return true;
}

// ---- opening ----

bool CItem::OpenWrapper(CItem*& result, bool require) {
  result = nullptr;
  switch (m_kind) {
    case kKindEncrypted:
    case kKindEncrypted2:
    case kKindIndexEncrypted: return Decrypt(result);
    case kKindSigned: {
      // VerifySignature can return false and still hand over an item. With require set, that item
      // is released and the call fails; without it, the item is passed on with its signature
      // unchecked.
      const bool verified = VerifySignature(result, require);
      if (result && require && !verified) {
        result->Release();
        result = nullptr;
      }
      return result != nullptr;
    }
    case kKindCompressed: return Decompress(result);
    case kKindCompressedXz: return DecompressXz(result);
    // A plain item isn't a wrapper, so it ends here with a null result.
    default: return false;
  }
}

bool CItem::Decrypt(CItem*& result) {
  result = nullptr;
  IKeySource* source = GetKeySource();
  switch (m_kind) {
    case kKindEncrypted: {
      auto* id = Part<CSecurityEntityIDItem>(this, kSecurityEntityIdItemType);
      auto* wrapped = Part<CEncryptBlockKeyItem>(this, kEncryptBlockKeyItemType);
      auto* cipher = Part<CCipherTextItem>(this, kCipherTextItemType);
      if (!id || !wrapped || !cipher || !source) return false;
      const std::string name = NameOf(id);
      CKey key(name);
      CSymmetricKey symmetric(name);
      // The elliptic-curve key is tried first, and the symmetric one only if that lookup fails.
      // The validity of key then selects the matching decryption below.
      if (!source->GetKey(key) && !source->GetSymmetricKey(symmetric)) return false;
      // Decryption works in place, so it gets a copy; the envelope keeps its ciphertext and can be
      // opened again.
      Bytes plain = cipher->Data();
      WipeOnExit<Bytes> wipe{plain};
      const bool ok = key.IsValid() ? Engine().DecryptWithKey(key, plain, wrapped->Data())
                                    : Engine().DecryptWithSymmetricKey(symmetric.GetBytes(), plain, wrapped->Data());
      return ok && MakeItem(plain, this, result);
    }
    case kKindEncrypted2: {
      auto* id = Part<CSecurityEntityIDItem>(this, kSecurityEntityIdItemType);
      auto* seed = Part<CEncryptPasswordSeedItem>(this, kEncryptPasswordSeedItemType);
      auto* cipher = Part<CCipherTextItem>(this, kCipherTextItemType);
      if (!id || !seed || !cipher || !source) return false;
      CPassword password(NameOf(id));
      if (!source->GetPassword(password)) return false;
      Bytes plain = cipher->Data();
      WipeOnExit<Bytes> wipe{plain};
      // The engine can't tell a wrong password, so its success alone proves little; the header
      // comparison in MakeItem has to follow.
      return Engine().DecryptWithPassword(password, plain, seed->Data()) && MakeItem(plain, this, result);
    }
    case kKindIndexEncrypted: {
      auto* envelope = dynamic_cast<CIndexEncryptedItem*>(this);
      if (!envelope || !source) return false;
      // The stored index is the only link to the key: the source has to fill in the key bytes for
      // it.
      CBlockKey key(envelope->GetField());
      if (!source->GetIndexKey(key)) return false;
      Bytes plain = envelope->Data();
      WipeOnExit<Bytes> wipe{plain};
      return Engine().DecryptWithBlockKey(key, plain) && MakeItem(plain, this, result);
    }
    default: return false;
  }
}

bool CItem::VerifySignature(CItem*& result, bool require) {
  result = nullptr;
  if (m_kind != kKindSigned) return false;
  auto* id = Part<CSecurityEntityIDItem>(this, kSecurityEntityIdItemType);
  auto* signedBytes = Part<CBinaryItem>(this, kBinaryItemType);
  auto* signature = Part<CSigItem>(this, kSigItemType);
  if (!id || !signedBytes || !signature) return false;
  const Bytes& plain = signedBytes->Data();
  // The item is built before any signature check, so from here on a false return can come with a
  // non-null result. Callers must look at both.
  if (!MakeItem(plain, nullptr, result)) return false;
  if (!require) return false;
  IKeySource* source = GetKeySource();
  CKey key(NameOf(id));
  // An unknown signer gives false, just like a bad signature, with the item still in result.
  if (!source || !source->GetKey(key)) return false;
  return Engine().Verify(key, plain, signature->Data());
}

bool CItem::Decompress(CItem*& result) {
  result = nullptr;
  auto* envelope = dynamic_cast<CCompressedDataItem*>(this);
  if (!envelope) return false;
  // Serves as the output limit and as the exact size expected. With 1000 stored, a stream that
  // ends after 990 bytes fails the size comparison.
  const std::uint32_t length = envelope->GetField();
  Bytes plain;
  // Inflation stops as soon as the output passes the stored length.
  if (!ZlibCodec::Get().Decompress(envelope->Data(), plain, length) || plain.size() != length) return false;
  return MakeItem(plain, nullptr, result);
}

bool CItem::DecompressXz(CItem*& result) {
  result = nullptr;
  auto* envelope = dynamic_cast<CCompressedDataItem*>(this);
  if (!envelope) return false;
  // The same exact match with the stored length applies here as for the zlib kind.
  const std::uint32_t length = envelope->GetField();
  Bytes plain;
  if (!CStreamXZ::Instance().Decompress(envelope->Data(), plain, length) || plain.size() != length) return false;
  return MakeItem(plain, nullptr, result);
}

// ---- the name of the secret ----

bool CItem::GetSecurityEntityId(std::string& id) const {
  // Only these three kinds carry a name part. On failure id keeps its old value.
  if (m_kind != kKindEncrypted && m_kind != kKindEncrypted2 && m_kind != kKindSigned) return false;
  auto* child = Part<CSecurityEntityIDItem>(this, kSecurityEntityIdItemType);
  if (!child) return false;
  // An empty name is copied and reported as success, whereas GetId on the part itself returns
  // false for it.
  id.assign(child->Data().begin(), child->Data().end());
  return true;
}

bool CItem::SetSecurityEntityId(const std::string& id) {
  if (m_kind != kKindEncrypted && m_kind != kKindEncrypted2 && m_kind != kKindSigned) return false;
  auto* child = Part<CSecurityEntityIDItem>(this, kSecurityEntityIdItemType);
  if (!child) return false;
  // Only the stored name changes, not the sealed bytes, so the key source must know the same
  // secret under the new name.
  child->SetId(id);
  return true;
}

bool CSecurityEntityIDItem::GetId(std::string& id) const {
  id.clear();
  if (Data().empty()) return false;
  id.assign(Data().begin(), Data().end());
  return true;
}

bool CSecurityEntityIDItem::Matches(const std::string& id) const {
  // The form with both end iterators also compares lengths, so "ab" doesn't match "abc". The cast
  // matters where char is signed: byte 0xE9 is 233, but the same char would be -23 and compare
  // unequal.
  return std::equal(Data().begin(), Data().end(), id.begin(), id.end(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

bool CSecurityEntityIDItem::Matches(const CSecurityEntityIDItem* other) const {
  if (other == this) return true;
  // Null matches nothing, while two parts with empty names match each other.
  if (!other) return false;
  return Matches(std::string(other->Data().begin(), other->Data().end()));
}

}  // namespace vrn::stream
