/*
 * Turns numbers, handles and descriptions into the texts, pictures and fonts a window uses. A
 * setter that changes something lets go of the old value, stores the new one and fires last, so
 * the callback reads the finished state. For bitmaps and icons the number also marks ownership,
 * which Release relies on. Pictures are fetched in the setter, but a font described by its
 * attributes is made only in GetFont. The caches hand out shared handles that callers must not
 * delete, and each cache works under its own lock.
 */
#include "common/ui/core/resources.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "common/app/language.h"
#include "common/app/string_res.h"
#include "platform/gdi/module.h"

namespace {

// The screen's DC, for its pixel density. The window manager has no screen
// DC yet; a memory DC answers the same 96 DPI until it does.
class CScreenDC {
 public:
  CScreenDC() : m_dc(CreateCompatibleDC(nullptr)) {}
  ~CScreenDC() { DeleteDC(m_dc); }
  CScreenDC(const CScreenDC&) = delete;
  CScreenDC& operator=(const CScreenDC&) = delete;
  HDC Get() const { return m_dc; }

 private:
  HDC m_dc;
};

int ScreenDpiY() {
  CScreenDC screen;
  int dpi = GetDeviceCaps(screen.Get(), LOGPIXELSY);
  // A density of 0 would turn every point size into height 0 and make GetPointSize divide by zero.
  return dpi > 0 ? dpi : 96;
}

HINSTANCE ProgramModule() { return plat::gdi::ModuleHandle(GetResourceModule()); }

}  // namespace

// On failure width and height stay untouched, so callers set them beforehand.
bool GetBitmapSize(HBITMAP bitmap, int& width, int& height) {
  BITMAP bm{};
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof bm, &bm) == 0) return false;
  width = bm.bmWidth;
  height = bm.bmHeight;
  return true;
}

// ---- text ----

void CStringResource::SetTextId(int id) {
  // SetText leaves the number at -1, so a number used before it is loaded again here.
  if (id == m_id) return;
  m_id = id;
  m_text = LoadStringResource(static_cast<UINT>(id));
  m_changed.Fire();
}

bool CStringResource::SetText(const std::wstring& text) {
  if (text == m_text) return false;
  m_text = text;
  m_id = -1;
  // The text is already stored when the callback runs: a false answer, or a disabled event, does
  // not undo the change.
  return m_changed.Fire() != 0;
}

// ---- bitmap ----

void CBitmapResource::SetBitmapId(int id) {
  if (id == m_id) return;
  Release();
  m_id = id;
  m_bitmap = CBitmapCache::Instance().Get(id);
  m_changed.Fire();
}

void CBitmapResource::SetBitmap(HBITMAP bitmap) {
  // The handle already held keeps its ownership: a cached bitmap given back here stays the
  // cache's.
  if (bitmap == m_bitmap) return;
  Release();
  m_id = -1;
  m_bitmap = bitmap;
  m_changed.Fire();
}

void CBitmapResource::LoadFromFile(const std::wstring& path) {
  // A failed load passes null on, so the bitmap held until then is let go.
  SetBitmap(static_cast<HBITMAP>(LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE)));
}

// Does not fire; the setters do that once the new value is in place. Clearing the pointer of a
// numbered bitmap first keeps DeleteObject away from a handle that other windows share through the
// cache.
void CBitmapResource::Release() {
  if (m_id != -1) {
    m_bitmap = nullptr;  // the cache's
    m_id = -1;
  }
  if (m_bitmap != nullptr) DeleteObject(m_bitmap);
  m_bitmap = nullptr;
}

SIZE CBitmapResource::GetSize() const {
  int w = 0, h = 0;
  if (!GetBitmapSize(m_bitmap, w, h)) return SIZE{0, 0};
  return SIZE{w, h};
}

// ---- icon ----

void CIconResource::SetIconId(int id) {
  if (id == m_id) return;
  Release();
  m_id = id;
  m_icon = CIconCache::Instance().Get(id);
  m_owned = true;  // the number marks it as the cache's
  m_changed.Fire();
}

void CIconResource::SetSystemIconId(int id) {
  if (id == m_id) return;
  Release();
  m_id = id;
  m_icon = static_cast<HICON>(
      LoadImageW(nullptr, MakeIntResource(static_cast<UINT>(id)), IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE));
  // LR_SHARED icons belong to the system and must not be destroyed; the flag makes Release skip
  // them although they carry a number.
  m_owned = false;
  m_changed.Fire();
}

void CIconResource::SetIcon(HICON icon) { Take(icon, true); }

void CIconResource::AttachIcon(HICON icon) { Take(icon, false); }

void CIconResource::Take(HICON icon, bool owned) {
  // The icon already held keeps its earlier ownership, whichever of the two setters gives it
  // again.
  if (icon == m_icon) return;
  Release();
  m_id = -1;
  m_icon = icon;
  m_owned = owned;
  m_changed.Fire();
}

// Number and flag together name the owner. A number with the flag set is the cache's icon, a
// number without it a system icon, -1 with it an icon to destroy here, and -1 without it a
// borrowed one. Only the third reaches DestroyIcon.
void CIconResource::Release() {
  if (m_id != -1) {
    if (m_owned) m_icon = nullptr;  // the cache's
    m_id = -1;
  }
  if (m_icon != nullptr && m_owned) DestroyIcon(m_icon);
  m_icon = nullptr;
  m_owned = false;
}

SIZE CIconResource::GetSize() const {
  ICONINFO info{};
  if (m_icon == nullptr || !GetIconInfo(m_icon, &info)) return SIZE{0, 0};
  int w = 0, h = 0;
  bool ok = info.hbmColor != nullptr && GetBitmapSize(info.hbmColor, w, h);
  // GetIconInfo makes new copies of both bitmaps for the caller, so each call would leak two GDI
  // objects without these deletes. The size has to be read before them.
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return ok ? SIZE{w, h} : SIZE{0, 0};
}

// ---- font ----

CFontResource::CFontResource(const CFontResource& other)
    : m_stockId(other.m_stockId), m_font(other.m_font), m_handle(other.m_handle) {}

void CFontResource::Changing() { Invalidate(); }

void CFontResource::Invalidate() {
  m_handle = nullptr;  // the cache's, a stock object or the caller's: never deleted here
  m_stockId = -1;
}

void CFontResource::SetFaceNameText(LOGFONTW& font, const std::wstring& face) {
  // Without the fill, "Arial" written over "Courier New" would read "Arialer New". Copying at most
  // 31 of the 32 characters keeps the terminator.
  std::fill(std::begin(font.lfFaceName), std::end(font.lfFaceName), L'\0');
  std::copy_n(face.begin(), std::min<std::size_t>(face.size(), LF_FACESIZE - 1), font.lfFaceName);
}

std::wstring CFontResource::GetFaceName() const {
  std::size_t n = 0;
  while (n < LF_FACESIZE && m_font.lfFaceName[n] != L'\0') ++n;
  return std::wstring(m_font.lfFaceName, n);
}

void CFontResource::SetStockFont(int id) {
  if (id == m_stockId) return;
  HGDIOBJ stock = GetStockObject(id);
  if (stock == nullptr || GetObjectType(stock) != OBJ_FONT) return;  // no stock font: a brush's bytes are no description
  // Changing resets both the handle and the stock number, so it has to come before they are set.
  Changing();
  m_stockId = id;
  m_handle = static_cast<HFONT>(stock);
  GetObjectW(stock, sizeof m_font, &m_font);
  m_changed.Fire();
}

void CFontResource::SetBold(bool bold) {
  // Bold means a weight of 700 or more, so turning it on leaves 900 as it is, and turning it off
  // leaves 500.
  if (bold == IsBold()) return;
  Changing();
  m_font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  m_changed.Fire();
}

void CFontResource::SetFaceName(const std::wstring& face) {
  // Compared as it would be stored, so a face cut to the field's size is not set again and again.
  const std::wstring kept = face.substr(0, std::min<std::size_t>(face.find(L'\0'), LF_FACESIZE - 1));
  if (kept == GetFaceName()) return;
  Changing();
  SetFaceNameText(m_font, kept);
  m_changed.Fire();
}

void CFontResource::SetFromFont(HFONT font) { TakeFont(font, false); }

void CFontResource::SetItalic(bool italic) { SetFlag(&LOGFONTW::lfItalic, italic); }

void CFontResource::SetFlag(BYTE LOGFONTW::*field, bool on) {
  // A nonzero byte counts as on, so a flag stored as 255 is not rewritten to 1.
  if ((m_font.*field != 0) == on) return;
  Changing();
  m_font.*field = on ? 1 : 0;
  m_changed.Fire();
}

void CFontResource::SetEscapement(LONG escapement) {
  // Both fields are compared because SetLogFont and SetFontAttributes can set them apart.
  if (escapement == m_font.lfEscapement && escapement == m_font.lfOrientation) return;
  Changing();
  m_font.lfEscapement = m_font.lfOrientation = escapement;
  m_changed.Fire();
}

void CFontResource::SetHeight(LONG height) {
  if (height == m_font.lfHeight) return;
  Changing();
  m_font.lfHeight = height;
  m_changed.Fire();
}

// The negative sign asks for character height instead of cell height. At 96 DPI, 10 points give
// -13, and GetPointSize rounds 9.75 back to 10.
void CFontResource::SetPointSize(int points) { SetHeight(-MulDiv(points, ScreenDpiY(), 72)); }

int CFontResource::GetPointSize() const { return MulDiv(-m_font.lfHeight, 72, ScreenDpiY()); }

void CFontResource::SetStrikeOut(bool strikeOut) { SetFlag(&LOGFONTW::lfStrikeOut, strikeOut); }

void CFontResource::SetUnderline(bool underline) { SetFlag(&LOGFONTW::lfUnderline, underline); }

void CFontResource::SetPitch(BYTE pitch) {
  if ((pitch & 0x0F) == GetPitch()) return;
  Changing();
  // Only the low half is replaced: 0x22 with pitch 1 becomes 0x21, the family staying 0x20.
  m_font.lfPitchAndFamily = static_cast<BYTE>((m_font.lfPitchAndFamily & 0xF0) | (pitch & 0x0F));
  m_changed.Fire();
}

void CFontResource::SetFamily(BYTE family) {
  if ((family & 0xF0) == GetFamily()) return;
  Changing();
  m_font.lfPitchAndFamily = static_cast<BYTE>((m_font.lfPitchAndFamily & 0x0F) | (family & 0xF0));
  m_changed.Fire();
}

void CFontResource::SetLogFont(const LOGFONTW& font) {
  Changing();
  m_font = font;
  // The caller's array may fill all 32 characters; this keeps the stored face terminated.
  m_font.lfFaceName[LF_FACESIZE - 1] = L'\0';
  m_changed.Fire();
}

void CFontResource::SetFontAttributes(LONG height, LONG width, LONG escapement, LONG orientation, LONG weight,
                                      BYTE italic, BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision,
                                      BYTE clipPrecision, BYTE quality, BYTE pitchAndFamily, const std::wstring& face) {
  Changing();
  m_font.lfHeight = height;
  m_font.lfWidth = width;
  m_font.lfEscapement = escapement;
  m_font.lfOrientation = orientation;
  m_font.lfWeight = weight;
  m_font.lfItalic = italic;
  m_font.lfUnderline = underline;
  m_font.lfStrikeOut = strikeOut;
  m_font.lfCharSet = charSet;
  m_font.lfOutPrecision = outPrecision;
  m_font.lfClipPrecision = clipPrecision;
  m_font.lfQuality = quality;
  m_font.lfPitchAndFamily = pitchAndFamily;
  SetFaceNameText(m_font, face);
  m_changed.Fire();
}

void CFontResource::AttachFont(HFONT font) { TakeFont(font, true); }

void CFontResource::TakeFont(HFONT font, bool useHandle) {
  // Before a handle exists m_handle is null, so a null font then returns here without firing.
  if (font == m_handle) return;
  Changing();
  // A handle that is no font (or none) leaves the description as it was.
  LOGFONTW read{};
  if (font != nullptr && GetObjectType(font) == OBJ_FONT &&
      GetObjectW(font, sizeof read, &read) == static_cast<int>(sizeof read))
    m_font = read;
  // SetFromFont leaves the handle null, so the next GetFont takes a cached font of the description
  // and the caller may delete its own.
  if (useHandle) m_handle = font;
  m_changed.Fire();
}

// A font the other one borrowed through AttachFont is not taken over, only its description.
void CFontResource::Assign(const CFontResource& other) {
  m_handle = nullptr;  // the next GetFont gives the cached font of the new description
  m_stockId = other.m_stockId;
  m_font = other.m_font;
  if (m_stockId != -1) {
    HGDIOBJ stock = GetStockObject(m_stockId);
    // A new resource starts with number 0, which is a stock brush; the type check passes over it
    // and keeps the copied description.
    if (stock != nullptr && GetObjectType(stock) == OBJ_FONT) {
      m_handle = static_cast<HFONT>(stock);
      GetObjectW(stock, sizeof m_font, &m_font);
    }
  }
  m_changed.Fire();
}

HFONT CFontResource::GetFont() {
  // A failed creation leaves null here, so the next call tries again.
  if (m_handle == nullptr) m_handle = CFontCache::Instance().Get(m_font);
  return m_handle;
}

LONG CFontResource::GetTextHeight(HDC dc) {
  HGDIOBJ old = SelectObject(dc, GetFont());
  TEXTMETRICW tm{};
  BOOL ok = GetTextMetricsW(dc, &tm);
  // Puts the DC's former font back, so measuring leaves no trace in the caller's DC.
  if (old != nullptr) SelectObject(dc, old);
  return ok ? tm.tmHeight : 0;
}

// ---- caches ----

namespace {

// Made before main runs and gone at exit, after everything that asks them.
CBitmapCache g_bitmaps;
CIconCache g_icons;
CFontCache g_fonts;

}  // namespace

template <class Handle, UINT kType, UINT kFlags>
CModulePictureCache<Handle, kType, kFlags>::~CModulePictureCache() {
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto& [id, picture] : m_pictures) {
    // Icons and bitmaps need different calls to free them; the template's type picks one at
    // compile time.
    if constexpr (kType == IMAGE_ICON) DestroyIcon(picture);
    else DeleteObject(picture);
  }
  m_pictures.clear();
}

template <class Handle, UINT kType, UINT kFlags>
Handle CModulePictureCache<Handle, kType, kFlags>::Get(int id) {
  // Held across the load as well, so two threads asking for the same number cannot both load it.
  std::lock_guard<std::mutex> lock(m_lock);
  if (auto it = m_pictures.find(id); it != m_pictures.end()) return it->second;
  auto picture =
      static_cast<Handle>(LoadImageW(ProgramModule(), MakeIntResource(static_cast<UINT>(id) & 0xFFFF), kType, 0, 0, kFlags));
  if (picture != nullptr) m_pictures.emplace(id, picture);
  return picture;
}

// The members are defined in this file, so other files can link only the combinations instantiated
// here; a new picture type needs its own line.
template class CModulePictureCache<HBITMAP, IMAGE_BITMAP, LR_CREATEDIBSECTION>;
template class CModulePictureCache<HICON, IMAGE_ICON, LR_DEFAULTCOLOR>;

CBitmapCache& CBitmapCache::Instance() { return g_bitmaps; }

CIconCache& CIconCache::Instance() { return g_icons; }

CFontCache& CFontCache::Instance() { return g_fonts; }

CFontCache::~CFontCache() {
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto& [key, bucket] : m_fonts) {
    for (Entry& e : bucket) DeleteObject(e.font);
  }
  m_fonts.clear();
}

namespace {

// The inner call with a null buffer returns zlib's starting value. The result has 32 significant
// bits, widened to the map's key type.
std::uint64_t Crc32(const plat::LogFontBytes& bytes) { return ::crc32_z(::crc32_z(0, nullptr, 0), bytes.data(), bytes.size()); }

}  // namespace

std::uint64_t CFontCache::Key(const LOGFONTW& font) { return Crc32(plat::EncodeLogFont(font)); }

HFONT CFontCache::Get(const LOGFONTW& font) {
  // Encoded once, for both the checksum and the comparison, and before the lock to keep the locked
  // part short.
  const plat::LogFontBytes bytes = plat::EncodeLogFont(font);
  const std::uint64_t key = Crc32(bytes);
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_fonts.find(key);
  if (it != m_fonts.end()) {
    for (const Entry& e : it->second) {
      // Different descriptions can share a checksum, so a matching key alone could return the
      // wrong font.
      if (e.bytes == bytes) return e.font;
    }
  }
  HFONT made = m_create(&font);
  // The index operator makes the bucket when the key is new; on a collision the font joins the
  // existing one.
  if (made != nullptr) m_fonts[key].push_back(Entry{bytes, made});
  return made;
}
