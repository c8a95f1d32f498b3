#include <gtest/gtest.h>

#include <string>

#include "common/app/text_filter.h"

TEST(TextFilter, MatchesWordStarts) {
  struct Case {
    const wchar_t* search;
    const wchar_t* text;
    bool anyTerm;
    bool matches;
  };
  const Case cases[] = {
      {L"eng", L"Engine temp", false, true},
      {L"eng", L"oil.engine", false, true},
      {L"eng", L"oil_engine", false, true},
      {L"eng", L"oil\tengine", false, true},
      {L"eng", L"motorengine", false, false},
      {L"eng", L"motorengine engine", false, true},  // a later occurrence at a word start counts
      {L"ENG", L"engine", false, true},
      {L"eng oil", L"Oil Engine", false, true},
      {L"eng oil", L"Engine", false, false},
      {L"eng oil", L"Oil Engine", true, true},
      {L"eng oil", L"Engine", true, true},
      {L"eng oil", L"Oil", true, true},
      {L"eng oil", L"Water", true, false},
      {L"eng  oil", L"Water", false, false},   // the empty term matches, the others still must
      {L"eng  oil", L"oil engine", false, true},
      {L"eng  oil", L"Water", true, true},     // any term: the empty one is enough
      {L"   ", L"anything", false, true},       // spaces only: empty filter
      {L"", L"", false, true},
      {L"  oil  ", L"Oil", false, true},        // outer spaces trimmed
      {L"\toil", L"Water", false, false},       // a tab is not trimmed: an empty first term, and oil
      {L"\toil", L"Water", true, true},         // ... of which the empty one is enough for any term
      {L"\u00c9", L"\u00e9t\u00e9", false, false},  // beyond ASCII, letters compare exactly
      {L"\u00e9", L"\u00e9t\u00e9", false, true},
      {L"e.g", L"my e.g text", false, true},
      {L"temp", L"", false, false},
  };
  for (const Case& c : cases) {
    vrn::CTextFilter filter(c.search);
    filter.anyTerm = c.anyTerm;
    EXPECT_EQ(filter.Matches(c.text), c.matches) << "'" << c.search << "' in '" << c.text << "' any " << c.anyTerm;
  }
}

TEST(TextFilter, EmptinessTermsAndSettings) {
  EXPECT_TRUE(vrn::CTextFilter(L"").IsEmpty());
  EXPECT_TRUE(vrn::CTextFilter(L"    ").IsEmpty());
  EXPECT_FALSE(vrn::CTextFilter(L"\t").IsEmpty());  // only spaces are trimmed
  EXPECT_EQ(vrn::CTextFilter(L" Eng\t\tOIL ").Terms(), (std::vector<std::wstring>{L"eng", L"", L"oil"}));
  EXPECT_EQ(vrn::CTextFilter(L"a ").Terms(), (std::vector<std::wstring>{L"a"}));

  vrn::CTextFilter filter(L"eng");
  EXPECT_FALSE(filter.Matches(L"motor-engine"));
  filter.separatorTest = [](wchar_t c) { return c == L'-'; };
  EXPECT_TRUE(filter.Matches(L"motor-engine"));
  EXPECT_FALSE(filter.Matches(L"motorengine"));
  filter.matchAnywhere = true;
  EXPECT_TRUE(filter.Matches(L"motorengine"));
  EXPECT_FALSE(filter.Matches(L"motor"));
}
