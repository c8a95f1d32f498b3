// A window's text, bitmap, icon and font as small objects that remember where
// their value came from (a string-table number, a resource number, a stock
// object, a handle given by the caller, a value set directly), own or share
// the handle accordingly and tell their window of each change through their
// change event. Bitmaps, icons and fonts made from numbers or descriptions
// are shared through three process-wide caches that keep them until exit.
// The resources belong to their window's thread; the caches may be asked
// from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/ui/core/notify_event.h"
#include "platform/base/logfont.h"
#include "platform/gdi/gdi.h"

// Width and height of a bitmap; false when it is none.
bool GetBitmapSize(HBITMAP bitmap, int& width, int& height);

class CStringResource {
 public:
  CStringResource() = default;
  CStringResource(const CStringResource&) = delete;
  CStringResource& operator=(const CStringResource&) = delete;
  virtual ~CStringResource() = default;

  // Loads the string-table text of the number (the language pack's first)
  // and fires, even when the text stays the same; the current number again
  // does nothing.
  virtual void SetTextId(int id);
  // A new text (number -1) fires and gives the change event's answer; the
  // current text changes nothing and gives false.
  bool SetText(const std::wstring& text);
  const std::wstring& GetText() const { return m_text; }
  int GetTextId() const { return m_id; }
  CNotifyEventHolder& GetChangeEvent() { return m_changed; }

 private:
  int m_id = -1;
  CNotifyEventHolder m_changed;
  std::wstring m_text;
};

// A bitmap from the bitmap cache (by number: the cache's) or given by the
// caller (number -1: the resource's, deleted when replaced or destroyed).
class CBitmapResource {
 public:
  CBitmapResource() = default;
  CBitmapResource(const CBitmapResource&) = delete;
  CBitmapResource& operator=(const CBitmapResource&) = delete;
  virtual ~CBitmapResource() { Release(); }

  virtual void SetBitmapId(int id);
  virtual void SetBitmap(HBITMAP bitmap);
  // The file's picture as a DIB section at its own size (null when it is none).
  void LoadFromFile(const std::wstring& path);
  // Lets go of the bitmap: a cached one is forgotten, an adopted one deleted.
  void Release();
  HBITMAP GetBitmap() const { return m_bitmap; }
  int GetBitmapId() const { return m_id; }
  SIZE GetSize() const;  // 0 x 0 without a bitmap
  int GetWidth() const { return GetSize().cx; }
  int GetHeight() const { return GetSize().cy; }
  CNotifyEventHolder& GetChangeEvent() { return m_changed; }

 private:
  int m_id = 0;
  HBITMAP m_bitmap = nullptr;
  CNotifyEventHolder m_changed;
};

// An icon from the icon cache (by number), one of the shared system icons,
// or given by the caller either to keep (SetIcon: destroyed with the
// resource) or to borrow (AttachIcon: never destroyed by it).
class CIconResource {
 public:
  CIconResource() = default;
  CIconResource(const CIconResource&) = delete;
  CIconResource& operator=(const CIconResource&) = delete;
  virtual ~CIconResource() { Release(); }

  virtual void SetIconId(int id);
  virtual void SetIcon(HICON icon);
  void SetSystemIconId(int id);  // IDI_ numbers
  void AttachIcon(HICON icon);
  void Release();
  HICON GetIcon() const { return m_icon; }
  int GetIconId() const { return m_id; }
  SIZE GetSize() const;  // of the colour bitmap; 0 x 0 without one
  int GetWidth() const { return GetSize().cx; }
  int GetHeight() const { return GetSize().cy; }
  CNotifyEventHolder& GetChangeEvent() { return m_changed; }

 private:
  void Take(HICON icon, bool owned);  // a caller's icon, to keep or to borrow
  int m_id = 0;
  HICON m_icon = nullptr;
  CNotifyEventHolder m_changed;
  bool m_owned = false;
};

// A font as its description; the handle is never the resource's: it comes
// from the font cache (made on the first GetFont after a change), from a
// stock object, or from the caller (AttachFont). Every setter compares with
// the current value first and does nothing when it is equal; otherwise it
// forgets the handle, leaves the stock font, changes the description and fires.
class CFontResource {
 public:
  CFontResource() = default;
  // Copies the stock number, the description and the handle, not the change event.
  CFontResource(const CFontResource& other);
  CFontResource& operator=(const CFontResource&) = delete;
  virtual ~CFontResource() = default;

  // A stock font (DEFAULT_GUI_FONT, SYSTEM_FONT) with its description; a
  // number that is no stock font changes nothing.
  virtual void SetStockFont(int id);
  virtual void SetBold(bool bold);  // weight 700 or 400
  // At most 31 characters: a longer face is cut.
  virtual void SetFaceName(const std::wstring& face);
  // Takes the description of the font (kept when it cannot be read), not its handle.
  virtual void SetFromFont(HFONT font);
  virtual void SetItalic(bool italic);
  virtual void SetEscapement(LONG escapement);  // and the orientation
  virtual void SetHeight(LONG height);
  // The height of the points on the screen: -MulDiv(points, dpi, 72).
  virtual void SetPointSize(int points);
  virtual void SetStrikeOut(bool strikeOut);
  virtual void SetUnderline(bool underline);
  virtual void SetPitch(BYTE pitch);    // the low four bits of lfPitchAndFamily
  virtual void SetFamily(BYTE family);  // the high four bits

  // Replace the whole description and fire, without comparing.
  void SetLogFont(const LOGFONTW& font);
  void SetFontAttributes(LONG height, LONG width, LONG escapement, LONG orientation, LONG weight, BYTE italic,
                         BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                         BYTE quality, BYTE pitchAndFamily, const std::wstring& face);
  // Uses the caller's font (borrowed) and its description.
  void AttachFont(HFONT font);
  // The other's stock number and description (a stock font's handle again); fires.
  void Assign(const CFontResource& other);
  // The handle: the cached font of the description when none is held.
  HFONT GetFont();
  // Forgets the handle (never deletes it) and leaves the stock font.
  void Invalidate();

  const LOGFONTW& GetLogFont() const { return m_font; }
  std::wstring GetFaceName() const;
  bool IsBold() const { return m_font.lfWeight >= FW_BOLD; }
  bool IsItalic() const { return m_font.lfItalic != 0; }
  bool IsUnderline() const { return m_font.lfUnderline != 0; }
  bool IsStrikeOut() const { return m_font.lfStrikeOut != 0; }
  LONG GetEscapement() const { return m_font.lfEscapement; }
  LONG GetOrientation() const { return m_font.lfOrientation; }
  LONG GetHeight() const { return m_font.lfHeight; }
  int GetPointSize() const;
  BYTE GetPitch() const { return m_font.lfPitchAndFamily & 0x0F; }
  BYTE GetFamily() const { return m_font.lfPitchAndFamily & 0xF0; }
  int GetStockId() const { return m_stockId; }
  // The cell height of this font drawn on the DC.
  LONG GetTextHeight(HDC dc);
  CNotifyEventHolder& GetChangeEvent() { return m_changed; }

  // The face field zero-filled, then at most 31 characters of the text.
  static void SetFaceNameText(LOGFONTW& font, const std::wstring& face);

 private:
  void Changing();  // Invalidate before a change of the description
  void SetFlag(BYTE LOGFONTW::*field, bool on);  // italic, underline, strike-out
  void TakeFont(HFONT font, bool useHandle);     // the description of a font, and its handle when borrowed
  int m_stockId = 0;
  CNotifyEventHolder m_changed;
  LOGFONTW m_font{};
  HFONT m_handle = nullptr;
};

// Pictures of the program's resource module by number (the low 16 bits as
// the resource's name), loaded at their own size on the first request and
// kept until exit. A failed load keeps nothing, so a later request tries again.
template <class Handle, UINT kType, UINT kFlags>
class CModulePictureCache {
 public:
  CModulePictureCache() = default;
  CModulePictureCache(const CModulePictureCache&) = delete;
  CModulePictureCache& operator=(const CModulePictureCache&) = delete;
  ~CModulePictureCache();  // deletes every picture
  Handle Get(int id);

 private:
  std::mutex m_lock;
  std::map<int, Handle> m_pictures;
};

class CBitmapCache final : public CModulePictureCache<HBITMAP, IMAGE_BITMAP, LR_CREATEDIBSECTION> {
 public:
  static CBitmapCache& Instance();
};

class CIconCache final : public CModulePictureCache<HICON, IMAGE_ICON, LR_DEFAULTCOLOR> {
 public:
  static CIconCache& Instance();
};

// Fonts by description. The key, the CRC-32 of the description's 92 bytes,
// finds a bucket; inside it the whole record is compared, so only equal
// descriptions share a font. A failed creation keeps nothing.
class CFontCache {
 public:
  using Creator = HFONT (*)(const LOGFONTW*);
  static CFontCache& Instance();
  explicit CFontCache(Creator create = &CreateFontIndirectW) : m_create(create) {}
  CFontCache(const CFontCache&) = delete;
  CFontCache& operator=(const CFontCache&) = delete;
  ~CFontCache();  // deletes every font
  HFONT Get(const LOGFONTW& font);
  static std::uint64_t Key(const LOGFONTW& font);

 private:
  struct Entry {
    plat::LogFontBytes bytes;
    HFONT font;
  };
  Creator m_create;
  std::mutex m_lock;
  std::map<std::uint64_t, std::vector<Entry>> m_fonts;
};
