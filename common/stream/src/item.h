// The item tree: typed items, each a 12-byte header followed by body bytes or
// child items, with a process-wide registry from type codes to item classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/app/event.h"
#include "common/stream/src/item_header.h"
#include "common/stream/src/item_visitor.h"
#include "common/stream/src/key_source.h"
#include "common/stream/src/stream.h"

namespace vrn::stream {

class CRootItem;

// Items nest no deeper than this while read, and an unwrap opens no more envelope
// layers; deeper input fails (a crafted file must not exhaust the stack or loop).
inline constexpr int kMaxItemDepth = 256;

class CItem {
 public:
  CItem(std::uint32_t type, std::uint8_t version, std::uint8_t kind = kKindPlain);
  CItem(const CItem&) = delete;
  CItem& operator=(const CItem&) = delete;

  virtual long AddRef();
  virtual long Release();
  virtual CRootItem* GetRoot();
  // Reads the item whose header the stream has just opened (ReadItemHeader).
  virtual bool Read(IStream* stream);
  virtual bool Write(IStream* stream);
  virtual bool Accept(IItemVisitor* visitor) = 0;
  virtual ~CItem();

  std::uint32_t GetType() const { return m_type; }
  std::uint8_t GetVersion() const { return m_version; }
  std::uint8_t GetKind() const { return m_kind; }
  CItem* GetParent() const { return m_parent; }
  long GetRefCount() const { return m_refs; }
  // Stream offset just behind the header, from the last read or write.
  std::uint64_t GetPosition() const { return m_position; }

  // Children; a returned child carries no extra reference.
  bool AddChild(CItem* item);
  bool AddChildFirst(CItem* item);
  bool RemoveChild(CItem* item);
  bool ReplaceChild(CItem* oldItem, CItem* newItem);
  void RemoveAllChildren();
  bool AdoptChildren(CItem* other);
  void ReverseChildren();
  std::size_t GetChildCount() const { return m_children.size(); }
  CItem* GetChild(std::size_t index) const { return index < m_children.size() ? m_children[index] : nullptr; }
  CItem* FindChild(std::uint32_t type) const;
  CItem* FindChild(std::uint32_t type, std::uint8_t version) const;
  CItem* FindLastChild(std::uint32_t type, std::uint8_t version) const;

  void FillHeader(CItemHeader& header) const;
  IKeySource* GetKeySource() const;
  void SetKeySource(IKeySource* source);
  bool PatchLengths(IStream* stream);
  bool AcceptChildren(IItemVisitor* visitor);

  std::size_t SaveToBuffer(Bytes& bytes);
  bool LoadFromBuffer(const Bytes& bytes);
  bool CopyFrom(CItem* other);
  bool SaveToStream(IStream* stream);
  bool SaveToFile(const std::wstring& path);
  bool WriteToFile(const std::wstring& path);
  bool LoadFromFile(const std::wstring& path);

  // The plain item inside a wrapper (this item itself when plain), with one reference for the caller.
  // With require set, a signature that does not verify at any level fails the whole unwrap.
  bool Unwrap(CItem*& result, bool require);

  // Envelopes of this item: kind 30 (zlib) and kind 31 (XZ, flags as CStreamXZ::Compress).
  bool Compress(CItem*& result);
  bool CompressXz(std::uint32_t flags, CItem*& result);
  // One level of an envelope of this item's kind (10, 11 or 50; 20; 30; 31), each with
  // one reference for the caller. VerifySignature delivers the item whenever the
  // envelope is intact and returns whether the signature verified (never without require).
  bool Decrypt(CItem*& result);
  bool VerifySignature(CItem*& result, bool require);
  bool Decompress(CItem*& result);
  bool DecompressXz(CItem*& result);
  // The name of the secret that sealed a kind-10, 11 or 20 envelope.
  bool GetSecurityEntityId(std::string& id) const;
  bool SetSecurityEntityId(const std::string& id);

  // Creation: each result carries one reference for the caller, or is none.
  static CItem* CreateItem(std::uint32_t type, bool strict);
  static CItem* CreateFromHeader(const CItemHeader& header, bool strict);
  static CItem* CreateFromBuffer(const Bytes& bytes, bool strict);
  // The item is returned even when its read failed (a cut file keeps what was read);
  // readOk, when given, tells whether the whole item was read.
  static CItem* ReadItem(IStream* stream, bool* readOk = nullptr);
  static CItem* LoadItemFromStream(IStream* stream, bool* readOk = nullptr);
  static CItem* LoadItemFromFile(const std::wstring& path, bool* readOk = nullptr);

 protected:
  virtual bool ReadBody(IStream* stream);
  virtual bool ReadChildren(IStream* stream);
  virtual bool ReadChild(IStream* stream, CItem* child);
  virtual bool LoadChild(IStream* stream, const CItemHeader& header);
  virtual bool WriteHeader(IStream* stream, CItemHeader& header);
  virtual bool WriteBody(IStream* stream);
  virtual bool WriteChildren(IStream* stream);
  // Opens one level of a wrapper by its kind; false for a plain item.
  virtual bool OpenWrapper(CItem*& result, bool require);

  void SetKindAndVersion(std::uint8_t kind, std::uint8_t version) {
    m_kind = kind;
    m_version = version;
  }

 private:
  bool SaveFile(const std::wstring& path, bool marker);

  long m_refs = 0;
  std::uint32_t m_type;
  std::uint8_t m_version;
  std::uint8_t m_kind;
  CItem* m_parent = nullptr;
  std::vector<CItem*> m_children;
  std::uint64_t m_position = 0;
  IKeySource* m_keySource = nullptr;
};

class CBinaryStreamItem;

// Argument of the root's binary-stream events: handlers read or write the body
// themselves and clear result to fail the item.
struct CBinaryStreamEventArgs {
  CBinaryStreamItem* item;
  IStream* stream;
  bool result;
};
using CBinaryStreamEvent = vrn::CEvent<CBinaryStreamEventArgs>;

class CRootItem : public CItem {
 public:
  CRootItem(std::uint32_t type, std::uint8_t version) : CItem(type, version) {}
  CRootItem* GetRoot() override;

  // Fired when a binary stream item below this root reads / writes its body.
  CBinaryStreamEvent& BinaryStreamRead() { return m_readEvent; }
  CBinaryStreamEvent& BinaryStreamWrite() { return m_writeEvent; }

 private:
  CBinaryStreamEvent m_readEvent;
  CBinaryStreamEvent m_writeEvent;
};

// Filled on the UI thread at start-up before anything is read; takes no lock.
class CItemRegistry {
 public:
  using Factory = CItem* (*)();
  static CItemRegistry& Instance();
  void Register(std::uint32_t type, Factory factory);  // adds or replaces
  CItem* Create(std::uint32_t type) const;             // none when unregistered

 private:
  std::unordered_map<std::uint32_t, Factory> m_factories;
};

// The standard item types that exist in this library.
void RegisterItemTypes();

}  // namespace vrn::stream
