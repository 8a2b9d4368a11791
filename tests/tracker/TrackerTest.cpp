// The object tracker component as its clients reach it: through the registry, with tracking
// switched by the environment, and one table of live objects for the whole library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TrackerTestSupport.h"
#include "platform/ComRuntime.h"
#include "support/TestSupport.h"

namespace mav::test {
namespace {

// Starts COM and registers the tracker library before each test, in the parent and in a child
// alike. The result of CoInitializeEx is kept because gtest runs TearDown even after a failed
// SetUp, and only a successful start, S_FALSE included, may be matched by CoUninitialize.
class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_TRUE(SUCCEEDED(m_com));
    ASSERT_EQ(RegisterTrackerLibrary(), S_OK);
  }
  void TearDown() override {
    if (SUCCEEDED(m_com)) CoUninitialize();
  }

 private:
  HRESULT m_com = E_FAIL;
};

TEST_F(TrackerTest, IsCreatedThroughTheRegistryWithBothInterfaces) {
  CComPtr<IMavSrvObjTracker> tracker = NewTracker();
  ASSERT_TRUE(tracker);
  CComPtr<IMavSrvObjTrackerReport> report;
  ASSERT_EQ(tracker->QueryInterface(&report), S_OK);
  CComPtr<IUnknown> fromTracker;
  CComPtr<IUnknown> fromReport;
  ASSERT_EQ(tracker->QueryInterface(&fromTracker), S_OK);
  ASSERT_EQ(report->QueryInterface(&fromReport), S_OK);
  // COM's identity rule: IUnknown asked for through either interface must be the same pointer.
  EXPECT_EQ(fromTracker.p, fromReport.p);
  // Starts non-null, so the null expected below proves that the failing call cleared it.
  void* object = &object;
  EXPECT_EQ(tracker->QueryInterface(IID_IMavSrvObjInfo, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
}

// The setting is read once, when the library is first asked; each case runs in a process of
// its own for that reason.
TEST_F(TrackerTest, TrackingIsOnExactlyWhenTheEnvironmentSaysOne) {
  const std::string role = ChildRole();
  // The parent has an empty role and goes on to the loop below. In a child the value follows the
  // nine characters of the prefix: "tracking=11" gives "11", and "tracking=" gives the empty
  // value.
  if (role.rfind("tracking=", 0) == 0) {
    const std::string value = role.substr(9);
    ApplyTrackingRole(value);
    CComPtr<IMavSrvObjTracker> tracker = NewTracker();
    ASSERT_TRUE(tracker);
    // S_FALSE is a success code too, so the exact value is compared; SUCCEEDED couldn't tell on
    // from off.
    HRESULT expected = value == "1" ? S_OK : S_FALSE;
    EXPECT_EQ(tracker->IsTrackingEnabled(), expected);
    // Changing the environment afterwards changes nothing.
    ApplyTrackingRole(value == "1" ? "0" : "1");
    // Asks a new tracker object, which shows that the setting belongs to the library and not to
    // one object.
    EXPECT_EQ(NewTracker()->IsTrackingEnabled(), expected);
    return;
  }
  // "11" would pass a check of the first character only, and "yes" a check for any non-empty
  // value; both must leave tracking off.
  for (const char* value : {"1", "unset", "0", "", "yes", "11"})
    EXPECT_EQ(RunChild(CurrentTestName(), std::string("tracking=") + value), 0) << "MAV_TRACK_OBJECTS=" << value;
}

TEST_F(TrackerTest, KeepsTheLiveObjectsInTheOrderTheyWereAnnounced) {
  // The announced objects are declared before the trackers, so they outlive them.
  NamedInfo first("CFirst");
  NamedInfo second("CSecond");
  NamedInfo third("CThird");
  CComPtr<IMavSrvObjTracker> tracker = NewTracker();
  ASSERT_TRUE(tracker);
  // A value the call can't leave by chance: 0 afterwards means it was written.
  ULONG count = 99;
  ASSERT_EQ(tracker->GetObjectCount(&count), S_OK);
  ASSERT_EQ(count, 0u);

  // Announced in an order that is neither that of declaration nor that of the names, so a sorted
  // list would fail.
  EXPECT_EQ(tracker->AddObject(&second), S_OK);
  EXPECT_EQ(tracker->AddObject(&first), S_OK);
  EXPECT_EQ(tracker->AddObject(&third), S_OK);
  // The repeated call must neither add an entry nor move the old one: CFirst stays in the middle
  // and the count stays 3.
  EXPECT_EQ(tracker->AddObject(&first), S_FALSE) << "an object is kept once";
  EXPECT_EQ(LiveObjects(tracker), (std::vector<std::u16string>{u"CSecond", u"CFirst", u"CThird"}));
  EXPECT_EQ(tracker->GetObjectCount(&count), S_OK);
  EXPECT_EQ(count, 3u);

  // Every tracker object of the library reads the same table.
  CComPtr<IMavSrvObjTracker> other = NewTracker();
  ASSERT_TRUE(other);
  EXPECT_NE(other.p, tracker.p);
  EXPECT_EQ(other->RemoveObject(&first), S_OK);
  EXPECT_EQ(other->RemoveObject(&first), S_FALSE) << "withdrawn already";
  EXPECT_EQ(LiveObjects(tracker), (std::vector<std::u16string>{u"CSecond", u"CThird"}));
  // An object announced again after its withdrawal goes to the end and doesn't get its old place
  // back.
  EXPECT_EQ(tracker->AddObject(&first), S_OK);
  EXPECT_EQ(LiveObjects(tracker), (std::vector<std::u16string>{u"CSecond", u"CThird", u"CFirst"}));

  // The table belongs to the library and outlasts this test, while the three objects are locals;
  // they are withdrawn before they go.
  EXPECT_EQ(tracker->RemoveObject(&first), S_OK);
  EXPECT_EQ(tracker->RemoveObject(&second), S_OK);
  EXPECT_EQ(tracker->RemoveObject(&third), S_OK);
  EXPECT_TRUE(LiveObjects(tracker).empty());
}

TEST_F(TrackerTest, RefusesMissingPointers) {
  CComPtr<IMavSrvObjTracker> tracker = NewTracker();
  ASSERT_TRUE(tracker);
  CComPtr<IMavSrvObjTrackerReport> report;
  ASSERT_EQ(tracker->QueryInterface(&report), S_OK);
  // A missing pointer is an error, unlike the repeated add or remove, which gives S_FALSE.
  EXPECT_EQ(tracker->AddObject(nullptr), E_POINTER);
  EXPECT_EQ(tracker->RemoveObject(nullptr), E_POINTER);
  EXPECT_EQ(tracker->GetObjectCount(nullptr), E_POINTER);
  EXPECT_EQ(report->GetLiveObjects(nullptr), E_POINTER);
}

// Runs in a process of its own, so that no tracker held elsewhere can affect the answer.
TEST_F(TrackerTest, TheLibraryMayBeUnloadedOnceNoTrackerIsHeld) {
  if (ChildRole() == "child") {
    auto canUnloadNow = reinterpret_cast<HRESULT (*)()>(TrackerLibraryEntry("DllCanUnloadNow"));
    ASSERT_NE(canUnloadNow, nullptr);
    // Loading and registering the library must not hold it by themselves.
    EXPECT_EQ(canUnloadNow(), S_OK);
    {
      CComPtr<IMavSrvObjTracker> tracker = NewTracker();
      ASSERT_TRUE(tracker);
      // The inner scope bounds the tracker's life: one living object turns the answer to S_FALSE,
      // and its release at the closing brace must turn it back.
      EXPECT_EQ(canUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(canUnloadNow(), S_OK);
    return;
  }
  EXPECT_EQ(RunChild(CurrentTestName(), "child"), 0);
}

}  // namespace
}  // namespace mav::test
