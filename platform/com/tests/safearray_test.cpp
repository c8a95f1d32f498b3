/*
 * Checks the SAFEARRAY functions on one-dimensional arrays, and the numeric conversions of
 * VariantChangeTypeInPlace. The first test walks a table of element types through creation,
 * bounds, memory layout and refused indexes. The second follows ownership: texts are compared by
 * address to prove they were copied, and a counted object shows how many references arrays and
 * variants hold at each step. The last runs a table of conversions, including values that must
 * overflow.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com/safearray.h"
#include "platform/com/tests/counted_dispatch.h"
#include "platform/com/unknown.h"

namespace {

TEST(SafeArray, EveryElementTypeKeepsItsSizeBoundsAndValues) {
  struct Case {
    VARTYPE vt;
    ULONG size;
  };
  const Case cases[] = {{VT_I2, 2},  {VT_I4, 4},   {VT_INT, 4},          {VT_R8, 8},
                        {VT_DATE, 8}, {VT_BOOL, 2}, {VT_ERROR, 4},        {VT_UI8, 8},
                        {VT_BSTR, sizeof(BSTR)},    {VT_VARIANT, sizeof(VARIANT)}, {VT_UNKNOWN, sizeof(void*)},
                        {VT_DISPATCH, sizeof(void*)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vt);
    // Five elements from lower bound -2 give the indexes -2 to 2, so a negative bound is covered
    // for each type.
    SAFEARRAY* psa = SafeArrayCreateVector(c.vt, -2, 5);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(psa), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(psa), c.size);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
    EXPECT_EQ(vt, c.vt);
    LONG lo = 0, hi = 0;
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lo), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &hi), S_OK);
    EXPECT_EQ(lo, -2);
    EXPECT_EQ(hi, 2);
    // Dimensions are numbered from 1, and this array has no second one.
    EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lo), DISP_E_BADINDEX);
    // The documented layout: the type 4 bytes before the structure, the elements 16-byte aligned
    // from the block, which starts 16 bytes before the structure.
    const char* block = reinterpret_cast<const char*>(psa) - 16;
    VARTYPE stored = 0;
    // The structure starts at block + 16, so the type 4 bytes before it is at block + 12.
    std::memcpy(&stored, block + 12, sizeof stored);
    EXPECT_EQ(stored, c.vt);
    EXPECT_EQ((static_cast<const char*>(psa->pvData) - block) % 16, 0);
    // Elements start zeroed (VT_EMPTY, null text).
    for (ULONG i = 0; i < 5 * c.size; ++i) ASSERT_EQ(static_cast<const char*>(psa->pvData)[i], 0);
    // The nearest indexes outside -2 to 2, one on each side.
    const LONG outside[] = {-3, 3};
    // As large as the largest element in the table, so one buffer serves each type.
    char buffer[sizeof(VARIANT)] = {};
    for (LONG index : outside) {
      EXPECT_EQ(SafeArrayPutElement(psa, &index, buffer), DISP_E_BADINDEX);
      EXPECT_EQ(SafeArrayGetElement(psa, &index, buffer), DISP_E_BADINDEX);
    }
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  }
  const SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_R8, 2, two), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, TextsVariantsAndInterfacesAreCopiedInAndOutAndReleasedWithTheArray) {
  {
    SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 2);
    BSTR speed = SysAllocString(L"speed");
    LONG i = 1;
    // A BSTR is passed as the pointer itself, as is an interface pointer below, while a VARIANT is
    // passed by address. SafeArrayGetElement takes the address of the receiving variable instead.
    ASSERT_EQ(SafeArrayPutElement(texts, &i, speed), S_OK);
    BSTR stored = static_cast<BSTR*>(texts->pvData)[1];
    EXPECT_NE(stored, speed);  // a copy
    EXPECT_EQ(std::wstring(stored), L"speed");
    SysFreeString(speed);
    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(texts, &i, &out), S_OK);
    EXPECT_EQ(std::wstring(out), L"speed");
    SysFreeString(out);
    // Replacing frees the old text (ASan would see a leak), a null text stays null.
    BSTR other = SysAllocString(L"rpm");
    ASSERT_EQ(SafeArrayPutElement(texts, &i, other), S_OK);
    SysFreeString(other);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(texts, &copy), S_OK);
    EXPECT_NE(static_cast<BSTR*>(copy->pvData)[1], static_cast<BSTR*>(texts->pvData)[1]);
    EXPECT_EQ(std::wstring(static_cast<BSTR*>(copy->pvData)[1]), L"rpm");
    EXPECT_EQ(static_cast<BSTR*>(copy->pvData)[0], nullptr);

    // A locked array is not destroyed.
    void* data = nullptr;
    // Access takes a lock, so the array cannot be destroyed until the matching unaccess. That
    // leaves the lock count at zero, which is why one more unlock is refused and the destroy then
    // succeeds.
    ASSERT_EQ(SafeArrayAccessData(copy, &data), S_OK);
    EXPECT_EQ(data, copy->pvData);
    EXPECT_EQ(SafeArrayDestroy(copy), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(copy), S_OK);
    EXPECT_EQ(SafeArrayUnlock(copy), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(texts), S_OK);
  }
  {
    auto* object = com::CComObject<comtest::CCountedDispatch>::CreateInstance();
    object->AddRef();
    SAFEARRAY* objects = SafeArrayCreateVector(VT_DISPATCH, 0, 1);
    SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    LONG i = 0;
    IDispatch* d = object;
    ASSERT_EQ(SafeArrayPutElement(objects, &i, d), S_OK);
    CComVariant held(d);
    ASSERT_EQ(SafeArrayPutElement(variants, &i, &held), S_OK);
    EXPECT_EQ(object->Count(), 4);  // ours, the array's, the held variant's, the variant array's
    // An array inside a variant goes with the variant; copying it copies the array.
    VARIANT outer;
    VariantInit(&outer);
    outer.vt = VT_ARRAY | VT_VARIANT;
    // The variant now owns the array itself, not a copy. Clearing outer destroys it, so variants
    // must not be destroyed separately below.
    outer.parray = variants;
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &outer), S_OK);
    EXPECT_NE(copy.parray, variants);
    // The copied array holds its own variant, which adds one reference to the four.
    EXPECT_EQ(object->Count(), 5);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(VariantClear(&outer), S_OK);
    // Clearing the copy and then outer took 5 down to 3: ours, the objects array's and the held
    // variant's.
    EXPECT_EQ(object->Count(), 3);
    EXPECT_EQ(SafeArrayDestroy(objects), S_OK);
    EXPECT_EQ(object->Count(), 2);
    held.Clear();
    EXPECT_EQ(object->Count(), 1);
    object->Release();
  }
}

TEST(Variant, ShortIntAndDateConvertWithTheOtherNumbers) {
  struct Case {
    VARIANT from;
    VARTYPE to;
    HRESULT hr;
    double value;  // as a double, when hr is S_OK
  };
  // Builds a variant of the given type from a double. VT_R8 and VT_DATE share the default branch
  // because both keep their value as a double.
  auto v = [](VARTYPE vt, double n) {
    VARIANT x;
    VariantInit(&x);
    x.vt = vt;
    switch (vt) {
      case VT_I2: x.iVal = std::int16_t(n); break;
      case VT_I4: x.lVal = LONG(n); break;
      case VT_INT: x.intVal = INT(n); break;
      case VT_UI8: x.ullVal = ULONGLONG(n); break;
      default: x.dblVal = n; break;
    }
    return x;
  };
  // Fractions are rounded before the range check: 32767.4 becomes 32767 and fits VT_I2, while
  // 32767.6 becomes 32768 and overflows. A half goes to the even neighbour, so 2.5 gives 2. VT_UI8
  // takes no negative number, so -1 overflows instead of wrapping to a huge value.
  const Case cases[] = {
      {v(VT_R8, 32767.4), VT_I2, S_OK, 32767},       {v(VT_R8, 32767.6), VT_I2, DISP_E_OVERFLOW, 0},
      {v(VT_I4, -32768), VT_I2, S_OK, -32768},       {v(VT_I4, -32769), VT_I2, DISP_E_OVERFLOW, 0},
      {v(VT_UI8, 40000), VT_I2, DISP_E_OVERFLOW, 0}, {v(VT_I2, -5), VT_INT, S_OK, -5},
      {v(VT_R8, 2.5), VT_INT, S_OK, 2},              {v(VT_R8, 3e9), VT_INT, DISP_E_OVERFLOW, 0},
      {v(VT_I2, -1), VT_UI8, DISP_E_OVERFLOW, 0},    {v(VT_INT, -1), VT_UI8, DISP_E_OVERFLOW, 0},
      {v(VT_DATE, 45000.75), VT_R8, S_OK, 45000.75}, {v(VT_I4, 45000), VT_DATE, S_OK, 45000},
      {v(VT_DATE, 2.5), VT_I4, S_OK, 2},             {v(VT_I2, 7), VT_R8, S_OK, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from.vt) + " -> " + std::to_string(c.to));
    // A plain struct copy is enough, since no row holds a text, an object or an array.
    VARIANT x = c.from;
    EXPECT_EQ(VariantChangeTypeInPlace(&x, c.to), c.hr);
    if (c.hr != S_OK) {
      // A failed conversion in place must leave the original type, so there is no converted value
      // to compare.
      EXPECT_EQ(x.vt, c.from.vt);
      continue;
    }
    ASSERT_EQ(x.vt, c.to);
    // The last branch reads dblVal for VT_R8 and VT_DATE. A row that converts to VT_UI8
    // successfully would need a branch of its own here.
    double got = c.to == VT_I2 ? x.iVal : c.to == VT_INT ? x.intVal : c.to == VT_I4 ? x.lVal : x.dblVal;
    EXPECT_EQ(got, c.value);
  }
}

}  // namespace
