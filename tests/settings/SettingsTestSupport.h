// What the settings component's tests share: the component registered in the test's own
// machine and created through COM, documents written to a private folder, the diagnostic
// lines it writes, and every recorder value read back through the interfaces.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ComPtr.h"
#include "settings/MavSettingsInterfaces.h"
#include "support/AppLogRecorder.h"
#include "support/TestSupport.h"

namespace mav::test {

// Everything a recorder settings object and the channels object say.
struct SettingsValues {
  std::u16string name;
  std::u16string storageFolder;
  std::u16string driveLetters;
  ULONG leaveSpaceFree = 0;
  std::vector<std::u16string> indexLocations;
  std::vector<std::u16string> contentLocations;
  LONG channels = 0;

  bool operator==(const SettingsValues& other) const;
};
void PrintTo(const SettingsValues& values, std::ostream* out);

// The settings library, loaded and registered once per process; its exported entry point.
void* SettingsLibraryEntry(const char* name);
HRESULT RegisterSettingsLibrary();

// Every string an enumerator hands out from where it stands, each freed after copying.
std::vector<std::u16string> Drain(IEnumString* strings);
// Reads everything the recorder object says; a failing call fails the test.
SettingsValues ReadRecorder(IRecorderSettings* recorder, LONG channels = 0);
SettingsValues ReadAll(IMAVSettings* settings);

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  CComPtr<IMAVSettings> NewSettings();
  // Writes bytes to name in the test's folder and returns the native path.
  std::string Write(const std::string& bytes, const std::string& name = "MAV.XML");
  HRESULT Load(IMAVSettings* settings, const std::string& path);
  HRESULT Load(IMAVSettings* settings, const std::u16string& path);
  // The diagnostic lines written since the last call (or the start of the test).
  std::vector<std::u16string> NewLines();
  // Checks that exactly one line was written since the last call and returns it.
  std::u16string OneLine();

  TempFolder m_folder;

 private:
  HRESULT m_com = E_FAIL;
  RecordingAppLog m_log;
  size_t m_linesSeen = 0;
};

// Points $MAV_ROOT/dosdevices/<device> (a drive "k:" or a share "unc/server/share") at target.
void MapDevice(const std::string& device, const std::string& target);

// A recorder element around the given inner text, in a whole document.
std::string RecorderDocument(const std::string& inner, const std::string& recorderAttributes = "");

}  // namespace mav::test
