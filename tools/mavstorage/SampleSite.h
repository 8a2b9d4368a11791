// What mavstorage init lays out in a sample site: its folders, its drive, the settings
// document that names them, and the recordings on disk with the file records of them that
// fill its database.
#pragma once

#include <string>
#include <vector>

namespace mavstorage {

struct SampleLocation {
  std::u16string path;  // as the settings write it
  const char* kind;     // "index" or "content"
};

struct SampleFile {
  std::u16string location;
  int channel;
  int streamType;
  int trackType;
  unsigned long long size;
  bool isProtected;
  std::u16string name;  // below the storage folder of its location: "ch01\\0001.mav"
};

class SampleSite {
 public:
  // root: an absolute native path without a trailing slash.
  explicit SampleSite(std::string root);

  const std::string& Root() const { return m_root; }
  std::string ConfigFolder() const { return m_root + "/config"; }
  std::string LogFolder() const { return m_root + "/logs"; }
  std::string SettingsFile() const { return ConfigFolder() + "/MAV.XML"; }
  // Drive D: is this folder, through the link DriveLink().
  std::string DriveFolder() const { return m_root + "/volumes/d"; }
  std::string DriveLink() const { return m_root + "/dosdevices/d:"; }
  static constexpr char16_t kDrive[] = u"D:";
  // Below every location, as the migration manager looks for the recordings there.
  static constexpr char16_t kStorageFolder[] = u"Video";
  static constexpr int kChannels = 16;
  static constexpr unsigned kLeaveSpaceFreeMB = 2048;

  // The locations in the settings, index ones first; the drive letter comes last.
  std::vector<SampleLocation> Locations() const;
  // Every folder the site needs, as the system writes them: the storage folder below each
  // location.
  std::vector<std::u16string> StorageFolders() const;
  // Where a recording lies, as the system writes it.
  static std::u16string FilePath(const SampleFile& file);
  // MAV.XML, UTF-8.
  std::string SettingsDocument() const;
  // A few recordings on each location, some of them protected: event index files (.mei) on
  // the index location, content files (.mav) on the others.
  std::vector<SampleFile> Files() const;

 private:
  std::string m_root;
};

}  // namespace mavstorage
