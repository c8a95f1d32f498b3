/*
 * Checks that a private key stored as base64 text in a file is loaded, decrypts what its public
 * half encrypted, and is refused when the text is unusable. One key pair is made on first use and
 * shared by the tests. The fixture gives each test a temporary home for the file and a fresh log
 * capture; a test writes the file, loads it, then looks at the key's type and the warnings logged.
 * The last test feeds the text straight to the parser, without a file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "common/app/app_context.h"
#include "common/app/helpers.h"
#include "common/app/log_mgr.h"
#include "common/stream/src/crypto_engine.h"
#include "common/stream/src/decryption_key.h"
#include "common/stream/src/tests/crypto_peer.h"
#include "tests/log_capture/log_capture.h"

using namespace vrn::stream;
using namespace crypto_test;
namespace fs = std::filesystem;

namespace {

// A 213-byte private export (the integers' DER lengths vary with their leading bytes) and its base64 text.
struct ConfiguredKey {
  CKey key;
  std::string base64;
  std::string publicBase64;
};

// The function-local static builds the key once per process, so the tests that write its text and
// the log check that searches for it see the same key. The lambda uses EXPECT because ASSERT
// cannot return from a function with a value.
const ConfiguredKey& TheKey() {
  static const ConfiguredKey made = [] {
    ConfiguredKey k;
    Bytes exported;
    // Keys are drawn until the export has 213 bytes, which gives base64 without padding: 213 / 3 *
    // 4 = 284 characters. After 64 misses the size check below fails instead of the loop running
    // on.
    for (int attempt = 0; attempt < 64; ++attempt) {
      EXPECT_TRUE(k.key.Generate(66));
      EXPECT_TRUE(k.key.Export(exported, kKeyPrivate));
      if (exported.size() == 213) break;
    }
    EXPECT_EQ(exported.size(), 213u);
    EXPECT_TRUE(Base64EncodeBytes(exported, k.base64));
    Bytes pub;
    EXPECT_TRUE(k.key.Export(pub, kKeyPublic));
    EXPECT_TRUE(Base64EncodeBytes(pub, k.publicBase64));
    return k;
  }();
  return made;
}

class ConfiguredKeyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_log.emplace();
  }
  void TearDown() override {
    m_log.reset();
  }

  fs::path File() const { return m_home / "registry" / kDecryptionKeyFileName; }
  void Write(const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(File().parent_path());
    q7test::WriteFile(File(), text);
    // The mode is set after writing, so the process umask does not decide it. The owner-only
    // default is what lets a normal load pass without a permissions warning.
    fs::permissions(File(), mode);
  }
  std::size_t Warnings() const {
    std::size_t n = 0;
    for (const auto& [level, line] : Lines()) n += level == kLogWarning;
    return n;
  }
  // No line carries any stretch of the key's text.
  void ExpectNoKeyTextLogged() const {
    // Narrowing character by character keeps base64 intact, as it is plain ASCII.
    for (const auto& [level, line] : Lines()) {
      const std::string text(line.begin(), line.end());
      // The secret is searched in slices of 12 at offsets 0, 12, 24 and so on. A leaked run of 23
      // characters holds a whole slice wherever it starts, so longer stretches are found too.
      for (const std::string* secret : {&TheKey().base64, &TheKey().publicBase64})
        for (std::size_t at = 0; at + 12 <= secret->size(); at += 12)
          EXPECT_EQ(text.find(secret->substr(at, 12)), std::string::npos) << text;
    }
  }

  q7test::TempHome m_home;
  // Each captured line as (level, text).
  std::vector<std::pair<std::int32_t, std::wstring>> Lines() const {
    std::vector<std::pair<std::int32_t, std::wstring>> lines;
    for (const q7::testing::LogLine& line : m_log->Lines()) lines.emplace_back(line.level, line.text);
    return lines;
  }
  std::optional<q7::testing::CLogCapture> m_log;
};

}  // namespace

TEST_F(ConfiguredKeyFile, SitsBesideTheMachineHive) {
  EXPECT_EQ(vrn::stream::DecryptionKeyFile(), File());
  q7test::ScopedEnv noDir("VOREN_REGISTRY_DIR", std::nullopt);
  EXPECT_EQ(vrn::stream::DecryptionKeyFile(), fs::path("/etc/voren/q7-decryption.key"));
}

TEST_F(ConfiguredKeyFile, LoadsTheBase64PrivateExportAndDecrypts) {
  const ConfiguredKey& configured = TheKey();
  EXPECT_EQ(configured.base64.size(), 284u);
  // White space before and after the text must be tolerated; inside the text it is refused, as the
  // table in the next test shows.
  Write("\n  " + configured.base64 + " \r\n\t");

  CKey key("stale");
  ASSERT_TRUE(LoadConfiguredDecryptionKey(key));
  EXPECT_EQ(key.GetType(), kKeyPrivate);
  EXPECT_EQ(Warnings(), 0u);

  // The encryptor gets just the public half, so a successful decryption shows that the loaded key
  // holds the matching private half. EncryptWithKey replaces data in place, and wrapped carries
  // what DecryptWithKey needs besides the key.
  Bytes pub;
  ASSERT_TRUE(configured.key.Export(pub, kKeyPublic));
  CKey encryptor;
  ASSERT_TRUE(encryptor.Import(pub));
  const Bytes plain = Pattern(500);
  Bytes data = plain, wrapped;
  ASSERT_TRUE(CCryptoEngine::Instance().EncryptWithKey(encryptor, data, wrapped));
  ASSERT_TRUE(CCryptoEngine::Instance().DecryptWithKey(key, data, wrapped));
  EXPECT_EQ(data, plain);
  ExpectNoKeyTextLogged();
}

TEST_F(ConfiguredKeyFile, WhatCannotBeUsedLeavesTheKeyEmptyWithOneWarning) {
  const ConfiguredKey& configured = TheKey();
  // No content means no file at all, which differs from an empty file. The text cut to 200
  // characters is still a multiple of four and decodes to 150 bytes, so there the key import has
  // to refuse it, not the base64 decoder.
  struct {
    const char* what;
    std::optional<std::string> content;
  } cases[] = {
      {"missing", std::nullopt},
      {"empty", ""},
      {"garbage", "this is not base64 at all!"},
      {"base64 of no key", "AAECAwQFBgcICQ=="},
      {"a public export", configured.publicBase64},
      {"cut short", configured.base64.substr(0, 200)},
      {"white space inside", configured.base64.substr(0, 100) + "\n" + configured.base64.substr(100)},
  };
  for (const auto& c : cases) {
    // Removes the file of the previous case, so that a missing file is really missing; remove does
    // not throw when there is nothing to delete.
    fs::remove(File());
    if (c.content) Write(*c.content);
    m_log->Clear();
    CKey key;
    // The key is valid beforehand, so a failed load has to clear it; leaving the old key in place
    // would fail the check below.
    ASSERT_TRUE(key.Generate(16));
    EXPECT_FALSE(LoadConfiguredDecryptionKey(key)) << c.what;
    EXPECT_FALSE(key.IsValid()) << c.what;
    ASSERT_EQ(Lines().size(), 1u) << c.what;
    EXPECT_EQ(Lines()[0].first, kLogWarning) << c.what;
    EXPECT_NE(Lines()[0].second.find(File().wstring()), std::wstring::npos) << c.what;
    Bytes wrapped(200, 1), data(10, 2);
    EXPECT_FALSE(CCryptoEngine::Instance().DecryptWithKey(key, data, wrapped)) << c.what;
  }
  ExpectNoKeyTextLogged();
}

TEST_F(ConfiguredKeyFile, AFileOthersCanReadLoadsWithAWarning) {
  // These bits add up to 0400 + 0200 + 0040 + 0004 = 0644, the mode the warning has to quote.
  // Loose permissions are reported but do not stop the load.
  Write(TheKey().base64, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
  CKey key;
  ASSERT_TRUE(LoadConfiguredDecryptionKey(key));
  EXPECT_EQ(key.GetType(), kKeyPrivate);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].first, kLogWarning);
  EXPECT_NE(Lines()[0].second.find(L"0644"), std::wstring::npos) << std::string(
      Lines()[0].second.begin(), Lines()[0].second.end());
  ExpectNoKeyTextLogged();
}

TEST(DecryptionKeyText, NeedsAPrivateExport) {
  CKey key;
  EXPECT_TRUE(LoadDecryptionKey(TheKey().base64, key));
  EXPECT_EQ(key.GetType(), kKeyPrivate);
  // The key still holds the private key from the load above, so this also shows that a refused
  // text empties it.
  EXPECT_FALSE(LoadDecryptionKey(TheKey().publicBase64, key));
  EXPECT_FALSE(key.IsValid());
  EXPECT_FALSE(LoadDecryptionKey("", key));
  EXPECT_FALSE(LoadDecryptionKey("@@@@", key));
}
