/*
 * Serves the metadata in a shared memory image to automation clients as a tree of COM objects. The
 * metadata object holds a reader, which is shared between objects opened with the same pair of
 * names, and each of its getters reads the image afresh. Details and channels are copied into new
 * collections, so what a client holds is a snapshot that later changes to the image do not touch.
 * A channel makes its own details, display and encoding objects when first asked. The table of
 * readers has no lock and relies on use from the UI thread.
 */
#include "server/app/metadata_objects.h"

#include <map>
#include <utility>

#include "platform/base/unicode.h"
#include "server/app/com_answers.h"

using q7::automation::GiveAt;
using q7::automation::ReleaseAll;

namespace {

// The image's narrow texts are UTF-8, as the export writes them.
HRESULT GiveText(const std::string& text, BSTR* out) {
  if (!out) return E_POINTER;
  // The length is passed along rather than found from a terminator, so a null character inside the
  // text does not cut it short.
  const std::wstring wide = plat::Utf8ToWideString(text);
  *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  // Empty text still yields an allocated string of length 0, so null here means only that the
  // allocation failed.
  return *out ? S_OK : E_OUTOFMEMORY;
}

// T is deduced from both arguments and must come out the same, which is why callers cast the value
// or name T outright.
template <class T>
HRESULT GiveValue(T value, T* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// One new object per record, each with one reference, appended; false when memory ran out.
template <class Element, class Record, class InitFn>
bool Fill(std::vector<com::CComObject<Element>*>& items, const std::vector<Record>& records, InitFn init) {
  // Reserving first means push_back does not reallocate, so it cannot fail while an element's
  // reference is held only by the local pointer.
  items.reserve(records.size());
  for (const Record& record : records) {
    com::CComObject<Element>* element = q7::automation::MakeObject<Element>();
    // Elements made so far stay in items. The Create methods then release the collection, whose
    // FinalRelease passes them to ReleaseAll.
    if (!element) return false;
    element->AddRef();
    init(*element, record);
    items.push_back(element);
  }
  return true;
}

// The table holds weak references, so it finds a reader for sharing without keeping it alive; the
// metadata objects own the readers.
std::map<std::wstring, std::weak_ptr<q7::CMetaDataReader>>& Readers() {
  static std::map<std::wstring, std::weak_ptr<q7::CMetaDataReader>> readers;  // UI thread only
  return readers;
}

}  // namespace

namespace q7 {

std::shared_ptr<CMetaDataReader> CMetaDataReader::Open(const std::wstring& imageName, const std::wstring& mutexName) {
  // The line break keeps pairs apart that would otherwise run together: "ab" with "c" and "a" with
  // "bc" would both give "abc".
  const std::wstring key = imageName + L'\n' + mutexName;
  auto& readers = Readers();
  if (const auto found = readers.find(key); found != readers.end())
    if (std::shared_ptr<CMetaDataReader> open = found->second.lock()) return open;
  std::shared_ptr<CMetaDataReader> reader(new CMetaDataReader());
  // On failure the reader is destroyed with m_key still empty. Its destructor then matches no
  // entry, since every stored key contains at least the line break.
  if (!reader->m_memory.Create(mutexName, imageName)) return nullptr;
  reader->m_key = key;
  // Stored only once the memory is open, so a failed attempt leaves no entry. An expired entry
  // under the same key is overwritten.
  readers[key] = reader;
  return reader;
}

std::size_t CMetaDataReader::OpenCount() {
  std::size_t n = 0;
  // An expired entry adds 0 and a live one 1, so the sum is the number of readers still in use.
  for (const auto& [key, reader] : Readers()) n += !reader.expired();
  return n;
}

// The last strong reference is already gone when this runs, so the reader's own entry shows as
// expired. An entry that is not expired belongs to a successor and must stay, or the next Open
// would not find that one.
CMetaDataReader::~CMetaDataReader() {
  auto& readers = Readers();
  // Only the entry of this reader: a later one of the same names may stand there already.
  if (const auto found = readers.find(m_key); found != readers.end() && found->second.expired()) readers.erase(found);
}

// Copies the image out of the shared memory first and parses the copy; false when either step
// fails.
bool CMetaDataReader::Read(mmap::CImageMetaData& image) {
  std::vector<std::uint8_t> bytes;
  return m_memory.ReadImage(bytes) && image.Read(bytes);
}

}  // namespace q7

// ---- details

const com::InterfaceEntry* CComQ7Detail::GetEntries() {
  // IDispatch is answered through the object's own interface, so both identifiers lead to the same
  // pointer. The row of nulls ends the table.
  static const com::InterfaceEntry e[] = {{&uuidof<IVrnQ7Detail>(), &com::CastTo<CComQ7Detail, IVrnQ7Detail>},
                                          {&uuidof<IDispatch>(), &com::CastTo<CComQ7Detail, IVrnQ7Detail>},
                                          {nullptr, nullptr}};
  return e;
}

// LONG is named because the literals 1 and 0 are int, which would not deduce to the same type as
// the LONG pointer.
HRESULT CComQ7Detail::get_IsNumeric(LONG* numeric) { return GiveValue<LONG>(m_detail.numeric ? 1 : 0, numeric); }
HRESULT CComQ7Detail::get_Name(BSTR* name) { return GiveText(m_detail.name, name); }
HRESULT CComQ7Detail::get_Value(BSTR* value) { return GiveText(m_detail.value, value); }
HRESULT CComQ7Detail::get_Unit(BSTR* unit) { return GiveText(m_detail.unit, unit); }

const com::InterfaceEntry* CComQ7Details::GetEntries() {
  static const com::InterfaceEntry e[] = {{&uuidof<IVrnQ7Details>(), &com::CastTo<CComQ7Details, IVrnQ7Details>},
                                          {&uuidof<IVrnCollection>(), &com::CastTo<CComQ7Details, IVrnQ7Details>},
                                          {&uuidof<IDispatch>(), &com::CastTo<CComQ7Details, IVrnQ7Details>},
                                          {nullptr, nullptr}};
  return e;
}

// Returns the collection with one reference that the caller must take over, with Attach rather
// than by assignment; null when memory ran out.
CComQ7Details* CComQ7Details::Create(const std::vector<q7::mmap::DetailInfo>& details) {
  auto* collection = com::CComObject<CComQ7Details>::CreateInstance();
  if (!collection) return nullptr;
  collection->AddRef();
  if (!Fill(collection->m_items, details,
            [](CComQ7Detail& detail, const q7::mmap::DetailInfo& record) { detail.Init(record); })) {
    // Gives up the reference added above, so a half-filled collection goes away together with the
    // elements it already holds.
    collection->Release();
    return nullptr;
  }
  return collection;
}

void CComQ7Details::FinalRelease() { ReleaseAll(m_items); }

HRESULT CComQ7Details::get_Count(LONG* count) { return GiveValue(static_cast<LONG>(m_items.size()), count); }

HRESULT CComQ7Details::get_Item(LONG index, IVrnQ7Detail** out) { return GiveAt(m_items, index, out); }

// ---- display and encoding

const com::InterfaceEntry* CComQ7ChannelDisplay::GetEntries() {
  static const com::InterfaceEntry e[] = {
      {&uuidof<IVrnQ7ChannelDisplay>(), &com::CastTo<CComQ7ChannelDisplay, IVrnQ7ChannelDisplay>},
      {&uuidof<IDispatch>(), &com::CastTo<CComQ7ChannelDisplay, IVrnQ7ChannelDisplay>},
      {nullptr, nullptr}};
  return e;
}

HRESULT CComQ7ChannelDisplay::get_Unit(BSTR* unit) { return GiveText(m_channel.unit, unit); }
HRESULT CComQ7ChannelDisplay::get_ScaleMin(double* value) { return GiveValue(m_channel.scaleMin, value); }
HRESULT CComQ7ChannelDisplay::get_ScaleMax(double* value) { return GiveValue(m_channel.scaleMax, value); }
HRESULT CComQ7ChannelDisplay::get_DPS(std::int16_t* value) {
  // The cast narrows to the 16-bit type of the interface and lets GiveValue deduce one type from
  // both arguments.
  return GiveValue(static_cast<std::int16_t>(m_channel.dps), value);
}

const com::InterfaceEntry* CComQ7ChannelEncoding::GetEntries() {
  static const com::InterfaceEntry e[] = {
      {&uuidof<IVrnQ7ChannelEncoding>(), &com::CastTo<CComQ7ChannelEncoding, IVrnQ7ChannelEncoding>},
      {&uuidof<IDispatch>(), &com::CastTo<CComQ7ChannelEncoding, IVrnQ7ChannelEncoding>},
      {nullptr, nullptr}};
  return e;
}

HRESULT CComQ7ChannelEncoding::get_Mul(double* value) { return GiveValue(m_channel.mul, value); }
HRESULT CComQ7ChannelEncoding::get_Div(double* value) { return GiveValue(m_channel.div, value); }
HRESULT CComQ7ChannelEncoding::get_Offset(double* value) { return GiveValue(m_channel.offset, value); }

// ---- channels

const com::InterfaceEntry* CComQ7Channel::GetEntries() {
  static const com::InterfaceEntry e[] = {{&uuidof<IVrnQ7Channel>(), &com::CastTo<CComQ7Channel, IVrnQ7Channel>},
                                          {&uuidof<IDispatch>(), &com::CastTo<CComQ7Channel, IVrnQ7Channel>},
                                          {nullptr, nullptr}};
  return e;
}

// The record is copied because the vector it comes from is local to the metadata object's
// get_Channels and is gone once that returns.
void CComQ7Channel::Init(const q7::mmap::ChannelInfo& channel, LONG realTimeValueId) {
  m_channel = channel;
  m_realTimeValueId = realTimeValueId;
}

// Drops only the channel's own references; a client that still holds one of these objects keeps it
// through its own.
void CComQ7Channel::FinalRelease() {
  m_details = nullptr;
  m_display = nullptr;
  m_encoding = nullptr;
}

HRESULT CComQ7Channel::get_Name(BSTR* name) { return GiveText(m_channel.name, name); }
HRESULT CComQ7Channel::get_SampleRate(double* rate) { return GiveValue(m_channel.rate, rate); }
HRESULT CComQ7Channel::get_MasterChannelId(std::int16_t* id) {
  return GiveValue(static_cast<std::int16_t>(m_channel.masterId), id);
}
HRESULT CComQ7Channel::get_RealTimeValueId(LONG* id) { return GiveValue(m_realTimeValueId, id); }

HRESULT CComQ7Channel::get_Details(IVrnQ7Details** out) {
  if (!out) return E_POINTER;
  if (!m_details) {
    // Attach takes over the reference Create added. Plain assignment would add a second one that
    // nothing releases, and the details would leak.
    m_details.Attach(CComQ7Details::Create(m_channel.details));
    if (!m_details) return E_OUTOFMEMORY;
  }
  // QueryInterface adds the client's reference, while m_details keeps its own, so a later call
  // hands out the same object.
  return m_details->QueryInterface(uuidof<IVrnQ7Details>(), reinterpret_cast<void**>(out));
}

// Made at the first read from the channel's own copy, then kept.
template <class Object, class Interface>
static HRESULT GiveKept(CComPtr<com::CComObject<Object>>& kept, const q7::mmap::ChannelInfo& channel, Interface** out) {
  if (!out) return E_POINTER;
  if (!kept) {
    com::CComObject<Object>* made = com::CComObject<Object>::CreateInstance();
    if (!made) return E_OUTOFMEMORY;
    made->Init(channel);
    // The new object has had no AddRef yet, so this assignment adds its first reference. Attach
    // would be wrong here, unlike for the details, whose Create adds one itself.
    kept = made;
  }
  return kept->QueryInterface(uuidof<Interface>(), reinterpret_cast<void**>(out));
}

HRESULT CComQ7Channel::get_Display(IVrnQ7ChannelDisplay** out) { return GiveKept(m_display, m_channel, out); }
HRESULT CComQ7Channel::get_Encoding(IVrnQ7ChannelEncoding** out) { return GiveKept(m_encoding, m_channel, out); }

const com::InterfaceEntry* CComQ7Channels::GetEntries() {
  static const com::InterfaceEntry e[] = {{&uuidof<IVrnQ7Channels>(), &com::CastTo<CComQ7Channels, IVrnQ7Channels>},
                                          {&uuidof<IVrnCollection>(), &com::CastTo<CComQ7Channels, IVrnQ7Channels>},
                                          {&uuidof<IDispatch>(), &com::CastTo<CComQ7Channels, IVrnQ7Channels>},
                                          {nullptr, nullptr}};
  return e;
}

CComQ7Channels* CComQ7Channels::Create(const std::vector<q7::mmap::ChannelInfo>& channels) {
  auto* collection = com::CComObject<CComQ7Channels>::CreateInstance();
  if (!collection) return nullptr;
  collection->AddRef();
  // Channels are numbered by their position in the image: for three records Fill calls the lambda
  // in order and they get 0, 1 and 2. The lambda must capture the counter by reference for the
  // count to carry on.
  LONG id = 0;
  if (!Fill(collection->m_items, channels,
            [&id](CComQ7Channel& channel, const q7::mmap::ChannelInfo& record) { channel.Init(record, id++); })) {
    collection->Release();
    return nullptr;
  }
  return collection;
}

void CComQ7Channels::FinalRelease() { ReleaseAll(m_items); }

HRESULT CComQ7Channels::get_Count(LONG* count) { return GiveValue(static_cast<LONG>(m_items.size()), count); }

HRESULT CComQ7Channels::get_Item(BSTR name, IVrnQ7Channel** out) {
  if (!out) return E_POINTER;
  // Converted once, before the loop, because the channels keep their names in UTF-8. The
  // comparison is exact, so case matters, and of two channels with the same name the first is
  // returned.
  const std::string wanted = plat::WideToUtf8String(BstrView(name));
  for (auto* channel : m_items)
    if (channel->GetNarrowName() == wanted)
      return channel->QueryInterface(uuidof<IVrnQ7Channel>(), reinterpret_cast<void**>(out));
  // An unknown name is not an error: S_FALSE passes a SUCCEEDED test, and out is left unwritten.
  return S_FALSE;
}

// Access by position, since Item takes a name here, unlike in the details collection, where Item
// takes the index.
HRESULT CComQ7Channels::get_Index(LONG index, IVrnQ7Channel** out) { return GiveAt(m_items, index, out); }

// ---- the metadata object

const com::InterfaceEntry* CComQ7MetaData::GetEntries() {
  static const com::InterfaceEntry e[] = {{&uuidof<IVrnQ7MetaData>(), &com::CastTo<CComQ7MetaData, IVrnQ7MetaData>},
                                          {&uuidof<IDispatch>(), &com::CastTo<CComQ7MetaData, IVrnQ7MetaData>},
                                          {nullptr, nullptr}};
  return e;
}

bool CComQ7MetaData::Open(const std::wstring& imageName, const std::wstring& mutexName) {
  // A failed open also drops the reader held before. The getters test for a null reader and then
  // answer S_FALSE.
  m_reader = q7::CMetaDataReader::Open(imageName, mutexName);
  return m_reader != nullptr;
}

HRESULT CComQ7MetaData::get_Identity(BSTR* id) {
  if (!id) return E_POINTER;
  q7::mmap::CImageMetaData image;
  // S_FALSE covers both an object that was not opened and an image that cannot be read at the
  // moment, so a later call may succeed.
  if (!m_reader || !m_reader->Read(image)) return S_FALSE;
  return GiveText(image.GetStreamId(), id);
}

HRESULT CComQ7MetaData::get_Details(IVrnQ7Details** out) {
  if (!out) return E_POINTER;
  q7::mmap::CImageMetaData image;
  std::vector<q7::mmap::DetailInfo> details;
  // The order matters: the reader must exist before it fills the image, and the image must be
  // filled before its details are read.
  if (!m_reader || !m_reader->Read(image) || !image.ReadDetails(details)) return S_FALSE;
  CComPtr<CComQ7Details> collection;
  // The local pointer owns the creation reference and drops it on return. The one QueryInterface
  // adds then keeps the collection alive for the client.
  collection.Attach(CComQ7Details::Create(details));
  if (!collection) return E_OUTOFMEMORY;
  return collection->QueryInterface(uuidof<IVrnQ7Details>(), reinterpret_cast<void**>(out));
}

// Each call builds a new collection, so two calls give separate channel objects, and the value ids
// start from 0 again in each.
HRESULT CComQ7MetaData::get_Channels(IVrnQ7Channels** out) {
  if (!out) return E_POINTER;
  q7::mmap::CImageMetaData image;
  std::vector<q7::mmap::ChannelInfo> channels;
  if (!m_reader || !m_reader->Read(image) || !image.ReadChannels(channels)) return S_FALSE;
  CComPtr<CComQ7Channels> collection;
  collection.Attach(CComQ7Channels::Create(channels));
  if (!collection) return E_OUTOFMEMORY;
  return collection->QueryInterface(uuidof<IVrnQ7Channels>(), reinterpret_cast<void**>(out));
}
