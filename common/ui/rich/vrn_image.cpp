/*
 * Paints a bitmap, or failing that an icon, or failing that the control's text, centred in a child
 * window. The loading methods all end in Hold, which replaces the held bitmap, notes whether it is
 * borrowed and whether it has alpha, and asks for a repaint. Painting goes through an off-screen
 * buffer to Draw, which lays the background first and then the picture, faded if the opacity is
 * below 255. The drawing code works in client coordinates and expects its rectangle to start at 0,
 * 0.
 */
#include "common/ui/rich/vrn_image.h"

#include <cstring>

#include "common/app/helpers.h"
#include "common/app/language.h"
#include "common/ui/core/draw_utils.h"
#include "common/ui/core/gradient.h"
#include "common/ui/core/theme.h"
#include "platform/fs/file_system.h"
#include "platform/gdi/module.h"
#include "platform/ui/paint.h"

namespace {

constexpr int kBitmapResourceProperty = 11;
constexpr int kCheckerboardProperty = 24;
constexpr COLORREF kCheckerColor = 0x00C0C0C0;
constexpr int kCheckerCell = 8;

// PNG and GIF carry their transparency as premultiplied alpha once decoded; the other kinds are opaque.
bool DecodesWithAlpha(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
  static constexpr std::uint8_t kGif[] = {'G', 'I', 'F', '8'};
  // The size test must come first, because the comparisons read four bytes.
  return bytes.size() >= 4 && (std::memcmp(bytes.data(), kPng, 4) == 0 || std::memcmp(bytes.data(), kGif, 4) == 0);
}

// Puts back what a drawing changes in the DC on every way out.
class CDcState {
 public:
  // The saved level is restored by number, so saves left open on top of it are undone too. Copying
  // is barred because a copy would restore the same level twice.
  explicit CDcState(HDC dc) : m_dc(dc), m_state(SaveDC(dc)) {}
  ~CDcState() { RestoreDC(m_dc, m_state); }
  CDcState(const CDcState&) = delete;
  CDcState& operator=(const CDcState&) = delete;

 private:
  HDC m_dc;
  int m_state;
};

// The icon's own size; 0 x 0 for none.
SIZE IconOwnSize(HICON icon) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return SIZE{0, 0};
  BITMAP bm{};
  SIZE size{0, 0};
  if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bm, &bm)) {
    size = SIZE{bm.bmWidth, bm.bmHeight};
  } else if (info.hbmMask && GetObjectW(info.hbmMask, sizeof bm, &bm)) {
    // A mask of 32 x 64 gives an icon of 32 x 32.
    size = SIZE{bm.bmWidth, bm.bmHeight / 2};  // a monochrome icon's mask holds both halves
  }
  // GetIconInfo creates both bitmaps for the caller, so they must be deleted here or each call
  // leaks them.
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return size;
}

}  // namespace

CVrnImage::CHolder::~CHolder() {
  // A borrowed bitmap stays the caller's to delete.
  if (bitmap && !borrowed) DeleteObject(bitmap);
}

CVrnImage::CVrnImage() {
  SetStyle(kDefaultStyle);
  // Zero means not set: ResetMeasure then takes that side from the picture.
  SetPreferredWidth(0);
  SetPreferredHeight(0);
  SetTabStop(false);
}

CVrnImage::~CVrnImage() { m_holder.reset(); }

bool CVrnImage::SetIntProperty(int id, std::int32_t value) {
  if (id == kBitmapResourceProperty) {
    // The value is a resource id and is looked up at once, so the resource module must be set
    // before this property.
    LoadResource(plat::gdi::ModuleHandle(GetResourceModule()), static_cast<UINT>(value));
    return true;
  }
  if (id == kCheckerboardProperty) {
    SetCheckerboard(value != 0);
    return true;
  }
  return ImplBase::SetIntProperty(id, value);
}

HWND CVrnImage::CreateWindowHandle(HWND parent) {
  // A style of 0 is taken as not set.
  const DWORD style = GetStyle() != 0 ? GetStyle() : kDefaultStyle;
  return ImplBase::ActionBase::Create(parent, nullptr, nullptr, style, GetExStyle());
}

void CVrnImage::OnImageChanged() {
  ImplBase::OnImageChanged();
  Repaint();
}

void CVrnImage::Repaint() {
  // Before the window exists there is nothing to invalidate; the first paint uses the current
  // fields anyway.
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnImage::SetTransparentColor(COLORREF color) {
  if (color == m_transparentColor) return;
  m_transparentColor = color;
  Repaint();
}

void CVrnImage::SetCheckerboard(bool on) {
  if (on == m_checkerboard) return;
  m_checkerboard = on;
  Repaint();
}

void CVrnImage::SetOpacity(int opacity) {
  std::int32_t clamped = opacity;
  Clamp(&clamped, 0, 255);
  // Compared after clamping, so asking for 300 when the opacity is already 255 causes no repaint.
  if (clamped == m_opacity) return;
  m_opacity = clamped;
  Repaint();
}

void CVrnImage::SetIconSize(SIZE size) {
  if (size.cx == m_iconSize.cx && size.cy == m_iconSize.cy) return;
  m_iconSize = size;
  Repaint();
}

void CVrnImage::SetShrinkOnly(bool on) {
  if (on == m_shrinkOnly) return;
  m_shrinkOnly = on;
  Repaint();
}

// Takes ownership of the bitmap unless it is borrowed. The previous one is released first, so an
// owned bitmap must not be passed in again. A null bitmap is allowed and means there is no
// picture.
void CVrnImage::Hold(HBITMAP bitmap, bool borrowed, bool alpha) {
  m_holder.reset();
  m_holder = std::make_unique<CHolder>();
  m_holder->bitmap = bitmap;
  m_holder->borrowed = borrowed;
  m_holder->alpha = alpha;
  Repaint();
}

void CVrnImage::LoadResource(HINSTANCE module, UINT id) {
  // The old picture goes before the load, so a failed load leaves none rather than the old one.
  m_holder.reset();
  auto* bitmap = static_cast<HBITMAP>(LoadImageW(module, MakeIntResource(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  bool alpha = false;
  // Whether there is alpha is judged from the raw resource bytes; without access to them the
  // bitmap counts as opaque.
  if (const plat::res::IResourceModule* resources = plat::gdi::ModuleOf(module))
    alpha = DecodesWithAlpha(resources->FindData("BITMAP", id));
  Hold(bitmap, false, alpha);
}

// Empty and undecodable data both end as no picture. The alpha flag is set only when decoding gave
// a bitmap.
void CVrnImage::LoadEncoded(std::span<const std::uint8_t> bytes) {
  HBITMAP bitmap = bytes.empty() ? nullptr : plat::gdi::DecodeImage(bytes);
  Hold(bitmap, false, bitmap && DecodesWithAlpha(bytes));
}

// The size limit is tested before reading, to avoid loading a huge file, and again afterwards, as
// the file may have grown in between. Any failure leads to empty bytes and so to no picture.
void CVrnImage::LoadFile(const std::string& path) {
  m_holder.reset();
  plat::FileInfo info;
  std::string bytes;
  // Only a regular file is opened, so a pipe or a device never blocks the UI thread.
  if (!plat::QueryInfo(path, info) || info.size > kMaxFileBytes || !plat::ReadRegularFile(path, bytes) ||
      bytes.size() > kMaxFileBytes)
    bytes.clear();
  LoadEncoded({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

void CVrnImage::LoadEncodedResource(HINSTANCE module, const std::string& name, const std::string& type) {
  m_holder.reset();
  const plat::res::IResourceModule* resources = plat::gdi::ModuleOf(module);
  std::span<const unsigned char> bytes;
  // A missing module leaves the span empty, which LoadEncoded treats as no picture.
  if (resources) bytes = resources->FindData(type, plat::res::ResourceName(name));
  LoadEncoded({bytes.data(), bytes.size()});
}

// The caller keeps ownership and must keep the bitmap alive while it is attached. It is drawn as
// opaque, even if its pixels carry alpha.
void CVrnImage::AttachBitmap(HBITMAP bitmap) { Hold(bitmap, true, false); }

void CVrnImage::Clear() {
  m_holder.reset();
  Repaint();
}

SIZE CVrnImage::GetBitmapSize() const {
  BITMAP bm{};
  if (!GetBitmap() || !GetObjectW(GetBitmap(), sizeof bm, &bm)) return SIZE{0, 0};
  return SIZE{bm.bmWidth, bm.bmHeight};
}

SIZE CVrnImage::IconDrawSize(HICON icon) const {
  // One non-zero side is enough for the set size to be used as a whole.
  if (m_iconSize.cx != 0 || m_iconSize.cy != 0) return m_iconSize;
  return IconOwnSize(icon);
}

// The base measures first, then each side without a preferred size is overwritten with the
// picture's. With a preferred size of 100 x 0 and a 64 x 48 bitmap, the width stays the base's and
// the height becomes 48. The bitmap wins over the icon, as it does in DrawImage.
void CVrnImage::ResetMeasure() {
  ImplBase::ResetMeasure();
  SIZE natural{0, 0};
  if (GetBitmap()) {
    natural = GetBitmapSize();
  } else if (HICON icon = const_cast<CVrnImage*>(this)->GetImage()) {
    natural = IconDrawSize(icon);
  }
  if (m_preferredWidth == 0) m_measured.cx = natural.cx;
  if (m_preferredHeight == 0) m_measured.cy = natural.cy;
}

void CVrnImage::DrawBackground(HWND hwnd, HDC dc, const RECT& rect) {
  if (m_checkerboard) {
    FillSolidRect(dc, rect, GetEffectiveBackColor());
    HBRUSH brush = CreateSolidBrush(kCheckerColor);
    // Odd rows start one cell further right: row 0 fills x = 0, 16, 32 and row 1 fills x = 8, 24,
    // 40. The cells between show the back colour laid before.
    for (int y = 0, row = 0; y < rect.bottom; y += kCheckerCell, ++row)
      for (int x = (row % 2) * kCheckerCell; x < rect.right; x += 2 * kCheckerCell) {
        RECT cell{x, y, x + kCheckerCell, y + kCheckerCell};
        FillRect(dc, &cell, brush);
      }
    DeleteObject(brush);
    return;
  }
  CVrnTheme& theme = CVrnTheme::Instance();
  // With an active theme the parent's background shows through; otherwise the plain back colour is
  // used.
  if (IsThemedBackground() && theme.IsThemeActive()) {
    theme.DrawThemeParentBackground(hwnd, dc, &rect);
    return;
  }
  FillSolidRect(dc, rect, GetEffectiveBackColor());
}

// For fading, the background is drawn both on the target and in the buffer under the picture.
// Blending the two leaves the background unchanged where there is no picture, so only the picture
// appears to fade.
template <class DrawPicture>
bool CVrnImage::DrawFaded(HWND hwnd, HDC dc, const RECT& rect, DrawPicture picture) {
  DrawBackground(hwnd, dc, rect);
  if (m_opacity == 255) return picture(dc);
  CAlphaBackBuffer buffer(m_opacity);
  // If the buffer cannot be made, the background stays without a picture and the result is false.
  if (!buffer.Create(dc, rect.right - rect.left, rect.bottom - rect.top)) return false;
  DrawBackground(hwnd, buffer.GetMemDC(), rect);
  const bool drawn = picture(buffer.GetMemDC());
  buffer.AlphaBlendTo(dc, 0, 0);
  return drawn;
}

bool CVrnImage::Draw(HWND hwnd, HDC dc, const RECT& rect) {
  return DrawFaded(hwnd, dc, rect, [&](HDC target) { return DrawImage(target, rect); });
}

bool CVrnImage::DrawPart(HWND hwnd, HDC dc, const RECT& rect, const RECT& source) {
  return DrawFaded(hwnd, dc, rect, [&](HDC target) { return DrawImagePart(target, rect, source); });
}

// Needs a held bitmap, as m_holder is used unchecked. A key colour set by the caller wins over
// alpha, and alpha wins over a plain copy.
void CVrnImage::Blit(HDC dc, int x, int y, int w, int h, const RECT& source) {
  HDC src = CreateCompatibleDC(dc);
  if (!src) return;
  HGDIOBJ old = SelectObject(src, GetBitmap());
  const int sw = source.right - source.left;
  const int sh = source.bottom - source.top;
  // Decoded pictures bring no key colour of their own: their transparency is alpha.
  const bool keyed = m_transparentColor != kNoTransparentColor && m_transparentColor != kOwnTransparentColor;
  if (keyed) {
    TransparentBlt(dc, x, y, w, h, src, source.left, source.top, sw, sh, m_transparentColor);
  } else if (m_holder->alpha) {
    AlphaBlend(dc, x, y, w, h, src, source.left, source.top, sw, sh, BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
  } else {
    StretchBlt(dc, x, y, w, h, src, source.left, source.top, sw, sh, SRCCOPY);
  }
  // The bitmap must leave this DC before the DC is deleted; while selected it could be neither
  // deleted nor selected into another DC.
  SelectObject(src, old);
  DeleteDC(src);
}

// False means there is neither bitmap, icon nor text. A bitmap whose size is not positive gives
// true with nothing drawn.
bool CVrnImage::DrawImage(HDC dc, const RECT& rect) {
  const int rw = rect.right - rect.left;
  const int rh = rect.bottom - rect.top;
  CDcState state(dc);
  if (GetBitmap()) {
    const SIZE size = GetBitmapSize();
    const int bw = size.cx;
    const int bh = size.cy;
    if (bw <= 0 || bh <= 0) return true;
    std::int64_t w = bw;
    std::int64_t h = bh;
    // A 200 x 100 picture in a 100 x 80 area is too wide by 100 and too high by 20, so the width
    // decides: 100 x 50, placed at 0, 15. Smaller pictures are enlarged unless m_shrinkOnly is
    // set: 50 x 50 in 100 x 200 becomes 100 x 100, or stays 50 x 50 at 25, 75.
    if ((bw != rw || bh != rh) && (!m_shrinkOnly || bw > rw || bh > rh)) {
      // The larger excess in pixels decides, not the ratio.
      if (bh - rh > bw - rw) {
        h = rh;
        // A 30 x 200 picture in a 10 x 150 area exceeds it by 20 and 50, so the height decides:
        // the width is 30 * 150 / 200 = 22 and x becomes -6. The product is taken in 64 bits,
        // before dividing, to avoid overflow and lost precision.
        w = static_cast<std::int64_t>(bw) * rh / bh;
      } else {
        w = rw;
        h = static_cast<std::int64_t>(bh) * rw / bw;
      }
    }
    const int x = static_cast<int>((rw - w) / 2);
    const int y = static_cast<int>((rh - h) / 2);
    SetStretchBltMode(dc, HALFTONE);
    Blit(dc, x, y, static_cast<int>(w), static_cast<int>(h), RECT{0, 0, bw, bh});
    return true;
  }
  if (HICON icon = GetImage()) {
    const SIZE size = IconDrawSize(icon);
    SetBkMode(dc, TRANSPARENT);
    // An icon larger than the area gets negative offsets and is cropped evenly on both sides.
    DrawIconEx(dc, (rw - size.cx) / 2, (rh - size.cy) / 2, icon, size.cx, size.cy, 0, nullptr, DI_NORMAL);
    return true;
  }
  const std::wstring text = GetText();
  if (text.empty()) return false;
  // The font stays selected until the CDcState above restores the DC.
  if (HFONT font = FontResource().GetFont()) SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  RECT box = rect;
  // DT_NOPREFIX shows an ampersand as it is instead of underlining the next letter.
  DrawTextW(dc, text.c_str(), -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  return true;
}

// Draws the part at its own size, never scaled; 200 pixels in an area of 100 start at -50. There
// is no fallback to the icon or the text.
bool CVrnImage::DrawImagePart(HDC dc, const RECT& rect, const RECT& source) {
  const int sw = source.right - source.left;
  const int sh = source.bottom - source.top;
  if (!GetBitmap() || sw < 1 || sh < 1) return false;
  const int rw = rect.right - rect.left;
  const int rh = rect.bottom - rect.top;
  Blit(dc, (rw - sw) / 2, (rh - sh) / 2, sw, sh, source);
  return true;
}

void PaintBuffered(HWND hwnd, HDC dc, const std::function<void(HDC buffer, const RECT& client)>& draw) {
  RECT client{};
  // An empty client area is left unpainted. A client rectangle starts at 0, 0, which is what the
  // drawing code relies on.
  if (!hwnd || !::GetClientRect(hwnd, &client) || client.right <= 0 || client.bottom <= 0) return;
  CBackBuffer buffer;
  if (!buffer.Create(dc, client.right, client.bottom)) return;
  draw(buffer.GetMemDC(), client);
  buffer.BlitTo(dc, 0, 0);
}

// For use while handling WM_PAINT only. BeginPaint and EndPaint run even when no DC is given,
// since BeginPaint marks the area as painted and Windows would otherwise keep sending the message.
void PaintWindow(HWND hwnd, const std::function<void(HDC)>& paint) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc) paint(dc);
  EndPaint(hwnd, &ps);
}

void CVrnImage::PaintTo(HDC dc) {
  PaintBuffered(m_hWnd, dc, [this](HDC buffer, const RECT& client) { Draw(m_hWnd, buffer, client); });
}

LRESULT CVrnImage::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PaintWindow(m_hWnd, [this](HDC dc) { PaintTo(dc); });
  return 0;
}

LRESULT CVrnImage::OnPrintClient(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // The sender passes its own DC in wParam, so BeginPaint has no place here; without a DC there is
  // nothing to do.
  if (wParam) PaintTo(reinterpret_cast<HDC>(wParam));
  return 0;
}
