/*
 * Builds and reads blocks of file names and offers them as a data object. MakeDropFiles lays a
 * block out in wide characters; NamesOf parses one in either width, and DragQueryFileW runs it
 * afresh on each call, so nothing is kept between calls. MakeFileDropData wraps the paths in a
 * counted object whose GetData makes a new block per request. The receiver owns that block and
 * gives it back through ReleaseStgMedium.
 */
#include "platform/ui/drop_files.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <cstring>
#include <string_view>

#include "platform/base/unicode.h"

namespace {

// The names of a block, each checked to end inside it; empty for a bad block.
std::vector<std::wstring> NamesOf(HDROP drop) {
  std::vector<std::wstring> names;
  const SIZE_T size = GlobalSize(drop);
  if (size < sizeof(DROPFILES)) return names;
  const auto* base = static_cast<const unsigned char*>(GlobalLock(drop));
  if (!base) return names;
  DROPFILES head;
  // The header is copied out, so the block's bytes are not used through a DROPFILES pointer.
  std::memcpy(&head, base, sizeof head);
  const std::size_t unit = head.fWide ? sizeof(wchar_t) : 1;
  bool ended = false;
  // The list must begin after the header and inside the block; otherwise ended stays false and no
  // names come back.
  if (head.pFiles >= sizeof(DROPFILES) && head.pFiles < size) {
    std::size_t at = head.pFiles;
    while (at + unit <= size) {
      // One name: characters up to a zero; an empty name is the list's end.
      std::wstring name;
      bool closed = false;
      for (; at + unit <= size; at += unit) {
        wchar_t c = 0;
        if (head.fWide) {
          std::memcpy(&c, base + at, sizeof c);
        } else {
          // Going through unsigned char keeps bytes from 0x80 up positive; a signed one would
          // widen to a wrong character.
          c = static_cast<unsigned char>(base[at]);
        }
        if (c == 0) {
          closed = true;
          at += unit;
          break;
        }
        name += c;
      }
      if (!closed) break;  // runs past the block
      if (name.empty()) {
        ended = true;
        break;
      }
      if (!head.fWide) {  // bytes of UTF-8, one a character so far
        std::string bytes;
        // The bytes are gathered first and decoded together, because one character in UTF-8 can
        // span several of them.
        for (wchar_t c : name) bytes += static_cast<char>(c);
        name = plat::Utf8ToWideString(bytes);
      }
      names.push_back(std::move(name));
    }
  }
  GlobalUnlock(drop);
  // A list without its closing empty name yields nothing at all, not the names read so far.
  if (!ended) names.clear();
  return names;
}

// One interface and IUnknown, counted; gone at the last Release.
template <class I>
class Counted : public I {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = (riid == uuidof<IUnknown>() || riid == uuidof<I>()) ? this : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The decision uses the value the decrement returned; reading m_refs again could see another
    // thread's change.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Protected, so that objects go through Release and not a plain delete; virtual, so that the
  // derived members are destroyed as well.
  virtual ~Counted() = default;

 private:
  // Starts at 1, the reference held by whoever made the object.
  std::atomic<ULONG> m_refs{1};
};

// Walks a list of one format: m_at is 0 before the entry and 1 or more past it.
class FormatEnum final : public Counted<IEnumFORMATETC> {
 public:
  explicit FormatEnum(ULONG at = 0) : m_at(at) {}
  HRESULT Next(ULONG count, FORMATETC* formats, ULONG* fetched) override {
    ULONG n = 0;
    if (count > 0 && m_at == 0 && formats) {
      formats[0] = FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
      m_at = n = 1;
    }
    if (fetched) *fetched = n;
    // Asking for 2 at the start fetches 1 and answers S_FALSE; asking for 0 answers S_OK.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    m_at += count;
    return m_at <= 1 ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_at = 0;
    return S_OK;
  }
  // The clone starts at the same position and carries its own reference for the caller.
  HRESULT Clone(IEnumFORMATETC** out) override {
    if (!out) return E_POINTER;
    *out = new FormatEnum(m_at);
    return S_OK;
  }

 private:
  ~FormatEnum() override = default;
  ULONG m_at;
};

class FileDropData final : public Counted<IDataObject> {
 public:
  explicit FileDropData(std::vector<std::wstring> paths) : m_paths(std::move(paths)) {}
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_INVALIDARG;
    // tymed is a set of bits, so a caller offering several media is served if global memory is
    // among them.
    if (format->cfFormat != CF_HDROP || !(format->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
    // Each call builds a separate block. The null third member of the medium marks it as the
    // receiver's to free.
    HDROP drop = plat::ui::MakeDropFiles(m_paths);
    if (!drop) return E_OUTOFMEMORY;
    *medium = STGMEDIUM{TYMED_HGLOBAL, drop, nullptr};
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* format) override {
    return format && format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Formats are listed for reading only, as SetData takes none.
    if (direction != DATADIR_GET) return E_NOTIMPL;
    *out = new FormatEnum();
    return S_OK;
  }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  ~FileDropData() override = default;
  std::vector<std::wstring> m_paths;
};

}  // namespace

UINT DragQueryFileW(HDROP drop, UINT index, wchar_t* buffer, UINT count) {
  const std::vector<std::wstring> names = NamesOf(drop);
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(names.size());
  if (index >= names.size()) return 0;
  const std::wstring& name = names[index];
  if (!buffer) return static_cast<UINT>(name.size());
  if (count == 0) return 0;
  // Count is at least 1 here, so the subtraction cannot wrap. "notes.txt" with a count of 5 copies
  // "note" and returns 4.
  const std::size_t n = std::min<std::size_t>(name.size(), count - 1);
  std::wmemcpy(buffer, name.data(), n);
  buffer[n] = 0;
  return static_cast<UINT>(n);
}

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (!medium) return;
  // When a release object is set it answers for the storage, so the block must not be freed here
  // too.
  if (medium->pUnkForRelease) {
    medium->pUnkForRelease->Release();
  } else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal) {
    GlobalFree(medium->hGlobal);
  }
  *medium = STGMEDIUM{TYMED_NULL, nullptr, nullptr};
}

namespace plat::ui {

HDROP MakeDropFiles(const std::vector<std::wstring>& paths) {
  // The 1 is for the zero that ends the list: "a" and "bc" need 1 + 2 + 3 = 6 characters.
  std::size_t chars = 1;
  for (const std::wstring& p : paths) chars += p.size() + 1;
  HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  if (!block) return nullptr;
  auto* base = static_cast<unsigned char*>(GlobalLock(block));
  DROPFILES head{sizeof(DROPFILES), POINT{0, 0}, FALSE, TRUE};
  std::memcpy(base, &head, sizeof head);
  std::size_t at = sizeof(DROPFILES);
  for (const std::wstring& p : paths) {
    // The extra character copies the name's own zero.
    std::memcpy(base + at, p.c_str(), (p.size() + 1) * sizeof(wchar_t));
    at += (p.size() + 1) * sizeof(wchar_t);
  }
  GlobalUnlock(block);  // zero-initialised: the list's last zero is there
  return block;
}

IDataObject* MakeFileDropData(const std::vector<std::wstring>& paths) { return new FileDropData(paths); }

}  // namespace plat::ui
