/*
 * Checks how the program picks a language pack and looks up texts by number, falling back to its
 * own table. Most tests install a fake host that supplies the stored value, the locale language
 * and a program path, write small packs beside that path, load one and read texts back. The loaded
 * pack is state shared by the whole process, so both tear-downs unload it and the table-driven
 * loops unload it before each case. The second fixture runs the same choice through the default
 * host, with a registry in a temporary home, the environment and packs beside the test binary.
 */
#include "common/app/language.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "common/app/msgbox.h"
#include "common/app/msgbox_res.h"
#include "common/app/string_res.h"
#include "platform/registry/registry.h"
#include "platform/res/resource.h"
#include "tests/temp_home.h"

namespace {

// Feeds the language choice: a "Language" value, a locale language and a program folder.
class FakeHost final : public ILanguageHost {
 public:
  std::optional<std::wstring> value;
  std::string locale;
  std::filesystem::path program;
  std::wstring askedKey;

  // Remembers the key it was asked for, so a test can see that LoadLanguageLibrary passes its
  // argument on.
  std::optional<std::wstring> ReadLanguageValue(const std::wstring& productKey) override {
    askedKey = productKey;
    return value;
  }
  std::string UserLocaleLanguage() override { return locale; }
  std::filesystem::path ProgramPath() override { return program; }
};

class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No file named q7 is made here: the path only supplies the folder and the "q7" that starts
    // the pack names below.
    host_->program = dir_ / "q7";
    SetLanguageHost(host_);
    // A pack line is a number and a quoted text. Text 501 holds an unclosed brace, which loading
    // accepts and only formatting rejects.
    q7test::WriteFile(dir_ / "q7.lang-de.txt", "12286 \"Fehler\"\n500 \"Datei {} fehlt\"\n501 \"kaputt {\"\n");
    q7test::WriteFile(dir_ / "q7.lang-fr.txt", "12286 \"Erreur\"\n");
    // This pack exists so that the eight-letter locale case is decided by the length of the name
    // and not by a missing file.
    q7test::WriteFile(dir_ / "q7.lang-frfrfrfr.txt", "12286 \"long\"\n");
  }
  void TearDown() override {
    // The pack would otherwise stay loaded and answer the lookups of the next test.
    vrn::language_detail::UnloadLanguageModule();
    SetLanguageHost(nullptr);
  }

  q7test::TempDir dir_;
  // The fixture keeps its own pointer, so a test can change the answers after the host is
  // installed.
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
};

TEST_F(LanguageTest, ProgramTableWithoutPack) {
  // Nothing has been loaded yet, so these texts come from the program's own table.
  EXPECT_EQ(LoadStringResource(12286), L"Error");
  EXPECT_EQ(LoadStringResource(93), L"Compose Email Failed");
  EXPECT_EQ(LoadStringResource(92),
            L"Failed to compose your email.\n\nPlease ensure your email program is running and try again.");
  // Number 0 and unknown numbers give an empty text, not an error.
  EXPECT_EQ(LoadStringResource(0), L"");
  EXPECT_EQ(LoadStringResource(65000), L"");
  std::wstring out = L"old";
  // This overload returns its own argument, and an unknown number clears the old content instead
  // of leaving it.
  EXPECT_EQ(&LoadStringResource(out, 65000), &out);
  EXPECT_EQ(out, L"");
}

TEST_F(LanguageTest, ChoiceFromValueThenLocaleThenProgram) {
  // Rows with a refused value have an empty locale, so the refusal shows as the program's "Error"
  // and not as the text of a second pack.
  struct Case {
    std::optional<std::wstring> value;
    std::string locale;
    const wchar_t* expected;  // text of 12286 afterwards
  } cases[] = {
      {L"de", "fr", L"Fehler"},
      {L"it", "fr", L"Erreur"},           // no such pack: the locale's language
      {L"it", "es", L"Error"},            // neither: the program's own
      {std::nullopt, "de", L"Fehler"},    // no value
      {L"", "de", L"Fehler"},             // empty value
      {L"../de", "", L"Error"},           // separators never name a pack
      {L"de/..", "", L"Error"},
      {L"x\\de", "", L"Error"},
      {L"c:de", "", L"Error"},
      {std::wstring(L"de\0/", 4), "", L"Fehler"},  // the value ends at its terminator
      {std::nullopt, "frfrfrfr", L"Error"},  // longer than an ISO 639 name can be
  };
  for (const auto& c : cases) {
    // Without this, a row that expects "Error" could still read the pack loaded by the row before
    // it.
    vrn::language_detail::UnloadLanguageModule();
    host_->value = c.value;
    host_->locale = c.locale;
    LoadLanguageLibrary(L"q7");
    EXPECT_EQ(host_->askedKey, L"q7");
    EXPECT_EQ(LoadStringResource(12286), c.expected) << (c.value ? WideToUtf8(*c.value) : "(none)");
  }
}

TEST_F(LanguageTest, PackWinsButProgramTextsStillResolve) {
  host_->value = L"de";
  LoadLanguageLibrary(L"q7");
  // Makes sure a pack is in place, so that text 93 below really tests the fall-back from pack to
  // program.
  ASSERT_NE(GetLanguageModule(), nullptr);
  EXPECT_EQ(LoadStringResource(12286), L"Fehler");
  EXPECT_EQ(LoadStringResource(93), L"Compose Email Failed");  // only the program has it
  EXPECT_EQ(GetResourceModule().FindString(12286), L"Error");  // the own module never changes
}

TEST_F(LanguageTest, OverlongValueCountsAsAbsent) {
  const std::wstring code129(129, L'a'), code130(130, L'a');
  q7test::WriteFile(dir_ / ("q7.lang-" + std::string(129, 'a') + ".txt"), "12286 \"long129\"\n");
  // The pack for the 130-character code exists too, so "Erreur" below means the value was dropped
  // for its length and the locale decided. At 129 characters the value still counts.
  q7test::WriteFile(dir_ / ("q7.lang-" + std::string(130, 'a') + ".txt"), "12286 \"long130\"\n");
  host_->value = code130;
  host_->locale = "fr";
  LoadLanguageLibrary(L"q7");
  EXPECT_EQ(LoadStringResource(12286), L"Erreur");
  host_->value = code129;
  // Loads again without unloading first: the new choice replaces the French pack.
  LoadLanguageLibrary(L"q7");
  EXPECT_EQ(LoadStringResource(12286), L"long129");
}

TEST_F(LanguageTest, TryLoadKeepsCurrentPackOnFailure) {
  q7test::WriteFile(dir_ / "q7.lang-xx.txt", "12286 unquoted\n");
  EXPECT_TRUE(TryLoadLanguageLibrary(L"de"));
  // The log manager is installed after the good pack has loaded, so the counts cover the failed
  // attempt alone.
  ILogMgr* log = nullptr;
  ASSERT_TRUE(CreateLogMgr(&log));
  GetAppContext()->SetLogMgr(log);
  EXPECT_FALSE(TryLoadLanguageLibrary(L"xx")) << "a broken pack is not loaded";
  std::uint64_t errors = 0, warnings = 0, others = 0;
  log->GetCounts(errors, warnings, others);
  EXPECT_EQ(errors + warnings + others, 0u) << "the fall-back is silent";
  GetAppContext()->SetLogMgr(nullptr);
  log->Release();
  EXPECT_FALSE(TryLoadLanguageLibrary(L"it"));
  EXPECT_FALSE(TryLoadLanguageLibrary(L""));
  // Three failed attempts (a broken pack, a missing one and an empty name) have left the German
  // pack in place.
  EXPECT_EQ(LoadStringResource(12286), L"Fehler");
  EXPECT_TRUE(TryLoadLanguageLibrary(L"fr"));
  EXPECT_EQ(LoadStringResource(12286), L"Erreur");
}

// The default host: "Language" from the user's registry, the locale from the environment, packs beside the
// running program (the test binary).
class DefaultHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Null selects the default host.
    SetLanguageHost(nullptr);
    const std::filesystem::path program = plat::res::ProgramPath();
    for (const char* code : {"zz", "yy"}) {
      // The default host looks beside the running program, so the packs take the test binary's
      // name: zz is for the registry value, yy for the locale.
      packs_.push_back(program.parent_path() / (program.filename().string() + ".lang-" + code + ".txt"));
      q7test::WriteFile(packs_.back(), fmt::format("12286 \"{} pack\"\n", code));
    }
  }
  void TearDown() override {
    vrn::language_detail::UnloadLanguageModule();
    // These packs lie beside the test binary and not in the temporary home, so they are deleted
    // one by one.
    for (const auto& p : packs_) std::filesystem::remove(p);
  }

  q7test::TempHome home_;  // VOREN_REGISTRY_DIR inside it
  // The language is the part before the underscore, here yy. An expected "yy pack" therefore means
  // the registry value was not used.
  q7test::ScopedEnv locale_{"LC_ALL", "yy_YY.UTF-8"};
  std::vector<std::filesystem::path> packs_;
};

TEST_F(DefaultHostTest, LanguageValueFromTheUserRegistry) {
  struct Case {
    std::optional<std::wstring> value;  // nullopt: the key does not exist
    DWORD type;
    const wchar_t* expected;
  } cases[] = {
      {L"zz", REG_SZ, L"zz pack"},
      {L"zz", REG_EXPAND_SZ, L"zz pack"},
      {L"it", REG_SZ, L"yy pack"},                        // no such pack: the locale's language
      {std::wstring(130, L'z'), REG_SZ, L"yy pack"},      // too long for the value buffer: absent
      {L"../zz", REG_SZ, L"yy pack"},
      {std::nullopt, REG_SZ, L"yy pack"},
  };
  for (const auto& c : cases) {
    vrn::language_detail::UnloadLanguageModule();
    {
      plat::RegKey root;
      ASSERT_EQ(root.Create(plat::RegHive::CurrentUser, L"Software\\Voren"), ERROR_SUCCESS);
      // The result is not checked because the first pass has no such key yet. The last row needs
      // the key of the row before it gone.
      root.DeleteTree(L"q7");
      if (c.value) {
        plat::RegKey key;
        ASSERT_EQ(key.Create(plat::RegHive::CurrentUser, L"Software\\Voren\\q7"), ERROR_SUCCESS);
        ASSERT_EQ(key.SetString(L"Language", *c.value, c.type), ERROR_SUCCESS);
      }
    }
    LoadLanguageLibrary(L"q7");
    EXPECT_EQ(LoadStringResource(12286), c.expected) << (c.value ? WideToUtf8(*c.value) : "(no key)");
  }
}

TEST_F(LanguageTest, MessagesFromTableTexts) {
  ASSERT_TRUE(TryLoadLanguageLibrary(L"de"));
  EXPECT_EQ(FormatResourceText(500, L"a.xml"), L"Datei a.xml fehlt");
  // The text is parsed when it is formatted, so its unclosed brace surfaces as an exception to the
  // caller.
  EXPECT_THROW(FormatResourceText(501, L"x"), fmt::format_error);
  std::wstring target = L"old";
  AssignResourceString(target, 93);
  EXPECT_EQ(target, L"Compose Email Failed");
  AssignResourceString(target, 64999);
  EXPECT_EQ(target, L"");
}

TEST_F(LanguageTest, MessageBoxTakesBothTextsFromTheTable) {
  ASSERT_TRUE(TryLoadLanguageLibrary(L"de"));
  // Drops calls recorded earlier, so that exactly one is counted below.
  vrn::msgbox::TakeCalls();
  // The queued answer is what the box returns, so no user is needed.
  vrn::msgbox::QueueAnswer(IDCANCEL);
  HWND owner = reinterpret_cast<HWND>(0x42);
  EXPECT_EQ(CVrnMsgBox_Show(owner, 92, 12286, MB_ICONERROR | MB_OKCANCEL, 0), IDCANCEL);
  auto calls = vrn::msgbox::TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].owner, owner);
  // The German pack has no text 92, so the body comes from the program while the caption comes
  // from the pack.
  EXPECT_EQ(calls[0].text, LoadStringResource(92));
  EXPECT_EQ(calls[0].caption, L"Fehler");
  EXPECT_EQ(calls[0].style, MB_ICONERROR | MB_OKCANCEL);
}

}  // namespace
