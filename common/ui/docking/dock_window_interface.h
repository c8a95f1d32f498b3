// What the application holds of a dock window: IVrnDockWindow, reference
// counted, handed out by the dock frame (CVrnDockFrame::CreateDockWindow),
// and the optional close handler its owner may set. UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/types.h"
#include "platform/com/unknown.h"
#include "platform/ui/window.h"

struct IActionHandler;
struct ISubject;
struct IVrnWindow;
struct IChunkReader;
struct IChunkWriter;

// The events a dock window sends its observers (ISubject kind 12).
inline constexpr DWORD kDockWindowShown = 0x40000;
inline constexpr DWORD kDockWindowHidden = 0x80000;
inline constexpr DWORD kDockWindowTransparency = 0x100000;
inline constexpr DWORD kDockWindowDockState = 0x200000;
inline constexpr DWORD kDockWindowFloatRect = 0x400000;

// How a floating dock window lets what is behind it through: mode 0 not at
// all, 1 by the alpha in the value's low byte, 2 where it has the colour
// (a COLORREF) of the value. Any other mode counts as 0 when applied.
struct VrnDockTransparency {
  std::int32_t mode = 0;
  std::uint32_t value = 255;
};

struct IVrnDockWindowHandler {
  // False vetoes a close request.
  virtual bool CanClose() = 0;
  // True when the handler took the Escape key.
  virtual bool OnEscape() = 0;

 protected:
  ~IVrnDockWindowHandler() = default;
};

struct IVrnDockWindow : IUnknown {
  Q7_INTERFACE_ID(0x5d1c7a40, 0x92e3, 0x4b8e, 0xa1, 0x6f, 0x3c, 0x0d, 0x7e, 0x52, 0x19, 0xb4);
  virtual std::wstring GetName() = 0;
  virtual IVrnWindow* GetClientWindow() = 0;
  // The old client's window goes (the object stays its owner's); null leaves the caption empty.
  virtual void SetClientWindow(IVrnWindow* client) = 0;
  virtual ISubject* GetSubject() = 0;
  // The handler unhandled accelerators and commands go to next.
  virtual IActionHandler* GetActionHandler() = 0;
  virtual void SetActionHandler(IActionHandler* handler) = 0;
  virtual IVrnDockWindowHandler* GetCloseHandler() = 0;
  virtual void SetCloseHandler(IVrnDockWindowHandler* handler) = 0;
  // The subclassed docking window; null before creation.
  virtual HWND GetHwnd() = 0;
  // The client's focus when there is a client; the window that took it.
  virtual HWND SetFocus() = 0;
  // Pinned to an auto-hide bar, or its window visible.
  virtual bool IsVisible() = 0;
  // Shows or hides the window when it exists; stores the value in every case and returns it.
  virtual bool SetVisible(bool visible) = 0;
  // A floating window moves there; ignored before creation and while docked.
  virtual void SetFloatingRect(const RECT* rect) = 0;
  virtual void ApplyState() = 0;
  virtual void BeginClose() = 0;
  virtual void CaptureState() = 0;
  virtual std::wstring GetText() = 0;
  virtual void SetText(const std::wstring& text) = 0;
  virtual void GetTransparency(VrnDockTransparency* transparency) = 0;
  virtual void SetTransparency(const VrnDockTransparency& transparency) = 0;
  virtual void GetMinTrackSize(int* cx, int* cy) = 0;
  virtual void SetMinTrackSize(int cx, int cy) = 0;
  // (0, 0): the client's measure decides.
  virtual void ResetMinTrackSize() = 0;
  virtual void Dock(int side, float offset) = 0;
  virtual void Undock() = 0;
  // True when the window was moved.
  virtual bool Float() = 0;
  virtual bool IsDocked() = 0;
  virtual bool IsFloating() = 0;
  // True when the frame took it into the auto-hide bar of DockSide.
  virtual bool Pin() = 0;
  virtual bool IsPinned() = 0;
  virtual bool IsPinnable() = 0;
  virtual void SetPinnable(bool pinnable) = 0;
  virtual std::uint32_t GetDockSides() = 0;
  virtual void SetDockSides(std::uint32_t sides) = 0;
  virtual int GetDockSide() = 0;
  // The placement setters below change nothing on the screen until ApplyState.
  virtual void SetDockedState(int side, bool pinned, bool visible) = 0;
  virtual void SetDockedState(int side, bool pinned) = 0;
  virtual int GetDockIndex() = 0;
  virtual float GetDockOffset() = 0;
  virtual void SetDockOffset(float offset) = 0;
  virtual void SetFloatingState(int x, int y, int cx, int cy) = 0;
  virtual int GetWidth() = 0;
  virtual void SetWidth(int width) = 0;
  virtual int GetHeight() = 0;
  virtual void SetHeight(int height) = 0;
  // The side (inverted) in bits 30-31, the index in bits 16-29, the offset in 1/65535 in bits 0-15.
  virtual std::uint32_t GetDockCode() = 0;
  // Always true: what is missing or cannot be placed leaves its member as it was.
  virtual bool LoadState(IChunkReader* reader) = 0;
  virtual void SaveState(IChunkWriter* writer) = 0;

 protected:
  ~IVrnDockWindow() = default;
};
