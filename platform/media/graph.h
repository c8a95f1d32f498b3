// The media graph's interfaces, shaped as the video window calls them: a filter graph that renders a
// file, runs, pauses and stops it, seeks in 100-ns units, sets volume and balance, reports its events
// to a window, and a video renderer whose child window paints the frames and an overlay bitmap.
// The graph and the renderer are created through CoCreateInstance once RegisterMediaClasses has run.
// The identifiers are this layer's own. Every call is for the UI thread unless it says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/hresult.h"
#include "platform/base/types.h"
#include "platform/com/unknown.h"
#include "platform/gdi/gdi.h"

using REFERENCE_TIME = std::int64_t;  // 100-ns units
using OAHWND = std::intptr_t;
using OAFilterState = LONG;
using OAEVENT = std::intptr_t;
using LONG_PTR = std::intptr_t;

inline constexpr LONG OATRUE = -1;
inline constexpr LONG OAFALSE = 0;

enum FILTER_STATE : LONG { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION : LONG { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// Results.
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = 0x00040242;
inline constexpr HRESULT VFW_S_AUDIO_NOT_RENDERED = 0x00040258;
inline constexpr HRESULT VFW_S_VIDEO_NOT_RENDERED = 0x00040257;
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = HRESULT(0x80040200u);
inline constexpr HRESULT VFW_E_INVALIDSUBTYPE = HRESULT(0x80040201u);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = HRESULT(0x80040209u);
inline constexpr HRESULT VFW_E_NOT_FOUND = HRESULT(0x80040216u);
inline constexpr HRESULT VFW_E_WRONG_STATE = HRESULT(0x80040227u);
inline constexpr HRESULT VFW_E_NO_AUDIO_HARDWARE = HRESULT(0x80040256u);
inline constexpr HRESULT VFW_E_TIME_FORMAT_NOT_SUPPORTED = HRESULT(0x80040252u);

// Event codes of IMediaEvent::GetEvent.
inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_USERABORT = 0x02;
inline constexpr LONG EC_ERRORABORT = 0x03;
inline constexpr LONG EC_REPAINT = 0x05;
inline constexpr LONG EC_FULLSCREEN_LOST = 0x12;
inline constexpr LONG EC_ACTIVATE = 0x13;
inline constexpr LONG EC_NEED_RESTART = 0x14;
inline constexpr LONG EC_END_OF_SEGMENT = 0x1C;

// IMediaSeeking::SetPositions flags.
inline constexpr DWORD AM_SEEKING_NoPositioning = 0;
inline constexpr DWORD AM_SEEKING_AbsolutePositioning = 1;
inline constexpr DWORD AM_SEEKING_RelativePositioning = 2;

// The renderer's modes and the alpha bitmap's flags.
enum VMRMode : DWORD { VMRMode_Windowed = 1, VMRMode_Windowless = 2, VMRMode_Renderless = 4 };
inline constexpr DWORD VMR_ARMODE_NONE = 0;
inline constexpr DWORD VMR_ARMODE_LETTER_BOX = 1;
inline constexpr DWORD VMRBITMAP_DISABLE = 1;
inline constexpr DWORD VMRBITMAP_HDC = 2;
inline constexpr DWORD VMRBITMAP_ENTIREDDS = 4;
inline constexpr DWORD VMRBITMAP_SRCCOLORKEY = 8;
inline constexpr DWORD VMRBITMAP_SRCRECT = 0x10;
inline constexpr DWORD MixerPref_BiLinearFiltering = 0x10;
inline constexpr DWORD MixerPref_PointFiltering = 0x20;

inline constexpr CLSID CLSID_FilterGraph{0x2C379F1F, 0xDECD, 0x42DA, {0xAA, 0xE8, 0x3B, 0xE0, 0x88, 0xDA, 0xB6, 0x5E}};
inline constexpr CLSID CLSID_VideoMixingRenderer{
    0x79C26617, 0x9E00, 0x4A02, {0xA6, 0xB1, 0x74, 0xF4, 0xE5, 0x62, 0x3B, 0x80}};
inline constexpr GUID TIME_FORMAT_MEDIA_TIME{
    0xD5F9C1DE, 0x454E, 0x4151, {0x8F, 0x50, 0x60, 0x16, 0x63, 0xAF, 0x82, 0xBC}};
inline constexpr GUID TIME_FORMAT_FRAME{0xA84DEF43, 0x1AD9, 0x4878, {0x80, 0xB6, 0x87, 0x61, 0x66, 0x60, 0xFF, 0xCD}};
inline constexpr GUID FORMAT_VideoInfo{0xFD49C447, 0x2978, 0x42B9, {0xBF, 0x69, 0x20, 0x79, 0xF4, 0x6A, 0xAD, 0x1C}};
inline constexpr GUID FORMAT_VideoInfo2{0xB990F874, 0xBA50, 0x4D49, {0xBA, 0x09, 0x72, 0x35, 0x48, 0x6F, 0xBB, 0x19}};
inline constexpr GUID FORMAT_MPEGVideo{0x45DA2294, 0x30F2, 0x469B, {0xB6, 0xE4, 0x08, 0x97, 0x83, 0x4B, 0xE3, 0x81}};
inline constexpr GUID FORMAT_MPEG2Video{0x101EC531, 0x0250, 0x491A, {0x9B, 0xCF, 0x36, 0x67, 0x80, 0x00, 0x00, 0x70}};
inline constexpr GUID MEDIATYPE_Video{0x4047194E, 0x95F9, 0x46F1, {0x81, 0xC6, 0x8B, 0x12, 0xB6, 0xB2, 0xF9, 0x4B}};
inline constexpr GUID MEDIASUBTYPE_RGB32{0xD36BBED9, 0x6D51, 0x4A26, {0x85, 0x51, 0x16, 0x39, 0xC6, 0x12, 0x45, 0x45}};

// A connection's media type; FreeMediaType frees its format block.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};
void FreeMediaType(AM_MEDIA_TYPE& type);

// The format block of a video connection: AvgTimePerFrame sits at byte 40.
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40, "the frame time is read at byte 40");

struct NORMALIZEDRECT {
  float left, top, right, bottom;
};

struct VMRALPHABITMAP {
  DWORD dwFlags;
  HDC hdc;       // with VMRBITMAP_HDC: the bitmap selected into it is copied
  void* pDDS;    // no surfaces here: must be null
  RECT rSrc;     // the part of the bitmap
  NORMALIZEDRECT rDest;  // where, as fractions of the video's picture
  float fAlpha;  // 0.0 to 1.0
  COLORREF clrSrcKey;
};

struct IReferenceClock : IUnknown {
  Q7_INTERFACE_ID(0xB3668CE5, 0x6F0F, 0x4068, 0x89, 0xED, 0x51, 0x85, 0xEF, 0xE1, 0x79, 0x01);
  // Any thread: the clock's time, 100-ns units, never going back.
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;

 protected:
  ~IReferenceClock() = default;
};

struct IEnumPins;
struct IPin;

struct IMediaFilter : IUnknown {
  Q7_INTERFACE_ID(0xC059CD92, 0x1887, 0x4F0A, 0x8A, 0x00, 0x44, 0x7C, 0x85, 0x51, 0xAB, 0x03);
  // Null: the graph's own clock.
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;

 protected:
  ~IMediaFilter() = default;
};

struct IBaseFilter : IUnknown {
  Q7_INTERFACE_ID(0x7C5D65BC, 0xD09F, 0x4F33, 0x9E, 0x9F, 0xA4, 0x80, 0x66, 0xE8, 0xF0, 0xF6);
  virtual HRESULT EnumPins(IEnumPins** pins) = 0;
  // VFW_E_NOT_FOUND for an unknown id.
  virtual HRESULT FindPin(const wchar_t* id, IPin** pin) = 0;

 protected:
  ~IBaseFilter() = default;
};

struct IPin : IUnknown {
  Q7_INTERFACE_ID(0xAC18D415, 0xE108, 0x4D34, 0x80, 0x24, 0x44, 0xD6, 0x63, 0x4C, 0xC8, 0xBF);
  // VFW_E_NOT_CONNECTED when nothing is connected.
  virtual HRESULT ConnectedTo(IPin** peer) = 0;
  // The caller frees the format block (FreeMediaType).
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;

 protected:
  ~IPin() = default;
};

struct IEnumPins : IUnknown {
  Q7_INTERFACE_ID(0xE77F47B2, 0xCA28, 0x4C51, 0xB5, 0x7F, 0xF5, 0x4E, 0x65, 0xC7, 0xA0, 0x23);
  // S_FALSE when fewer than count were left.
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;

 protected:
  ~IEnumPins() = default;
};

struct IFilterGraph : IUnknown {
  Q7_INTERFACE_ID(0x4AE539A3, 0x9282, 0x4129, 0x81, 0x00, 0xC5, 0xB3, 0x61, 0x5E, 0x40, 0xE9);
  // A filter of another kind than this layer's renderer is kept but takes no part in rendering.
  // VFW_S_DUPLICATE_NAME when the name was taken (the filter is then kept under another).
  virtual HRESULT AddFilter(IBaseFilter* filter, const wchar_t* name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;

 protected:
  ~IFilterGraph() = default;
};

struct IGraphBuilder : IFilterGraph {
  Q7_INTERFACE_ID(0x03E05C70, 0xBD70, 0x4E37, 0xBB, 0xBE, 0x13, 0x6D, 0x8D, 0xE2, 0x4C, 0x45);
  // Renders a local file and leaves the graph stopped, with its duration and first frame known.
  // S_OK; VFW_S_AUDIO_NOT_RENDERED or VFW_S_VIDEO_NOT_RENDERED when a stream of that kind has no
  // decoder; VFW_S_PARTIAL_RENDER when other streams were left out; VFW_E_INVALIDMEDIATYPE when
  // nothing decodes; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a path that is not a file;
  // VFW_E_WRONG_STATE when the graph rendered a file already. playList must be null.
  virtual HRESULT RenderFile(const wchar_t* file, const wchar_t* playList) = 0;

 protected:
  ~IGraphBuilder() = default;
};

struct IMediaControl : IUnknown {
  Q7_INTERFACE_ID(0x934C634A, 0xC7C9, 0x4AC0, 0x81, 0xA7, 0x59, 0xEC, 0xA3, 0xC4, 0x16, 0x87);
  // Each starts the change and returns; S_FALSE while it is still under way.
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  // Stopped keeps the position, the duration and seeking; the last frame stays on view.
  virtual HRESULT Stop() = 0;
  // Waits up to msTimeout for the state to settle: S_OK and the state then, VFW_S_STATE_INTERMEDIATE
  // and the state being reached while it is still changing, E_FAIL when the graph failed.
  virtual HRESULT GetState(LONG msTimeout, OAFilterState* state) = 0;

 protected:
  ~IMediaControl() = default;
};

struct IMediaSeeking : IUnknown {
  Q7_INTERFACE_ID(0x6ABC7AFF, 0x3563, 0x4888, 0x92, 0x24, 0xF4, 0x9D, 0x07, 0xF9, 0xF6, 0x24);
  // Only TIME_FORMAT_MEDIA_TIME: S_FALSE for any other.
  virtual HRESULT IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT GetTimeFormat(GUID* format) = 0;
  virtual HRESULT SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT ConvertTimeFormat(REFERENCE_TIME* target, const GUID* targetFormat, REFERENCE_TIME source,
                                    const GUID* sourceFormat) = 0;
  virtual HRESULT GetDuration(REFERENCE_TIME* duration) = 0;
  // Either pointer may be null.
  virtual HRESULT GetPositions(REFERENCE_TIME* current, REFERENCE_TIME* stop) = 0;
  virtual HRESULT SetPositions(REFERENCE_TIME* current, DWORD currentFlags, REFERENCE_TIME* stop,
                               DWORD stopFlags) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetRate(double* rate) = 0;

 protected:
  ~IMediaSeeking() = default;
};

struct IBasicAudio : IUnknown {
  Q7_INTERFACE_ID(0x533C9471, 0x81E8, 0x465D, 0xAD, 0xAF, 0xD3, 0x00, 0x83, 0x7C, 0x31, 0x5B);
  // Hundredths of a decibel, -10000 (silence) to 0 (full); E_NOTIMPL without an audio stream.
  virtual HRESULT put_Volume(LONG volume) = 0;
  virtual HRESULT get_Volume(LONG* volume) = 0;
  // -10000 (left) to 10000 (right).
  virtual HRESULT put_Balance(LONG balance) = 0;
  virtual HRESULT get_Balance(LONG* balance) = 0;

 protected:
  ~IBasicAudio() = default;
};

struct IBasicVideo : IUnknown {
  Q7_INTERFACE_ID(0x1BB26CAB, 0x7CA3, 0x4F71, 0x90, 0x43, 0xE8, 0xA2, 0x51, 0x96, 0x26, 0xBB);
  // The last frame as a packed DIB (header, then 32-bit bottom-up pixels). A null buffer asks for the
  // size; E_OUTOFMEMORY when *size is too small; E_UNEXPECTED before the first frame.
  virtual HRESULT GetCurrentImage(LONG* size, LONG* buffer) = 0;
  virtual HRESULT GetVideoSize(LONG* width, LONG* height) = 0;
  // In the video window's client coordinates.
  virtual HRESULT GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;

 protected:
  ~IBasicVideo() = default;
};

struct IVideoWindow : IUnknown {
  Q7_INTERFACE_ID(0xE4DFF300, 0xE635, 0x4B98, 0xB6, 0xF5, 0x95, 0x2B, 0x3D, 0x63, 0xB4, 0xFA);
  // The renderer's window is made as a child of the owner (null: it goes), hidden until put_Visible.
  virtual HRESULT put_Owner(OAHWND owner) = 0;
  virtual HRESULT get_Owner(OAHWND* owner) = 0;
  virtual HRESULT put_WindowStyle(LONG style) = 0;
  virtual HRESULT put_AutoShow(LONG autoShow) = 0;
  virtual HRESULT put_Visible(LONG visible) = 0;
  virtual HRESULT get_Visible(LONG* visible) = 0;
  virtual HRESULT put_BorderColor(LONG color) = 0;
  // Mouse and key messages of the renderer's window are posted to the drain (null: none).
  virtual HRESULT put_MessageDrain(OAHWND drain) = 0;
  virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
  virtual HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
  virtual HRESULT NotifyOwnerMessage(OAHWND hwnd, LONG message, LONG_PTR wParam, LONG_PTR lParam) = 0;
  virtual HRESULT GetMinIdealImageSize(LONG* width, LONG* height) = 0;
  // The renderer's window; null before an owner is set.
  virtual HRESULT GetVideoHwnd(OAHWND* hwnd) = 0;

 protected:
  ~IVideoWindow() = default;
};

struct IMediaEvent : IUnknown {
  Q7_INTERFACE_ID(0x40722BEF, 0x64BB, 0x4408, 0xB9, 0x2D, 0x2A, 0x9A, 0x9D, 0xB9, 0x31, 0x8C);
  // The oldest queued event, waiting up to msTimeout for one; E_ABORT when none came.
  virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) = 0;
  virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

 protected:
  ~IMediaEvent() = default;
};

struct IMediaEventEx : IMediaEvent {
  Q7_INTERFACE_ID(0x7E43248E, 0xB503, 0x44DC, 0xBA, 0x43, 0x02, 0x20, 0x5C, 0x25, 0x24, 0xA9);
  // Every queued event posts message (wParam 0, lParam instance) to the window, from whatever thread
  // queued it; a null window posts nothing.
  virtual HRESULT SetNotifyWindow(OAHWND hwnd, LONG message, LONG_PTR instance) = 0;

 protected:
  ~IMediaEventEx() = default;
};

struct IVMRFilterConfig : IUnknown {
  Q7_INTERFACE_ID(0x83401FDF, 0x32F5, 0x44B5, 0xAC, 0x35, 0x22, 0x07, 0xCA, 0x38, 0xEF, 0x2F);
  // Only the windowed mode: E_INVALIDARG for the others.
  virtual HRESULT SetRenderingMode(DWORD mode) = 0;
  virtual HRESULT GetRenderingMode(DWORD* mode) = 0;

 protected:
  ~IVMRFilterConfig() = default;
};

struct IVMRAspectRatioControl : IUnknown {
  Q7_INTERFACE_ID(0x1958D1C4, 0xB9D2, 0x4DE1, 0xAB, 0x37, 0x30, 0x40, 0xCB, 0x52, 0x71, 0x4B);
  virtual HRESULT GetAspectRatioMode(DWORD* mode) = 0;
  virtual HRESULT SetAspectRatioMode(DWORD mode) = 0;

 protected:
  ~IVMRAspectRatioControl() = default;
};

struct IVMRMixerBitmap : IUnknown {
  Q7_INTERFACE_ID(0x0E74DC26, 0xD4D9, 0x4F36, 0x9E, 0x20, 0xD1, 0xA2, 0x74, 0x8C, 0x63, 0x53);
  // Copies the bitmap (VMRBITMAP_HDC) and shows it over the video.
  virtual HRESULT SetAlphaBitmap(const VMRALPHABITMAP* bitmap) = 0;
  // Place, opacity, key or VMRBITMAP_DISABLE for the bitmap already given.
  virtual HRESULT UpdateAlphaBitmapParameters(const VMRALPHABITMAP* bitmap) = 0;
  virtual HRESULT GetAlphaBitmapParameters(VMRALPHABITMAP* bitmap) = 0;

 protected:
  ~IVMRMixerBitmap() = default;
};

struct IVMRMixerControl : IUnknown {
  Q7_INTERFACE_ID(0x5E21ECC8, 0x5347, 0x4FAE, 0xA4, 0xF5, 0x1C, 0x09, 0x08, 0xE5, 0x7F, 0x26);
  // The overlay's filtering: MixerPref_PointFiltering or MixerPref_BiLinearFiltering.
  virtual HRESULT SetMixingPrefs(DWORD prefs) = 0;
  virtual HRESULT GetMixingPrefs(DWORD* prefs) = 0;

 protected:
  ~IVMRMixerControl() = default;
};

namespace plat::media {
// Puts the graph and the renderer into COM's table of built-in classes. The media framework starts with
// the first graph; when it cannot, no graph is made (CLASS_E_CLASSNOTAVAILABLE). Any thread.
void RegisterMediaClasses();
// The renderer's window class, painting the latest frame and the overlay.
inline constexpr wchar_t kVideoWindowClass[] = L"VrnVideoRenderer";
}  // namespace plat::media
