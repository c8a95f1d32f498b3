// Text metrics come only from the fonts the layer names: a user's fonts and
// fontconfig rules that remap the very families it uses change nothing. Each
// measurement runs in a fresh process, as fontconfig reads its setup once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/gdi/gdi.h"
#include "tests/command.h"
#include "tests/temp_home.h"

namespace {

constexpr const char* kOutVariable = "Q7_GDI_METRICS_OUT";

// One line per face and height: the metrics and the width of a sample.
std::string Measure() {
  std::ostringstream out;
  HDC dc = CreateCompatibleDC(nullptr);
  for (const wchar_t* face : {L"MS Shell Dlg", L"Segoe UI", L"Courier New", L"Segoe UI Light", L"Verdana"}) {
    for (LONG height : {-11, -13, 24}) {
      LOGFONTW lf{};
      lf.lfHeight = height;
      std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
      HFONT font = CreateFontIndirectW(&lf);
      HGDIOBJ old = SelectObject(dc, font);
      TEXTMETRICW tm{};
      GetTextMetricsW(dc, &tm);
      SIZE sample{};
      GetTextExtentPoint32W(dc, L"Telemetry 0123456789", 20, &sample);
      out << height << ' ' << tm.tmHeight << ' ' << tm.tmAscent << ' ' << tm.tmAveCharWidth << ' '
          << tm.tmMaxCharWidth << ' ' << sample.cx << '\n';
      SelectObject(dc, old);
      DeleteObject(font);
    }
  }
  DeleteDC(dc);
  return out.str();
}

// Runs this test binary's measuring half in a new process with the given environment prefix.
std::string MeasureInChild(const std::string& env, const std::filesystem::path& out) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "timeout 60 env " + env + " " + kOutVariable + "=" + q7test::ShellQuote(out.string()) +
                              " " + q7test::ShellQuote(self) + " --gtest_filter=GdiFontIsolation.* >/dev/null 2>&1";
  EXPECT_EQ(q7test::RunCommand(command), "") << command;
  return q7test::ReadFile(out);
}

TEST(GdiFontIsolation, UserFontsAndRulesLeaveMetricsUnchanged) {
  if (const char* out = std::getenv(kOutVariable)) {
    // The measuring half, in the child.
    std::ofstream(out) << Measure();
    return;
  }
  q7test::TempDir dir;
  // A hostile setup: another copy of a font in the user's folders, and rules
  // that turn the families the layer maps onto into others.
  const std::filesystem::path fonts = dir / "fonts";
  std::filesystem::create_directories(fonts);
  std::filesystem::create_directories(dir / "home/.fonts");
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", fonts / "LiberationSans-Regular.ttf");
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", dir / "home/.fonts/DejaVuSans.ttf");
  auto remap = [](const char* from, const char* to) {
    return std::string("<match target=\"pattern\"><test name=\"family\"><string>") + from +
           "</string></test><edit name=\"family\" mode=\"assign\" binding=\"strong\"><string>" + to +
           "</string></edit></match>";
  };
  q7test::WriteFile(dir / "fonts.conf",
                    "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n<dir>" +
                        fonts.string() + "</dir>\n<dir>" + (dir / "home/.fonts").string() + "</dir>\n" +
                        remap("Liberation Sans", "DejaVu Sans Mono") + remap("DejaVu Sans", "DejaVu Serif") +
                        remap("Liberation Mono", "DejaVu Sans") + "\n</fontconfig>\n");
  const std::string hostile = "HOME=" + q7test::ShellQuote((dir / "home").string()) +
                              " XDG_DATA_HOME=" + q7test::ShellQuote((dir / "home").string()) +
                              " FONTCONFIG_FILE=" + q7test::ShellQuote((dir / "fonts.conf").string());
  // The setup is what it claims: a program on the system's fontconfig gets other fonts.
  ASSERT_EQ(q7test::RunCommand("timeout 30 env " + hostile + " fc-match -f '%{family[0]}' 'Liberation Sans'"),
            "DejaVu Sans Mono");

  const std::string plain = MeasureInChild("Q7_UNUSED=1", dir / "plain.txt");
  const std::string changed = MeasureInChild(hostile, dir / "hostile.txt");
  ASSERT_NE(plain, "");
  EXPECT_EQ(changed, plain);
  EXPECT_EQ(plain, Measure()) << "and this process measures the same";
}

}  // namespace
