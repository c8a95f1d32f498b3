// The video renderer of the media graph (inside the layer): the input pin the graph connects, the latest
// frame, the child window that paints it with the overlay bitmap, and the calls of the graph's
// IVideoWindow. Frames arrive on the media framework's threads (DeliverFrame); everything else runs on
// the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/media/graph.h"
#include "platform/ui/window.h"

namespace plat::media {

class CVideoRenderer;

// How the graph finds its renderer among the filters added to it.
struct IVrnVideoSink : IUnknown {
  Q7_INTERFACE_ID(0x6C1E5A0B, 0x2E41, 0x4F7D, 0x9B, 0x33, 0x0D, 0x5A, 0x8E, 0x21, 0x77, 0xC4);
  virtual CVideoRenderer* Renderer() = 0;

 protected:
  ~IVrnVideoSink() = default;
};

// A frame: BGRx rows, top first, stride width * 4.
struct VideoFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

HRESULT CreateVideoRenderer(IUnknown* outer, REFIID riid, void** ppv);

class CVideoRenderer : public com::CComObjectRootEx<com::MultiThreadModel>,
                       public IBaseFilter,
                       public IBasicVideo,
                       public IVMRFilterConfig,
                       public IVMRAspectRatioControl,
                       public IVMRMixerBitmap,
                       public IVMRMixerControl,
                       public IVrnVideoSink {
 public:
  static const com::InterfaceEntry* GetEntries();
  CVideoRenderer();
  ~CVideoRenderer();
  CVideoRenderer(const CVideoRenderer&) = delete;
  CVideoRenderer& operator=(const CVideoRenderer&) = delete;

  // IBaseFilter.
  HRESULT EnumPins(IEnumPins** pins) override;
  HRESULT FindPin(const wchar_t* id, IPin** pin) override;
  // IBasicVideo.
  HRESULT GetCurrentImage(LONG* size, LONG* buffer) override;
  HRESULT GetVideoSize(LONG* width, LONG* height) override;
  HRESULT GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  // IVMRFilterConfig.
  HRESULT SetRenderingMode(DWORD mode) override;
  HRESULT GetRenderingMode(DWORD* mode) override;
  // IVMRAspectRatioControl.
  HRESULT GetAspectRatioMode(DWORD* mode) override;
  HRESULT SetAspectRatioMode(DWORD mode) override;
  // IVMRMixerBitmap.
  HRESULT SetAlphaBitmap(const VMRALPHABITMAP* bitmap) override;
  HRESULT UpdateAlphaBitmapParameters(const VMRALPHABITMAP* bitmap) override;
  HRESULT GetAlphaBitmapParameters(VMRALPHABITMAP* bitmap) override;
  // IVMRMixerControl.
  HRESULT SetMixingPrefs(DWORD prefs) override;
  HRESULT GetMixingPrefs(DWORD* prefs) override;
  CVideoRenderer* Renderer() override { return this; }

  // The graph's side. Connect: the stream's picture size and frame time (0: unknown).
  void Connect(int width, int height, REFERENCE_TIME frameTime);
  void Disconnect();
  bool IsConnected() const;
  // Any thread: keeps the frame and invalidates the window. True when its size differs from the last.
  bool DeliverFrame(int width, int height, int stride, const std::uint8_t* pixels);

  // The graph's IVideoWindow.
  HRESULT PutOwner(HWND owner);
  HWND Owner() const { return m_owner; }
  HRESULT PutWindowStyle(LONG style);
  HRESULT PutVisible(bool visible);
  HRESULT GetVisible(LONG* visible);
  HRESULT PutBorderColor(COLORREF color);
  HRESULT PutMessageDrain(HWND drain);
  HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height);
  HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height);
  HRESULT GetMinIdealImageSize(LONG* width, LONG* height);
  HWND Window() const { return m_window.load(); }

  // The pin's side.
  HRESULT PinMediaType(AM_MEDIA_TYPE* type);
  IPin* InputPin();
  IPin* PeerPin();

  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  class CPin;
  struct Overlay {
    std::vector<std::uint32_t> pixels;  // premultiplied BGRA of rSrc's size, keyed pixels clear
    std::vector<std::uint32_t> source;  // the copied bitmap, BGRx
    int width = 0;
    int height = 0;
    VMRALPHABITMAP params{};
  };

  void Paint(HWND hwnd, HDC dc);
  // The picture's place in the window's client area.
  RECT PictureRect(const RECT& client) const;
  void BuildOverlay();
  void Repaint() const;

  mutable std::mutex m_frameMutex;  // m_frame, m_connected, m_width, m_height, m_frameTime
  VideoFrame m_frame;
  bool m_connected = false;
  int m_width = 0;
  int m_height = 0;
  REFERENCE_TIME m_frameTime = 0;

  std::atomic<HWND> m_window{nullptr};
  HWND m_owner = nullptr;
  HWND m_drain = nullptr;
  LONG m_style = WS_CHILD | WS_CLIPSIBLINGS;
  COLORREF m_borderColor = 0;
  DWORD m_aspectMode = VMR_ARMODE_LETTER_BOX;
  DWORD m_mixingPrefs = MixerPref_BiLinearFiltering;
  bool m_overlayOn = false;
  Overlay m_overlay;
  CPin* m_input;
  CPin* m_peer;
};

}  // namespace plat::media
