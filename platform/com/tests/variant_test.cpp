/*
 * Pins down the ownership and conversion rules of BSTR and VARIANT and of their wrappers CComBSTR
 * and CComVariant. The text test covers length, termination and deep copies. The copy test follows
 * the reference count of a dispatch object and the module's lock count through copies and clears,
 * then does the same for texts, references and an unsupported type tag. The last test runs a table
 * of numeric conversions in place and checks the result code, the resulting type and the value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/com/com_error.h"
#include "platform/com/tests/counted_dispatch.h"
#include "platform/com/dispatch.h"

namespace {

using CObj = comtest::CCountedDispatch;

TEST(Bstr, LengthPrefixedAndNullIsEmpty) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);

  BSTR a = SysAllocString(L"speed");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SysStringLen(a), 5u);
  EXPECT_EQ(std::wstring(a), L"speed");
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % alignof(wchar_t), 0u);
  SysFreeString(a);

  // Embedded zeros count; the text is terminated after the length.
  const wchar_t withZero[] = {L'a', L'\0', L'b'};
  BSTR b = SysAllocStringLen(withZero, 3);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(b[1], L'\0');
  EXPECT_EQ(b[3], L'\0');
  EXPECT_EQ(BstrView(b), std::wstring_view(withZero, 3));
  SysFreeString(b);

  BSTR z = SysAllocStringLen(nullptr, 4);
  EXPECT_EQ(SysStringLen(z), 4u);
  // Compares five characters: the four that a null source leaves zero-filled, and the terminator
  // behind them.
  EXPECT_EQ(std::wmemcmp(z, L"\0\0\0\0", 5), 0);
  SysFreeString(z);
  // A zero length with a real source still yields an allocated text, not null, so it has to be
  // freed as well.
  BSTR e = SysAllocStringLen(L"", 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(SysStringLen(e), 0u);
  SysFreeString(e);
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);  // more than the length field holds

  CComBSTR c(L"lap");
  CComBSTR copy = c;
  EXPECT_NE(static_cast<BSTR>(copy), static_cast<BSTR>(c));
  EXPECT_EQ(copy.View(), L"lap");
  BSTR out = nullptr;
  EXPECT_EQ(c.CopyTo(&out), S_OK);
  EXPECT_EQ(BstrView(out), L"lap");
  SysFreeString(out);
  EXPECT_EQ(c.CopyTo(nullptr), E_POINTER);
  EXPECT_EQ(CComBSTR().View(), L"");
}

TEST(Variant, CopyAndClearOwnWhatTheyHold) {
  long locks = com::ModuleLockCount();
  {
    auto* obj = com::CComObject<CObj>::CreateInstance();
    // The test's own reference makes the count 1, and the variant d adds its own to make it 2.
    obj->AddRef();
    CComVariant d(static_cast<IDispatch*>(obj));
    EXPECT_EQ(obj->Count(), 2);
    {
      CComVariant copy(d);
      EXPECT_EQ(obj->Count(), 3);
      VARIANT unk;
      VariantInit(&unk);
      unk.vt = VT_UNKNOWN;
      unk.punkVal = obj;
      // unk is filled by hand, so its reference has to be taken by hand too. The count goes from 3
      // to 4 here and to 5 with the copy into target; the two clears bring it back to 3.
      obj->AddRef();
      VARIANT target;
      VariantInit(&target);
      ASSERT_EQ(VariantCopy(&target, &unk), S_OK);
      EXPECT_EQ(obj->Count(), 5);
      EXPECT_EQ(VariantClear(&target), S_OK);
      EXPECT_EQ(VariantClear(&unk), S_OK);
      EXPECT_EQ(obj->Count(), 3);
    }
    EXPECT_EQ(obj->Count(), 2);
    // Leaves d with the last reference. The object ends when d goes out of scope, which is why the
    // lock count is compared only after the block.
    obj->Release();
  }
  EXPECT_EQ(com::ModuleLockCount(), locks);

  CComVariant text(L"gear");
  CComVariant copy;
  ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
  EXPECT_NE(copy.bstrVal, text.bstrVal);  // a text is copied, not shared
  EXPECT_EQ(BstrView(copy.bstrVal), L"gear");
  // Copying over a text frees the old one (AddressSanitizer would see a leak otherwise).
  CComVariant number(LONG(4));
  ASSERT_EQ(VariantCopy(&copy, &number), S_OK);
  EXPECT_EQ(copy.vt, VT_I4);
  // Copying a variant onto itself must keep the value; clearing the destination before reading the
  // source would lose the 4.
  EXPECT_EQ(VariantCopy(&copy, &copy), S_OK);
  EXPECT_EQ(copy.lVal, 4);

  // A by-reference value is copied as the reference; clearing it frees nothing.
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &text;
  ASSERT_EQ(VariantCopy(&copy, &ref), S_OK);
  EXPECT_EQ(copy.pvarVal, &text);
  EXPECT_EQ(copy.Clear(), S_OK);
  EXPECT_EQ(BstrView(text.bstrVal), L"gear");

  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 99;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(bad.vt, 99);
  CComVariant into(L"old");
  // The copy fails, yet the old text is gone: the destination ends up empty rather than keeping
  // its former value.
  EXPECT_EQ(VariantCopy(&into, &bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(into.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
  EXPECT_EQ(VariantCopy(nullptr, &bad), E_INVALIDARG);
  // CComVariant copies throw the copy's failure.
  try {
    CComVariant fromBad(bad);
    ADD_FAILURE() << "no exception";
  } catch (const com::ComError& e) {
    EXPECT_EQ(e.Error(), DISP_E_BADVARTYPE);
  }

  VARIANT target;
  VariantInit(&target);
  CComVariant moved(L"x");
  // Detach hands the text over without copying it, so moved is left empty and target, a plain
  // VARIANT, has to be cleared by hand.
  ASSERT_EQ(moved.Detach(&target), S_OK);
  EXPECT_EQ(moved.vt, VT_EMPTY);
  EXPECT_EQ(BstrView(target.bstrVal), L"x");
  VariantClear(&target);
}

TEST(Variant, ChangeTypeOfNumbers) {
  // Builds a variant of the given type from a double, so that the table can state its sources
  // uniformly. A true boolean is stored as VARIANT_TRUE, which is -1, and this is why the boolean
  // rows expect -1.
  auto v = [](VARTYPE vt, double n) {
    VARIANT x;
    VariantInit(&x);
    x.vt = vt;
    switch (vt) {
      case VT_I4: x.lVal = LONG(n); break;
      case VT_R8: x.dblVal = n; break;
      case VT_BOOL: x.boolVal = n != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
      case VT_UI8: x.ullVal = ULONGLONG(n); break;
    }
    return x;
  };
  struct Case {
    VARIANT from;
    VARTYPE to;
    HRESULT hr;
    double expect;  // as a double of the target type
  };
  // The rows sit on the edges of the ranges. Rounding comes before the range check: 2147483647.4
  // rounds to the largest LONG and fits, while 2147483648.0 is one too many; -0.4 becomes 0, but
  // -0.6 becomes -1 and does not fit an unsigned type. Conversion to boolean does not round, so
  // 0.1 counts as true.
  const Case cases[] = {
      {v(VT_R8, 2.5), VT_I4, S_OK, 2},      // half to even
      {v(VT_R8, 3.5), VT_I4, S_OK, 4},
      {v(VT_R8, -0.4), VT_I4, S_OK, 0},
      {v(VT_R8, 2147483647.4), VT_I4, S_OK, 2147483647},
      {v(VT_R8, 2147483648.0), VT_I4, DISP_E_OVERFLOW, 0},
      {v(VT_R8, -2147483649.0), VT_I4, DISP_E_OVERFLOW, 0},
      {v(VT_R8, std::nan("")), VT_I4, DISP_E_OVERFLOW, 0},
      {v(VT_UI8, 2147483648.0), VT_I4, DISP_E_OVERFLOW, 0},
      {v(VT_UI8, 7), VT_I4, S_OK, 7},
      {v(VT_BOOL, 1), VT_I4, S_OK, -1},
      {v(VT_I4, -1), VT_UI8, DISP_E_OVERFLOW, 0},
      {v(VT_R8, -0.6), VT_UI8, DISP_E_OVERFLOW, 0},
      {v(VT_R8, 1e20), VT_UI8, DISP_E_OVERFLOW, 0},
      {v(VT_I4, 12), VT_R8, S_OK, 12},
      {v(VT_I4, 0), VT_BOOL, S_OK, 0},
      {v(VT_R8, 0.1), VT_BOOL, S_OK, -1},
  };
  for (const Case& c : cases) {
    // The conversion overwrites its argument, so it works on a copy and c.from stays available for
    // the comparison and the messages.
    VARIANT x = c.from;
    EXPECT_EQ(VariantChangeTypeInPlace(&x, c.to), c.hr) << c.from.vt << "->" << c.to;
    if (c.hr != S_OK) {
      // A failed conversion must leave the source type in place.
      EXPECT_EQ(x.vt, c.from.vt);
      continue;
    }
    ASSERT_EQ(x.vt, c.to);
    double got = c.to == VT_I4 ? x.lVal : c.to == VT_R8 ? x.dblVal : c.to == VT_BOOL ? x.boolVal : double(x.ullVal);
    EXPECT_EQ(got, c.expect) << c.from.vt << "->" << c.to;
  }
  // Texts are not parsed, even when they spell a number, and an empty variant does not count as
  // zero; both are type mismatches.
  CComVariant text(L"1");
  EXPECT_EQ(VariantChangeTypeInPlace(&text, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(text.vt, VT_BSTR);
  CComVariant empty;
  EXPECT_EQ(VariantChangeTypeInPlace(&empty, VT_R8), DISP_E_TYPEMISMATCH);
}

}  // namespace
