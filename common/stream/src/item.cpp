/*
 * Builds, reads, writes and unwraps trees of reference-counted items, in which a child has one
 * parent and the parent's list holds one reference to it. Reading takes a header, lets
 * CreateFromHeader choose the class by kind and then by registered type, and calls Read, which
 * recurses through ReadChildren and LoadChild. Write goes down the same tree and fills in each
 * length once the body's end is known. RegisterItemTypes has to run before reading, or plain items
 * come back as CBinaryItem. Key sources are looked up towards the root, so one set at the top
 * serves the whole tree.
 */
#include "common/stream/src/item.h"

#include <algorithm>

#include "common/stream/src/file_io.h"
#include "common/stream/src/fs_items.h"
#include "common/stream/src/security_items.h"
#include "common/stream/src/value_items.h"
#include "common/stream/src/wrapper_items.h"

namespace vrn::stream {
namespace {

// Nesting of item reads on this thread, across streams and nested buffers.
thread_local int t_readDepth = 0;

// Counts one Read for as long as it lives, so every return path lowers the count again. With
// kMaxItemDepth reads open the innermost still passes, and one more fails, which bounds the
// recursion on crafted nesting.
struct ReadDepthScope {
  ReadDepthScope() { ++t_readDepth; }
  ~ReadDepthScope() { --t_readDepth; }
  bool TooDeep() const { return t_readDepth > kMaxItemDepth; }
};

constexpr std::uint8_t kFileMarker[4] = {0xFF, 0xFF, 0x00, 0x00};

}  // namespace

CItem::CItem(std::uint32_t type, std::uint8_t version, std::uint8_t kind)
    : m_type(type), m_version(version), m_kind(kind) {}

CItem::~CItem() {
  RemoveAllChildren();
  SetKeySource(nullptr);
}

long CItem::AddRef() { return ++m_refs; }

long CItem::Release() {
  // Kept in a local because m_refs no longer exists after the delete.
  long refs = --m_refs;
  if (refs <= 0) delete this;
  return refs;
}

// Climbs parent by parent. A CRootItem answers with itself only when it has no parent, and a tree
// whose top is another kind of item gives null.
CRootItem* CItem::GetRoot() { return m_parent ? m_parent->GetRoot() : nullptr; }

CRootItem* CRootItem::GetRoot() { return GetParent() ? GetParent()->GetRoot() : this; }

// ---- children ----

bool CItem::AddChild(CItem* item) {
  // An item that already has a parent is refused, so it cannot stand in two lists. To move one,
  // hold a reference, remove it from the old parent and then add it, since RemoveChild may destroy
  // it.
  if (!item || item->m_parent) return false;
  m_children.push_back(item);
  item->AddRef();
  item->m_parent = this;
  return true;
}

bool CItem::AddChildFirst(CItem* item) {
  if (!item || item->m_parent) return false;
  m_children.insert(m_children.begin(), item);
  item->AddRef();
  item->m_parent = this;
  return true;
}

bool CItem::RemoveChild(CItem* item) {
  if (!item || item->m_parent != this) return false;
  auto it = std::find(m_children.begin(), m_children.end(), item);
  if (it != m_children.end()) m_children.erase(it);
  item->m_parent = nullptr;
  item->Release();
  return true;
}

bool CItem::ReplaceChild(CItem* oldItem, CItem* newItem) {
  if (!oldItem || !newItem || oldItem->m_parent != this) return false;
  // Replacing a child with itself succeeds and changes nothing; a new item that stands elsewhere
  // in a tree is refused.
  if (newItem->m_parent) return oldItem == newItem;
  auto it = std::find(m_children.begin(), m_children.end(), oldItem);
  if (it == m_children.end()) return false;
  *it = newItem;
  newItem->AddRef();
  newItem->m_parent = this;
  oldItem->m_parent = nullptr;
  oldItem->Release();
  return true;
}

void CItem::RemoveAllChildren() {
  std::vector<CItem*> children;
  // The list is emptied before the first Release, so code run while a child is destroyed never
  // meets half-released entries here.
  children.swap(m_children);
  for (CItem* child : children) {
    child->m_parent = nullptr;
    child->Release();
  }
}

// Moves the pointers together with the references they stand for, so no count changes. The test
// for the item itself is needed because the loop would otherwise grow the vector it is iterating.
bool CItem::AdoptChildren(CItem* other) {
  if (!other || other == this) return true;
  for (CItem* child : other->m_children) {
    child->m_parent = this;
    m_children.push_back(child);
  }
  other->m_children.clear();
  return true;
}

void CItem::ReverseChildren() { std::reverse(m_children.begin(), m_children.end()); }

CItem* CItem::FindChild(std::uint32_t type) const {
  for (CItem* child : m_children)
    if (child->m_type == type) return child;
  return nullptr;
}

CItem* CItem::FindChild(std::uint32_t type, std::uint8_t version) const {
  for (CItem* child : m_children)
    if (child->m_type == type && child->m_version == version) return child;
  return nullptr;
}

CItem* CItem::FindLastChild(std::uint32_t type, std::uint8_t version) const {
  for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
    if ((*it)->m_type == type && (*it)->m_version == version) return *it;
  return nullptr;
}

// ---- header, key source, lengths ----

void CItem::FillHeader(CItemHeader& header) const {
  header.SetType(m_type);
  header.SetVersion(m_version);
  header.SetKind(m_kind);
}

IKeySource* CItem::GetKeySource() const {
  for (const CItem* item = this; item; item = item->m_parent)
    if (item->m_keySource) return item->m_keySource;
  return nullptr;
}

// Takes over the caller's reference without adding one and releases the old source. A source found
// through GetKeySource belongs to another item, so pass a Duplicate of it, as Unwrap does.
void CItem::SetKeySource(IKeySource* source) {
  if (m_keySource == source) return;
  if (m_keySource) m_keySource->Release();
  m_keySource = source;
}

bool CItem::PatchLengths(IStream* stream) {
  bool ok = true;
  // A change in one item's length changes that of every item around it, hence the climb.
  // PatchLength stands before "&& ok" so that one failure does not skip the remaining ancestors.
  // Each m_position must come from reading or writing this same stream.
  for (CItem* item = this; item; item = item->m_parent) ok = stream->PatchLength(item->m_position) && ok;
  return ok;
}

bool CItem::AcceptChildren(IItemVisitor* visitor) {
  if (m_children.empty()) return true;
  visitor->EnterChildren();
  // The child's result is ignored: a visitor that returns false for one child skips what lies
  // below it, not its siblings.
  for (CItem* child : m_children) child->Accept(visitor);
  return visitor->LeaveChildren();
}

// ---- writing ----

bool CItem::WriteHeader(IStream* stream, CItemHeader& header) {
  FillHeader(header);
  return stream->WriteItemHeader(header) == kItemHeaderSize;
}

bool CItem::WriteBody(IStream*) { return true; }

bool CItem::WriteChildren(IStream* stream) {
  for (CItem* child : m_children)
    if (!child->Write(stream)) return false;
  return true;
}

// The first header only reserves space; it is written again once the length is known. A body from
// position 100 to 105 gets length 5, without the padding after it, but that padding does count in
// the parent's length because the parent measures its end later. A body of 4294967296 bytes would
// be cast to length 0, so it fails. The final Seek runs after a failure too, leaving the stream
// behind the item.
bool CItem::Write(IStream* stream) {
  CItemHeader header;
  stream->Align();
  std::uint64_t start = stream->GetPosition();
  bool headerOk = WriteHeader(stream, header);
  std::uint64_t bodyStart = stream->GetPosition();
  m_position = bodyStart;
  bool ok = headerOk && WriteBody(stream) && WriteChildren(stream);
  std::uint64_t end = stream->GetPosition();
  if (end - bodyStart > UINT32_MAX) ok = false;  // the length field cannot hold it
  stream->Align();
  std::uint64_t padded = stream->GetPosition();
  stream->Seek(start, true);
  header.SetLength(static_cast<std::uint32_t>(end - bodyStart));
  if (ok) ok = stream->WriteItemHeader(header) == kItemHeaderSize;
  stream->Seek(padded, true);
  return ok;
}

// ---- reading ----

bool CItem::Read(IStream* stream) {
  ReadDepthScope depth;
  if (depth.TooDeep()) return false;
  const CItemHeader* header = stream->GetCurrentHeader();
  m_position = stream->GetPosition();
  if (header && header->HasBody()) return ReadBody(stream);
  return ReadChildren(stream);
}

// Refuses a header that announces a body when the class does not override this, while the base
// WriteBody succeeds by writing nothing.
bool CItem::ReadBody(IStream*) { return false; }

bool CItem::ReadChildren(IStream* stream) {
  // Constructors may have added default children, such as a folder's properties; without this the
  // loaded ones would stand beside them.
  RemoveAllChildren();
  stream->Align();
  bool ok = true;
  while (ok) {
    CItemHeader header;
    // No further header means the end of the children and counts as success. Each header that was
    // read is closed with EndItem, even when its child failed.
    if (!stream->ReadItemHeader(header)) break;
    ok = LoadChild(stream, header);
    stream->EndItem(header);
    stream->Align();
  }
  return ok;
}

bool CItem::ReadChild(IStream* stream, CItem* child) {
  child->m_parent = this;  // lets GetRoot and GetKeySource work while the child reads
  bool ok = child->Read(stream);
  // AddChild refuses an item with a parent, so the temporary link has to go before LoadChild adds
  // the child.
  child->m_parent = nullptr;
  return ok;
}

bool CItem::LoadChild(IStream* stream, const CItemHeader& header) {
  if (header.GetMagic() != kItemMagic) return false;
  CItem* child = CreateFromHeader(header, false);
  if (!child) return false;
  bool ok = ReadChild(stream, child);
  if (ok) AddChild(child);
  // Drops the reference from creation: a child that was added lives on through the list, and one
  // that failed to read is destroyed.
  child->Release();
  return ok;
}

// ---- serialisation ----

std::size_t CItem::SaveToBuffer(Bytes& bytes) {
  CMemoryStream stream;
  Write(&stream);
  return stream.GetBuffer(bytes);
}

bool CItem::LoadFromBuffer(const Bytes& bytes) {
  CMemoryReadStream stream(bytes);
  stream.Align();
  CItemHeader header;
  if (!stream.ReadItemHeader(header)) return false;
  if (header.GetMagic() != kItemMagic || header.GetType() != m_type) {
    stream.EndItem(header);
    return false;
  }
  // The object keeps its class and only takes over kind and version, with an unknown kind stored
  // as plain. These stay changed even if Read fails, so a failed load does not restore the earlier
  // state.
  SetKindAndVersion(IsKnownKind(header.GetKind()) ? header.GetKind() : std::uint8_t{kKindPlain}, header.GetVersion());
  bool ok = Read(&stream);
  stream.EndItem(header);
  return ok;
}

bool CItem::CopyFrom(CItem* other) {
  if (!other) return false;
  Bytes bytes;
  if (other->SaveToBuffer(bytes) == 0) return false;
  return LoadFromBuffer(bytes);
}

bool CItem::SaveToStream(IStream* stream) {
  stream->Seek(0, true);
  bool marker = stream->Write(kFileMarker, sizeof kFileMarker) == sizeof kFileMarker;
  return Write(stream) && marker;
}

bool CItem::SaveFile(const std::wstring& path, bool marker) {
  return detail::SaveFileAtomically(path, [&](CFileStream& file) {
    bool ok = marker ? SaveToStream(&file) : Write(&file);
    return file.SetEndOfFile() && ok;  // keeps the trailing alignment, as in a buffer
  });
}

bool CItem::SaveToFile(const std::wstring& path) { return SaveFile(path, true); }

bool CItem::WriteToFile(const std::wstring& path) { return SaveFile(path, false); }

bool CItem::LoadFromFile(const std::wstring& path) {
  Bytes bytes;
  return detail::ReadWholeFile(path, bytes) && LoadFromBuffer(bytes);
}

// ---- creation ----

CItem* CItem::CreateItem(std::uint32_t type, bool strict) {
  CItem* item = CItemRegistry::Instance().Create(type);
  // An unregistered type becomes a binary item that keeps its type number, unless strict asks for
  // null.
  if (!item && !strict) item = new CBinaryItem(type, 0);
  if (item) item->AddRef();
  return item;
}

// Kind is decided before type: an encrypted folder becomes a CEncryptedItem that carries the
// folder type, and the registry is asked only for plain items. So strict has no effect on
// envelopes. The caller owns one reference to the result.
CItem* CItem::CreateFromHeader(const CItemHeader& header, bool strict) {
  std::uint32_t type = header.GetType();
  std::uint8_t version = header.GetVersion(), kind = header.GetKind();
  CItem* item = nullptr;
  switch (kind) {
    case kKindPlain:
      item = CreateItem(type, strict);
      if (item) item->m_version = version;
      return item;
    case kKindEncrypted:
    case kKindEncrypted2: item = new CEncryptedItem(type, version, kind); break;
    case kKindSigned: item = new CSignedItem(type, version); break;
    case kKindCompressed:
    case kKindCompressedXz: item = new CCompressedDataItem(type, version, kind); break;
    case kKindIndexEncrypted: item = new CIndexEncryptedItem(type, version); break;
    default: return nullptr;
  }
  item->AddRef();
  return item;
}

// Reads the header only, so the item comes back without the buffer's contents; call LoadFromBuffer
// with the same bytes to fill it.
CItem* CItem::CreateFromBuffer(const Bytes& bytes, bool strict) {
  CMemoryReadStream stream(bytes);
  stream.Align();
  CItemHeader header;
  if (!stream.ReadItemHeader(header)) return nullptr;
  CItem* item = header.GetMagic() == kItemMagic ? CreateFromHeader(header, strict) : nullptr;
  stream.EndItem(header);
  return item;
}

CItem* CItem::ReadItem(IStream* stream, bool* readOk) {
  if (readOk) *readOk = false;
  stream->Align();
  CItemHeader header;
  if (!stream->ReadItemHeader(header)) return nullptr;
  CItem* item = CreateFromHeader(header, false);
  if (item) {
    // A failed read still returns the item with whatever was loaded, so only readOk tells a
    // partial tree from a complete one.
    bool ok = item->Read(stream);
    if (readOk) *readOk = ok;
  }
  stream->EndItem(header);
  return item;
}

CItem* CItem::LoadItemFromStream(IStream* stream, bool* readOk) {
  stream->Seek(0, true);
  std::uint8_t marker[4];
  std::uint64_t p = stream->GetPosition();
  bool hasMarker = stream->Read(marker, 4) == 4 && std::equal(marker, marker + 4, kFileMarker);
  if (!hasMarker) stream->Seek(p, true);
  return ReadItem(stream, readOk);
}

CItem* CItem::LoadItemFromFile(const std::wstring& path, bool* readOk) {
  if (readOk) *readOk = false;
  CFileStream file;
  if (!file.Open(path, kGenericRead, kOpenExisting)) return nullptr;
  return LoadItemFromStream(&file, readOk);
}

// ---- wrappers ----

bool CItem::Unwrap(CItem*& result, bool require) {
  result = nullptr;
  if (m_kind == kKindPlain) {
    AddRef();
    result = this;
    return true;
  }
  CItem* inner = nullptr;
  if (!OpenWrapper(inner, require) || !inner) return false;
  IKeySource* source = GetKeySource();
  // Layers are counted: an envelope can open to a copy of itself (a compression
  // quine), and a crafted file must not keep the unwrap going for ever.
  for (int level = 1; inner->m_kind != kKindPlain; ++level) {
    // The call before the loop opened one layer. Were the limit 3, levels 1 and 2 would open two
    // more, and a result still wrapped at level 3 would fail.
    if (level >= kMaxItemDepth) {
      inner->Release();
      return false;
    }
    // An opened layer may have no parent to inherit keys from, so it gets a duplicate of its own.
    if (source) inner->SetKeySource(source->Duplicate());
    CItem* next = nullptr;
    if (!inner->OpenWrapper(next, require) || !next) {
      if (require && inner->m_kind == kKindSigned) {  // an unverified layer fails the whole unwrap
        inner->Release();
        return false;
      }
      // True therefore does not promise a plain result: an inner encrypted layer that stays shut
      // is returned as it is, even with require, so callers check its kind.
      inner->SetKeySource(nullptr);  // stops here: the unopened wrapper is the result
      break;
    }
    inner->Release();
    inner = next;
  }
  // Lets envelopes deeper inside the plain result find keys by climbing to it.
  if (!inner->m_keySource && source && inner->m_kind == kKindPlain) inner->SetKeySource(source->Duplicate());
  result = inner;
  return true;
}

// ---- registry ----

CItemRegistry& CItemRegistry::Instance() {
  static CItemRegistry registry;
  return registry;
}

// A second registration replaces the first, and a null factory removes the type. No lock is taken,
// so register before other threads start reading.
void CItemRegistry::Register(std::uint32_t type, Factory factory) {
  if (factory)
    m_factories[type] = factory;
  else
    m_factories.erase(type);
}

CItem* CItemRegistry::Create(std::uint32_t type) const {
  auto it = m_factories.find(type);
  return it == m_factories.end() ? nullptr : it->second();
}

// Envelope classes are absent because CreateFromHeader picks them by kind. Calling this again only
// overwrites the same entries.
void RegisterItemTypes() {
  CItemRegistry& r = CItemRegistry::Instance();
  r.Register(kBinaryItemType, [] { return static_cast<CItem*>(new CBinaryItem(kBinaryItemType, 0)); });
  r.Register(kBinaryStreamItemType, [] { return static_cast<CItem*>(new CBinaryStreamItem()); });
  r.Register(kPropertiesItemType, [] { return static_cast<CItem*>(new CPropertiesItem(0)); });
  r.Register(kPropertyItemType, [] { return static_cast<CItem*>(new CPropertyItem()); });
  r.Register(kStringItemType, [] { return static_cast<CItem*>(new CStringItem()); });
  r.Register(kNumericItemType, [] { return static_cast<CItem*>(new CNumericItem()); });
  r.Register(kCipherTextItemType, [] { return static_cast<CItem*>(new CCipherTextItem()); });
  r.Register(kEncryptBlockKeyItemType, [] { return static_cast<CItem*>(new CEncryptBlockKeyItem()); });
  r.Register(kEncryptPasswordSeedItemType, [] { return static_cast<CItem*>(new CEncryptPasswordSeedItem()); });
  r.Register(kSecurityEntityIdItemType, [] { return static_cast<CItem*>(new CSecurityEntityIDItem()); });
  r.Register(kSigItemType, [] { return static_cast<CItem*>(new CSigItem()); });
  r.Register(kArchiveItemType, [] { return static_cast<CItem*>(new CArchiveItem()); });
  r.Register(kByteCodeItemType, [] { return static_cast<CItem*>(new CByteCodeItem()); });
  r.Register(kByteCodeDataItemType, [] { return static_cast<CItem*>(new CByteCodeDataItem()); });
  r.Register(kByteCodeProgramItemType, [] { return static_cast<CItem*>(new CByteCodeProgramItem()); });
  r.Register(kByteCodeJumpTableItemType, [] { return static_cast<CItem*>(new CByteCodeJumpTableItem()); });
  r.Register(kDataStoreItemType, [] { return static_cast<CItem*>(new CDataStoreItem()); });
  r.Register(kDataStoresItemType, [] { return static_cast<CItem*>(new CDataStoresItem()); });
  r.Register(kFolderItemType, [] { return static_cast<CItem*>(new CFolderItem()); });
  r.Register(kFileItemType, [] { return static_cast<CItem*>(new CFileItem()); });
}

}  // namespace vrn::stream
