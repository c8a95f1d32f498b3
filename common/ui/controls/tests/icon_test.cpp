// The icon holder: what it owns and destroys, and the size it reads once.
#include <gtest/gtest.h>

#include "common/ui/controls/icon.h"
#include "platform/ui/paint.h"

namespace {

// A 16 x 16 colour icon of our own making, or a monochrome one (mask only, twice as high).
HICON MakeIcon(bool colour) {
  ICONINFO info{};
  info.fIcon = TRUE;
  HDC screen = GetDC(nullptr);
  info.hbmMask = CreateBitmap(16, colour ? 16 : 32, 1, 1, nullptr);
  info.hbmColor = colour ? CreateCompatibleBitmap(screen, 16, 16) : nullptr;
  ReleaseDC(nullptr, screen);
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  return icon;
}

bool Alive(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return false;
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  return true;
}

TEST(IconHolderTest, OwnershipDecidesWhatTheHolderDestroys) {
  {
    CVrnIcon empty(-1, 16, 16);
    EXPECT_EQ(empty.GetHandle(), nullptr);
    EXPECT_FALSE(empty.IsOwned());
    EXPECT_EQ(empty.GetSize().cx, 0);
  }
  HICON owned = MakeIcon(true), detached = MakeIcon(true), unowned = MakeIcon(true);
  {
    CVrnIcon a, b, c;
    a.Attach(owned);
    b.Attach(detached);
    EXPECT_EQ(b.Detach(), detached);
    EXPECT_EQ(b.GetHandle(), detached);  // still held, no longer owned
    c.AttachUnowned(unowned);
  }
  EXPECT_FALSE(Alive(owned));
  EXPECT_TRUE(Alive(detached));
  EXPECT_TRUE(Alive(unowned));
  {
    CVrnIcon shared;
    ASSERT_TRUE(shared.LoadSystem(32515, 32, 32));  // the warning sign
    EXPECT_FALSE(shared.IsOwned());
    HICON h = shared.GetHandle();
    shared.Release();
    EXPECT_TRUE(Alive(h));
  }
  CVrnIcon missing;
  EXPECT_FALSE(missing.Load(0x7FFF, 16, 16));
  EXPECT_EQ(missing.GetHandle(), nullptr);
  DestroyIcon(detached);
  DestroyIcon(unowned);
}

TEST(IconHolderTest, SizeIsTheColourBitmapsAndReadOnce) {
  CVrnIcon mono;
  mono.Attach(MakeIcon(false));
  EXPECT_EQ(mono.GetSize().cx, 0);
  EXPECT_EQ(mono.GetSize().cy, 0);

  HICON icon = MakeIcon(true);
  CVrnIcon holder;
  holder.AttachUnowned(icon);
  SIZE first = holder.GetSize();
  EXPECT_EQ(first.cx, 16);
  EXPECT_EQ(first.cy, 16);
  DestroyIcon(icon);  // a second read of the icon information would now fail
  SIZE second = holder.GetSize();
  EXPECT_EQ(second.cx, 16);
  EXPECT_EQ(second.cy, 16);
  holder.Release();
  EXPECT_EQ(holder.GetSize().cx, 0);
}

}  // namespace
