/*
 * Moves the bodies of the value items between memory, streams and files, and keeps named
 * properties as small subtrees. Bytes and text share the four templates at the top, while a stream
 * item passes its body on to handlers at the root of its tree. A property holds its name as child
 * 0 and its value as child 1, and setting a value of another class swaps that child. The property
 * set finds its entries by a linear search and holds its re-entrant lock across search, change and
 * event, so its methods can call one another and handlers can call back on the same thread.
 */
#include "common/stream/src/value_items.h"

#include <algorithm>
#include <cstdint>

#include "common/app/checksum.h"
#include "common/app/conversion.h"
#include "common/stream/src/file_io.h"

namespace vrn::stream {
namespace {

// Reads the rest of the item's body into buffer. A stored length may claim more
// than the stream holds: the buffer then gets only the bytes that exist and the
// read fails, rather than allocating what the length says.
template <class Buffer>
bool ReadWholeBody(IStream* stream, Buffer& buffer) {
  // With a stored length of 1000 and 10 bytes left in the stream, n is 1000 and available is 10:
  // the buffer gets 10 bytes and the call returns false.
  std::uint64_t n = stream->GetRemaining();
  std::uint64_t available = std::min(n, stream->GetAvailable());
  buffer.assign(static_cast<std::size_t>(available), 0);
  // An empty body is valid. The assign above has already emptied the buffer, so old contents do
  // not survive.
  if (n == 0) return true;
  if (available < n) {
    if (available) stream->Read(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size());
    return false;
  }
  return stream->Read(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()) == n;
}

// No bytes means nothing to write and counts as success, which is how an empty string item ends up
// as a bare header.
template <class Buffer>
bool WriteWholeBody(IStream* stream, const Buffer& buffer) {
  if (buffer.empty()) return true;
  return stream->Write(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()) == buffer.size();
}

template <class Buffer>
bool ImportFile(const std::wstring& path, std::uint32_t share, Buffer& out) {
  // Reads into a local buffer first, so that a failed read leaves out unchanged.
  Bytes data;
  if (!detail::ReadWholeFile(path, data, share)) return false;
  out.assign(data.begin(), data.end());
  return true;
}

template <class Buffer>
bool ExportFile(const std::wstring& path, const Buffer& data) {
  // The callback's result tells the saver whether every byte was written.
  return detail::SaveFileAtomically(path, [&](CFileStream& file) { return WriteWholeBody(&file, data); });
}

}  // namespace

// ---- CBinaryItem ----

bool CBinaryItem::Accept(IItemVisitor* visitor) { return visitor->VisitBinary(this) && AcceptChildren(visitor); }

// Null or a zero count clears the item. Otherwise data must not point into this item's own bytes,
// because assign overwrites them while copying.
bool CBinaryItem::SetData(const void* data, std::size_t count) {
  if (!data || count == 0) {
    m_data.clear();
  } else {
    auto* p = static_cast<const std::uint8_t*>(data);
    m_data.assign(p, p + count);
  }
  return true;
}

std::uint32_t CBinaryItem::GetCrc32() const {
  std::uint32_t crc = 0;  // the CRC of no bytes; each further chunk continues from its register
  const std::uint8_t* p = m_data.data();
  for (std::size_t left = m_data.size(); left > 0;) {
    // Crc32Update is given a 32-bit count, so longer data goes through in pieces. On the first
    // pass ~crc is 0xFFFFFFFF, the usual CRC-32 start value; later it undoes the final inversion
    // of the previous piece.
    auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(left, UINT32_MAX));
    crc = vrn::Crc32Update(p, chunk, ~crc);
    p += chunk;
    left -= chunk;
  }
  return crc;
}

bool CBinaryItem::ImportFromFile(const std::wstring& path) { return ImportFile(path, kFileShareRead, m_data); }

bool CBinaryItem::ExportToFile(const std::wstring& path) const { return ExportFile(path, m_data); }

// Unlike an import, a read that fails has already replaced the old bytes with whatever could be
// read.
bool CBinaryItem::ReadBody(IStream* stream) { return ReadWholeBody(stream, m_data); }

bool CBinaryItem::WriteBody(IStream* stream) { return WriteWholeBody(stream, m_data); }

// ---- CBinaryStreamItem ----

bool CBinaryStreamItem::Accept(IItemVisitor* visitor) {
  return visitor->VisitBinaryStream(this) && AcceptChildren(visitor);
}

// The result starts as true, so an event without handlers succeeds; a handler reports failure by
// clearing it. The arguments live on the stack, so a handler must not keep the pointer after it
// returns.
bool CBinaryStreamItem::FireRootEvent(IStream* stream, bool reading) {
  CRootItem* root = GetRoot();
  if (!root) return false;
  CBinaryStreamEventArgs args{this, stream, true};
  (reading ? root->BinaryStreamRead() : root->BinaryStreamWrite()).Fire(&args);
  return args.result;
}

bool CBinaryStreamItem::ReadBody(IStream* stream) { return FireRootEvent(stream, true); }

bool CBinaryStreamItem::WriteBody(IStream* stream) { return FireRootEvent(stream, false); }

// ---- CStringItem ----

bool CStringItem::Accept(IItemVisitor* visitor) { return visitor->VisitString(this) && AcceptChildren(visitor); }

void CStringItem::GetValue(std::wstring& out) const { out = Utf8ToWide(m_text); }

bool CStringItem::SetValue(const std::string& text) {
  if (text == m_text) return false;
  m_text = text;
  return true;
}

// Compares after conversion, so wide and UTF-8 forms of the same text count as equal.
bool CStringItem::SetValue(const std::wstring& text) { return SetValue(WideToUtf8(text)); }

// Takes the file's bytes as they are, without conversion, and does not tell whether the text
// changed.
bool CStringItem::ImportFromFile(const std::wstring& path) { return ImportFile(path, 0, m_text); }

bool CStringItem::ExportToFile(const std::wstring& path) const { return ExportFile(path, m_text); }

bool CStringItem::ReadBody(IStream* stream) { return ReadWholeBody(stream, m_text); }

bool CStringItem::WriteBody(IStream* stream) { return WriteWholeBody(stream, m_text); }

// ---- CNumericItem ----

bool CNumericItem::Accept(IItemVisitor* visitor) { return visitor->VisitNumeric(this) && AcceptChildren(visitor); }

// The two smaller types are unsigned: FE as type 0 gives 254, not -2. Type 2 keeps its sign, so FF
// FF FF FF gives -1. An unknown type leaves out untouched.
bool CNumericItem::GetInt32(std::int32_t& out) const {
  const CNumeric& r = m_record;
  switch (r.type) {
    case CNumeric::kUInt8: out = r.value[0]; return true;
    case CNumeric::kUInt16: out = r.value[0] | (r.value[1] << 8); return true;
    case CNumeric::kInt32: out = static_cast<std::int32_t>(LoadLe32(r.value)); return true;
    default: return false;
  }
}

bool CNumericItem::SetInt32(std::int32_t value) {
  std::uint8_t bytes[4];
  StoreLe32(bytes, static_cast<std::uint32_t>(value));
  // The type counts as part of the record: setting 5 over a stored one-byte 5 is a change, because
  // the type goes from 0 to 2.
  bool changed = m_record.type != CNumeric::kInt32 || std::memcmp(m_record.value, bytes, 4) != 0;
  m_record.type = CNumeric::kInt32;
  std::memcpy(m_record.value, bytes, 4);
  return changed;
}

// ---- CPropertyItem ----

CPropertyItem::CPropertyItem() : CItem(kPropertyItemType, 0) { AddChild(new CStringItem()); }

// The name child is added at construction so that it takes index 0 and a value added later takes
// index 1. A null name becomes an empty one.
CPropertyItem::CPropertyItem(const char* name) : CItem(kPropertyItemType, 0) {
  AddChild(new CStringItem(std::string(name ? name : "")));
}

bool CPropertyItem::Accept(IItemVisitor* visitor) { return visitor->VisitProperty(this) && AcceptChildren(visitor); }

// The pointer refers to the text inside the name child, so it is good only as long as that child
// lives.
const std::string* CPropertyItem::GetName() const {
  auto* name = dynamic_cast<CStringItem*>(GetChild(0));
  return name ? &name->GetValue() : nullptr;
}

// The result says whether there is a name child, not whether the name changed, and no Changed
// event is fired from here.
bool CPropertyItem::SetName(const std::string& name) {
  auto* child = dynamic_cast<CStringItem*>(GetChild(0));
  if (!child) return false;
  child->SetValue(name);
  return true;
}

void CPropertyItem::SetValueItem(CItem* item) {
  CItem* current = ValueChild();
  if (!item || item == current) return;
  // Removing the old value before adding the new one lets the new one take index 1 again, where
  // ValueChild looks. A null item is ignored, so this method cannot clear a value.
  if (current) RemoveChild(current);
  AddChild(item);
}

bool CPropertyItem::AcceptValue(IItemVisitor* visitor) {
  CItem* value = ValueChild();
  return value && value->Accept(visitor);
}

template <class T, class Make>
T* CPropertyItem::EnsureValue(Make make, bool& created) {
  created = false;
  if (auto* value = dynamic_cast<T*>(ValueChild())) return value;
  created = true;
  T* value = make();
  // The extra reference keeps the new item alive while it is put into the tree. After the Release
  // the caller holds a borrowed pointer that rests on the tree.
  value->AddRef();
  SetValueItem(value);
  value->Release();
  return value;
}

// There is no conversion between kinds: a string child holding "5" is not a number and gives
// false.
bool CPropertyItem::GetValue(std::int32_t& out) const {
  auto* value = dynamic_cast<CNumericItem*>(ValueChild());
  return value && value->GetInt32(out);
}

bool CPropertyItem::GetValue(std::string& out) const {
  auto* value = dynamic_cast<CStringItem*>(ValueChild());
  if (!value) return false;
  value->GetValue(out);
  return true;
}

bool CPropertyItem::GetValue(std::wstring& out) const {
  auto* value = dynamic_cast<CStringItem*>(ValueChild());
  if (!value) return false;
  value->GetValue(out);
  return true;
}

bool CPropertyItem::GetValue(SYSTEMTIME& out) const {
  auto* value = dynamic_cast<CBinaryItem*>(ValueChild());
  // Only a value of exactly the record's size is a record.
  if (!value || value->Data().size() != sizeof(SYSTEMTIME)) return false;
  // Copies bytes rather than casting the pointer, because a byte buffer is not a SYSTEMTIME
  // object.
  std::memcpy(&out, value->Data().data(), sizeof(SYSTEMTIME));
  return true;
}

// A value child of another class (or none) being replaced counts as a change,
// even when the new value equals the new child's initial one.
bool CPropertyItem::SetValue(std::int32_t value) {
  bool created;
  bool changed = EnsureValue<CNumericItem>([] { return new CNumericItem(); }, created)->SetInt32(value);
  return changed || created;
}

bool CPropertyItem::SetValue(const std::string& text) {
  bool created;
  bool changed = EnsureValue<CStringItem>([] { return new CStringItem(); }, created)->SetValue(text);
  return changed || created;
}

bool CPropertyItem::SetValue(const std::wstring& text) { return SetValue(WideToUtf8(text)); }

// Does not compare with the old bytes, so setting an equal record again still makes the set fire
// its event.
bool CPropertyItem::SetValue(const SYSTEMTIME& record) {
  bool created;
  EnsureValue<CBinaryItem>([] { return new CBinaryItem(kBinaryItemType, 0); }, created)->SetData(&record, sizeof record);
  return true;
}

// ---- CPropertiesItem ----

bool CPropertiesItem::Accept(IItemVisitor* visitor) {
  // Held for the whole walk, so a visitor may use the set from this thread while other threads
  // wait.
  plat::CriticalSectionLock lock(m_lock);
  return visitor->VisitProperties(this) && AcceptChildren(visitor);
}

// The first match in child order wins, so a later property of the same name stays hidden. Children
// that are not properties or have no name are passed over.
CPropertyItem* CPropertiesItem::FindProperty(const std::string& name) {
  plat::CriticalSectionLock lock(m_lock);
  for (std::size_t i = 0, n = GetChildCount(); i < n; ++i) {
    auto* property = dynamic_cast<CPropertyItem*>(GetChild(i));
    if (!property) continue;
    const std::string* own = property->GetName();
    if (own && *own == name) return property;
  }
  return nullptr;
}

bool CPropertiesItem::GetValue(const std::string& name, std::int32_t& out) {
  // FindProperty takes the lock again, which works because it is re-entrant. This outer hold keeps
  // the property from being removed between the search and the read.
  plat::CriticalSectionLock lock(m_lock);
  CPropertyItem* property = FindProperty(name);
  return property && property->GetValue(out);
}

bool CPropertiesItem::GetValue(const std::string& name, SYSTEMTIME& out) {
  plat::CriticalSectionLock lock(m_lock);
  CPropertyItem* property = FindProperty(name);
  return property && property->GetValue(out);
}

bool CPropertiesItem::GetValue(const std::string& name, std::wstring& out) {
  plat::CriticalSectionLock lock(m_lock);
  CPropertyItem* property = FindProperty(name);
  return property && property->GetValue(out);
}

template <class V>
bool CPropertiesItem::SetAndNotify(const std::string& name, const V& value) {
  plat::CriticalSectionLock lock(m_lock);
  CPropertyItem* property = FindProperty(name);
  if (!property) {
    property = new CPropertyItem(name.c_str());
    AddChild(property);
  }
  // A property just created has no value child, so SetValue reports a change even for 0, and the
  // event fires. An equal value on an existing property stops here.
  if (!property->SetValue(value)) return false;
  // Fires after the value is in place, so handlers read the new one.
  m_changed.Fire(property);
  return true;
}

bool CPropertiesItem::SetValue(const std::string& name, std::int32_t value) { return SetAndNotify(name, value); }

bool CPropertiesItem::SetValue(const std::string& name, const SYSTEMTIME& record) {
  return SetAndNotify(name, record);
}

bool CPropertiesItem::SetValue(const std::string& name, const std::wstring& text) { return SetAndNotify(name, text); }

bool CPropertiesItem::RemoveProperty(const std::string& name) {
  plat::CriticalSectionLock lock(m_lock);
  CPropertyItem* property = FindProperty(name);
  if (!property) return false;
  // Keeps the property alive beyond RemoveChild, so that handlers can still read its name and
  // value although the set no longer holds it.
  property->AddRef();
  RemoveChild(property);
  m_changed.Fire(property);
  property->Release();
  return true;
}

void CPropertiesItem::ForEachProperty(const std::function<void(CPropertyItem*)>& fn) {
  plat::CriticalSectionLock lock(m_lock);
  // Reads the count again on each turn because fn may change the set. If fn removes the property
  // it was given, the next one moves into its index and is passed over.
  for (std::size_t i = 0; i < GetChildCount(); ++i)
    if (auto* property = dynamic_cast<CPropertyItem*>(GetChild(i))) fn(property);
}

// One lock spans the loading of all children, so another thread using the locked methods does not
// see a half-read set.
bool CPropertiesItem::ReadChildren(IStream* stream) {
  plat::CriticalSectionLock lock(m_lock);
  return CItem::ReadChildren(stream);
}

bool CPropertiesItem::WriteChildren(IStream* stream) {
  plat::CriticalSectionLock lock(m_lock);
  return CItem::WriteChildren(stream);
}

}  // namespace vrn::stream
