/*
 * Gives storage tests their fixtures and readings: registry values and a private database that
 * last for a scope, location records copied into plain values, and a matcher for volume error
 * lines. A scoped object writes the registry in its constructor and deletes the value in its
 * destructor, so it must exist before the components that are to read it. Failures are mostly
 * recorded without stopping, so the helpers still return something usable.
 */
#include "SpaceTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "LocationManagerTestSupport.h"
#include "dbclient/MavDBClientInterfaces.h"
#include "platform/RegKey.h"
#include "support/TestSupport.h"

namespace mav::test {

namespace {

const char16_t kProductKey[] = u"SOFTWARE\\Corvex\\MVSSuite\\7.4";
// In FILETIME units of 100 ns since 1601, so the 600000000 that AddFile adds makes a file one
// minute long.
constexpr ULONGLONG k2020 = 132223104000000000ull;  // 2020-01-01 00:00 UTC

}  // namespace

std::string VolumePath(const std::string& name) { return Root() + "/volumes/" + name; }

ULONGLONG Ticks(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FileTimeOf(ULONGLONG ticks) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

ULONGLONG NowTicks() {
  FILETIME now{};
  CoFileTimeNow(&now);
  return Ticks(now);
}

std::vector<LocationFigures> ReadFigures(IMavStorageLocationManager* manager) {
  std::vector<LocationFigures> figures;
  ULONG count = 0;
  StorageLocationData* records = nullptr;
  // The array and each path string in it belong to the caller. A path is converted before its
  // string is freed, and the array goes last.
  EXPECT_EQ(manager->GetStorageLocationData(nullptr, nullptr, &count, &records), S_OK);
  for (ULONG i = 0; i < count; ++i) {
    const StorageLocationData& r = records[i];
    figures.push_back({r.locationId, U8(r.path), r.type, r.selectionCount, r.weight, r.usableBytes, r.freeBytes,
                       Ticks(r.lastFailureTime)});
    SysFreeString(r.path);
  }
  CoTaskMemFree(records);
  return figures;
}

LocationFigures FiguresOf(IMavStorageLocationManager* manager, const std::string& path) {
  for (const auto& figures : ReadFigures(manager))
    if (figures.path == path) return figures;
  ADD_FAILURE() << "no location " << path;
  // The zeroed record has no failure time and so looks healthy; only the failure added above tells
  // the two apart.
  return {};
}

ScopedProductDword::ScopedProductDword(const char16_t* name, std::optional<DWORD> value) : m_name(name) {
  if (value)
    SetProductDword(name, *value);
  else
    DeleteProductValue(name);
}

// Deletes rather than restores, so an inner scope for the same name also ends the outer one's
// value.
ScopedProductDword::~ScopedProductDword() { DeleteProductValue(m_name.c_str()); }

ScopedDatabase::ScopedDatabase() {
  // Numbers the databases within one process: process 4711 makes video4711-1.db, then
  // video4711-2.db.
  static int s_made = 0;
  std::string folder = Root() + "/databases";
  MakeFolders(folder);
  // Children share the folder: the process id keeps their files apart.
  std::string path = folder + "/video" + std::to_string(getpid()) + "-" + std::to_string(++s_made) + ".db";
  CRegKey key;
  EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, kProductKey), ERROR_SUCCESS);
  EXPECT_EQ(key.SetStringValue(u"DatabasePath", U16(path).c_str()), ERROR_SUCCESS);
  EXPECT_EQ(m_admin.CoCreateInstance(CLSID_MavDBClient), S_OK);
  // An EXPECT does not stop the constructor, so a client that was not created must be skipped
  // here; AddFile and AddFiles then fail on their own assertion.
  if (m_admin) {
    EXPECT_EQ(m_admin->CreateDatabase(), S_OK) << path;
  }
}

ScopedDatabase::~ScopedDatabase() { DeleteProductValue(u"DatabasePath"); }

void ScopedDatabase::AddFile(const std::string& location, LONG channel, LONG streamType, LONG trackType, ULONGLONG size,
                             bool isProtected) {
  ASSERT_TRUE(m_admin);
  CComBSTR path(U16(location).c_str());
  EXPECT_EQ(m_admin->AddFile(path, channel, streamType, trackType, FileTimeOf(k2020), FileTimeOf(k2020 + 600000000),
                             size, isProtected, nullptr),
            S_OK)
      << location;
}

void ScopedDatabase::AddFiles(const std::vector<MavDBFileRecord>& records) {
  ASSERT_TRUE(m_admin);
  EXPECT_EQ(m_admin->AddFiles(records.data(), static_cast<ULONG>(records.size()), nullptr), S_OK);
}

LONG ScopedDatabase::LocationId(const std::string& location) {
  CComPtr<IMavDBClient> client;
  CComPtr<IMvsFilesG2> files;
  LONG id = 0;
  EXPECT_EQ(client.CoCreateInstance(CLSID_MavDBClient), S_OK);
  if (client) {
    EXPECT_EQ(client->GetMvsFilesG2(&files), S_OK);
  }
  if (files) {
    EXPECT_EQ(files->GetLocationId(CComBSTR(U16(location).c_str()), &id, true), S_OK);
  }
  return id;
}

bool IsVolumeErrorLine(const std::u16string& text, const std::string& path, HRESULT result) {
  char tail[32];
  std::snprintf(tail, sizeof tail, " -> 0x%08x\r\n", static_cast<unsigned>(result));
  const std::string line = U8(text);
  const std::string middle = "): error " + path + tail;
  static const std::regex kHead(R"(MavStorageLocationManager\(\d+)");
  // The length test comes first because the unsigned subtraction would wrap on a shorter line.
  if (line.size() < middle.size() || line.compare(line.size() - middle.size(), middle.size(), middle) != 0)
    return false;
  // The path was compared literally above, so its dots never act as a pattern; only the head, such
  // as "MavStorageLocationManager(120", meets the regex, and it must match whole.
  return std::regex_match(line.substr(0, line.size() - middle.size()), kHead);
}

}  // namespace mav::test
