// One picture in a window of class "VrnImage": a bitmap (a bitmap resource, a picture file, an encoded
// picture resource, or a handle the caller keeps), else the window's icon, else the window's text in grey.
// The picture is centred and scaled to fit, a key colour is left out, everything can be drawn at a
// constant opacity over a checkerboard. Without a window it serves as a picture holder whose drawing
// operations others call. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/ui/core/vrn_window_impl.h"
#include "platform/gdi/gdi.h"

// The client area drawn into a back buffer of its size and copied to the DC; nothing for an empty area or
// when the buffer cannot be made.
void PaintBuffered(HWND hwnd, HDC dc, const std::function<void(HDC buffer, const RECT& client)>& draw);
// WM_PAINT: paint between BeginPaint and EndPaint.
void PaintWindow(HWND hwnd, const std::function<void(HDC)>& paint);

class CVrnImage : public CVrnWindowImpl<CVrnImage> {
 public:
  using ImplBase = CVrnWindowImpl<CVrnImage>;

  static constexpr COLORREF kNoTransparentColor = 0xFE000000;
  static constexpr COLORREF kOwnTransparentColor = 0xFFFFFFFF;  // the bitmap's own key colour
  static constexpr COLORREF kDefaultTransparentColor = 0x00FFFF00;
  static constexpr DWORD kDefaultStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  // A picture file larger than this is not read.
  static constexpr std::size_t kMaxFileBytes = 64u * 1024 * 1024;

  DECLARE_WND_CLASS_EX(L"VrnImage", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_BTNFACE)

  CVrnImage();
  ~CVrnImage() override;

  BEGIN_MSG_MAP(CVrnImage)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPrintClient)
    CHAIN_MSG_MAP(ImplBase)
  END_MSG_MAP()

  // 11: a bitmap resource of the program; 24: the checkerboard (non-zero on).
  bool SetIntProperty(int id, std::int32_t value) override;
  HWND CreateWindowHandle(HWND parent) override;
  void OnImageChanged() override;
  // A zero preferred width or height takes the picture's.
  void ResetMeasure() override;

  // Each repaints only on a change.
  virtual void SetTransparentColor(COLORREF color);
  virtual void SetCheckerboard(bool on);
  virtual void SetOpacity(int opacity);  // clamped to 0..255
  virtual void SetIconSize(SIZE size);   // 0 x 0: the icon's own
  virtual void SetShrinkOnly(bool on);
  COLORREF GetTransparentColor() const { return m_transparentColor; }
  bool GetCheckerboard() const { return m_checkerboard; }
  int GetOpacity() const { return m_opacity; }
  const SIZE& GetIconSize() const { return m_iconSize; }
  bool GetShrinkOnly() const { return m_shrinkOnly; }

  // Each replaces the bitmap; a load that fails leaves none.
  void LoadResource(HINSTANCE module, UINT id);
  // BMP, PNG, JPEG or GIF; only a regular file of at most kMaxFileBytes is read.
  void LoadFile(const std::string& path);
  // The module's bytes of that name and type, decoded as a file's.
  void LoadEncodedResource(HINSTANCE module, const std::string& name, const std::string& type);
  // Shows the caller's bitmap; it stays the caller's.
  void AttachBitmap(HBITMAP bitmap);
  void Clear();
  HBITMAP GetBitmap() const { return m_holder ? m_holder->bitmap : nullptr; }
  // The bitmap's size; 0 x 0 without one.
  SIZE GetBitmapSize() const;

  // The rectangle's origin is 0,0 in every caller. Draw and DrawPart: background, then the picture at the
  // opacity; whether the picture was drawn.
  bool Draw(HWND hwnd, HDC dc, const RECT& rect);
  bool DrawPart(HWND hwnd, HDC dc, const RECT& rect, const RECT& source);
  // The picture alone; false only when there is nothing to show.
  bool DrawImage(HDC dc, const RECT& rect);
  // The source part of the bitmap alone, unscaled and centred.
  bool DrawImagePart(HDC dc, const RECT& rect, const RECT& source);
  void DrawBackground(HWND hwnd, HDC dc, const RECT& rect);
  // Double-buffered: the whole client area.
  void PaintTo(HDC dc);

 private:
  struct CHolder {
    HBITMAP bitmap = nullptr;
    bool borrowed = false;
    bool alpha = false;  // per-pixel alpha, premultiplied
    ~CHolder();
  };

  void Repaint();
  void Hold(HBITMAP bitmap, bool borrowed, bool alpha);
  void LoadEncoded(std::span<const std::uint8_t> bytes);
  // Opacity below 255: the drawing into a buffer blended onto the DC.
  template <class DrawPicture>
  bool DrawFaded(HWND hwnd, HDC dc, const RECT& rect, DrawPicture picture);
  // The bitmap from source (sw x sh) to x, y, w, h by the key colour's rule.
  void Blit(HDC dc, int x, int y, int w, int h, const RECT& source);
  SIZE IconDrawSize(HICON icon) const;

  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPrintClient(UINT, WPARAM wParam, LPARAM, BOOL&);

  COLORREF m_transparentColor = kDefaultTransparentColor;
  bool m_checkerboard = false;
  int m_opacity = 255;
  SIZE m_iconSize{0, 0};
  bool m_shrinkOnly = false;
  std::unique_ptr<CHolder> m_holder;
};
