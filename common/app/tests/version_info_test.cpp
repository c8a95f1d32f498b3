/*
 * Compares the version texts reported for the running program with the constants of the build,
 * then checks that naming a file explicitly changes what is reported.
 */
#include "common/app/version_info.h"

#include <fmt/xchar.h>
#include <gtest/gtest.h>

#include "common/app/conversion.h"
#include "platform/res/resource.h"
#include "q7_version.h"

namespace {

TEST(ModuleVersionInfo, ProgramTextsComeFromTheBuild) {
  ModuleVersionInfo info;
  EXPECT_EQ(info.GetCompanyName(), Q7_COMPANY_NAME);
  EXPECT_EQ(info.GetProductName(), Q7_PRODUCT_NAME);
  EXPECT_EQ(info.GetFileDescription(), Q7_FILE_DESCRIPTION);
  EXPECT_EQ(info.GetFileVersion(), Q7_FILE_VERSION);
  // Searching backwards from position 0 can match only at the start, so the version must begin
  // with major.minor.patch but may continue after it.
  EXPECT_EQ(info.GetFileVersion().rfind(fmt::format(L"{}.{}.{}", Q7_VERSION_MAJOR, Q7_VERSION_MINOR, Q7_VERSION_PATCH), 0), 0u);
  EXPECT_EQ(info.GetLegalCopyright(), Q7_COPYRIGHT);
  EXPECT_EQ(info.GetInternalName(), Q7_INTERNAL_NAME);
  EXPECT_EQ(info.GetOriginalFileName(), Q7_ORIGINAL_FILENAME);
  EXPECT_EQ(info.GetProductDescription(), L"") << "the block has no such key";
  EXPECT_EQ(info.GetFilePath(), Utf8ToWide(plat::res::ProgramPath().string()));
  EXPECT_FALSE(info.GetFilePath().empty());
}

TEST(ModuleVersionInfo, OtherFilesHaveNoBlockAndNoPath) {
  ModuleVersionInfo self(Utf8ToWide(plat::res::ProgramPath().string()));
  EXPECT_EQ(self.GetProductName(), Q7_PRODUCT_NAME);
  // Only an object made without a path reports one, even when the path given is the program's own.
  EXPECT_EQ(self.GetFilePath(), L"");
  for (const wchar_t* path : {L"/bin/sh", L"/no/such/file", L""}) {
    ModuleVersionInfo other(path);
    EXPECT_EQ(other.GetCompanyName(), L"") << path;
    EXPECT_EQ(other.GetFilePath(), L"") << path;
  }
}

}  // namespace
