/*
 * Takes one stream through a series of Bind() calls and checks the item and name it holds after
 * each.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/runtime/item_visitor.h"
#include "server/core/stream.h"

using namespace q7;

namespace {

class CTestStream final : public CStream {
 public:
  bool Start() override { return m_started = true; }
  void Stop() override { m_started = false; }
  bool IsStarted() override { return m_started; }
  void Accept(IItemVisitor& visitor) override {
    visitor.VisitOutputStream(nullptr);
    visitor.EndVisit();
  }

 private:
  bool m_started = false;
};

TEST(Stream, BindReplacesTheNameOnlyWithANonEmptyOne) {
  // These addresses point at no object; they are only stored and compared, never dereferenced.
  auto* itemA = reinterpret_cast<CItem*>(0x1000);
  auto* itemB = reinterpret_cast<CItem*>(0x2000);
  struct Step {
    CItem* item;
    std::wstring name;
    std::wstring expectedName;
  };
  // The steps build on each other: the third changes the item but keeps "Out 1", and the last
  // shows that a null item replaces the old one.
  const Step steps[] = {
      {itemA, L"", L""},
      {itemA, L"Out 1", L"Out 1"},
      {itemB, L"", L"Out 1"},
      {nullptr, L"Out 2", L"Out 2"},
  };
  CTestStream stream;
  EXPECT_EQ(stream.GetItem(), nullptr);
  for (const Step& s : steps) {
    stream.Bind(s.item, s.name);
    EXPECT_EQ(stream.GetItem(), s.item);
    EXPECT_EQ(stream.GetName(), s.expectedName);
  }
}

}  // namespace
