// Pictures made by tests/make_images.py (standard library only) and by
// gdk-pixbuf's JPEG saver decode to their pixels; cut or lying files give null.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/gdi/tests/canvas.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/gif_fixture.h"
#include "tests/temp_home.h"

namespace {

// The process's peak resident size (VmHWM), for the checks that a lying header allocates nothing big.
std::uint64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

using Bytes = std::vector<std::uint8_t>;

// How far the peak resident size rises while f runs, in a child process of its own (its peak reset at the
// start); ~0 when the child could not report.
std::uint64_t PeakGrowthOf(const std::function<void()>& f) {
  int fds[2];
  if (::pipe(fds) != 0) return ~std::uint64_t{0};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    auto field = [](const char* name) {
      std::ifstream status("/proc/self/status");
      std::string line;
      while (std::getline(status, line))
        if (line.rfind(name, 0) == 0) return std::stoull(line.substr(std::strlen(name))) * 1024;
      return 0ull;
    };
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts at what is resident now
    const std::uint64_t before = field("VmRSS:");
    f();
    const std::uint64_t growth = field("VmHWM:") - before;
    (void)!::write(fds[1], &growth, sizeof growth);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::uint64_t growth = ~std::uint64_t{0};
  if (::read(fds[0], &growth, sizeof growth) != sizeof growth) growth = ~std::uint64_t{0};
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return growth;
}


class GdiImages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new q7test::TempDir;
    std::string script = std::string(Q7_TEST_SOURCE_DIR) + "/platform/gdi/tests/make_images.py";
    ASSERT_EQ(q7test::RunCommand("timeout 30 python3 " + q7test::ShellQuote(script) + " " + q7test::ShellQuote(dir_->str())), "");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static Bytes Load(const std::string& name) {
    std::string s = q7test::ReadFile(*dir_ / name);
    return Bytes(s.begin(), s.end());
  }
  // The words (0xAARRGGBB) of a decoded DIB section, top row first.
  static std::vector<std::uint32_t> Words(HBITMAP b) {
    DIBSECTION ds{};
    EXPECT_EQ(GetObjectW(b, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_LT(ds.dsBmih.biHeight, 0) << "decoded pictures are top-down";
    const auto* p = static_cast<const std::uint32_t*>(ds.dsBm.bmBits);
    return std::vector<std::uint32_t>(p, p + ds.dsBm.bmWidth * ds.dsBm.bmHeight);
  }
  // The last word of a decoded DIB section, read in place (a copy would be one more picture).
  static std::uint32_t LastWord(HBITMAP b) {
    DIBSECTION ds{};
    if (GetObjectW(b, sizeof ds, &ds) != static_cast<int>(sizeof ds)) return 0;
    return static_cast<const std::uint32_t*>(ds.dsBm.bmBits)[std::size_t(ds.dsBm.bmWidth) * ds.dsBm.bmHeight - 1];
  }
  static q7test::TempDir* dir_;
};
q7test::TempDir* GdiImages::dir_ = nullptr;

const std::vector<std::uint32_t> kOpaque = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x00FFFF};

TEST_F(GdiImages, BitmapsDecodeToTheirPixels) {
  struct Case {
    const char* file;
    std::vector<std::uint32_t> words;
  };
  const Case cases[] = {
      {"bmp24.bmp", kOpaque},
      {"bmp8.bmp", kOpaque},
      // A 32-bit BMP keeps its bytes, alpha as stored.
      {"bmp32.bmp", {0xFFFF0000, 0x8000FF00, 0x000000FF, 0xFFFFFFFF, 0xFF000000, 0x4000FFFF}},
      // PNG alpha comes premultiplied.
      {"alpha.png", {0xFFFF0000, 0x80008000, 0x00000000, 0xFFFFFFFF, 0xFF000000, 0x40004040}},
      {"four.gif", {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
  };
  for (const Case& k : cases) {
    HBITMAP b = plat::gdi::DecodeImage(Load(k.file));
    ASSERT_NE(b, nullptr) << k.file;
    BITMAP bm{};
    GetObjectW(b, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 3) << k.file;
    EXPECT_EQ(bm.bmHeight, 2) << k.file;
    std::vector<std::uint32_t> got = Words(b), want = k.words;
    if (std::string(k.file) == "four.gif") {
      // GIF has no black in its table here: the script maps black and cyan to white.
      for (auto& w : got) w |= 0xFF000000;
    }
    EXPECT_EQ(got, want) << k.file;
    DeleteObject(b);
  }
}

TEST_F(GdiImages, JpegFromGdkPixbufsSaverDecodesNearItsColours) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 16, 16);
  gdk_pixbuf_fill(pb, 0x2080C000);
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buffer, &size, "jpeg", nullptr, "quality", "95", nullptr));
  Bytes jpeg(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pb);
  HBITMAP b = plat::gdi::DecodeImage(jpeg);
  ASSERT_NE(b, nullptr);
  for (std::uint32_t w : Words(b)) {
    EXPECT_NEAR(int((w >> 16) & 0xFF), 0x20, 4);
    EXPECT_NEAR(int((w >> 8) & 0xFF), 0x80, 4);
    EXPECT_NEAR(int(w & 0xFF), 0xC0, 4);
    EXPECT_EQ(w >> 24, 0u) << "no alpha in the file, none in the pixels";
  }
  DeleteObject(b);
  // A frame header claiming 65535 x 65535 is refused before the loader sets its pixels aside.
  Bytes huge = jpeg;
  bool stated = false;
  for (std::size_t at = 2; at + 9 <= huge.size() && !stated; ++at)
    if (huge[at] == 0xFF && huge[at + 1] == 0xC0) {
      std::fill(huge.begin() + static_cast<std::ptrdiff_t>(at) + 5, huge.begin() + static_cast<std::ptrdiff_t>(at) + 9, 0xFF);
      stated = true;
    }
  ASSERT_TRUE(stated) << "the saver writes a baseline frame header";
  EXPECT_EQ(plat::gdi::DecodeImage(huge), nullptr);
  EXPECT_LT(PeakResidentBytes(), std::uint64_t{1} << 30);
  jpeg.resize(jpeg.size() / 3);
  HBITMAP cut = plat::gdi::DecodeImage(jpeg);
  EXPECT_EQ(cut, nullptr) << "a JPEG cut short";
  DeleteObject(cut);
}

// A GIF frame in 1-byte sub-blocks decodes in time linear in its size (handed to the loader whole, a
// 1.5 MB file took 26 s): 4 MB here, every pixel where it belongs.
TEST_F(GdiImages, AGifInOneByteSubBlocksDecodesWhole) {
  const int w = 1500, h = 1200;
  const Bytes gif = q7test::OneByteSubBlockGif(w, h, [](int x, int y) { return (x + y) % 4; });
  ASSERT_GT(gif.size(), 4000000u);
  HBITMAP b = plat::gdi::DecodeImage(gif);
  ASSERT_NE(b, nullptr);
  const std::vector<std::uint32_t> words = Words(b);
  ASSERT_EQ(words.size(), static_cast<std::size_t>(w) * h);
  std::size_t wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      wrong += (words[static_cast<std::size_t>(y) * w + x] & 0xFFFFFF) != q7test::kGifColours[(x + y) % 4];
  EXPECT_EQ(wrong, 0u);
  DeleteObject(b);
}

// A huge picture is held once while it decodes: the PNG library's surface becomes the bitmap, the JPEG
// loader's pixels go straight into it (before, three copies of 256 MiB were made in turn).
TEST_F(GdiImages, AHugePictureIsHeldOnceWhileItDecodes) {
  constexpr std::uint64_t kPicture = 8192ull * 8192 * 4;  // one copy as the bitmap holds it
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8192, 8192);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  Bytes png;
  cairo_surface_write_to_png_stream(
      s,
      [](void* to, const unsigned char* data, unsigned int n) {
        static_cast<Bytes*>(to)->insert(static_cast<Bytes*>(to)->end(), data, data + n);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(s);
  ASSERT_LT(png.size(), 2u << 20);
  const std::uint64_t pngGrowth = PeakGrowthOf([&] {
    HBITMAP b = plat::gdi::DecodeImage(png);
    if (b == nullptr || LastWord(b) != 0xFF00FF) ::_exit(3);
    DeleteObject(b);
  });
  EXPECT_LT(pngGrowth, kPicture * 5 / 4) << "PNG: " << (pngGrowth >> 20) << " MiB";
  EXPECT_GT(pngGrowth, kPicture * 3 / 4) << "the child decoded nothing";

  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 16384, 4096);
  gdk_pixbuf_fill(pb, 0x2080C000);
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buffer, &size, "jpeg", nullptr, "quality", "50", nullptr));
  g_object_unref(pb);
  const Bytes jpeg(buffer, buffer + size);
  g_free(buffer);
  const std::uint64_t jpegGrowth = PeakGrowthOf([&] {
    HBITMAP b = plat::gdi::DecodeImage(jpeg);
    if (b == nullptr || std::abs(int((LastWord(b) >> 8) & 0xFF) - 0x80) > 4) ::_exit(3);
    DeleteObject(b);
  });
  // The loader's own three bytes a pixel and the bitmap's four: nothing more.
  const std::uint64_t jpegPicture = 16384ull * 4096 * 4;
  EXPECT_LT(jpegGrowth, jpegPicture * 2) << "JPEG: " << (jpegGrowth >> 20) << " MiB";
  EXPECT_GT(jpegGrowth, jpegPicture * 3 / 4) << "the child decoded nothing";
}

TEST_F(GdiImages, IconsKeepTheirMask) {
  HICON icon = plat::gdi::DecodeIcon(Load("icon.ico"), 0, 0);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bm{};
  GetObjectW(info.hbmMask, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_EQ(bm.bmWidth, 3);
  // Drawn over grey: the masked pixels show the grey.
  plat::gdi::test::Canvas c(3, 2, RGB(128, 128, 128));
  ASSERT_TRUE(DrawIconEx(c.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(c.Pixels(), (std::vector<COLORREF>{RGB(255, 0, 0), RGB(0, 255, 0), RGB(128, 128, 128), RGB(128, 128, 128),
                                               RGB(0, 0, 0), RGB(0, 255, 255)}));
  // Copies were handed out: deleting them leaves the icon whole.
  DeleteObject(info.hbmMask);
  DeleteObject(info.hbmColor);
  ASSERT_TRUE(GetIconInfo(icon, &info));
  DeleteObject(info.hbmMask);
  DeleteObject(info.hbmColor);
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_FALSE(DestroyIcon(icon));
}

// PNG targets are named by the user: what is not a regular file is refused without blocking and
// left alone; a longer file there is replaced by the picture alone.
TEST_F(GdiImages, PngsAreWrittenOnlyToRegularFilesAndNeverBlock) {
  plat::gdi::test::Canvas c(3, 2, RGB(10, 20, 30));
  q7test::TempDir dir;
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 3, 2);
  struct Target {
    std::string path;
    bool withReader;  // a FIFO with a reader opens for writing; fstat must refuse it
  } targets[] = {{fifo, false}, {fifo, true}, {"/dev/null", false}, {dir.str(), false}};
  for (const Target& t : targets) {
    for (bool bitmap : {true, false}) {
      SCOPED_TRACE(t.path + (t.withReader ? " with a reader" : "") + (bitmap ? " from a bitmap" : " from a surface"));
      // 0: refused; 1: written; the alarm's signal: it blocked.
      EXPECT_EQ(q7test::InChild([&] {
                  int reader = t.withReader ? ::open(t.path.c_str(), O_RDONLY | O_NONBLOCK) : 0;
                  if (reader < 0) return 2;
                  return bitmap ? int(plat::gdi::WritePng(c.bitmap(), t.path)) : int(plat::gdi::WritePng(surface, t.path));
                }, 10),
                0);
    }
  }
  cairo_surface_destroy(surface);
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  const std::filesystem::path png = dir / "shot.png";
  q7test::WriteFile(png, std::string(4096, 'x'));
  ASSERT_TRUE(plat::gdi::WritePng(c.bitmap(), png.string()));
  EXPECT_EQ(q7test::ReadFile(png).substr(1, 3), "PNG");
  cairo_surface_t* back = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS) << "the old bytes stayed behind the picture";
  EXPECT_EQ(cairo_image_surface_get_width(back), 3);
  EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(back)) & 0xFFFFFF, 0x0A141Eu);
  cairo_surface_destroy(back);
}

// A picture that does not fit leaves no part of itself under the name, whether the name was new or held
// a file before.
TEST_F(GdiImages, APngThatCannotBeWrittenWholeLeavesNoFile) {
  plat::gdi::test::Canvas c(64, 64, RGB(10, 20, 30));
  q7test::TempDir dir;
  const std::filesystem::path full = dir / "full";
  const int rc = q7test::InChild([&] {
    if (!q7test::MountFullTmpfs(full)) return 77;
    if (::close(::open((full / "old.png").c_str(), O_WRONLY | O_CREAT, 0600)) != 0) return 2;
    for (const char* name : {"new.png", "old.png"}) {
      if (plat::gdi::WritePng(c.bitmap(), (full / name).string())) return 3;
      if (std::filesystem::exists(full / name)) return 4;
    }
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(rc, 0);
}

TEST_F(GdiImages, CutFilesGiveNull) {
  for (const char* name : {"bmp24.bmp", "bmp32.bmp", "bmp8.bmp", "alpha.png"}) {
    Bytes whole = Load(name);
    for (std::size_t n = 0; n < whole.size(); ++n) {
      HBITMAP b = plat::gdi::DecodeImage(std::span(whole.data(), n));
      EXPECT_EQ(b, nullptr) << name << " cut to " << n;
      DeleteObject(b);
    }
  }
  Bytes ico = Load("icon.ico");
  for (std::size_t n = 0; n < ico.size(); ++n) {
    HICON i = plat::gdi::DecodeIcon(std::span(ico.data(), n), 0, 0);
    EXPECT_EQ(i, nullptr) << "icon cut to " << n;
    DestroyIcon(i);
  }
}

TEST_F(GdiImages, LyingHeadersGiveNull) {
  auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  auto put16 = [](Bytes& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); };
  struct Lie {
    const char* file;
    const char* what;
    std::function<void(Bytes&)> edit;
  };
  const Lie lies[] = {
      {"bmp24.bmp", "pixels beyond the end", [&](Bytes& b) { put32(b, 10, 0x7FFFFFF0); }},
      {"bmp24.bmp", "a huge width", [&](Bytes& b) { put32(b, 18, 0x7FFFFFFF); }},
      {"bmp24.bmp", "a huge height", [&](Bytes& b) { put32(b, 22, 0x40000000); }},
      {"bmp24.bmp", "the most negative height", [&](Bytes& b) { put32(b, 22, 0x80000000); }},
      {"bmp24.bmp", "an unknown depth", [&](Bytes& b) { put16(b, 28, 7); }},
      {"bmp24.bmp", "run-length compression", [&](Bytes& b) { put32(b, 30, 1); }},
      {"bmp24.bmp", "a header size beyond the file", [&](Bytes& b) { put32(b, 14, 124); }},
      {"bmp24.bmp", "no planes", [&](Bytes& b) { put16(b, 26, 0); }},
      {"bmp8.bmp", "more colours than 8 bits can name", [&](Bytes& b) { put32(b, 46, 300); }},
      {"bmp8.bmp", "a table of 2 colours while pixels name the third", [&](Bytes& b) { put32(b, 46, 2); }},
      {"alpha.png", "a PNG wider than any screen", [&](Bytes& b) { put32(b, 16, 0x00FFFF00); }},
      {"four.gif", "a GIF of 65535 x 65535", [&](Bytes& b) { put32(b, 6, 0xFFFFFFFF); }},
      // the frame's descriptor follows the 13 header bytes and the 4-colour table
      {"four.gif", "a frame of 65535 x 65535 on a small screen", [&](Bytes& b) { put32(b, 25 + 5, 0xFFFFFFFF); }},
      {"four.gif", "a frame placed far off its screen", [&](Bytes& b) { put32(b, 25 + 1, 0xFFF0FFF0); }},
      {"icon.ico", "an image beyond the end", [&](Bytes& b) { put32(b, 18, 0x7FFFFFF0); }},
      {"icon.ico", "an image longer than the file", [&](Bytes& b) { put32(b, 14, 0x7FFFFFF0); }},
      {"icon.ico", "more entries than written", [&](Bytes& b) { put16(b, 4, 50); }},
      {"icon.ico", "no entries", [&](Bytes& b) { put16(b, 4, 0); }},
      {"icon.ico", "a cursor", [&](Bytes& b) { put16(b, 2, 2); }},
      {"icon.ico", "an odd DIB height", [&](Bytes& b) { put32(b, 22 + 8, 3); }},
  };
  for (const Lie& lie : lies) {
    Bytes b = Load(lie.file);
    lie.edit(b);
    if (std::string(lie.file) == "icon.ico") {
      HICON i = plat::gdi::DecodeIcon(b, 0, 0);
      EXPECT_EQ(i, nullptr) << lie.what;
      DestroyIcon(i);
    } else {
      HBITMAP h = plat::gdi::DecodeImage(b);
      EXPECT_EQ(h, nullptr) << lie.what;
      DeleteObject(h);
    }
  }
  EXPECT_EQ(plat::gdi::DecodeImage(Bytes{}), nullptr);
  EXPECT_EQ(plat::gdi::DecodeImage(Bytes{'G', 'I', 'F', '8', '9', 'a'}), nullptr);
  // No lie had a library set aside what its header claimed (a 65535-pixel square is 16 GiB).
  EXPECT_LT(PeakResidentBytes(), std::uint64_t{1} << 30);
}

TEST_F(GdiImages, LoadImageReadsFilesAndScales) {
  std::wstring path = (*dir_ / "bmp24.bmp").wstring();
  auto b = static_cast<HBITMAP>(LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  ASSERT_NE(b, nullptr);
  BITMAP bm{};
  GetObjectW(b, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 3);
  DeleteObject(b);
  auto big = static_cast<HBITMAP>(LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 6, 4, LR_LOADFROMFILE));
  GetObjectW(big, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 6);
  EXPECT_EQ(bm.bmHeight, 4);
  DeleteObject(big);
  std::wstring ico = (*dir_ / "icon.ico").wstring();
  auto icon = static_cast<HICON>(LoadImageW(nullptr, ico.c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  GetIconInfo(icon, &info);
  GetObjectW(info.hbmColor, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 16) << "scaled to the size asked";
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  EXPECT_EQ(LoadImageW(nullptr, (*dir_ / "missing.bmp").wstring().c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
}

}  // namespace
