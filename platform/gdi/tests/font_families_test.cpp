// The installed set's families: listed with their styles, and a face naming one renders as that family
// (not as the fallback), in any case of its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "platform/gdi/gdi.h"

namespace {

// Serves as a fingerprint of a rendered font: two faces count as the same only if all four numbers
// agree.
struct Measures {
  LONG ascent, descent, average;
  LONG sample;
  bool operator==(const Measures&) const = default;
};

Measures Measure(const wchar_t* face, LONG weight = FW_NORMAL, bool italic = false) {
  HDC dc = CreateCompatibleDC(nullptr);
  LOGFONTW lf{};
  // A negative height asks for the character height without internal leading, here 16 pixels.
  lf.lfHeight = -16;
  lf.lfWeight = weight;
  lf.lfItalic = italic;
  // Copying at most LF_FACESIZE - 1 characters into the zeroed structure keeps the name terminated
  // even when it is too long.
  std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SIZE sample{};
  GetTextExtentPoint32W(dc, L"Telemetry 0123456789 Wim", 24, &sample);
  // The font must be out of the DC before it is deleted, and tm and sample are already filled by
  // then.
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  return Measures{tm.tmAscent, tm.tmDescent, tm.tmAveCharWidth, sample.cx};
}

TEST(FontFamilies, TheInstalledSetIsListedWithItsFourStyles) {
  // The list has to be ordered by name, and each family checked below must have all four styles,
  // not just a regular face.
  const auto& families = plat::gdi::InstalledFontFamilies();
  EXPECT_TRUE(std::is_sorted(families.begin(), families.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
  for (const wchar_t* name : {L"Liberation Sans", L"Liberation Serif", L"Liberation Mono", L"DejaVu Sans",
                              L"DejaVu Serif", L"DejaVu Sans Mono"}) {
    auto it = std::find_if(families.begin(), families.end(), [&](const auto& f) { return f.name == name; });
    ASSERT_NE(it, families.end());
    EXPECT_TRUE(it->regular && it->italic && it->bold && it->boldItalic);
  }
  for (const wchar_t* alias : {L"Sans", L"Serif", L"Monospace", L"System-ui"}) {
    // The message prints the first letter as a number, 83 for L"Sans", because a wide string does
    // not stream as text here.
    EXPECT_TRUE(std::none_of(families.begin(), families.end(), [&](const auto& f) { return f.name == alias; }))
        << "the font map's alias " << static_cast<int>(alias[0]);
  }
}

TEST(FontFamilies, AFaceNamingAnInstalledFamilyRendersAsIt) {
  // DejaVu Sans is itself the fallback, so rendering as it proves nothing; that is why the loop
  // below leaves it out.
  const Measures fallback = Measure(L"DejaVu Sans");
  EXPECT_EQ(Measure(L"No Such Face"), fallback) << "an unknown face is the fallback";
  for (const wchar_t* name : {L"Liberation Serif", L"liberation serif", L"Liberation Mono", L"DejaVu Serif"}) {
    EXPECT_NE(Measure(name), fallback);
  }
  // Differing from the fallback is not enough: the lower-case name must also reach the very same
  // family.
  EXPECT_EQ(Measure(L"liberation serif"), Measure(L"Liberation Serif"));
  EXPECT_EQ(Measure(L"Liberation Mono"), Measure(L"Courier New")) << "the substitution stands";
  EXPECT_NE(Measure(L"Liberation Serif", FW_BOLD), Measure(L"Liberation Serif"));
  // Only the sample's width is compared for italic, so this holds even if the ascent, descent and
  // average width match the upright style.
  EXPECT_NE(Measure(L"Liberation Serif", FW_NORMAL, true).sample, Measure(L"Liberation Serif").sample);
}

}  // namespace
