/*
 * Drives CComEnumVariant through its interface and checks order, end of list, cloning and
 * resetting, then checks VariantClear, which also gives fetched references back. Fixture keeps one
 * reference on each item, so a Count above 1 shows what an enumerator or a VARIANT still holds.
 * MakeEnum passes its references into an enumerator, and Next fetches from it and returns what it
 * got at once. A test has to release its enumerators before it can expect the counts back at 1.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/com/enum_variant.h"
#include "platform/com/tests/counted_dispatch.h"

namespace {

using CItem = comtest::CCountedDispatch;

// Three items held by the test, and a count of the module's locks from before.
struct Fixture {
  // Read before the constructor body creates any item, so the items themselves count as locks:
  // three items and no enumerator give locksBefore + 3.
  long locksBefore = com::ModuleLockCount();
  std::vector<com::CComObject<CItem>*> items;

  explicit Fixture(int n) {
    for (int i = 0; i < n; ++i) {
      auto* item = com::CComObject<CItem>::CreateInstance();
      // CreateInstance hands over an item with no reference counted, so this one is the test's own
      // and the destructor's Release balances it.
      item->AddRef();
      items.push_back(item);
    }
  }
  ~Fixture() {
    for (auto* item : items) item->Release();
  }
  IDispatch* Disp(int i) const { return static_cast<IDispatch*>(items[i]); }

  // An enumerator over the items the way a collection's _NewEnum makes one.
  IEnumVARIANT* MakeEnum() const {
    // Unlike an item, the enumerator arrives with one reference. The Release below gives it back
    // once QueryInterface has taken the one the caller gets.
    CComEnumVariant* e = CComEnumVariant::CreateInstance();
    std::vector<IDispatch*> refs;
    for (auto* item : items) {
      IDispatch* d = nullptr;
      // The reference taken here is not released in this method: Reset takes it over, and the
      // enumerator gives it back when it goes.
      item->QueryInterface(uuidof<IDispatch>(), reinterpret_cast<void**>(&d));
      refs.push_back(d);
    }
    e->Reset(std::move(refs));
    IEnumVARIANT* out = nullptr;
    EXPECT_EQ(e->QueryInterface(uuidof<IEnumVARIANT>(), reinterpret_cast<void**>(&out)), S_OK);
    e->Release();
    return out;
  }
};

// Collects Next's results and gives their references back.
struct Fetch {
  HRESULT hr;
  ULONG fetched;
  std::vector<IDispatch*> got;
};
// The pointers in got are for comparing only, since their references are already given back; they
// stay valid because Fixture still holds the items.
Fetch Next(IEnumVARIANT* e, ULONG count) {
  // One VARIANT more than asked for, so that a write past count lands in a slot the last loop
  // checks.
  std::vector<VARIANT> values(count + 1);
  for (auto& v : values) VariantInit(&v);
  Fetch f{E_FAIL, 12345, {}};
  f.hr = e->Next(count, values.data(), &f.fetched);
  for (ULONG i = 0; i < f.fetched; ++i) {
    EXPECT_EQ(values[i].vt, VT_DISPATCH);
    f.got.push_back(values[i].pdispVal);
    EXPECT_EQ(VariantClear(&values[i]), S_OK);
    EXPECT_EQ(values[i].vt, VT_EMPTY);
  }
  // With one item left and a count of 2, fetched is 1 and slots 1 and 2 must both still be empty.
  for (ULONG i = f.fetched; i < values.size(); ++i) EXPECT_EQ(values[i].vt, VT_EMPTY) << "touched past the end";
  return f;
}

}  // namespace

TEST(EnumVariant, NextHandsOutItemsInOrderUntilTheEnd) {
  Fixture fx(3);
  {
    IEnumVARIANT* e = fx.MakeEnum();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fx.items[i]->Count(), 2);  // the test's and the enumerator's
    Fetch a = Next(e, 2);
    EXPECT_EQ(a.hr, S_OK);
    ASSERT_EQ(a.fetched, 2u);
    EXPECT_EQ(a.got, (std::vector<IDispatch*>{fx.Disp(0), fx.Disp(1)}));
    Fetch b = Next(e, 2);
    EXPECT_EQ(b.hr, S_FALSE);
    ASSERT_EQ(b.fetched, 1u);
    EXPECT_EQ(b.got[0], fx.Disp(2));
    Fetch c = Next(e, 2);
    EXPECT_EQ(c.hr, S_FALSE);
    EXPECT_EQ(c.fetched, 0u);
    // A count of 0 is always fully served; the fetched pointer may be null.
    EXPECT_EQ(e->Next(0, nullptr, nullptr), S_OK);
    // The null array is what gets refused, even with no item left; a null fetched pointer alone is
    // accepted for a count of 1, as the empty collection's clone shows.
    EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);
    e->Release();
  }
  for (auto* item : fx.items) EXPECT_EQ(item->Count(), 1);
  EXPECT_EQ(com::ModuleLockCount(), fx.locksBefore + 3);  // only the items are left
}

TEST(EnumVariant, SkipPastTheEndThenResetStartsOver) {
  Fixture fx(3);
  IEnumVARIANT* e = fx.MakeEnum();
  EXPECT_EQ(e->Skip(2), S_OK);
  // Only one item remains, so the skip falls short, but it still moves to the end: the next fetch
  // finds nothing.
  EXPECT_EQ(e->Skip(5), S_FALSE);
  EXPECT_EQ(Next(e, 1).fetched, 0u);
  // From position 3, adding this count in 32 bits would wrap round to 2, a position inside the
  // list.
  EXPECT_EQ(e->Skip(0xFFFFFFFFu), S_FALSE);
  EXPECT_EQ(e->Skip(0), S_OK);
  EXPECT_EQ(e->Reset(), S_OK);
  Fetch f = Next(e, 3);
  EXPECT_EQ(f.hr, S_OK);
  EXPECT_EQ(f.got, (std::vector<IDispatch*>{fx.Disp(0), fx.Disp(1), fx.Disp(2)}));
  EXPECT_EQ(e->Skip(3), S_FALSE);  // nothing remains at the end
  e->Release();
  for (auto* item : fx.items) EXPECT_EQ(item->Count(), 1);
}

TEST(EnumVariant, CloneContinuesFromItsOwnPosition) {
  Fixture fx(3);
  IEnumVARIANT* e = fx.MakeEnum();
  ASSERT_EQ(Next(e, 1).got, std::vector<IDispatch*>{fx.Disp(0)});
  IEnumVARIANT* copy = nullptr;
  ASSERT_EQ(e->Clone(&copy), S_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, e);
  // The test's reference, the original's and the clone's: a clone holds its own.
  for (auto* item : fx.items) EXPECT_EQ(item->Count(), 3);
  // Three items and two enumerators each lock the module.
  EXPECT_EQ(com::ModuleLockCount(), fx.locksBefore + 5);
  EXPECT_EQ(Next(copy, 1).got, std::vector<IDispatch*>{fx.Disp(1)});
  // The original has not moved, and moving it does not move the copy.
  EXPECT_EQ(Next(e, 2).got, (std::vector<IDispatch*>{fx.Disp(1), fx.Disp(2)}));
  EXPECT_EQ(Next(copy, 5).got, std::vector<IDispatch*>{fx.Disp(2)});
  EXPECT_EQ(e->Clone(nullptr), E_POINTER);
  e->Release();
  // Releasing the original returns only its own references, so the clone can still reset and serve
  // all three items.
  for (auto* item : fx.items) EXPECT_EQ(item->Count(), 2);
  EXPECT_EQ(copy->Reset(), S_OK);
  EXPECT_EQ(Next(copy, 3).hr, S_OK);
  copy->Release();
  for (auto* item : fx.items) EXPECT_EQ(item->Count(), 1);
  EXPECT_EQ(com::ModuleLockCount(), fx.locksBefore + 3);
}

TEST(EnumVariant, EmptyCollectionHandsOutNothing) {
  Fixture fx(0);
  IEnumVARIANT* e = fx.MakeEnum();
  EXPECT_EQ(com::ModuleLockCount(), fx.locksBefore + 1);  // the enumerator holds the module
  ULONG fetched = 99;
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(e->Next(1, &v, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(e->Skip(1), S_FALSE);
  IEnumVARIANT* copy = nullptr;
  ASSERT_EQ(e->Clone(&copy), S_OK);
  EXPECT_EQ(copy->Next(1, &v, nullptr), S_FALSE);
  copy->Release();
  e->Release();
  EXPECT_EQ(com::ModuleLockCount(), fx.locksBefore);
}

TEST(EnumVariant, ResetTakesOverReferencesAndDropsNullItems) {
  Fixture fx(2);
  CComEnumVariant* e = CComEnumVariant::CreateInstance();
  // Reset takes references over without adding any, so the test must add the ones it passes in or
  // its own would be given away.
  fx.items[0]->AddRef();
  fx.items[1]->AddRef();
  e->Reset({fx.Disp(0), nullptr, fx.Disp(1)});
  Fetch f = Next(e, 3);
  EXPECT_EQ(f.fetched, 2u);
  EXPECT_EQ(f.got, (std::vector<IDispatch*>{fx.Disp(0), fx.Disp(1)}));
  // A second set of items replaces the first, whose references go back.
  fx.items[1]->AddRef();
  e->Reset({fx.Disp(1)});
  // The old set held one reference on each item. Item 0 drops from 2 to 1; item 1 went from 2 to 3
  // with the extra AddRef and comes back to 2.
  EXPECT_EQ(fx.items[0]->Count(), 1);
  EXPECT_EQ(fx.items[1]->Count(), 2);
  // The previous fetch had reached the end, so getting an item here shows that a new set also
  // starts the position over.
  EXPECT_EQ(Next(e, 1).got, std::vector<IDispatch*>{fx.Disp(1)});
  e->Release();
  EXPECT_EQ(fx.items[1]->Count(), 1);
}

TEST(Variant, ClearReleasesDispatchAndRefusesUnknownTypes) {
  Fixture fx(1);
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(VariantClear(&v), S_OK);
  fx.items[0]->AddRef();
  v.vt = VT_DISPATCH;
  v.pdispVal = fx.Disp(0);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(fx.items[0]->Count(), 1);
  // A VT_DISPATCH holding null has nothing to release and must clear without a call through the
  // pointer.
  v.vt = VT_DISPATCH;
  v.pdispVal = nullptr;
  EXPECT_EQ(VariantClear(&v), S_OK);
  v.vt = 0x4242;
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  // A refused clear leaves the type as it was, so the caller can still tell what the variant held.
  EXPECT_EQ(v.vt, 0x4242);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}
