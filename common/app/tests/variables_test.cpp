/*
 * Checks templates whose $(name) references are filled from a variable manager, and how that
 * manager finds and stores values. A lookup that its own table can't answer goes on to the
 * providers in the order they were added. The expander only reads through the manager and puts its
 * default text where no value is found.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/app/variables.h"

TEST(Variables, ExpandTemplates) {
  CSimpleVariableMgr mgr;
  ASSERT_TRUE(mgr.SetValue(L"driver", L"A. Driver", true));
  ASSERT_TRUE(mgr.SetValue(L"VEHICLE ID", L"Car 7", true));
  ASSERT_TRUE(mgr.SetValue(L"a(b", L"odd", true));
  struct Case {
    const wchar_t* text;
    const wchar_t* expanded;
    bool ok;
  };
  // A reference ends at the first ")", which is why "$(a(b)" looks up "a(b". "$$" gives one "$"
  // and is used up, so in "$$(Driver)" the rest is plain text. An unknown name is no failure, but
  // a malformed "$" is, and the text before it is still delivered.
  const Case cases[] = {
      {L"$(Driver)", L"A. Driver", true},               // names ignore case
      {L"$(Vehicle Id) / $(Driver)", L"Car 7 / A. Driver", true},  // a name may hold spaces
      {L"Cost: $$5", L"Cost: $5", true},
      {L"a$b", L"a", false},        // "$" and the character after it are dropped
      {L"x$(abc", L"x", false},     // unfinished reference
      {L"end$", L"end", false},
      {L"$(Unknown)!", L"!", true},  // the default text, empty
      {L"$(a(b)", L"odd", true},     // "(" belongs to the name
      {L"$$(Driver)", L"$(Driver)", true},
      {L"", L"", true},
      {L"$()", L"", true},
  };
  VariableExpander expander(&mgr);
  for (const Case& c : cases) {
    std::wstring out = L">";
    EXPECT_EQ(ExpandVariables(expander, c.text, out), c.ok) << c.text;
    EXPECT_EQ(out, std::wstring(L">") + c.expanded) << c.text;  // appended to
  }
  expander.defaultText = L"?";
  std::wstring out;
  EXPECT_TRUE(ExpandVariables(expander, L"$(Event) $(Driver)", out));
  EXPECT_EQ(out, L"? A. Driver");
  // Without a manager, every reference takes the default text and the expansion still succeeds.
  VariableExpander none;
  none.defaultText = L"-";
  out.clear();
  EXPECT_TRUE(ExpandVariables(none, L"[$(Driver)]", out));
  EXPECT_EQ(out, L"[-]");
}

TEST(Variables, TheStreamHeaderTemplate) {
  CSimpleVariableMgr mgr;
  // Only the first entry names the pair type; the plain braces after it are converted to that same
  // type.
  for (auto [name, value] : {std::pair{L"Event", L"Test Day"}, {L"Venue", L"North Loop"}, {L"Driver", L"Driver 1"},
                             {L"Vehicle Id", L"V-42"}, {L"Session", L"3"}, {L"Device Type", L"Logger"},
                             {L"Device Serial", L"12345"}})
    mgr.SetValue(name, value, true);
  std::wstring out;
  EXPECT_TRUE(ExpandVariables(VariableExpander(&mgr),
                              L"$(Event) $(Venue)\n$(Driver)\n$(Vehicle Id)\n$(Session)\n$(Device Type) $(Device Serial)",
                              out));
  EXPECT_EQ(out, L"Test Day North Loop\nDriver 1\nV-42\n3\nLogger 12345");
}

TEST(Variables, ProvidersAnswerWhatTheTableLacks) {
  CSimpleVariableMgr first, second;
  first.SetValue(L"Venue", L"first", true);
  second.SetValue(L"venue", L"second", true);
  second.SetValue(L"Session", L"2", true);
  // The managers point to first and second without owning them, so those are declared earlier and
  // outlive mgr. Null providers are accepted and do not stop the search.
  CSimpleVariableMgr mgr(&first, nullptr);
  mgr.AddProvider(nullptr);
  mgr.AddProvider(&second);
  mgr.SetValue(L"Driver", L"own", true);

  std::wstring v = L"untouched";
  EXPECT_TRUE(mgr.GetValue(L"VENUE", v));
  EXPECT_EQ(v, L"first");  // providers in order
  EXPECT_TRUE(mgr.GetValue(L"session", v));
  EXPECT_EQ(v, L"2");
  v = L"untouched";
  // A failed lookup leaves the output as it was, so a caller can set a fallback beforehand.
  EXPECT_FALSE(mgr.GetValue(L"Nobody", v));
  EXPECT_EQ(v, L"untouched");

  // A provider's name changes the provider, not the table.
  EXPECT_TRUE(mgr.SetValue(L"SESSION", L"5", false));
  EXPECT_TRUE(second.GetValue(L"Session", v));
  EXPECT_EQ(v, L"5");
  // With false as the last argument a name known nowhere is refused; true adds it to the table.
  EXPECT_FALSE(mgr.SetValue(L"Lap", L"1", false));
  EXPECT_FALSE(mgr.GetValue(L"Lap", v));
  EXPECT_TRUE(mgr.SetValue(L"Lap", L"1", true));
  EXPECT_TRUE(mgr.GetValue(L"lap", v));
  EXPECT_EQ(v, L"1");
  EXPECT_FALSE(first.GetValue(L"Lap", v));  // added to the table only

  // Names: sorted by code unit (upper case first), exact repeats dropped, other spellings kept.
  std::vector<std::wstring> names{L"Venue"};
  // The table holds Driver and Lap, the providers Venue, venue and Session. With the "Venue"
  // already in the vector that makes six entries, and dropping the exact repeat leaves five, which
  // is also the return value.
  EXPECT_EQ(mgr.GetNames(names), 5u);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Driver", L"Lap", L"Session", L"Venue", L"venue"}));

  auto* heap = new CSimpleVariableMgr(&first);
  EXPECT_TRUE(heap->GetValue(L"venue", v));
  // Destroying the provider too would be wrong here, since first lives on the stack.
  heap->Destroy();  // the provider stays
  EXPECT_TRUE(first.GetValue(L"venue", v));
}
