/*
 * Covers the string enumerator made by CreateEnumString: walking, cloning, argument checks,
 * interface identity, failed allocations and sharing between threads. Most tests build one with
 * Enumerator and read it through Take, which copies the strings and frees the originals, so
 * ownership is handled in one place. The enumerator keeps a position between calls, so the order
 * of calls matters, and a call that fails must leave that position where it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/ComPtr.h"
#include "platform/EnumString.h"
#include "platform/TaskMemory.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"

namespace {

using Strings = std::vector<std::u16string>;

// Uses EXPECT_EQ because the fatal ASSERT form cannot be used in a function that returns a value.
CComPtr<IEnumString> Enumerator(Strings items) {
  CComPtr<IEnumString> enumerator;
  EXPECT_EQ(mav::platform::CreateEnumString(std::move(items), &enumerator), S_OK);
  return enumerator;
}

struct Fetched {
  HRESULT result;
  ULONG count;
  Strings strings;
};

// Takes up to count strings and frees them as their receiver must.
Fetched Take(IEnumString* enumerator, ULONG count) {
  // One slot more than asked keeps data() a real pointer when count is 0, so a zero request is not
  // confused with a null array.
  std::vector<LPOLESTR> elements(count + 1, nullptr);
  // The count starts at an impossible value, so a Next that fails to write it is noticed. The loop
  // below also stops at count, which keeps it inside the array in that case.
  Fetched out{E_FAIL, 0xFFFFFFFFu, {}};
  out.result = enumerator->Next(count, elements.data(), &out.count);
  for (ULONG i = 0; i < out.count && i < count; ++i) {
    out.strings.push_back(elements[i]);
    CoTaskMemFree(elements[i]);
  }
  return out;
}

TEST(EnumString, NextSkipAndResetWalkTheStrings) {
  CComPtr<IEnumString> enumerator = Enumerator({u"C:\\", u"D:\\Video", u"\\\\server\\share"});
  enum Step { kNext, kSkip, kReset };
  // The rows are one continuous sequence, not independent cases: each starts where the previous
  // one left the position. After the first row it is 2, so the second finds one string left of the
  // two it asks for and gives S_FALSE. Inserting or moving a row changes what the later ones must
  // expect.
  struct Case {
    Step step;
    ULONG count;
    HRESULT result;
    Strings strings;
  } cases[] = {
      {kNext, 2, S_OK, {u"C:\\", u"D:\\Video"}},
      {kNext, 2, S_FALSE, {u"\\\\server\\share"}},  // fewer than asked
      {kNext, 1, S_FALSE, {}},                      // at the end
      {kReset, 0, S_OK, {}},
      {kSkip, 2, S_OK, {}},
      {kNext, 5, S_FALSE, {u"\\\\server\\share"}},
      {kSkip, 1, S_FALSE, {}},
      {kReset, 0, S_OK, {}},
      {kSkip, 4, S_FALSE, {}},  // past the end stops at the end
      {kNext, 1, S_FALSE, {}},
      {kReset, 0, S_OK, {}},
      {kNext, 0, S_OK, {}},
      {kNext, 3, S_OK, {u"C:\\", u"D:\\Video", u"\\\\server\\share"}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("step " + std::to_string(index++));
    if (c.step == kNext) {
      Fetched fetched = Take(enumerator, c.count);
      EXPECT_EQ(fetched.result, c.result);
      EXPECT_EQ(fetched.count, c.strings.size());
      EXPECT_EQ(fetched.strings, c.strings);
    } else if (c.step == kSkip) {
      EXPECT_EQ(enumerator->Skip(c.count), c.result);
    } else {
      EXPECT_EQ(enumerator->Reset(), c.result);
    }
  }
}

TEST(EnumString, CloneStartsWhereTheOriginalIsAndMovesOnItsOwn) {
  CComPtr<IEnumString> original = Enumerator({u"a", u"b", u"c"});
  // Moves to position 1, so that the clone can show it copies the position and does not start
  // over.
  ASSERT_EQ(original->Skip(1), S_OK);
  CComPtr<IEnumString> clone;
  ASSERT_EQ(original->Clone(&clone), S_OK);
  original.Release();  // the clone keeps the strings alive
  EXPECT_EQ(Take(clone, 5).strings, (Strings{u"b", u"c"}));
  // Resetting goes back to the first string of the list, not to the place where the clone was
  // made.
  ASSERT_EQ(clone->Reset(), S_OK);
  EXPECT_EQ(Take(clone, 1).strings, (Strings{u"a"}));
  EXPECT_EQ(clone->Clone(nullptr), E_POINTER);
}

TEST(EnumString, ArgumentsFollowTheEnumeratorRules) {
  CComPtr<IEnumString> enumerator = Enumerator({u"only", u"second"});
  LPOLESTR one = nullptr;
  EXPECT_EQ(enumerator->Next(1, &one, nullptr), S_OK);  // fetched may be null for one string
  EXPECT_EQ(std::u16string(one), u"only");
  CoTaskMemFree(one);
  LPOLESTR two[2] = {};
  // With more than one string asked for, the caller could not tell how many arrived, so the count
  // is required.
  EXPECT_EQ(enumerator->Next(2, two, nullptr), E_INVALIDARG);
  // Set to 9 so that the zero below proves the refused call wrote it.
  ULONG fetched = 9;
  EXPECT_EQ(enumerator->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(Take(enumerator, 1).strings, (Strings{u"second"}));  // nothing lost on the refusals
  EXPECT_EQ(mav::platform::CreateEnumString({}, nullptr), E_POINTER);

  CComPtr<IEnumString> empty = Enumerator({});
  Fetched none = Take(empty, 3);
  EXPECT_EQ(none.result, S_FALSE);
  EXPECT_EQ(none.count, 0u);
}

TEST(EnumString, AnswersForItsInterfacesOnly) {
  CComPtr<IEnumString> enumerator = Enumerator({u"x"});
  CComPtr<IUnknown> unknown;
  EXPECT_EQ(enumerator->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // COM identity: asking for IUnknown has to lead to the same pointer for the same object.
  EXPECT_EQ(static_cast<IUnknown*>(unknown), static_cast<IUnknown*>(enumerator));
  CComPtr<IEnumString> again;
  EXPECT_EQ(unknown.QueryInterface(&again), S_OK);
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(enumerator->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(IID_IEnumString.Data1), 0x00000101u);
}

TEST(EnumString, AFailedCopyHandsOutNothingAndKeepsItsPlace) {
  CComPtr<IEnumString> enumerator = Enumerator({u"a", u"b", u"c"});
  std::vector<LPOLESTR> elements(3, nullptr);
  ULONG fetched = 9;
  {
    // The first string has already been copied when this allocation fails, so Next has to take
    // that copy back.
    mav::test::FailNthAllocation fail(2);  // the second string
    EXPECT_EQ(enumerator->Next(3, elements.data(), &fetched), E_OUTOFMEMORY);
    EXPECT_TRUE(fail.Triggered());
  }
  EXPECT_EQ(fetched, 0u);
  // The slots must be null again; a leftover pointer would invite the caller to use or free memory
  // that is already gone.
  EXPECT_EQ(elements, std::vector<LPOLESTR>(3, nullptr));
  EXPECT_EQ(Take(enumerator, 3).strings, (Strings{u"a", u"b", u"c"}));
}

TEST(EnumString, ThreadsSharingOneEnumeratorEachGetDistinctStrings) {
  Strings items;
  // 400 is not a multiple of 3: 133 full calls deliver 399 strings and one call gets the last
  // string alone.
  for (int i = 0; i < 400; ++i) items.push_back(u"item " + mav::test::U16(std::to_string(i)));
  CComPtr<IEnumString> enumerator = Enumerator(items);
  std::vector<Strings> seen(4);
  std::vector<std::thread> threads;
  // Each thread appends only to its own vector, and seen is not resized while they run, so the
  // references stay valid without a lock.
  for (Strings& mine : seen) {
    threads.emplace_back([&enumerator, &mine] {
      for (;;) {
        Fetched fetched = Take(enumerator, 3);
        // Added before the result is looked at, because S_FALSE can still come with strings.
        mine.insert(mine.end(), fetched.strings.begin(), fetched.strings.end());
        if (fetched.result != S_OK) break;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Strings all;
  for (const Strings& mine : seen) all.insert(all.end(), mine.begin(), mine.end());
  // Which thread gets which string is left to chance, so both lists are sorted; equality then
  // means that none was lost and none was handed out twice.
  std::sort(all.begin(), all.end());
  std::sort(items.begin(), items.end());
  EXPECT_EQ(all, items);
}

}  // namespace
