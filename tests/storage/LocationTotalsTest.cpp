// A weighing reads the totals of every location in one call when the database client offers
// that call, and asks location by location when it does not (a client built before it) or when
// the call fails: the figures, the weights and the choices are the same either way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "LocationManagerTestSupport.h"
#include "SpaceTestSupport.h"
#include "dbclient/MavDBClientInterfaces.h"
#include "platform/UnknownImpl.h"
#include "support/StandInClassObject.h"
#include "support/TestSupport.h"
#include "support/VolumeSeam.h"

using namespace mav::test;

namespace {

enum class Totals { Absent, Offered, Failing };

struct Calls {
  std::atomic<int> perLocation{0};
  std::atomic<int> batched{0};
};

// The real IMvsFilesG2 behind a front that offers IMvsLocationTotals only when told to, and
// counts the calls of each way of reading totals.
class FilesInFront final : public mav::platform::UnknownImpl<IMvsFilesG2, IMvsLocationTotals> {
 public:
  FilesInFront(IMvsFilesG2* real, Totals totals, Calls& calls) : m_real(real), m_totals(totals), m_calls(calls) {
    m_real->QueryInterface(&m_realTotals);
  }

  HRESULT STDMETHODCALLTYPE GetLocationId(BSTR path, LONG* id, bool create) override {
    return m_real->GetLocationId(path, id, create);
  }
  HRESULT STDMETHODCALLTYPE GetLocationUsage(ULONGLONG* recorderBytes, ULONGLONG* protectedBytes, LONG id, LONG s1,
                                             LONG s2, LONG s3) override {
    ++m_calls.perLocation;
    return m_real->GetLocationUsage(recorderBytes, protectedBytes, id, s1, s2, s3);
  }
  HRESULT STDMETHODCALLTYPE FindTrackRecord(LONG channel, LONG streamType, LONG trackType, LONG* trackId,
                                            bool create) override {
    return m_real->FindTrackRecord(channel, streamType, trackType, trackId, create);
  }
  HRESULT STDMETHODCALLTYPE FindFiles(LONG trackId, XV::CMavTime from, LONG s1, LONG s2, XV::CMavTime to,
                                      LONG direction, IMvsFileEnum** files) override {
    return m_real->FindFiles(trackId, from, s1, s2, to, direction, files);
  }
  HRESULT STDMETHODCALLTYPE GetLocationTotals(ULONG count, const LONG* ids, LONG s1, LONG s2, LONG s3,
                                              ULONGLONG* recorderBytes, ULONGLONG* protectedBytes) override {
    ++m_calls.batched;
    if (m_totals == Totals::Failing) {
      for (ULONG i = 0; i < count; ++i) recorderBytes[i] = protectedBytes[i] = 0;
      return HRESULT_FROM_WIN32(ERROR_BUSY);
    }
    return m_realTotals->GetLocationTotals(count, ids, s1, s2, s3, recorderBytes, protectedBytes);
  }

 private:
  ~FilesInFront() override = default;

  void* FindInterface(REFIID riid) override {
    if (riid == __uuidof(IMvsLocationTotals) && m_totals == Totals::Absent) return nullptr;
    return UnknownImpl::FindInterface(riid);
  }

  CComPtr<IMvsFilesG2> m_real;
  CComPtr<IMvsLocationTotals> m_realTotals;
  const Totals m_totals;
  Calls& m_calls;
};

class ClientInFront final : public mav::platform::UnknownImpl<IMavDBClient> {
 public:
  ClientInFront(IMavDBClient* real, Totals totals, Calls& calls) : m_real(real), m_totals(totals), m_calls(calls) {}

  HRESULT STDMETHODCALLTYPE GetMvsFilesG2(IMvsFilesG2** files) override {
    *files = nullptr;
    CComPtr<IMvsFilesG2> real;
    HRESULT hr = m_real->GetMvsFilesG2(&real);
    if (FAILED(hr)) return hr;
    CComPtr<IMvsFilesG2> front(new FilesInFront(real, m_totals, m_calls));
    *files = front.Detach();
    return S_OK;
  }

 private:
  ~ClientInFront() override = default;

  CComPtr<IMavDBClient> m_real;
  const Totals m_totals;
  Calls& m_calls;
};

struct Outcome {
  std::vector<LocationFigures> figures;
  std::vector<LONG> chosen;
};

class LocationTotals : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three locations holding files (some protected), one without any, and one whose volume
    // cannot be read, between the others in the list's order.
    const char* names[] = {"a", "b", "unread", "c", "empty"};
    const ULONGLONG availableGiB[] = {400, 250, 300, 120, 700};
    for (size_t i = 0; i < 5; ++i) {
      m_paths.push_back(VolumePath(std::string("totals/") + names[i]));
      m_seam.SetFigures(m_paths.back(), {availableGiB[i] * kGiB, 1000 * kGiB, (availableGiB[i] + 7) * kGiB});
    }
    m_seam.Fail(m_paths[2], EIO);
    const ULONGLONG sizes[] = {3 * kGiB, 17 * kMiB, 5 * kGiB + 12345, 1, 40 * kGiB};
    for (int i = 0; i < 40; ++i) {
      const size_t location = i % 4;  // never "empty"
      m_database.AddFile(m_paths[location], i % 3, 1, 1, sizes[i % 5] + i, i % 7 == 0);
    }
    m_recorder.contentLocations = m_paths;
    WriteSettings(m_recorder);
    ASSERT_EQ(m_real.CoCreateInstance(CLSID_MavDBClient), S_OK);
  }

  // A manager on the real client, or on one in front of it, started and asked for its figures
  // and for a choice at each of the draws.
  Outcome Run(const Totals* totals, Calls& calls) {
    StandInClassObject factory([&](REFIID riid, void** object) {
      CComPtr<IMavDBClient> client(new ClientInFront(m_real, *totals, calls));
      return client->QueryInterface(riid, object);
    });
    DWORD cookie = 0;
    if (totals) {
      EXPECT_EQ(CoRegisterClassObject(CLSID_MavDBClient, &factory, CLSCTX_INPROC_SERVER, 0, &cookie), S_OK);
    }
    Outcome outcome;
    CComPtr<IMavStorageLocationManager> manager = NewManager();
    EXPECT_EQ(manager->Initialize(0, 0), S_OK);
    outcome.figures = ReadFigures(manager);
    for (uint32_t draw : kDraws) {
      m_seam.QueueDraws({draw});
      std::this_thread::sleep_for(std::chrono::microseconds(40));  // the weights are due again
      LONG id = 0;
      EXPECT_EQ(manager->SelectStorageLocation(0, 1, 0, &id, nullptr), S_OK);
      outcome.chosen.push_back(id);
    }
    manager.Release();
    if (totals) {
      EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    }
    return outcome;
  }

  static constexpr uint32_t kDraws[] = {0, 1000000000, 2147483648u, 3500000000u, 4294967295u};

  ScopedDefaultPercentages m_defaults;
  VolumeSeam m_seam;
  ScopedDatabase m_database;
  Recorder m_recorder;
  std::vector<std::string> m_paths;
  CComPtr<IMavDBClient> m_real;
};

void ExpectSameFigures(const std::vector<LocationFigures>& expected, const std::vector<LocationFigures>& got) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i].path);
    EXPECT_EQ(got[i].locationId, expected[i].locationId);
    EXPECT_EQ(got[i].path, expected[i].path);
    EXPECT_EQ(got[i].usableBytes, expected[i].usableBytes);
    EXPECT_EQ(got[i].freeBytes, expected[i].freeBytes);
    EXPECT_EQ(got[i].weight, expected[i].weight);
    EXPECT_EQ(got[i].lastFailureTicks != 0, expected[i].lastFailureTicks != 0);
  }
}

TEST_F(LocationTotals, BatchedAndPerLocationTotalsGiveTheSameFiguresAndChoices) {
  Calls realCalls;
  const Outcome real = Run(nullptr, realCalls);
  // What the files add up to, worked out here for one location: its recorder's files may be
  // overwritten, its protected ones not, and the reserve (10 % of 1000 GiB) stays free.
  ULONGLONG recorder = 0, guarded = 0;
  const ULONGLONG sizes[] = {3 * kGiB, 17 * kMiB, 5 * kGiB + 12345, 1, 40 * kGiB};
  for (int i = 0; i < 40; i += 4) {
    recorder += sizes[i % 5] + i;
    if (i % 7 == 0) guarded += sizes[i % 5] + i;
  }
  for (const LocationFigures& figures : real.figures)
    if (figures.path == m_paths[0]) {
      EXPECT_EQ(figures.usableBytes, recorder - guarded + 400 * kGiB - 100 * kGiB);
    }

  struct Case {
    Totals totals;
    int batchedPerWeighing;
    int perLocationPerWeighing;
  } cases[] = {
      {Totals::Offered, 1, 0},
      // A client built before the call: every location is asked for by itself.
      {Totals::Absent, 0, 4},
      // The call fails: the weighing asks location by location as it measures.
      {Totals::Failing, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.totals));
    Calls calls;
    const Outcome outcome = Run(&c.totals, calls);
    ExpectSameFigures(real.figures, outcome.figures);
    EXPECT_EQ(outcome.chosen, real.chosen);
    // Initialize weighs once, and so does every choice. The unreadable volume is not asked
    // about location by location.
    const int weighings = 1 + static_cast<int>(std::size(kDraws));
    EXPECT_EQ(calls.batched, c.batchedPerWeighing * weighings);
    EXPECT_EQ(calls.perLocation, c.perLocationPerWeighing * weighings);
  }
}

}  // namespace
