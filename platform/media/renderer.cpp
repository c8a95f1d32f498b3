/*
 * Implements a video renderer as a COM object with one input pin: it keeps a copy of the newest
 * decoded frame and paints it, with an optional overlay, into a child window. DeliverFrame copies
 * pixels and invalidates the window; WM_PAINT later reaches Paint through WindowProc, which fits
 * the picture to the client area, fills the border and blends the overlay last. Connection data
 * and the frame are shared between threads under m_frameMutex, while overlay, drain and border
 * settings are touched without it. PutOwner must create the window before it can be shown or
 * placed, and showing it also needs Connect.
 */
#include "platform/media/renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/class_factory.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace plat::media {

namespace {

constexpr wchar_t kInputPinName[] = L"VMR Input0";
constexpr std::size_t kDibHeaderBytes = sizeof(BITMAPINFOHEADER);

// A 32-bit section with top-down rows selected into a memory DC; freed together.
class CSection {
 public:
  // Any of the calls here can fail, so callers test Ok() before they use Dc() or Bits().
  CSection(HDC like, int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // The negative height puts the top row first in memory, the order of the frame and overlay
    // arrays, so both can be copied in with one memcpy. Rows of 32-bit pixels need no padding.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    m_bitmap = CreateDIBSection(like, &info, DIB_RGB_COLORS, &m_bits, nullptr, 0);
    m_dc = CreateCompatibleDC(like);
    if (m_bitmap && m_dc) m_old = SelectObject(m_dc, m_bitmap);
  }
  // GDI won't delete a bitmap that is still selected into a DC, so the old object goes back in
  // before either is freed.
  ~CSection() {
    if (m_dc) {
      if (m_old) SelectObject(m_dc, m_old);
      DeleteDC(m_dc);
    }
    if (m_bitmap) DeleteObject(m_bitmap);
  }
  CSection(const CSection&) = delete;
  CSection& operator=(const CSection&) = delete;
  bool Ok() const { return m_bitmap && m_dc && m_bits; }
  HDC Dc() const { return m_dc; }
  std::uint32_t* Bits() const { return static_cast<std::uint32_t*>(m_bits); }

 private:
  HBITMAP m_bitmap = nullptr;
  HDC m_dc = nullptr;
  HGDIOBJ m_old = nullptr;
  void* m_bits = nullptr;
};

// The static local runs the registration once, even with several renderers. Its result is dropped
// because a failure shows up in PutOwner, where CreateWindowExW then returns null.
void RegisterWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // The picture is scaled to the client area, so a change of width or height must redraw all of
    // it. Without CS_DBLCLKS no double-click messages would arrive to be passed to the drain.
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = &CVideoRenderer::WindowProc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kVideoWindowClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
}

// Enumerates a single pin: m_next is 0 while the pin is still to come and 1 once it has been
// handed out or skipped.
class CEnumPins : public com::CComObjectRootEx<com::MultiThreadModel>, public IEnumPins {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry entries[] = {{&uuidof<IEnumPins>(), &com::CastTo<CEnumPins, IEnumPins>},
                                                  {nullptr, nullptr}};
    return entries;
  }
  void Init(IBaseFilter* owner, IPin* pin) {
    m_owner = owner;
    m_pin = pin;
  }
  // Each pin returned carries a reference for the caller. On a fresh enumerator Next(2) yields one
  // pin, sets fetched to 1 and returns S_FALSE; fetched may be null only when count is at most 1.
  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override {
    if (!pins || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    if (count > 0 && m_next == 0) {
      pins[n++] = m_pin;
      m_pin->AddRef();
      m_next = 1;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  // Skip(1) on a fresh enumerator returns S_OK; Skip(3) also ends at m_next 1 but returns S_FALSE,
  // since only one pin was left.
  HRESULT Skip(ULONG count) override {
    const ULONG left = 1 - m_next;
    m_next = std::min<ULONG>(1, m_next + count);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_next = 0;
    return S_OK;
  }

 private:
  CComPtr<IBaseFilter> m_owner;  // keeps the pin alive
  IPin* m_pin = nullptr;
  ULONG m_next = 0;
};

}  // namespace

// The renderer's input pin and the graph's side of the connection; both live and count with the renderer.
class CVideoRenderer::CPin final : public IPin {
 public:
  CPin(CVideoRenderer* owner, PIN_DIRECTION direction) : m_owner(owner), m_direction(direction) {}
  // A pin answers for its own identity: asking it for IUnknown gives the pin, not the renderer,
  // although both share one reference count.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == uuidof<IUnknown>() || riid == uuidof<IPin>()) {
      *ppv = static_cast<IPin*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The renderer inherits IUnknown through several interfaces, so the cast names the one path by
  // which to reach its count.
  ULONG AddRef() override { return static_cast<IBaseFilter*>(m_owner)->AddRef(); }
  ULONG Release() override { return static_cast<IBaseFilter*>(m_owner)->Release(); }
  // The two pins report each other: the input pin returns the peer, and the peer returns the input
  // pin. The caller gets a reference and must release it.
  HRESULT ConnectedTo(IPin** peer) override {
    if (!peer) return E_POINTER;
    *peer = nullptr;
    if (!m_owner->IsConnected()) return VFW_E_NOT_CONNECTED;
    *peer = m_direction == PINDIR_INPUT ? m_owner->PeerPin() : m_owner->InputPin();
    (*peer)->AddRef();
    return S_OK;
  }
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override { return m_owner->PinMediaType(type); }
  HRESULT QueryDirection(PIN_DIRECTION* direction) override {
    if (!direction) return E_POINTER;
    *direction = m_direction;
    return S_OK;
  }

 private:
  // Not counted: a counted pointer here would be a reference the renderer holds on itself, and it
  // would never be destroyed.
  CVideoRenderer* m_owner;
  PIN_DIRECTION m_direction;
};

HRESULT CreateVideoRenderer(IUnknown* outer, REFIID riid, void** ppv) {
  return com::CreateObject<CVideoRenderer, com::Aggregation::kRefused>(outer, riid, ppv);
}

// Interfaces this object hands out, ended by the null pair. An interface added to the class can't
// be queried from this table until it has a row here.
const com::InterfaceEntry* CVideoRenderer::GetEntries() {
  using R = CVideoRenderer;
  static const com::InterfaceEntry entries[] = {
      {&uuidof<IBaseFilter>(), &com::CastTo<R, IBaseFilter>},
      {&uuidof<IBasicVideo>(), &com::CastTo<R, IBasicVideo>},
      {&uuidof<IVMRFilterConfig>(), &com::CastTo<R, IVMRFilterConfig>},
      {&uuidof<IVMRAspectRatioControl>(), &com::CastTo<R, IVMRAspectRatioControl>},
      {&uuidof<IVMRMixerBitmap>(), &com::CastTo<R, IVMRMixerBitmap>},
      {&uuidof<IVMRMixerControl>(), &com::CastTo<R, IVMRMixerControl>},
      {&uuidof<IVrnVideoSink>(), &com::CastTo<R, IVrnVideoSink>},
      {nullptr, nullptr}};
  return entries;
}

// The pins only store the pointer to the renderer, so passing it before construction has finished
// does no harm.
CVideoRenderer::CVideoRenderer() : m_input(new CPin(this, PINDIR_INPUT)), m_peer(new CPin(this, PINDIR_OUTPUT)) {}

// The window goes first, because DestroyWindow sends messages to WindowProc while this object is
// still its user data. DestroyWindow works only on the thread that created the window, so the last
// Release must come from there while a window exists.
CVideoRenderer::~CVideoRenderer() {
  if (HWND window = m_window.exchange(nullptr)) DestroyWindow(window);
  delete m_input;
  delete m_peer;
}

IPin* CVideoRenderer::InputPin() { return m_input; }
IPin* CVideoRenderer::PeerPin() { return m_peer; }

// Lists the input pin only; the peer is the graph's side and is reached through ConnectedTo. The
// enumerator holds a reference to the renderer, so the pin outlives the caller's own.
HRESULT CVideoRenderer::EnumPins(IEnumPins** pins) {
  if (!pins) return E_POINTER;
  *pins = nullptr;
  auto* e = com::CComObject<CEnumPins>::CreateInstance();
  if (!e) return E_OUTOFMEMORY;
  e->Init(this, m_input);
  e->AddRef();
  *pins = e;
  return S_OK;
}

HRESULT CVideoRenderer::FindPin(const wchar_t* id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = nullptr;
  if (std::wcscmp(id, kInputPinName) != 0) return VFW_E_NOT_FOUND;
  *pin = m_input;
  m_input->AddRef();
  return S_OK;
}

// Stores the connection's size, which GetVideoSize and the media type report. The size of the
// frames themselves is kept apart in m_frame and is what painting and GetCurrentImage use.
void CVideoRenderer::Connect(int width, int height, REFERENCE_TIME frameTime) {
  std::lock_guard<std::mutex> lock(m_frameMutex);
  m_connected = true;
  m_width = width;
  m_height = height;
  m_frameTime = frameTime;
}

// Emptying the frame matters as well as the flag: empty pixels are how Paint and GetCurrentImage
// recognise that there is nothing to show.
void CVideoRenderer::Disconnect() {
  std::lock_guard<std::mutex> lock(m_frameMutex);
  m_connected = false;
  m_width = m_height = 0;
  m_frameTime = 0;
  m_frame = VideoFrame{};
}

bool CVideoRenderer::IsConnected() const {
  std::lock_guard<std::mutex> lock(m_frameMutex);
  return m_connected;
}

// Describes the connection as uncompressed 32-bit video. The output is cleared first, so a failed
// call leaves no stale format pointer; on success the format block belongs to the caller.
HRESULT CVideoRenderer::PinMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  *type = AM_MEDIA_TYPE{};
  std::lock_guard<std::mutex> lock(m_frameMutex);
  if (!m_connected) return VFW_E_NOT_CONNECTED;
  auto* format = static_cast<VIDEOINFOHEADER*>(std::calloc(1, sizeof(VIDEOINFOHEADER)));
  if (!format) return E_OUTOFMEMORY;
  format->rcSource = RECT{0, 0, m_width, m_height};
  format->rcTarget = format->rcSource;
  format->AvgTimePerFrame = m_frameTime;
  BITMAPINFOHEADER& h = format->bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = m_width;
  h.biHeight = m_height;
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  // Four bytes a pixel with no row padding: 1920 by 1080 gives 8294400 bytes.
  h.biSizeImage = static_cast<DWORD>(m_width) * static_cast<DWORD>(m_height) * 4;
  type->majortype = MEDIATYPE_Video;
  type->subtype = MEDIASUBTYPE_RGB32;
  type->bFixedSizeSamples = TRUE;
  type->lSampleSize = h.biSizeImage;
  type->formattype = FORMAT_VideoInfo;
  type->cbFormat = sizeof(VIDEOINFOHEADER);
  type->pbFormat = reinterpret_cast<BYTE*>(format);
  return S_OK;
}

// Takes a top-down 32-bit frame and returns true when its size differs from the stored one. False
// means either the same size or a rejected frame.
bool CVideoRenderer::DeliverFrame(int width, int height, int stride, const std::uint8_t* pixels) {
  // The stride test also turns away negative strides, so bottom-up input is refused.
  if (width <= 0 || height <= 0 || stride < width * 4 || !pixels) return false;
  bool resized;
  {
    std::lock_guard<std::mutex> lock(m_frameMutex);
    resized = width != m_frame.width || height != m_frame.height;
    m_frame.width = width;
    m_frame.height = height;
    // Stored rows are packed, whatever the source stride. For a width of 640 and a stride of 2688,
    // row 1 is read at byte 2688 and written at byte 2560.
    m_frame.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
      std::memcpy(m_frame.pixels.data() + row * y, pixels + static_cast<std::size_t>(stride) * y, row);
  }
  // Called after the lock is released. It only marks the window dirty; the drawing happens later
  // on the window's thread, which takes the same mutex.
  Repaint();
  return resized;
}

// Does nothing without a window. Several calls before the next WM_PAINT merge into one paint,
// which then shows the newest frame.
void CVideoRenderer::Repaint() const {
  if (HWND window = m_window.load()) InvalidateRect(window, nullptr, FALSE);
}

// Meant to be called twice, first with a null buffer for the size: a 320 by 240 frame needs 40 +
// 307200 = 307240 bytes. A larger frame may arrive between the calls; the second then returns
// E_OUTOFMEMORY and leaves *size as it was, so ask again.
HRESULT CVideoRenderer::GetCurrentImage(LONG* size, LONG* buffer) {
  if (!size) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_frameMutex);
  if (m_frame.pixels.empty()) return E_UNEXPECTED;
  const std::size_t bytes = kDibHeaderBytes + m_frame.pixels.size();
  if (bytes > static_cast<std::size_t>(std::numeric_limits<LONG>::max())) return E_OUTOFMEMORY;
  if (!buffer) {
    *size = static_cast<LONG>(bytes);
    return S_OK;
  }
  if (*size < 0 || static_cast<std::size_t>(*size) < bytes) return E_OUTOFMEMORY;
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = m_frame.width;
  h.biHeight = m_frame.height;  // bottom-up
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  h.biSizeImage = static_cast<DWORD>(m_frame.pixels.size());
  auto* out = reinterpret_cast<std::uint8_t*>(buffer);
  std::memcpy(out, &h, sizeof(h));
  const std::size_t row = static_cast<std::size_t>(m_frame.width) * 4;
  // Turns the rows over, since the stored frame is top-down and the DIB is bottom-up: with 240
  // rows, output row 0 is stored row 239.
  for (int y = 0; y < m_frame.height; ++y)
    std::memcpy(out + kDibHeaderBytes + row * y, m_frame.pixels.data() + row * (m_frame.height - 1 - y), row);
  *size = static_cast<LONG>(bytes);
  return S_OK;
}

HRESULT CVideoRenderer::GetVideoSize(LONG* width, LONG* height) {
  if (!width || !height) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_frameMutex);
  if (!m_connected) return VFW_E_NOT_CONNECTED;
  *width = m_width;
  *height = m_height;
  return S_OK;
}

// Gives the whole client area, letterbox bands included. A window just made by PutOwner is 0 by 0,
// and then the connection's video size stands in.
HRESULT CVideoRenderer::GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  if (!left || !top || !width || !height) return E_POINTER;
  *left = *top = 0;
  RECT client{};
  if (HWND window = m_window.load(); window && GetClientRect(window, &client) && client.right > 0 &&
                                     client.bottom > 0) {
    *width = client.right;
    *height = client.bottom;
    return S_OK;
  }
  return GetVideoSize(width, height);
}

HRESULT CVideoRenderer::SetRenderingMode(DWORD mode) { return mode == VMRMode_Windowed ? S_OK : E_INVALIDARG; }
HRESULT CVideoRenderer::GetRenderingMode(DWORD* mode) {
  if (!mode) return E_POINTER;
  *mode = VMRMode_Windowed;
  return S_OK;
}

HRESULT CVideoRenderer::GetAspectRatioMode(DWORD* mode) {
  if (!mode) return E_POINTER;
  *mode = m_aspectMode;
  return S_OK;
}
HRESULT CVideoRenderer::SetAspectRatioMode(DWORD mode) {
  if (mode != VMR_ARMODE_NONE && mode != VMR_ARMODE_LETTER_BOX) return E_INVALIDARG;
  m_aspectMode = mode;
  Repaint();
  return S_OK;
}

// Everything is checked and copied before any member changes, so a failed call leaves the previous
// overlay in place. The pixels are copied, so the caller's DC isn't needed afterwards.
HRESULT CVideoRenderer::SetAlphaBitmap(const VMRALPHABITMAP* bitmap) {
  if (!bitmap) return E_POINTER;
  if (bitmap->dwFlags & VMRBITMAP_DISABLE) return UpdateAlphaBitmapParameters(bitmap);
  if (!(bitmap->dwFlags & VMRBITMAP_HDC) || !bitmap->hdc || bitmap->pDDS) return E_INVALIDARG;
  if (bitmap->fAlpha < 0.0f || bitmap->fAlpha > 1.0f) return E_INVALIDARG;
  const RECT& src = bitmap->rSrc;
  const int w = src.right - src.left, h = src.bottom - src.top;
  // The limit also bounds memory: 8192 by 8192 pixels take 268435456 bytes, which fits in a 32-bit
  // int.
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return E_INVALIDARG;
  CSection copy(bitmap->hdc, w, h);
  if (!copy.Ok() || !BitBlt(copy.Dc(), 0, 0, w, h, bitmap->hdc, src.left, src.top, SRCCOPY)) return E_FAIL;
  m_overlay.width = w;
  m_overlay.height = h;
  m_overlay.source.assign(copy.Bits(), copy.Bits() + static_cast<std::size_t>(w) * h);
  m_overlay.params = *bitmap;
  m_overlay.params.hdc = nullptr;
  m_overlayOn = true;
  BuildOverlay();
  Repaint();
  return S_OK;
}

HRESULT CVideoRenderer::UpdateAlphaBitmapParameters(const VMRALPHABITMAP* bitmap) {
  if (!bitmap) return E_POINTER;
  // Handled before the check for a bitmap, so switching off works even when none was given. The
  // source pixels stay, and a later update can show them again.
  if (bitmap->dwFlags & VMRBITMAP_DISABLE) {
    m_overlayOn = false;
    m_overlay.params.dwFlags = bitmap->dwFlags;
    Repaint();
    return S_OK;
  }
  if (m_overlay.source.empty()) return E_UNEXPECTED;  // no bitmap given yet
  if (bitmap->fAlpha < 0.0f || bitmap->fAlpha > 1.0f) return E_INVALIDARG;
  const HDC keepHdc = m_overlay.params.hdc;
  const RECT keepSrc = m_overlay.params.rSrc;
  // The flags are replaced as a whole: a colour key lasts only if this call passes
  // VMRBITMAP_SRCCOLORKEY again. The DC and source rectangle are put back because they describe
  // the copy already taken.
  m_overlay.params = *bitmap;
  m_overlay.params.hdc = keepHdc;
  m_overlay.params.rSrc = keepSrc;
  m_overlayOn = true;
  BuildOverlay();
  Repaint();
  return S_OK;
}

HRESULT CVideoRenderer::GetAlphaBitmapParameters(VMRALPHABITMAP* bitmap) {
  if (!bitmap) return E_POINTER;
  *bitmap = m_overlay.params;
  if (!m_overlayOn) bitmap->dwFlags |= VMRBITMAP_DISABLE;
  return S_OK;
}

// Any value is stored as given. Paint looks only at the point-filtering bit and treats everything
// else as smooth.
HRESULT CVideoRenderer::SetMixingPrefs(DWORD prefs) {
  m_mixingPrefs = prefs;
  Repaint();
  return S_OK;
}
HRESULT CVideoRenderer::GetMixingPrefs(DWORD* prefs) {
  if (!prefs) return E_POINTER;
  *prefs = m_mixingPrefs;
  return S_OK;
}

// Turns the source into premultiplied pixels, the form AlphaBlend expects with AC_SRC_ALPHA. It
// always starts from the untouched source, so repeated opacity changes don't add up rounding
// losses. An fAlpha of 0.5 becomes 128, and a channel of 200 becomes (200 * 128 + 127) / 255 =
// 100.
void CVideoRenderer::BuildOverlay() {
  const auto alpha = static_cast<std::uint32_t>(std::clamp(m_overlay.params.fAlpha, 0.0f, 1.0f) * 255.0f + 0.5f);
  const bool keyed = (m_overlay.params.dwFlags & VMRBITMAP_SRCCOLORKEY) != 0;
  // A COLORREF has red in the low byte, so pure red, 0x0000FF, must be turned into 0xFF0000 before
  // it can match a pixel.
  const COLORREF key = m_overlay.params.clrSrcKey;
  // The key as the section holds it: blue in the low byte.
  const std::uint32_t keyBgr = ((key & 0xFF) << 16) | (key & 0xFF00) | ((key >> 16) & 0xFF);
  m_overlay.pixels.resize(m_overlay.source.size());
  for (std::size_t i = 0; i < m_overlay.source.size(); ++i) {
    // The source's top byte is dropped: opacity comes from fAlpha alone, and the key is compared
    // on colour only.
    const std::uint32_t px = m_overlay.source[i] & 0xFFFFFF;
    if (keyed && px == keyBgr) {
      m_overlay.pixels[i] = 0;
      continue;
    }
    std::uint32_t out = alpha << 24;
    for (int shift = 0; shift < 24; shift += 8)
      out |= (((px >> shift) & 0xFF) * alpha + 127) / 255 << shift;
    m_overlay.pixels[i] = out;
  }
}

// Fits the frame into the client area, centred, by comparing the aspect ratios through 64-bit
// cross products. A 640 by 480 frame in a 1000 by 500 client has 480000 > 320000, so the height is
// filled: width 666, left 167, right 833. Takes m_frameMutex itself, so it must not be called with
// the lock held.
RECT CVideoRenderer::PictureRect(const RECT& client) const {
  int w, h;
  {
    std::lock_guard<std::mutex> lock(m_frameMutex);
    w = m_frame.width;
    h = m_frame.height;
  }
  if (m_aspectMode != VMR_ARMODE_LETTER_BOX || w <= 0 || h <= 0) return client;
  const int cw = client.right - client.left, ch = client.bottom - client.top;
  RECT r = client;
  if (static_cast<long long>(cw) * h > static_cast<long long>(ch) * w) {
    const int pw = static_cast<int>(static_cast<long long>(ch) * w / h);
    r.left += (cw - pw) / 2;
    r.right = r.left + pw;
  } else {
    // The client is relatively taller, or equal in shape, so the width is filled. A 1920 by 1080
    // frame in an 800 by 800 client gets height 450, from 175 to 625.
    const int ph = static_cast<int>(static_cast<long long>(cw) * h / w);
    r.top += (ch - ph) / 2;
    r.bottom = r.top + ph;
  }
  return r;
}

void CVideoRenderer::Paint(HWND hwnd, HDC dc) {
  RECT client{};
  GetClientRect(hwnd, &client);
  if (client.right <= 0 || client.bottom <= 0) return;
  const RECT picture = PictureRect(client);
  // The border around the picture (all of it before the first frame).
  const COLORREF oldBk = SetBkColor(dc, m_borderColor);
  // The bands surround the picture without overlapping it, so no pixel is filled and then drawn
  // over, which would flicker. Empty bands are skipped below. ExtTextOutW with ETO_OPAQUE and no
  // text fills with the background colour set above.
  const RECT bands[] = {{0, 0, client.right, picture.top},
                        {0, picture.bottom, client.right, client.bottom},
                        {0, picture.top, picture.left, picture.bottom},
                        {picture.right, picture.top, client.right, picture.bottom}};
  bool haveFrame;
  {
    // Held through the copy and the stretch, so DeliverFrame can't resize the pixels meanwhile. A
    // frame that came in after PictureRect is drawn in the older rectangle once; its own Repaint
    // brings another paint.
    std::lock_guard<std::mutex> lock(m_frameMutex);
    haveFrame = !m_frame.pixels.empty();
    if (haveFrame) {
      CSection frame(dc, m_frame.width, m_frame.height);
      if (frame.Ok()) {
        std::memcpy(frame.Bits(), m_frame.pixels.data(), m_frame.pixels.size());
        const int oldMode = SetStretchBltMode(dc, COLORONCOLOR);
        StretchBlt(dc, picture.left, picture.top, picture.right - picture.left, picture.bottom - picture.top,
                   frame.Dc(), 0, 0, m_frame.width, m_frame.height, SRCCOPY);
        SetStretchBltMode(dc, oldMode);
      } else {
        // Without a section the whole client is filled with the border colour, as before the first
        // frame.
        haveFrame = false;
      }
    }
  }
  if (haveFrame) {
    for (const RECT& band : bands)
      if (band.right > band.left && band.bottom > band.top) ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &band, nullptr, 0, nullptr);
  } else {
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &client, nullptr, 0, nullptr);
  }
  SetBkColor(dc, oldBk);
  if (!m_overlayOn || m_overlay.pixels.empty()) return;
  const NORMALIZEDRECT& n = m_overlay.params.rDest;
  const int pw = picture.right - picture.left, ph = picture.bottom - picture.top;
  // The fractions apply to the picture, not the client, so the overlay moves with the letterbox.
  // With the picture at 167 and 666 wide, a left of 0.5 gives 167 + 333 = 500.
  const int x0 = picture.left + static_cast<int>(n.left * pw + 0.5f), y0 = picture.top + static_cast<int>(n.top * ph + 0.5f);
  const int x1 = picture.left + static_cast<int>(n.right * pw + 0.5f), y1 = picture.top + static_cast<int>(n.bottom * ph + 0.5f);
  if (x1 <= x0 || y1 <= y0) return;
  CSection overlay(dc, m_overlay.width, m_overlay.height);
  if (!overlay.Ok()) return;
  // Overlay pixels are 32-bit elements, hence the 4; the frame's pixels above are counted in
  // bytes.
  std::memcpy(overlay.Bits(), m_overlay.pixels.data(), m_overlay.pixels.size() * 4);
  const bool point = (m_mixingPrefs & MixerPref_PointFiltering) != 0;
  const int oldMode = SetStretchBltMode(dc, point ? COLORONCOLOR : HALFTONE);
  // The constant alpha stays at 255 because BuildOverlay has already put the opacity into each
  // pixel; giving it here would apply it twice.
  AlphaBlend(dc, x0, y0, x1 - x0, y1 - y0, overlay.Dc(), 0, 0, m_overlay.width, m_overlay.height,
             BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
  SetStretchBltMode(dc, oldMode);
}

// A null owner destroys the window, a new owner takes over the existing one, and the first owner
// has it created. m_window is cleared before DestroyWindow so that Repaint on another thread
// doesn't pick up a dying handle.
HRESULT CVideoRenderer::PutOwner(HWND owner) {
  HWND window = m_window.load();
  if (!owner) {
    m_owner = nullptr;
    if (window) {
      m_window.store(nullptr);
      DestroyWindow(window);
    }
    return S_OK;
  }
  if (!IsWindow(owner)) return E_INVALIDARG;
  m_owner = owner;
  if (window) {
    SetParent(window, owner);
    return S_OK;
  }
  RegisterWindowClass();
  // Created hidden and 0 by 0; PutVisible and SetWindowPosition do the rest.
  window = CreateWindowExW(0, kVideoWindowClass, L"", static_cast<DWORD>(m_style) & ~WS_VISIBLE, 0, 0, 0, 0, owner,
                           nullptr, nullptr, nullptr);
  if (!window) return E_FAIL;
  // Messages sent during creation find no user data and go to DefWindowProcW. The handle is
  // published last, so other threads see only a window that is ready to paint.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_window.store(window);
  return S_OK;
}

// Works before there is a window too: the style is kept and PutOwner creates the window with it.
HRESULT CVideoRenderer::PutWindowStyle(LONG style) {
  // Visibility goes through put_Visible only; a child stays a child.
  m_style = (style & ~static_cast<LONG>(WS_VISIBLE)) | static_cast<LONG>(WS_CHILD);
  if (HWND window = m_window.load()) {
    // The window's present visibility is carried over, because writing m_style alone would clear
    // the bit.
    const LONG visible = GetWindowLongW(window, GWL_STYLE) & static_cast<LONG>(WS_VISIBLE);
    SetWindowLongW(window, GWL_STYLE, m_style | visible);
  }
  return S_OK;
}

HRESULT CVideoRenderer::PutVisible(bool visible) {
  HWND window = m_window.load();
  if (!window) return E_UNEXPECTED;
  // Only showing needs a connection; hiding works without one. SW_SHOWNA shows the window without
  // activating it.
  if (visible && !IsConnected()) return VFW_E_NOT_CONNECTED;
  ShowWindow(window, visible ? SW_SHOWNA : SW_HIDE);
  return S_OK;
}

HRESULT CVideoRenderer::GetVisible(LONG* visible) {
  if (!visible) return E_POINTER;
  HWND window = m_window.load();
  if (!window) return E_UNEXPECTED;
  *visible = (GetWindowLongW(window, GWL_STYLE) & static_cast<LONG>(WS_VISIBLE)) ? OATRUE : OAFALSE;
  return S_OK;
}

HRESULT CVideoRenderer::PutBorderColor(COLORREF color) {
  m_borderColor = color & 0xFFFFFF;
  Repaint();
  return S_OK;
}

HRESULT CVideoRenderer::PutMessageDrain(HWND drain) {
  m_drain = drain;
  return S_OK;
}

HRESULT CVideoRenderer::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
  HWND window = m_window.load();
  if (!window) return E_UNEXPECTED;
  if (width < 0 || height < 0) return E_INVALIDARG;
  MoveWindow(window, left, top, width, height, TRUE);
  return S_OK;
}

HRESULT CVideoRenderer::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  if (!left || !top || !width || !height) return E_POINTER;
  HWND window = m_window.load();
  if (!window) return E_UNEXPECTED;
  RECT r{};
  GetWindowRect(window, &r);
  // GetWindowRect answers in screen coordinates. Mapping both corners to the owner's client area
  // gives the values SetWindowPosition takes.
  if (m_owner) MapWindowPoints(nullptr, m_owner, reinterpret_cast<POINT*>(&r), 2);
  *left = r.left;
  *top = r.top;
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return S_OK;
}

HRESULT CVideoRenderer::GetMinIdealImageSize(LONG* width, LONG* height) { return GetVideoSize(width, height); }

// The window's messages arrive here, and the renderer is found through the user data, which is
// null before PutOwner sets it and after WM_NCDESTROY.
LRESULT CVideoRenderer::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CVideoRenderer*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_ERASEBKGND:
      // Claims the background as erased: Paint covers the whole client area itself, and an erase
      // beforehand would flicker.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) self->Paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_NCDESTROY:
      // The last message a window gets; clearing the pointer keeps anything later from reaching
      // the renderer.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  // Mouse and key input belongs to the owner: it goes on to the drain, points in the drain's client area.
  const bool mouse = message >= WM_MOUSEFIRST && message <= WM_MOUSELAST;
  const bool key = message >= WM_KEYFIRST && message <= WM_KEYLAST;
  // The drain isn't owned and may have been destroyed since it was set, so it is checked for every
  // message. Without a valid drain, input gets the default handling.
  if ((mouse || key) && self->m_drain && IsWindow(self->m_drain)) {
    LPARAM forwarded = lParam;
    // Wheel messages already carry screen coordinates and pass unchanged. Others are relative to
    // this window: if it sits at 100, 50 in the drain, a click at 10, 20 is forwarded as 110, 70.
    if (mouse && message != WM_MOUSEWHEEL) {
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      MapWindowPoints(hwnd, self->m_drain, &p, 1);
      forwarded = MAKELPARAM(p.x, p.y);
    }
    // Posted, not sent, so this window doesn't wait for the drain to handle the input.
    PostMessageW(self->m_drain, message, wParam, forwarded);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace plat::media
