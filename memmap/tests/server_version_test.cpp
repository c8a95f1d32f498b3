// The program's file carries the version block that the running program answers for itself, so
// that a client reads the same texts from the file without starting it.
#include <gtest/gtest.h>

#include <string>

#include "platform/res/version.h"
#include "q7_version.h"

namespace {

TEST(ProgramFile, CarriesTheProgramsOwnVersionBlock) {
  const plat::res::VersionResource* block = plat::res::FindVersionResource(Q7_PROGRAM);
  ASSERT_NE(block, nullptr);
  const std::pair<const wchar_t*, const wchar_t*> texts[] = {
      {L"CompanyName", Q7_COMPANY_NAME},         {L"FileDescription", Q7_FILE_DESCRIPTION},
      {L"FileVersion", Q7_FILE_VERSION},         {L"InternalName", Q7_INTERNAL_NAME},
      {L"LegalCopyright", Q7_COPYRIGHT},         {L"OriginalFilename", Q7_ORIGINAL_FILENAME},
      {L"ProductName", Q7_PRODUCT_NAME},         {L"ProductVersion", Q7_PRODUCT_VERSION}};
  for (const auto& [name, text] : texts) {
    const std::wstring* got = block->Query(std::wstring(L"\\StringFileInfo\\040904B0\\") + name);
    ASSERT_NE(got, nullptr) << std::string(name, name + std::wcslen(name));
    EXPECT_EQ(*got, text);
  }
}

}  // namespace
