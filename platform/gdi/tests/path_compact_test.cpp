// Shortening a path to a width in the DC's font: what fits stays, else the front of the folders, "...", and
// the file name; a name too long alone ends in "...".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi/path_compact.h"
#include "platform/gdi/tests/canvas.h"

namespace {

using plat::gdi::test::Canvas;

int Width(HDC dc, const std::wstring& s) {
  SIZE size{};
  GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
  return size.cx;
}

std::wstring Compact(HDC dc, const std::wstring& path, int width) {
  std::vector<wchar_t> buffer(path.begin(), path.end());
  buffer.push_back(0);
  EXPECT_TRUE(PathCompactPathW(dc, buffer.data(), static_cast<UINT>(width)));
  return buffer.data();
}

TEST(PathCompact, ShortensToTheWidthKeepingTheFileName) {
  Canvas canvas(10, 10);
  HDC dc = canvas.dc();
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  const std::wstring path = L"/srv/telemetry/2026/round-14/practice/session-0003.ld";
  const int full = Width(dc, path);
  EXPECT_EQ(Compact(dc, path, full), path) << "a path that fits is left alone";
  std::wstring wider;
  for (int width : {full - 10, full * 2 / 3, Width(dc, L".../session-0003.ld")}) {
    SCOPED_TRACE(width);
    const std::wstring shown = Compact(dc, path, width);
    EXPECT_LE(Width(dc, shown), width);
    EXPECT_NE(shown.find(L"..."), std::wstring::npos);
    EXPECT_TRUE(shown.ends_with(L"/session-0003.ld")) << std::string(shown.begin(), shown.end());
    EXPECT_LE(shown.size(), path.size());
    // The front kept is the path's own front, as long as fits.
    const std::wstring front = shown.substr(0, shown.find(L"..."));
    EXPECT_EQ(path.substr(0, front.size()), front);
    if (!wider.empty()) {
      EXPECT_LE(shown.size(), wider.size()) << "narrower keeps less";
    }
    wider = shown;
  }
  // Backslashes separate too.
  const std::wstring dos = L"C:\\Data\\Telemetry\\Season 2026\\car07.ld";
  const std::wstring shown = Compact(dc, dos, Width(dc, L"C:\\Da...\\car07.ld"));
  EXPECT_TRUE(shown.ends_with(L"...\\car07.ld")) << std::string(shown.begin(), shown.end());
}

TEST(PathCompact, ANameTooLongAloneEndsInDots) {
  Canvas canvas(10, 10);
  HDC dc = canvas.dc();
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  for (const std::wstring& path : {std::wstring(L"/a/averyveryverylongfilename.ld"),
                                  std::wstring(L"averyveryverylongfilename.ld")}) {
    const int width = Width(dc, L"averyv...");
    const std::wstring shown = Compact(dc, path, width);
    EXPECT_TRUE(shown.ends_with(L"...")) << std::string(shown.begin(), shown.end());
    EXPECT_EQ(shown.rfind(L"avery", 0), 0u);
    EXPECT_LE(Width(dc, shown), width);
  }
  // No room at all still gives the dots, never more than the path.
  EXPECT_EQ(Compact(dc, L"abcdef", 0), L"...");
  EXPECT_EQ(Compact(dc, L"ab", 0), L"..");
  EXPECT_EQ(Compact(dc, L"", 0), L"");
}

TEST(PathCompact, OnlyANullDcOrBufferFails) {
  Canvas canvas(10, 10);
  wchar_t path[] = L"/a/b";
  EXPECT_FALSE(PathCompactPathW(nullptr, path, 100));
  EXPECT_FALSE(PathCompactPathW(canvas.dc(), nullptr, 100));
  EXPECT_TRUE(PathCompactPathW(canvas.dc(), path, 0));
}

}  // namespace
