// The named fonts and what their observers hear; the theme without a styles library.
#include "common/ui/core/font_mgr.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "common/app/app_context.h"
#include "common/ui/core/theme.h"

namespace {

// Each notification adds one entry to both vectors, so equal indexes belong together. The kind is
// looked up from the key, which shows that the key leads back to the font manager's subject.
class CRecorder final : public IObserver {
 public:
  void OnNotify(void* key, DWORD bits) override {
    kinds.push_back(SubjectFromKey(key)->GetKind());
    codes.push_back(bits);
  }
  std::vector<int> kinds;
  std::vector<DWORD> codes;
};

// A font manager whose observer is attached (which makes the notifier).
struct Watched {
  // Both members are initialised before this body runs, although they are declared further down,
  // so the manager and the observer exist when they are joined.
  Watched() { fonts->GetSubject()->Attach(&observer, kFontsChanged, kDeliverAnyThread); }
  ~Watched() {
    // The detach comes first: the subject is reached through the manager, which may be gone after
    // Release, and the observer is destroyed as soon as this body ends.
    fonts->GetSubject()->Detach(&observer, 0);
    fonts->Release();
  }
  // Counted by reference: the creator's reference is given back with Release, not delete.
  IFontMgr* fonts = new CVrnFontMgr;
  CRecorder observer;
};

LONG HeightOf(HFONT font) {
  LOGFONTW lf{};
  // GetObjectW returns the number of bytes it wrote. A null handle or one that is not a font fails
  // the expectation, and the height then reads as 0.
  EXPECT_EQ(GetObjectW(font, sizeof lf, &lf), static_cast<int>(sizeof lf));
  return lf.lfHeight;
}

// Three fonts set between BeginUpdate and EndUpdate give a single notification. After that the
// count goes to 2 with SetLogFont and 3 with SetFontFromHandle; GetFont and RemoveFont leave it
// alone.
TEST(FontMgr, AnUpdateDeliversOneChange) {
  Watched w;
  w.fonts->BeginUpdate();
  w.fonts->SetFont("Caption", 10, L"Arial");
  w.fonts->SetFont("Text", 9, L"Arial");
  w.fonts->SetFont("Fixed", 9, L"Courier New");
  EXPECT_TRUE(w.observer.codes.empty()) << "nothing during the update";
  w.fonts->EndUpdate();
  EXPECT_EQ(w.observer.codes, std::vector<DWORD>{kFontsChanged});
  EXPECT_EQ(w.observer.kinds, std::vector<int>{kSubjectFontMgr});
  // Outside an update every setter tells at once.
  LOGFONTW lf{};
  lf.lfHeight = -20;
  w.fonts->SetLogFont("Big", &lf);
  w.fonts->SetFontFromHandle("Copy", w.fonts->GetFont("Big"));
  EXPECT_EQ(w.observer.codes.size(), 3u);
  EXPECT_EQ(HeightOf(w.fonts->GetFont("Copy")), -20);
  // 10 points at 96 pixels per inch are 10 * 96 / 72 = 13.3 pixels, kept as -13. The negative sign
  // makes GDI read it as the character height without internal leading.
  EXPECT_EQ(HeightOf(w.fonts->GetFont("Caption")), -13);
  EXPECT_EQ(w.fonts->RemoveFont("Big"), 1u);
  EXPECT_EQ(w.observer.codes.size(), 3u) << "removing notifies nobody";
}

// An update begun and ended before the first GetSubject must leave no trace. If it did, the
// observer attached afterwards would miss the change to 11 points.
TEST(FontMgr, BeforeTheNotifierIsMadeUpdatesDoNothing) {
  IFontMgr* fonts = new CVrnFontMgr;
  fonts->BeginUpdate();  // no notifier yet: nothing to switch off
  fonts->SetFont("Caption", 10, L"Arial");
  fonts->EndUpdate();
  CRecorder observer;
  fonts->GetSubject()->Attach(&observer, kFontsChanged, kDeliverAnyThread);
  fonts->SetFont("Caption", 11, L"Arial");
  EXPECT_EQ(observer.codes, std::vector<DWORD>{kFontsChanged}) << "the earlier BeginUpdate left nothing switched off";
  fonts->GetSubject()->Detach(&observer, 0);
  fonts->Release();
}

// GetFont enters an unknown name with an all-zero description and tells nobody. The entry is real,
// which is why the first RemoveFont returns 1 and the second 0.
TEST(FontMgr, NamesAreAddedByAskingAndRemovedOnce) {
  Watched w;
  HFONT zero = w.fonts->GetFont("Unknown");
  ASSERT_NE(zero, nullptr);
  LOGFONTW none{};
  EXPECT_EQ(zero, CFontCache::Instance().Get(none)) << "an all-zero description's font";
  EXPECT_TRUE(w.observer.codes.empty());
  EXPECT_EQ(w.fonts->RemoveFont("Unknown"), 1u);
  EXPECT_EQ(w.fonts->RemoveFont("Unknown"), 0u);
  EXPECT_EQ(w.fonts->RemoveFont("unknown"), 0u) << "names compare with case";
  // Null for an absent name removes nothing and still tells.
  w.fonts->SetLogFont("Absent", nullptr);
  EXPECT_EQ(w.observer.codes, std::vector<DWORD>{kFontsChanged});
  // The count stands at 1 from "Absent"; setting "Present" makes it 2 and clearing it with null
  // makes it 3. The RemoveFont after that finds nothing and adds nothing.
  w.fonts->SetFont("Present", 12, L"Arial");
  w.fonts->SetLogFont("Present", nullptr);
  EXPECT_EQ(w.fonts->RemoveFont("Present"), 0u) << "null removed it";
  EXPECT_EQ(w.observer.codes.size(), 3u);
}

// The manager maps names to handles, while the font cache owns the fonts and finds them by
// description. Setting a name again therefore changes the mapping and destroys no font, and
// returning to 10 points gives the first handle back.
TEST(FontMgr, AHandleTakenBeforeStaysValidWhenTheFontIsSetAgain) {
  Watched w;
  w.fonts->SetFont("Caption", 10, L"Arial");
  HFONT before = w.fonts->GetFont("Caption");
  w.fonts->SetFont("Caption", 14, L"Arial");
  HFONT after = w.fonts->GetFont("Caption");
  EXPECT_NE(after, before);
  EXPECT_EQ(GetObjectType(before), OBJ_FONT) << "the cache owns it";
  EXPECT_EQ(HeightOf(before), -13);
  // 14 * 96 / 72 = 18.7, rounded to 19, where 10 points gave 13.
  EXPECT_EQ(HeightOf(after), -19);
  w.fonts->SetFont("Caption", 10, L"Arial");
  EXPECT_EQ(w.fonts->GetFont("Caption"), before) << "the same description, the same cached font";
}

TEST(FontMgr, TheContextReleasesTheManagerItHolds) {
  CAppContext context;
  auto* fonts = new CVrnFontMgr;
  // The context takes over the reference made by new, so the test does not call Release itself.
  context.SetFontMgr(fonts);
  EXPECT_EQ(context.GetFontMgr(), fonts);
  EXPECT_EQ(context.GetFontMgr()->GetSubject()->GetKind(), kSubjectFontMgr);
  // If the context released the manager it held before noticing that the new one is the same, the
  // calls below would use a destroyed object.
  context.SetFontMgr(fonts);  // the held one again is kept
  EXPECT_EQ(context.GetFontMgr()->GetFont("Caption"), fonts->GetFont("Caption"));
}  // the context releases it (LeakSanitizer sees to the rest)

// The theme object still answers every call when there is no styles library. Functions that return
// a result give E_FAIL, queries give false, null, 0 or an empty name, and output parameters keep
// what the caller put there.
TEST(Theme, WithoutAStylesLibraryEverythingReadsAsFailure) {
  CVrnTheme& theme = CVrnTheme::Instance();
  EXPECT_EQ(&theme, &CVrnTheme::Instance());
  EXPECT_FALSE(theme.IsThemeActive());
  EXPECT_FALSE(theme.IsAppThemed());
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 4, 4);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // This pixel, the colour and the out rectangle are given odd values first, so that any write by
  // a failing call would show in the checks at the end.
  SetPixel(dc, 1, 1, RGB(9, 8, 7));
  RECT r{0, 0, 4, 4}, out{1, 2, 3, 4};
  COLORREF colour = RGB(1, 2, 3);
  HTHEME data = theme.OpenThemeData(nullptr, L"BUTTON");
  EXPECT_EQ(data, nullptr);
  // The calls capture by reference, so all of them work on the same locals and null theme handle,
  // and run in the loop below rather than here.
  const std::function<HRESULT()> calls[] = {
      [&] { return theme.CloseThemeData(data); },
      [&] { return theme.GetThemeColor(data, 1, 1, 3803, &colour); },
      [&] { return theme.GetThemeTextExtent(data, dc, 1, 1, L"text", 4, 0, &r, &out); },
      [&] { return theme.DrawThemeBackground(data, dc, 1, 1, &r, nullptr); },
      [&] { return theme.DrawThemeParentBackground(nullptr, dc, &r); },
      [&] { return theme.DrawThemeEdge(data, dc, 1, 1, &r, EDGE_RAISED, BF_RECT, &out); },
      [&] { return theme.DrawThemeText(data, dc, 1, 1, L"text", 4, 0, 0, &r); },
      [&] { return theme.SetWindowTheme(nullptr, L"explorer", nullptr); },
      [&] { return theme.EnableThemeDialogTexture(nullptr, 6); },
  };
  for (const auto& call : calls) EXPECT_EQ(call(), E_FAIL);
  EXPECT_EQ(colour, RGB(1, 2, 3)) << "no colour";
  EXPECT_EQ(out.left, 1) << "no extent or content rectangle";
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(9, 8, 7)) << "nothing drawn";
  EXPECT_EQ(theme.GetWindowTheme(nullptr), nullptr);
  EXPECT_FALSE(theme.IsThemeDialogTextureEnabled(nullptr));
  EXPECT_FALSE(theme.IsThemeBackgroundPartiallyTransparent(data, 1, 1));
  EXPECT_EQ(theme.GetThemeAppProperties(), 0u);
  EXPECT_STREQ(theme.GetCurrentThemeName(), L"");
  // The bitmap has to leave the DC before it is deleted, because GDI does not delete a bitmap that
  // is still selected.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

}  // namespace
