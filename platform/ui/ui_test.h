// Driving the window layer from tests: input at screen points through the same
// translator a display backend feeds, each call pumping the calling thread's
// queue afterwards, and a spy recording the messages each window receives.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/ui/input.h"

namespace plat::ui::test {

// Dispatches (with TranslateMessage) what the calling thread's queue holds.
void Pump();

// Presses the modifiers in order, presses and releases vk, releases the
// modifiers in reverse order.
void Key(UINT vk, std::initializer_list<UINT> modifiers = {});
void KeyDown(UINT vk);
void KeyUp(UINT vk);
// Each character as the keys of a US keyboard that type it (Shift where needed).
void Type(const std::wstring& text);
void MoveMouse(POINT screen);
void Click(POINT screen, input::Button button = input::Button::Left);
// Two clicks at the same point well inside the double-click time.
void DoubleClick(POINT screen);
// Press at from, moves in steps to to, release there.
void Drag(POINT from, POINT to, int steps = 4);
void Wheel(POINT screen, int clicks);

// A message one window received (sent or dispatched), as its procedure saw it.
struct Received {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Records every message procedures of the calling thread receive while it
// lives (one spy per thread at a time).
class MessageSpy {
 public:
  MessageSpy();
  ~MessageSpy();
  MessageSpy(const MessageSpy&) = delete;
  MessageSpy& operator=(const MessageSpy&) = delete;

  const std::vector<Received>& All() const { return m_all; }
  std::vector<Received> Of(HWND hwnd) const;
  // The names of hwnd's messages ("WM_KEYDOWN", "0xC001" for others), in order.
  std::vector<std::string> Names(HWND hwnd) const;
  // Only the given messages of hwnd, in order.
  std::vector<Received> Of(HWND hwnd, std::initializer_list<UINT> messages) const;
  void Clear() { m_all.clear(); }

  void Record(const Received& r) { m_all.push_back(r); }

 private:
  std::vector<Received> m_all;
};

// "WM_..." for the messages the layer defines, else the number in hex.
std::string MessageName(UINT message);

// The colour at a client point of the window as its top-level's backing
// surface holds it; CLR_INVALID outside the window.
COLORREF Pixel(HWND hwnd, POINT client);

}  // namespace plat::ui::test
