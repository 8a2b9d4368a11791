/*
 * Pins down who owns the path string in CStorageLocationData and CStorageLocation. Construction
 * and copying allocate a string of their own, Attach takes over the caller's pointer, and Detach
 * hands the string out with the other fields, leaving the wrapper's path null. The tests therefore
 * free by hand just what was detached or allocated outside a wrapper. The last test makes
 * allocations fail to check that no pointer ends up shared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "diag/XvEx.h"
#include "storage/StorageLocationData.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"

using mav::test::U8;

namespace {

bool IsZero(const void* bytes, size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i)
    if (p[i]) return false;
  return true;
}

TEST(CStorageLocationData, BuiltFromIdPathAndTypeHasZeroEverywhereElse) {
  CStorageLocationData data(0, u"E:", 3);
  EXPECT_EQ(data.locationId, 0);
  EXPECT_EQ(U8(data.path), "E:");
  EXPECT_EQ(data.type, 3);
  // A plain copy that shares the path pointer. Clearing it here leaves data's own string for its
  // destructor, and the id needs no clearing because it was built as 0.
  StorageLocationData rest = data;
  rest.path = nullptr;
  rest.type = 0;
  EXPECT_TRUE(IsZero(&rest, sizeof rest));

  CStorageLocationData empty;
  EXPECT_TRUE(IsZero(static_cast<StorageLocationData*>(&empty), sizeof(StorageLocationData)));
}

TEST(CStorageLocationData, CopiesOwnIndependentStrings) {
  auto a = std::make_unique<CStorageLocationData>(7, u"D:\\Video", 1);
  a->weight = 0.5;
  a->usableBytes = 100;
  CStorageLocationData b;
  b = *a;
  EXPECT_NE(a->path, b.path);
  EXPECT_EQ(b.locationId, 7);
  EXPECT_EQ(b.weight, 0.5);
  EXPECT_EQ(b.usableBytes, 100u);
  CStorageLocationData c(b);
  EXPECT_NE(c.path, b.path);
  a.reset();  // freeing one leaves the others intact
  EXPECT_EQ(U8(b.path), "D:\\Video");
  EXPECT_EQ(U8(c.path), "D:\\Video");

  // An assignment that freed the old string before copying would read freed memory here.
  b = static_cast<const StorageLocationData&>(b);  // assigning itself keeps its string
  EXPECT_EQ(U8(b.path), "D:\\Video");
}

TEST(CStorageLocationData, DetachHandsOverTheString) {
  StorageLocationData out{};
  {
    CStorageLocationData data(4, u"F:", 2);
    data.selectionCount = 9;
    // Detach must null the path, or the destructor at the end of this block would free the string
    // that out now holds.
    data.Detach(&out);
    EXPECT_EQ(data.path, nullptr);
  }
  EXPECT_EQ(U8(out.path), "F:");  // still valid after the wrapper is gone
  EXPECT_EQ(out.locationId, 4);
  EXPECT_EQ(out.selectionCount, 9u);
  SysFreeString(out.path);
}

TEST(CStorageLocationData, AttachThenDetachReturnsTheCallersString) {
  BSTR callers = SysAllocString(u"G:\\rec");
  StorageLocationData record{};
  record.locationId = 12;
  record.path = callers;
  record.type = 3;
  record.freeBytes = 42;
  CStorageLocationData borrowed;
  // Takes the pointer without copying it. Detach below writes the whole record back, so the 77 set
  // in between arrives along with the untouched 42.
  borrowed.Attach(record);
  EXPECT_EQ(borrowed.path, callers);
  borrowed.usableBytes = 77;
  borrowed.Detach(&record);
  EXPECT_EQ(record.path, callers);
  EXPECT_EQ(record.usableBytes, 77u);
  EXPECT_EQ(record.freeBytes, 42u);
  SysFreeString(callers);
}

TEST(CStorageLocation, CopyStopsAtAnEmbeddedNulAndNullStaysNull) {
  // The explicit length keeps all five units, NUL included; the copy ends up with two.
  BSTR embedded = SysAllocStringLen(u"ab\0cd", 5);
  CStorageLocation copy(embedded, 1);
  EXPECT_EQ(SysStringLen(copy.path), 2u);
  EXPECT_EQ(U8(copy.path), "ab");
  SysFreeString(embedded);

  CStorageLocation none(nullptr, 2);
  EXPECT_EQ(none.path, nullptr);
  CStorageLocation assigned(u"x", 1);
  assigned = none;
  EXPECT_EQ(assigned.path, nullptr);
  EXPECT_EQ(assigned.type, 2);

  StorageLocation out{};
  CStorageLocation owner(u"H:", 3);
  owner.Detach(&out);
  EXPECT_EQ(owner.path, nullptr);
  EXPECT_EQ(out.type, 3);
  SysFreeString(out.path);
}

TEST(CStorageLocationData, FailedCopyRaisesOutOfMemoryAndOwnsNothing) {
  CStorageLocationData source(3, u"D:", 1);
  CStorageLocationData target(5, u"E:", 3);
  {
    // Set up after source and target are built, so that the first allocation counted is the one
    // the assignment makes for its copy.
    mav::test::FailNthAllocation failNext(1);
    try {
      target = source;
      FAIL() << "no error raised";
    } catch (const _com_error& error) {
      EXPECT_EQ(error.Error(), E_OUTOFMEMORY);
    }
    EXPECT_TRUE(failNext.Triggered());
  }
  // The old "E:" is gone as well. Had the source's pointer stayed here, both destructors would
  // free the same string.
  EXPECT_EQ(target.path, nullptr);  // never the source's string
  EXPECT_EQ(U8(source.path), "D:");

  mav::test::FailNthAllocation failNext(1);
  EXPECT_THROW(CStorageLocation(u"X:", 1), _com_error);
}

}  // namespace
