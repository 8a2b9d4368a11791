/*
 * Checks that _com_error keeps its HRESULT, builds its message on demand and counts its references
 * to an optional IErrorInfo. FakeErrorInfo shows ownership in two ways: its public count tells how
 * many hold it, and a counter in the test tells whether it still exists. DerivedError counts
 * destructor runs, for the test that throws errors and catches them through the base class.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ComError.h"

namespace {

// Deletes itself on the last release, so a missing or extra release shows as a count.
class FakeErrorInfo final : public IErrorInfo {
 public:
  // The counter belongs to the test, so it can still be read after the object deleted itself.
  explicit FakeErrorInfo(int* alive) : m_alive(alive) { ++*m_alive; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because the member is gone after delete this.
    ULONG left = --references;
    if (left == 0) {
      --*m_alive;
      delete this;
    }
    return left;
  }
  // Starts at one, the reference of whoever created the object.
  ULONG references = 1;

 private:
  // Private, so that only Release can destroy the object and none can live on the stack.
  ~FakeErrorInfo() = default;
  int* m_alive;
};

class DerivedError : public _com_error {
 public:
  DerivedError(HRESULT result, int* destroyed) : _com_error(result), m_destroyed(destroyed) {}
  DerivedError(const DerivedError& other) = default;
  ~DerivedError() override { ++*m_destroyed; }
  int* m_destroyed;
};

TEST(ComError, KeepsTheResultAndBuildsItsMessageOnce) {
  _com_error unknown(static_cast<HRESULT>(0x80004005L));
  EXPECT_EQ(unknown.Error(), E_FAIL);
  const WCHAR* message = unknown.ErrorMessage();
  EXPECT_EQ(std::u16string(message), u"Unknown error 0x80004005");
  EXPECT_EQ(unknown.ErrorMessage(), message);  // kept, not rebuilt

  _com_error known(REGDB_E_CLASSNOTREG);
  EXPECT_EQ(std::u16string(known.ErrorMessage()), u"The class is not registered.");
  // The zeros inside the number must stay: eight digits, in upper case.
  _com_error lowDigits(static_cast<HRESULT>(0x8000000AL));
  EXPECT_EQ(std::u16string(lowDigits.ErrorMessage()), u"Unknown error 0x8000000A");
}

TEST(ComError, TakesOverOrAddsAReferenceToItsInfo) {
  int alive = 0;
  {
    _com_error owning(E_UNEXPECTED, new FakeErrorInfo(&alive));  // takes the caller's reference
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);

  auto* shared = new FakeErrorInfo(&alive);
  {
    // With true the error adds a reference of its own, 1 + 1 = 2, and the test keeps the one it
    // had.
    _com_error sharing(E_UNEXPECTED, shared, true);
    EXPECT_EQ(shared->references, 2u);
    IErrorInfo* handed = sharing.ErrorInfo();  // the caller's own reference
    EXPECT_EQ(handed, shared);
    EXPECT_EQ(shared->references, 3u);
    handed->Release();
  }
  EXPECT_EQ(shared->references, 1u);
  shared->Release();
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(_com_error(E_FAIL).ErrorInfo(), nullptr);
}

TEST(ComError, CopiesShareTheInfoButNotTheMessage) {
  int alive = 0;
  auto* info = new FakeErrorInfo(&alive);
  _com_error original(E_ACCESSDENIED, info);
  const WCHAR* message = original.ErrorMessage();
  {
    _com_error copy(original);  // NOLINT(performance-unnecessary-copy-initialization): the copy is under test
    EXPECT_EQ(copy.Error(), E_ACCESSDENIED);
    EXPECT_EQ(info->references, 2u);
    EXPECT_NE(copy.ErrorMessage(), message);
    EXPECT_EQ(std::u16string(copy.ErrorMessage()), std::u16string(message));

    _com_error assigned(E_FAIL, new FakeErrorInfo(&alive));
    EXPECT_EQ(alive, 2);
    // Builds the text for E_FAIL first, so that the comparison below would show a stale message
    // surviving the assignment.
    assigned.ErrorMessage();
    assigned = copy;
    EXPECT_EQ(alive, 1);  // the old info was released
    EXPECT_EQ(assigned.Error(), E_ACCESSDENIED);
    // One each for original, copy and assigned.
    EXPECT_EQ(info->references, 3u);
    EXPECT_EQ(std::u16string(assigned.ErrorMessage()), std::u16string(message));
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wself-assign-overloaded"  // the self-assignment is the case under test
#endif
    assigned = assigned;
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    EXPECT_EQ(info->references, 3u);
  }
  // copy and assigned ended with the scope, 3 - 2 = 1; original still holds info, so reading it
  // here is valid.
  EXPECT_EQ(info->references, 1u);
}

TEST(ComError, DerivedErrorsAreCaughtByReferenceAndDestroyedWhole) {
  int destroyed = 0;
  try {
    throw DerivedError(E_OUTOFMEMORY, &destroyed);
  } catch (_com_error& error) {
    EXPECT_EQ(error.Error(), E_OUTOFMEMORY);
    EXPECT_NE(dynamic_cast<DerivedError*>(&error), nullptr);
  }
  // A lower bound, since a copy of the thrown object, if one is made, counts its own destruction
  // too.
  EXPECT_GE(destroyed, 1);  // through the base: the destructor is virtual

  try {
    _com_issue_error(CO_E_NOTINITIALIZED);
    FAIL() << "_com_issue_error returned";
  } catch (const _com_error& error) {
    EXPECT_EQ(error.Error(), CO_E_NOTINITIALIZED);
  }
}

}  // namespace
