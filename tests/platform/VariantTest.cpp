/*
 * Checks who owns the contents of a VARIANT through init, clear and copy, and then through the
 * CComVariant wrapper. Strings are followed by their content and by pointer inequality, interfaces
 * by the reference count of a CountedObject. Failure cases check what the target holds afterwards:
 * a refused kind leaves it as it was, while a failed allocation leaves it empty.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Variant.h"
#include "support/FaultInjection.h"

namespace {

// Lives on the test's stack; the count shows what VARIANTs did with it.
class CountedObject final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Nothing is deleted at zero because the object is on the stack; a surplus release shows up as a
  // wrong count.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  // The starting 1 is the test's own reference, so a count of 2 means that one VARIANT holds the
  // object.
  ULONG references = 1;
};

// Takes the length from the BSTR itself, so embedded nulls survive into the comparison.
std::u16string Units(BSTR text) { return std::u16string(text, SysStringLen(text)); }

// As a settings component takes its document's path.
std::u16string PathOf(VARIANT value) {
  // The parameter is a shallow copy that shares the caller's string, so it must not be cleared
  // here.
  return value.vt == VT_BSTR ? Units(value.bstrVal) : std::u16string(u"<not a string>");
}

TEST(Variant, InitMakesItEmptyAndClearFreesWhatItOwns) {
  VARIANT value;
  // Filled with garbage to show that VariantInit does not depend on the old content.
  std::memset(&value, 0xAB, sizeof value);
  VariantInit(&value);
  EXPECT_EQ(value.vt, VT_EMPTY);

  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(u"owned");  // a leak here would show under the sanitizer
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(value.bstrVal, nullptr);

  CountedObject object;
  value.vt = VT_UNKNOWN;
  value.punkVal = &object;
  // Assigning punkVal by hand takes no reference, so the one that VariantClear will give back is
  // added here: 1 to 2 and back to 1.
  object.AddRef();
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(object.references, 1u);
  EXPECT_EQ(value.vt, VT_EMPTY);

  // Not owned: nothing is freed.
  BSTR text = SysAllocString(u"by reference");
  value.vt = VT_BYREF | VT_BSTR;
  value.byref = &text;
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(Units(text), u"by reference");
  SysFreeString(text);
}

TEST(Variant, CopyIsDeep) {
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  // Six units: C, :, \, a, the null and b. A copy that stopped at the null would have four.
  source.bstrVal = SysAllocStringLen(u"C:\\a\0b", 6);
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  EXPECT_EQ(copy.vt, VT_BSTR);
  EXPECT_NE(copy.bstrVal, source.bstrVal);
  EXPECT_EQ(Units(copy.bstrVal), std::u16string(u"C:\\a\0b", 6));
  // Freeing the source before reading the copy shows that the two share no storage.
  VariantClear(&source);
  EXPECT_EQ(PathOf(copy), std::u16string(u"C:\\a\0b", 6));

  // The target's old content is freed and the interface gains a reference.
  CountedObject object;
  source.vt = VT_UNKNOWN;
  // The source borrows the object without a reference of its own, so it is later overwritten and
  // not cleared. Only the copy moves the count, from 1 to 2 and back.
  source.punkVal = &object;
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  EXPECT_EQ(copy.punkVal, &object);
  EXPECT_EQ(object.references, 2u);
  VariantClear(&copy);
  EXPECT_EQ(object.references, 1u);

  source.vt = VT_I4;
  source.lVal = -7;
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  EXPECT_EQ(copy.vt, VT_I4);
  EXPECT_EQ(copy.lVal, -7);
  EXPECT_EQ(VariantCopy(&copy, &copy), S_OK);
  EXPECT_EQ(copy.lVal, -7);

  source.vt = VT_BSTR;
  source.bstrVal = nullptr;  // a null BSTR is the empty string and copies as null
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  EXPECT_EQ(copy.vt, VT_BSTR);
  EXPECT_EQ(copy.bstrVal, nullptr);
}

TEST(Variant, BadKindsAndNullsAreRefused) {
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x2000;  // an array, which this platform does not hold
  VARIANT target;
  VariantInit(&target);
  target.vt = VT_BSTR;
  target.bstrVal = SysAllocString(u"untouched");
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(&target, &bad), DISP_E_BADVARTYPE);
  // The kind of the source has to be checked before the target is cleared, or this string would be
  // gone.
  EXPECT_EQ(PathOf(target), u"untouched");
  EXPECT_EQ(VariantCopy(&bad, &target), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
  EXPECT_EQ(VariantCopy(nullptr, &target), E_INVALIDARG);
  EXPECT_EQ(VariantCopy(&target, nullptr), E_INVALIDARG);
  VariantClear(&target);
}

TEST(Variant, AFailedStringCopyLeavesTheTargetEmpty) {
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocString(u"path");
  VARIANT target;
  VariantInit(&target);
  target.vt = VT_BSTR;
  target.bstrVal = SysAllocString(u"old");
  {
    // Both strings are allocated before the fault exists, so the first allocation it sees is the
    // one made by the copy.
    mav::test::FailNthAllocation fail(1);
    EXPECT_EQ(VariantCopy(&target, &source), E_OUTOFMEMORY);
  }
  EXPECT_EQ(target.vt, VT_EMPTY);
  EXPECT_EQ(PathOf(source), u"path");
  VariantClear(&source);

  mav::test::FailNthAllocation fail(1);
  CComVariant unallocated(u"path");
  // A constructor has no HRESULT to return, so the failure is kept in the value itself.
  EXPECT_EQ(unallocated.vt, VT_ERROR);
  EXPECT_EQ(unallocated.scode, E_OUTOFMEMORY);
}

TEST(Variant, CComVariantOwnsItsValue) {
  CComVariant path(u"D:\\Config\\MAV.XML");
  EXPECT_EQ(path.vt, VT_BSTR);
  EXPECT_EQ(PathOf(path), u"D:\\Config\\MAV.XML");

  CComBSTR withNul(3, u"a\0b");
  CComVariant fromBstr(withNul);
  EXPECT_NE(fromBstr.bstrVal, withNul.m_str);
  EXPECT_EQ(Units(fromBstr.bstrVal), std::u16string(u"a\0b", 3));

  // The braced type selects the constructor, and with it the kind: LONG gives VT_I4, ULONG gives
  // VT_UI4.
  CComVariant number(LONG{42});
  EXPECT_EQ(number.vt, VT_I4);
  EXPECT_EQ(number.lVal, 42);
  CComVariant unsignedNumber(ULONG{7});
  EXPECT_EQ(unsignedNumber.vt, VT_UI4);
  CComVariant flag(true);
  EXPECT_EQ(flag.vt, VT_BOOL);
  EXPECT_EQ(flag.boolVal, VARIANT_TRUE);
  EXPECT_EQ(VARIANT_TRUE, -1);

  CComVariant copy(path);
  EXPECT_NE(copy.bstrVal, path.bstrVal);
  copy = number;
  EXPECT_EQ(copy.vt, VT_I4);
  copy = u"again";
  EXPECT_EQ(PathOf(copy), u"again");
  // The new text lies inside the string being replaced, so it must be copied before the old one is
  // freed. Skipping two units of "again" leaves "ain".
  copy = copy.bstrVal + 2;  // from its own string
  EXPECT_EQ(PathOf(copy), u"ain");

  CComVariant moved(std::move(copy));
  EXPECT_EQ(copy.vt, VT_EMPTY);  // NOLINT(bugprone-use-after-move): the moved-from state is under test
  EXPECT_EQ(PathOf(moved), u"ain");

  CountedObject object;
  {
    CComVariant holder(static_cast<IUnknown*>(&object));
    EXPECT_EQ(object.references, 2u);
    CComVariant second(holder);  // NOLINT(performance-unnecessary-copy-initialization): the copy is under test
    EXPECT_EQ(object.references, 3u);
  }
  EXPECT_EQ(object.references, 1u);

  VARIANT plain;
  VariantInit(&plain);
  // Detach and Attach hand the string over and empty the side that gave it, so there is one owner
  // at a time. After Attach plain needs no clearing.
  ASSERT_EQ(path.Detach(&plain), S_OK);
  EXPECT_EQ(path.vt, VT_EMPTY);
  EXPECT_EQ(PathOf(plain), u"D:\\Config\\MAV.XML");
  CComVariant attached;
  ASSERT_EQ(attached.Attach(&plain), S_OK);
  EXPECT_EQ(plain.vt, VT_EMPTY);
  EXPECT_EQ(PathOf(attached), u"D:\\Config\\MAV.XML");
}

}  // namespace
