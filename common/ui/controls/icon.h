// One icon handle and whether its holder destroys it: dialogs load their
// icons through it at a pixel size and keep it, or detach the handle and pass
// it on. Shared system icons are held, never destroyed. UI thread only.
#pragma once

#include "platform/gdi/gdi.h"

class CVrnIcon {
 public:
  // A negative id leaves the holder empty; a size of 0 x 0 takes the resource's own.
  CVrnIcon(int id = -1, int width = 0, int height = 0);
  virtual ~CVrnIcon();
  CVrnIcon(const CVrnIcon&) = delete;
  CVrnIcon& operator=(const CVrnIcon&) = delete;

  // The program's own icon resource, owned; whether one is held now.
  bool Load(int id, int width, int height);
  // A predefined system icon, shared: never destroyed by the holder.
  bool LoadSystem(int id, int width, int height);
  void Attach(HICON icon);
  void AttachUnowned(HICON icon);
  // The handle stays held, but the holder no longer destroys it.
  HICON Detach();
  void Release();
  // The colour bitmap's size, read once after each load, attach or release; 0 x 0 without one.
  SIZE GetSize();

  HICON GetHandle() const { return m_icon; }
  bool IsOwned() const { return m_owned; }

 private:
  HICON m_icon = nullptr;
  bool m_owned = false;
  bool m_sizeStale = true;
  SIZE m_size{0, 0};
};
