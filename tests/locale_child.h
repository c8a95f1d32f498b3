// Runs tests of this test program again in a child process under another locale (LC_ALL), for code that
// reads the user's locale once per process. The child's tests see `flag` in their environment (set to the
// locale's name) and skip without it. Header only; its users link q7_testing.
#pragma once

#include <gtest/gtest.h>
#include <locale.h>

#include <filesystem>
#include <string>

#include "tests/child_process.h"

namespace q7test {

// Whether the C library can open the locale.
inline bool LocaleInstalled(const std::string& name) {
  locale_t probe = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
  if (probe == static_cast<locale_t>(0)) return false;
  freelocale(probe);
  return true;
}

// Runs `this program --gtest_filter=filter` with LC_ALL=locale and flag=locale; a failure unless every test
// it ran passed and none skipped.
inline ::testing::AssertionResult PassesUnderLocale(const std::string& locale, const std::string& flag,
                                                    const std::string& filter) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  ScopedChild child;
  child.process = StartWithOutput("/usr/bin/env", {"LC_ALL=" + locale, flag + "=" + locale, self,
                                                   "--gtest_filter=" + filter});
  if (child.process.pid < 0) return ::testing::AssertionFailure() << "could not start " << self;
  const int status = child.Wait();
  if (status != 0 || child.text.find("[  PASSED  ]") == std::string::npos ||
      child.text.find("SKIPPED") != std::string::npos)
    return ::testing::AssertionFailure() << "under " << locale << " (status " << status << "):\n" << child.text;
  return ::testing::AssertionSuccess();
}

}  // namespace q7test
