/*
 * Checks the Common library from both ends. One test parses its description text and compares
 * names, order and member ids with expected values, then reads the dispatch tables compiled in
 * from the generated headers to see that they agree. The other drives the registration check
 * against a registry in a temporary home, creating and deleting keys between the checks, so its
 * steps depend on their order.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/temp_home.h"
#include "typelib/common.h"
#include "typelib/gen/description.h"
#include "typelib/registration.h"

namespace {

using q7::typelib::MemberKind;

// The library holds the 34 interfaces in order; spot checks of the id rule and of the fixed ids.
TEST(CommonLibrary, MemberIdsOfThePublishedInterfaces) {
  auto lib = q7::typelib::ParseDescription(q7test::ReadFile(Q7_TEST_SOURCE_DIR "/typelib/common.tld"), "common.tld");
  EXPECT_EQ(lib.name, "Common");
  EXPECT_EQ(lib.major, 1);
  EXPECT_EQ(lib.minor, 0);
  EXPECT_EQ(lib.help, "Voren Common 1.0 Type Library");
  ASSERT_EQ(lib.interfaces.size(), 34u);
  EXPECT_EQ(lib.order.size(), 34u);
  EXPECT_EQ(lib.interfaces.front().name, "IVrnCollection");
  EXPECT_EQ(lib.interfaces.back().name, "IVrnMarkerGroup2");
  // The last four hex digits are a member's position in its own interface, and the digit before
  // them rises with inheritance depth. The get and put of a property share the id of the first
  // one, yet both take a position, so Value starts at 2. A fixed id (-4, 0) also uses up its
  // position: after Item, Index is 0x60030001.
  std::map<std::string, std::vector<std::pair<std::string, std::int32_t>>> expect = {
      {"IVrnCollection", {{"Count", 0x60020000}, {"_NewEnum", -4}}},
      {"IVrnProperty", {{"Name", 0x60020000}, {"Name", 0x60020000}, {"Value", 0x60020002}, {"Value", 0x60020002}}},
      {"IVrnProperties", {{"Item", 0}, {"Index", 0x60030001}, {"Add", 0x60030002}, {"Remove", 0x60030003}}},
      {"IVrnRecentFiles", {{"Index", 0}}},
      {"IVrnRecentFile",
       {{"Name", 0x60020000}, {"Path", 0x60020001}, {"LastUsed", 0x60020002}, {"Dir", 0x60020003},
        {"Property", 0x60020004}, {"Property", 0x60020004}}},
      {"IVrnChannels2", {{"Remove", 0x60040000}}},
  };
  for (const auto& i : lib.interfaces) {
    // Without this test, expect[i.name] below would insert an empty list and fail for each
    // interface not listed.
    if (!expect.count(i.name)) continue;
    std::vector<std::pair<std::string, std::int32_t>> got;
    for (const auto& m : i.members) got.emplace_back(m.name, m.id);
    EXPECT_EQ(got, expect[i.name]) << i.name;
  }
  const auto* rangeGroup = lib.FindInterface("IVrnRangeGroup");
  ASSERT_NE(rangeGroup, nullptr);
  EXPECT_EQ(rangeGroup->members.back().id, 0x60030008);
  EXPECT_EQ(lib.FindInterface("IVrnChannel")->members[1].help, "Retrieve exsiting data for a channel");
  // The generated tables agree with the description, bases' members included.
  const com::DispTable& t = IVrnProperties::DispatchTable();
  EXPECT_EQ(*t.iid, uuidof<IVrnProperties>());
  EXPECT_EQ(*t.library->libid, LIBID_Common);
  // The base's two members come first, then the four of its own: index 4 is Add, not the fifth own
  // member. The assertion guards the indexing that follows.
  ASSERT_EQ(t.count, 6u);
  EXPECT_STREQ(t.members[0].name, L"Count");
  EXPECT_EQ(t.members[1].id, DISPID_NEWENUM);
  EXPECT_EQ(t.members[4].paramCount, 2u);
  EXPECT_EQ(t.members[4].params[1].type, VT_VARIANT);
  const com::DispTable& f = IVrnRecentFile::DispatchTable();
  ASSERT_EQ(f.count, 6u);
  EXPECT_EQ(f.members[5].kind, DISPATCH_PROPERTYPUT);
  EXPECT_EQ(f.members[5].paramCount, 2u);
}

TEST(CommonLibrary, RegisteredWhileItsVersionKeyExists) {
  q7test::TempHome home;
  EXPECT_EQ(q7::typelib::CheckRegistered(kCommonTypeLibKey), TYPE_E_LIBNOTREGISTERED);
  plat::RegKey key;
  // This also creates the parent {LIBID} key, so the next check shows that the parent alone is not
  // enough.
  ASSERT_EQ(key.Create(plat::RegHive::ClassesRoot, L"TypeLib\\{6E375A0F-C601-4D60-ACC1-04CFDEE2401B}\\2.0"),
            ERROR_SUCCESS);
  EXPECT_EQ(q7::typelib::CheckRegistered(kCommonTypeLibKey), TYPE_E_LIBNOTREGISTERED);  // another version
  // Key names compare without regard to case, so this lower-case spelling is found too.
  ASSERT_EQ(key.Create(plat::RegHive::ClassesRoot, L"typelib\\{6e375a0f-c601-4d60-acc1-04cfdee2401b}\\1.0"),
            ERROR_SUCCESS);
  EXPECT_EQ(q7::typelib::CheckRegistered(kCommonTypeLibKey), S_OK);
  // The user's hive does not count.
  plat::RegKey root;
  // Deleting needs write access. The whole TypeLib branch goes, so only the key made next in the
  // user's hive is left.
  ASSERT_EQ(root.Open(plat::RegHive::ClassesRoot, L"", plat::RegAccess::ReadWrite), ERROR_SUCCESS);
  ASSERT_EQ(root.DeleteTree(L"TypeLib"), ERROR_SUCCESS);
  ASSERT_EQ(key.Create(plat::RegHive::CurrentUser, kCommonTypeLibKey), ERROR_SUCCESS);
  EXPECT_EQ(q7::typelib::CheckRegistered(kCommonTypeLibKey), TYPE_E_LIBNOTREGISTERED);
}

}  // namespace
