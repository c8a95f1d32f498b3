/*
 * Replaces icon handles in a fixed order. Each load or attach first calls Release, which destroys
 * an owned handle, clears the ownership flag and marks the cached size stale, and then stores the
 * new handle. Detach gives up ownership but leaves handle and size in place. GetSize measures on
 * demand and keeps the result until the next Release.
 */
#include "common/ui/controls/icon.h"

#include "common/app/language.h"
#include "platform/gdi/module.h"

CVrnIcon::CVrnIcon(int id, int width, int height) { Load(id, width, height); }

CVrnIcon::~CVrnIcon() { Release(); }

bool CVrnIcon::Load(int id, int width, int height) {
  Release();
  if (id < 0) return false;
  HINSTANCE module = plat::gdi::ModuleHandle(GetResourceModule());
  m_icon = static_cast<HICON>(LoadImageW(module, MakeIntResource(static_cast<UINT>(id)), IMAGE_ICON, width, height,
                                         LR_DEFAULTCOLOR));
  m_owned = m_icon != nullptr;
  return m_icon != nullptr;
}

bool CVrnIcon::LoadSystem(int id, int width, int height) {
  Release();
  if (id < 0) return false;
  m_icon = static_cast<HICON>(
      LoadImageW(nullptr, MakeIntResource(static_cast<UINT>(id)), IMAGE_ICON, width, height, LR_SHARED));
  // LR_SHARED handles belong to the system, so Release must not pass this one to DestroyIcon.
  m_owned = false;
  return m_icon != nullptr;
}

void CVrnIcon::Attach(HICON icon) {
  Release();
  m_icon = icon;
  m_owned = icon != nullptr;
}

void CVrnIcon::AttachUnowned(HICON icon) {
  Release();
  m_icon = icon;
}

HICON CVrnIcon::Detach() {
  m_owned = false;
  return m_icon;
}

void CVrnIcon::Release() {
  if (m_owned && m_icon) DestroyIcon(m_icon);
  m_icon = nullptr;
  m_owned = false;
  m_sizeStale = true;
}

SIZE CVrnIcon::GetSize() {
  if (!m_sizeStale) return m_size;
  m_size = SIZE{0, 0};
  ICONINFO info{};
  if (m_icon && GetIconInfo(m_icon, &info)) {
    BITMAP bm{};
    if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bm, &bm)) m_size = SIZE{bm.bmWidth, bm.bmHeight};
    // GetIconInfo creates both bitmaps for the caller; without these deletes each measurement
    // would leak GDI objects.
    if (info.hbmMask) DeleteObject(info.hbmMask);
    if (info.hbmColor) DeleteObject(info.hbmColor);
  }
  m_sizeStale = false;
  return m_size;
}
