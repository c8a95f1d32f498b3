// Text, bitmap, icon and font resources over a module of the tests' own
// (texts, a bitmap and a two-size icon) standing in for the program's.
#include "common/ui/core/resources.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "common/app/language.h"
#include "res/UiCoreTestResources.h"
#include "tests/temp_home.h"

namespace {

using plat::gdi::Kind;
using plat::gdi::LiveCount;

constexpr int kBitmapId = 101;  // 3 x 2
constexpr int kIconId = 201;    // 16 and 32 pixels

// Only the tests over this fixture have the resource module installed. The font tests further down
// are plain TESTs and run without it.
class Resources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The module is a function-local static because SetResourceModule receives its address. A
    // plain local would die when this function returns and leave that pointer dangling for the
    // tests.
    static const plat::res::EmbeddedModule module(q7res::UiCoreTestResources());
    vrn::language_detail::SetResourceModule(&module);
  }
  static void TearDownTestSuite() { vrn::language_detail::SetResourceModule(nullptr); }
};

// Counts the change events of one resource.
struct Window {
  int changes = 0;
  void OnChanged() { ++changes; }
  template <class R>
  void Watch(R& resource) {
    // The dispatch is built from `this`, so the Window must stay at one address for as long as the
    // watched resource can fire.
    resource.GetChangeEvent().Set(CNotifyEventDispatch<Window>::New(this, &Window::OnChanged));
  }
};

// GetObjectType answers 0 for a handle that no longer names an object, so a deleted bitmap can be
// probed by its old handle.
bool BitmapAlive(HBITMAP b) { return GetObjectType(b) == OBJ_BITMAP; }

// GetIconInfo fails for a destroyed icon, which is the liveness test. On success it hands the
// caller new copies of the colour and mask bitmaps. Without the two deletes, every probe of a live
// icon would leave bitmaps behind.
bool IconAlive(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return false;
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return true;
}

// At 4 x 3 it differs from the module's 3 x 2 bitmap, so the size alone tells which one a resource
// holds. The pixels are left unset, as the tests look only at handles and sizes.
HBITMAP NewBitmap() { return CreateBitmap(4, 3, 1, 32, nullptr); }

// CreateIconIndirect copies both bitmaps, so the originals still belong to this function and are
// deleted here. The 8 x 8 size is neither of the module icon's sizes.
HICON NewIcon() {
  HBITMAP mask = CreateBitmap(8, 8, 1, 1, nullptr);
  HBITMAP color = CreateBitmap(8, 8, 1, 32, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

TEST_F(Resources, BitmapsAdoptedAreDeletedAndCachedOnesSurvive) {
  const std::size_t before = LiveCount(Kind::Bitmap);
  HBITMAP cached = nullptr;
  {
    CBitmapResource r;
    HBITMAP adopted = NewBitmap();
    r.SetBitmap(adopted);
    EXPECT_EQ(r.GetBitmapId(), -1);
    EXPECT_EQ(r.GetSize().cx, 4);
    r.SetBitmapId(kBitmapId);
    EXPECT_FALSE(BitmapAlive(adopted)) << "setting a number deletes the adopted bitmap";
    cached = r.GetBitmap();
    ASSERT_TRUE(BitmapAlive(cached));
    EXPECT_EQ(r.GetWidth(), 3);
    EXPECT_EQ(r.GetHeight(), 2);
    r.SetBitmap(NewBitmap());
    EXPECT_TRUE(BitmapAlive(cached)) << "the cache's bitmap survives a replacement";
  }  // destroys the second adopted bitmap
  EXPECT_TRUE(BitmapAlive(cached));
  // The bound is "at most" because the cache is one shared instance. If an earlier test already
  // loaded number 101, the count is back at `before`; if it was first loaded here, it is one
  // higher.
  EXPECT_LE(LiveCount(Kind::Bitmap), before + 1) << "both adopted bitmaps went; at most the cached one stays";
  {
    CBitmapResource r;
    r.SetBitmapId(kBitmapId);
    EXPECT_EQ(r.GetBitmap(), cached) << "one cached bitmap per number";
  }
  EXPECT_TRUE(BitmapAlive(cached)) << "destroying a resource leaves the cache's bitmap";
  // With number 101 now certainly in the cache, the count no longer depends on earlier tests, and
  // the next check can ask for exact equality.
  const std::size_t withCache = LiveCount(Kind::Bitmap);
  {
    CBitmapResource r;
    r.SetBitmap(NewBitmap());
  }
  EXPECT_EQ(LiveCount(Kind::Bitmap), withCache) << "destroying a resource deletes its adopted bitmap";

  // A missing number gives no bitmap and caches nothing; size 0 x 0.
  CBitmapResource missing;
  missing.SetBitmapId(999);
  EXPECT_EQ(missing.GetBitmap(), nullptr);
  EXPECT_EQ(missing.GetSize().cx, 0);
  EXPECT_EQ(missing.GetSize().cy, 0);
  EXPECT_EQ(CBitmapCache::Instance().Get(999), nullptr);
  // The -1 is a marker: a failed GetBitmapSize must leave the caller's variable as it was, not set
  // it to 0.
  int w = -1, h = -1;
  EXPECT_FALSE(GetBitmapSize(nullptr, w, h));
  EXPECT_EQ(w, -1);
}

// One resource is taken through four origins in turn: given, attached, cached by number and
// system. Each step replaces the icon before it, so the check after a setter is about what
// happened to the previous icon.
TEST_F(Resources, IconsByOriginAreDestroyedOnlyWhenGivenToKeep) {
  HICON kept = NewIcon(), borrowed = NewIcon();
  HICON cached = nullptr, system = nullptr;
  {
    CIconResource r;
    r.SetIcon(kept);
    EXPECT_EQ(r.GetSize().cx, 8);
    r.AttachIcon(borrowed);
    EXPECT_FALSE(IconAlive(kept)) << "an icon given with SetIcon is the resource's";
    r.SetIconId(kIconId);
    EXPECT_TRUE(IconAlive(borrowed)) << "an attached icon is never destroyed";
    cached = r.GetIcon();
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(r.GetWidth(), 32) << "the cache loads the icon at its own size, the largest";
    r.SetSystemIconId(32512);
    EXPECT_TRUE(IconAlive(cached));
    system = r.GetIcon();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system, LoadIconW(nullptr, IDI_APPLICATION)) << "the shared system icon";
    EXPECT_EQ(r.GetHeight(), 32);
    // Attaching again does two jobs: it replaces the system icon, which must survive, and it makes
    // the attached icon the one held when `r` is destroyed at the end of the block.
    r.AttachIcon(borrowed);
    EXPECT_TRUE(IconAlive(system));
  }
  EXPECT_TRUE(IconAlive(borrowed)) << "destroying the resource leaves an attached icon";
  EXPECT_TRUE(IconAlive(cached));
  EXPECT_TRUE(IconAlive(system));
  {
    CIconResource r;
    r.SetSystemIconId(32512);
  }
  EXPECT_TRUE(IconAlive(system)) << "a system icon survives its resource";
  {
    CIconResource r;
    r.SetIconId(kIconId);
    EXPECT_EQ(r.GetIcon(), cached);
  }
  EXPECT_TRUE(IconAlive(cached));
  HICON second = NewIcon();
  {
    CIconResource r;
    r.SetIcon(second);
  }
  EXPECT_FALSE(IconAlive(second)) << "destroying the resource destroys an icon given to keep";
  // `borrowed` was only ever attached, so the test still owns it and destroys it itself. `kept`
  // and `second` went with their resources.
  DestroyIcon(borrowed);
  CIconResource none;
  EXPECT_EQ(none.GetSize().cx, 0);
}

TEST_F(Resources, ChangesFireOnceAndRepeatsNothing) {
  Window w;
  CBitmapResource bitmap;
  w.Watch(bitmap);
  bitmap.SetBitmapId(kBitmapId);
  bitmap.SetBitmapId(kBitmapId);
  EXPECT_EQ(w.changes, 1) << "a bitmap set twice to one number";
  HBITMAP adopted = NewBitmap();
  bitmap.SetBitmap(adopted);
  // The repeat has to be recognised before any replacing is done. Replacing deletes the adopted
  // bitmap, which here is the very handle being passed in.
  bitmap.SetBitmap(adopted);
  EXPECT_EQ(w.changes, 2) << "a bitmap set twice to one handle";
  bitmap.SetBitmapId(kBitmapId);  // the number again after a handle loads again
  EXPECT_EQ(w.changes, 3);

  Window wi;
  CIconResource icon;
  wi.Watch(icon);
  icon.SetIconId(kIconId);
  icon.SetIconId(kIconId);
  EXPECT_EQ(wi.changes, 1) << "an icon set twice to one number";

  Window wt;
  CStringResource text;
  wt.Watch(text);
  text.SetTextId(100);
  EXPECT_EQ(text.GetText(), L"Ready");
  EXPECT_EQ(wt.changes, 1);
  text.SetTextId(100);
  EXPECT_EQ(wt.changes, 1) << "the current number again neither reloads nor fires";
  text.SetTextId(102);  // another number with the same text still fires
  EXPECT_EQ(wt.changes, 2);
  EXPECT_FALSE(text.SetText(L"Ready")) << "the current text";
  EXPECT_EQ(wt.changes, 2);
  // Setting text equal to the current one is no change at all, so the number stays 102. A
  // different text, as in the next step, drops the number to -1.
  EXPECT_EQ(text.GetTextId(), 102);
  EXPECT_EQ(text.SetText(L"Other"), false) << "the answer of the window's handler (0)";
  EXPECT_EQ(wt.changes, 3);
  EXPECT_EQ(text.GetTextId(), -1);
  text.SetTextId(999);
  EXPECT_EQ(text.GetText(), L"") << "a missing number gives an empty text";

  CStringResource silent;  // no handler: a change answers true
  EXPECT_TRUE(silent.SetText(L"x"));
  // With the event off, the same call that answered true above now answers false, though the text
  // is still stored. The return value therefore does not tell whether the text changed.
  silent.GetChangeEvent().Enable(false);
  EXPECT_FALSE(silent.SetText(L"y"));
  EXPECT_EQ(silent.GetText(), L"y") << "applied silently while the event is off";
}

TEST_F(Resources, ALanguagePackChangesTheTextANumberLoads) {
  q7test::TempDir dir;
  // This host reports no stored language and no user locale, so the only language named in the
  // test is the "de" passed to TryLoadLanguageLibrary. Its program path decides where the pack is
  // looked for.
  struct Host final : ILanguageHost {
    std::filesystem::path program;
    std::optional<std::wstring> ReadLanguageValue(const std::wstring&) override { return std::nullopt; }
    std::string UserLocaleLanguage() override { return {}; }
    std::filesystem::path ProgramPath() override { return program; }
  };
  auto host = std::make_shared<Host>();
  // The pack's file name is built on the program's: program `q7` and language `de` give
  // `q7.lang-de.txt` in the same directory. No file named `q7` itself is created.
  host->program = dir / "q7";
  SetLanguageHost(host);
  // The pack translates number 100 only, so number 101 can show the fallback to the module's text.
  q7test::WriteFile(dir / "q7.lang-de.txt", "100 \"Bereit\"\n");
  // This text is loaded ahead of the pack and is read again only after it, to show that loading a
  // language does not reach into existing resources.
  CStringResource before;
  before.SetTextId(100);
  ASSERT_TRUE(TryLoadLanguageLibrary(L"de"));
  CStringResource text;
  text.SetTextId(100);
  EXPECT_EQ(text.GetText(), L"Bereit");
  text.SetTextId(101);
  EXPECT_EQ(text.GetText(), L"Stopped") << "what the pack lacks comes from the module";
  EXPECT_EQ(before.GetText(), L"Ready") << "a text loaded before keeps its words";
  // The pack and the host are process-wide, so both are taken down here; otherwise later tests
  // would load German texts.
  vrn::language_detail::UnloadLanguageModule();
  SetLanguageHost(nullptr);
}

TEST_F(Resources, BitmapFromAFile) {
  q7test::TempDir dir;
  const auto bytes = q7res::UiCoreTestResources().data[0];
  ASSERT_STREQ(bytes.type, "BITMAP");
  // The string is built with an explicit size because bitmap data contains zero bytes, at which a
  // plain C string would end.
  q7test::WriteFile(dir / "picture.bmp", std::string(reinterpret_cast<const char*>(bytes.bytes), bytes.size));
  Window w;
  CBitmapResource r;
  w.Watch(r);
  r.LoadFromFile((dir / "picture.bmp").wstring());
  ASSERT_NE(r.GetBitmap(), nullptr);
  EXPECT_EQ(r.GetBitmapId(), -1);
  EXPECT_EQ(r.GetWidth(), 3);
  const std::size_t live = LiveCount(Kind::Bitmap);
  // A load that fails still replaces: the old bitmap is deleted, the handle becomes null and the
  // event fires. That is why two loads give two changes below.
  r.LoadFromFile((dir / "missing.bmp").wstring());
  EXPECT_EQ(r.GetBitmap(), nullptr);
  EXPECT_EQ(LiveCount(Kind::Bitmap), live - 1) << "the file's bitmap was the resource's";
  EXPECT_EQ(w.changes, 2);
}

// ---- fonts ----

LOGFONTW Describe(LONG height, const std::wstring& face) {
  // The zeroed structure matters because fonts are shared by description. Stray values in unset
  // fields would make two otherwise equal descriptions differ.
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = FW_NORMAL;
  CFontResource::SetFaceNameText(lf, face);
  return lf;
}

// Returns the full cell height of the font as drawn, which is not the same as the size of
// lfHeight. The old font is selected back first, so the caller's font is no longer in use by a DC
// when this one is deleted.
LONG CellHeight(HFONT font) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  DeleteDC(dc);
  return tm.tmHeight;
}

TEST(FontResources, EqualDescriptionsShareOneFontAndBoldingOneLeavesTheOther) {
  CFontResource a, b;
  // The two resources are set up separately, not copied, so equal handles can only come from the
  // cache matching their descriptions.
  for (CFontResource* r : {&a, &b}) {
    r->SetLogFont(Describe(0, L"Arial"));  // normal weight, 400
    r->SetPointSize(10);
  }
  HFONT shared = a.GetFont();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(b.GetFont(), shared);
  Window w;
  w.Watch(b);
  b.SetBold(true);
  EXPECT_EQ(w.changes, 1);
  HFONT bold = b.GetFont();
  EXPECT_NE(bold, shared);
  EXPECT_EQ(a.GetFont(), shared);
  // The weight is read back from the font object itself, which shows that the new handle was made
  // from the changed description and not merely that the resource remembers the flag.
  LOGFONTW lf{};
  ASSERT_EQ(GetObjectW(bold, sizeof lf, &lf), static_cast<int>(sizeof lf));
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  b.SetBold(false);
  EXPECT_EQ(b.GetFont(), shared) << "back to the first description: the first font";
  CFontResource copy(a);
  EXPECT_EQ(copy.GetFont(), shared) << "a copy keeps the handle";
}

TEST(FontResources, PointSizesOnTheScreenAndThePitchBits) {
  struct Case {
    int points;
    LONG height;
  };
  // The heights are negative character heights that fit 96 dots per inch: 10 points give 10 * 96 /
  // 72 = 13.3, so -13, and 8 points give 10.7, so -11. Going back, 13 * 72 / 96 = 9.75 rounds to
  // 10, so the point size survives the round trip.
  for (Case c : {Case{10, -13}, Case{8, -11}, Case{9, -12}, Case{12, -16}}) {
    CFontResource f;
    f.SetPointSize(c.points);
    EXPECT_EQ(f.GetHeight(), c.height) << c.points;
    EXPECT_EQ(f.GetPointSize(), c.points) << c.points;
  }
  CFontResource f;
  // Pitch and family share one byte, with the pitch in the low two bits. Setting pitch 1 and then
  // 2 shows the old bits are cleared: merely OR-ing them in would leave 3. The result is 0x20 | 2
  // = 0x22.
  f.SetFamily(0x20);
  f.SetPitch(1);
  f.SetPitch(2);
  EXPECT_EQ(f.GetPitch(), 2);
  EXPECT_EQ(f.GetFamily(), 0x20);
  EXPECT_EQ(f.GetLogFont().lfPitchAndFamily, 0x22);
  f.SetFamily(0x30);
  EXPECT_EQ(f.GetPitch(), 2);
}

TEST(FontResources, EachSetterFiresOnAChangeAndForgetsTheHandle) {
  // `set` applies one change and `took` reads it back, so the loop below can put every setter
  // through the same checks. `what` names the case in a failure message.
  struct Case {
    const char* what;
    std::function<void(CFontResource&)> set;
    std::function<bool(const CFontResource&)> took;
  };
  const Case cases[] = {
      {"bold", [](CFontResource& f) { f.SetBold(true); }, [](const CFontResource& f) { return f.IsBold(); }},
      {"face", [](CFontResource& f) { f.SetFaceName(L"Courier New"); },
       [](const CFontResource& f) { return f.GetFaceName() == L"Courier New"; }},
      {"italic", [](CFontResource& f) { f.SetItalic(true); }, [](const CFontResource& f) { return f.IsItalic(); }},
      {"underline", [](CFontResource& f) { f.SetUnderline(true); }, [](const CFontResource& f) { return f.IsUnderline(); }},
      {"strike-out", [](CFontResource& f) { f.SetStrikeOut(true); }, [](const CFontResource& f) { return f.IsStrikeOut(); }},
      {"escapement", [](CFontResource& f) { f.SetEscapement(900); },
       [](const CFontResource& f) { return f.GetEscapement() == 900 && f.GetOrientation() == 900; }},
      {"height", [](CFontResource& f) { f.SetHeight(-20); }, [](const CFontResource& f) { return f.GetHeight() == -20; }},
      {"pitch", [](CFontResource& f) { f.SetPitch(1); }, [](const CFontResource& f) { return f.GetPitch() == 1; }},
      {"family", [](CFontResource& f) { f.SetFamily(0x10); }, [](const CFontResource& f) { return f.GetFamily() == 0x10; }},
  };
  for (const Case& c : cases) {
    CFontResource f;
    f.SetFaceName(L"Arial");
    f.SetHeight(-12);
    // Fetching the font first gives the resource a handle to forget. Without this call, a setter
    // that kept a stale handle would go unnoticed.
    HFONT before = f.GetFont();
    Window w;
    w.Watch(f);
    c.set(f);
    EXPECT_TRUE(c.took(f)) << c.what;
    EXPECT_EQ(w.changes, 1) << c.what;
    EXPECT_EQ(f.GetStockId(), -1) << c.what;
    EXPECT_NE(f.GetFont(), before) << c.what << ": a new description, another font";
    // Running the same setter again must leave the count at 1, so setters compare with the current
    // value before firing.
    c.set(f);
    EXPECT_EQ(w.changes, 1) << c.what << ": the same value again";
  }
}

TEST(FontResources, StockBorrowedAndCopiedDescriptions) {
  const std::size_t fonts = LiveCount(Kind::Font);
  HFONT gui = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  CFontResource f;
  Window w;
  w.Watch(f);
  f.SetStockFont(DEFAULT_GUI_FONT);
  EXPECT_EQ(f.GetStockId(), DEFAULT_GUI_FONT);
  EXPECT_EQ(f.GetFont(), gui);
  LOGFONTW stock{};
  GetObjectW(gui, sizeof stock, &stock);
  EXPECT_EQ(f.GetHeight(), stock.lfHeight);
  EXPECT_EQ(f.GetFaceName(), std::wstring(stock.lfFaceName));
  // WHITE_BRUSH is a valid stock object number but not that of a font, so the resource has to
  // check the kind of object and not just whether the number exists.
  f.SetStockFont(WHITE_BRUSH);  // no font: nothing changes
  EXPECT_EQ(f.GetStockId(), DEFAULT_GUI_FONT);
  EXPECT_EQ(w.changes, 1);

  CFontResource copy;
  // The copy is made different first, so that Assign has a description of its own to overwrite.
  copy.SetBold(true);
  copy.Assign(f);
  EXPECT_EQ(copy.GetStockId(), DEFAULT_GUI_FONT);
  EXPECT_EQ(copy.GetFont(), gui);
  copy.SetItalic(true);
  copy.Assign(f);  // from a changed font back to the stock one
  EXPECT_FALSE(copy.IsItalic());
  EXPECT_EQ(copy.GetFont(), gui);

  // A borrowed font is used as it is and never deleted by the resource.
  LOGFONTW lf = Describe(-30, L"Courier New");
  // The test owns this font and deletes it at the end. That delete succeeding shows that neither
  // resource had deleted it.
  HFONT own = CreateFontIndirectW(&lf);
  {
    CFontResource borrowed;
    borrowed.AttachFont(own);
    EXPECT_EQ(borrowed.GetFont(), own);
    EXPECT_EQ(borrowed.GetHeight(), -30);
    EXPECT_EQ(borrowed.GetStockId(), -1);
    // Its description without the handle: the cache's equal font next time.
    CFontResource from;
    // SetFromFont takes over the description only, so GetFont answers with a different handle. The
    // equal cell heights show that the two fonts still draw at the same size.
    from.SetFromFont(own);
    EXPECT_EQ(from.GetHeight(), -30);
    EXPECT_NE(from.GetFont(), own);
    EXPECT_EQ(CellHeight(from.GetFont()), CellHeight(own));
  }
  EXPECT_EQ(GetObjectType(own), OBJ_FONT);
  EXPECT_TRUE(DeleteObject(own));

  // A handle that is no font leaves the description and still fires.
  CFontResource kept;
  kept.SetHeight(-17);
  Window wk;
  wk.Watch(kept);
  kept.SetFromFont(reinterpret_cast<HFONT>(GetStockObject(BLACK_PEN)));
  EXPECT_EQ(kept.GetHeight(), -17);
  EXPECT_EQ(wk.changes, 1);
  EXPECT_GE(LiveCount(Kind::Font), fonts) << "cached fonts stay until exit";
}

TEST(FontResources, FaceNamesHoldThirtyOneCharacters) {
  const std::wstring longFace(40, L'F');
  CFontResource f;
  Window w;
  w.Watch(f);
  f.SetFaceName(longFace);
  EXPECT_EQ(f.GetFaceName(), longFace.substr(0, 31));
  // The new name must be cut before it is compared. Comparing the 40 characters with the stored 31
  // would find a difference each time and fire again.
  f.SetFaceName(longFace);
  EXPECT_EQ(w.changes, 1) << "the cut face is the current one";
  f.SetFaceName(L"arial");
  f.SetFaceName(L"Arial");
  EXPECT_EQ(w.changes, 3) << "faces compare with case";
  LOGFONTW lf{};
  // All 32 units of the field are filled, leaving no terminator. Reading the name as an ordinary
  // string would run past the field, so the last unit has to give way to a terminator, leaving 31.
  std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), L'x');
  f.SetLogFont(lf);
  EXPECT_EQ(f.GetFaceName().size(), 31u) << "an unterminated face is cut to the field";
  EXPECT_EQ(w.changes, 4);
}

TEST(FontResources, TextHeightOnADc) {
  CFontResource f;
  f.SetFaceName(L"Arial");
  f.SetHeight(-40);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ selected = GetCurrentObject(dc, OBJ_FONT);
  EXPECT_EQ(f.GetTextHeight(dc), CellHeight(f.GetFont()));
  // A height of -40 asks for characters 40 units high; the cell adds the internal leading on top,
  // so the measured height is larger.
  EXPECT_GT(f.GetTextHeight(dc), 40);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), selected) << "the DC's font is put back";
  DeleteDC(dc);
}

// The four bytes at offset `at` of `bytes` that give the record the CRC-32
// `want`: CRC-32 is affine in the message, so the 32 bits solve a 32 x 32
// system over GF(2). Null when those bytes cannot reach it.
std::optional<std::array<std::uint8_t, 4>> Forge(plat::LogFontBytes bytes, std::size_t at, std::uint32_t want) {
  auto crc = [](const plat::LogFontBytes& b) {
    return static_cast<std::uint32_t>(::crc32_z(::crc32_z(0, nullptr, 0), b.data(), b.size()));
  };
  // With the four bytes at zero, `base` is the constant part of the CRC. What remains to be found
  // is which bits to set on top of it.
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = 0;
  const std::uint32_t base = crc(bytes);
  // Column i: how flipping bit i of the four bytes changes the CRC.
  std::array<std::uint32_t, 32> column{};
  for (int i = 0; i < 32; ++i) {
    plat::LogFontBytes flipped = bytes;
    // Unknown i is bit i % 8 of byte i / 8, so i = 10 is bit 2 of the second byte. The XOR with
    // `base` removes the constant part and leaves that bit's own effect.
    flipped[at + i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
    column[i] = crc(flipped) ^ base;
  }
  // Rows of [A | b] with A's 32 columns as bits, b = want ^ base.
  std::array<std::uint64_t, 32> rows{};
  const std::uint32_t target = want ^ base;
  // Row r is the equation for CRC bit r: bits 0 to 31 say which unknowns flip it, and bit 32 says
  // whether it has to flip. A 64-bit word thus holds a whole equation, and adding two equations is
  // one XOR.
  for (int r = 0; r < 32; ++r) {
    std::uint64_t row = 0;
    for (int c = 0; c < 32; ++c) row |= std::uint64_t{(column[c] >> r) & 1u} << c;
    rows[r] = row | (std::uint64_t{(target >> r) & 1u} << 32);
  }
  // Gauss-Jordan elimination: the pivot row is brought to place r and column c is cleared from all
  // the other rows, above as well as below. The system is square, so r and c move together and a
  // column without a pivot means there is no unique solution.
  for (int c = 0, r = 0; c < 32; ++c, ++r) {
    int pivot = r;
    while (pivot < 32 && !((rows[pivot] >> c) & 1)) ++pivot;
    if (pivot == 32) return std::nullopt;
    std::swap(rows[r], rows[pivot]);
    for (int k = 0; k < 32; ++k) {
      if (k != r && ((rows[k] >> c) & 1)) rows[k] ^= rows[r];
    }
  }
  std::array<std::uint8_t, 4> out{};
  // The left part is now the identity, so row c has only unknown c left and its bit 32 is that
  // unknown's value. The bits are packed in the same order as when the columns were built.
  for (int c = 0; c < 32; ++c) {
    if ((rows[c] >> 32) & 1) out[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
  }
  return out;
}

TEST(FontCache, DescriptionsWithOneCrcGetFontsOfTheirOwn) {
  const LOGFONTW first = Describe(-13, L"DejaVu Sans");
  // The key's low 32 bits serve as the CRC to hit. The full keys are compared again once the
  // second description is complete.
  const auto want = static_cast<std::uint32_t>(CFontCache::Key(first));
  // The second: another height, and a face whose two characters after "DejaVu Sans" are forged.
  std::optional<LOGFONTW> second;
  // A given height leads to at most one pair of characters, which may be unusable in a face name.
  // Trying another height changes the record and so gives a new pair; -20 down to -39 allows
  // twenty attempts.
  for (LONG height = -20; height > -40 && !second; --height) {
    // The two question marks only reserve the places; Forge clears those bytes and the solved
    // units overwrite them.
    LOGFONTW lf = Describe(height, L"DejaVu Sans??");
    // The face starts at byte 28, after five 4-byte numbers and eight single bytes. "DejaVu Sans"
    // takes 11 units of 2 bytes, so the forged bytes start at 50.
    constexpr std::size_t at = 28 + 2 * 11;  // the face's twelfth and thirteenth UTF-16 units
    std::optional<std::array<std::uint8_t, 4>> forged = Forge(plat::EncodeLogFont(lf), at, want);
    if (!forged) continue;
    // The encoded record stores each unit low byte first, so the first byte of a pair is the low
    // half.
    const wchar_t units[2] = {static_cast<wchar_t>((*forged)[0] | ((*forged)[1] << 8)),
                              static_cast<wchar_t>((*forged)[2] | ((*forged)[3] << 8))};
    // Units that UTF-16 writes as they are: neither a terminator nor half a pair.
    auto plain = [](wchar_t u) { return u != 0 && (u < 0xD800 || u > 0xDFFF); };
    if (!plain(units[0]) || !plain(units[1])) continue;
    lf.lfFaceName[11] = units[0];
    lf.lfFaceName[12] = units[1];
    second = lf;
  }
  ASSERT_TRUE(second) << "no forgery within the heights tried";
  ASSERT_EQ(CFontCache::Key(*second), CFontCache::Key(first)) << "the forgery holds";
  ASSERT_NE(plat::EncodeLogFont(*second), plat::EncodeLogFont(first));

  CFontResource a, b;
  a.SetLogFont(first);
  b.SetLogFont(*second);
  HFONT fa = a.GetFont(), fb = b.GetFont();
  ASSERT_NE(fa, nullptr);
  ASSERT_NE(fb, nullptr);
  EXPECT_NE(fa, fb) << "one CRC, two descriptions: two fonts";
  EXPECT_LT(CellHeight(fa), CellHeight(fb)) << "each draws at its own height";
  // These lookups come after both fonts exist under one key, so the cache has to compare whole
  // descriptions to tell them apart.
  EXPECT_EQ(CFontCache::Instance().Get(*second), fb) << "and each is found again";
  EXPECT_EQ(CFontCache::Instance().Get(first), fa);
}

// The count lies outside the function so that the test can read how often the cache asked for a
// font.
int g_creations = 0;
HFONT FailFirstCreation(const LOGFONTW* lf) { return ++g_creations == 1 ? nullptr : CreateFontIndirectW(lf); }

TEST(FontCache, AFailedCreationIsTriedAgainAndEveryFontGoesWithTheCache) {
  const std::size_t fonts = LiveCount(Kind::Font);
  {
    // A cache of the test's own is used instead of the shared instance, because its destruction at
    // the end of the block is part of what is checked.
    CFontCache cache(&FailFirstCreation);
    const LOGFONTW lf = Describe(-15, L"Arial");
    EXPECT_EQ(cache.Get(lf), nullptr);
    HFONT made = cache.Get(lf);
    EXPECT_NE(made, nullptr) << "nothing was kept for the failure";
    EXPECT_EQ(cache.Get(lf), made);
    // The failed attempt and the successful one make two calls; the third Get was answered from
    // the cache without a call.
    EXPECT_EQ(g_creations, 2);
    // A second description makes a second live font, so the destructor has more than one to
    // delete.
    cache.Get(Describe(-16, L"Arial"));
    EXPECT_EQ(LiveCount(Kind::Font), fonts + 2);
  }
  EXPECT_EQ(LiveCount(Kind::Font), fonts) << "the cache deletes its fonts when it goes";
}

}  // namespace
