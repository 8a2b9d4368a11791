/*
 * Describes a sample storage site under a given root folder: its locations, its settings XML and
 * the files it should contain. Everything derives from Locations, whose order the other methods
 * rely on. The methods only compute descriptions and create nothing on disk.
 */
#include "SampleSite.h"

#include <cstdio>

#include "platform/WideString.h"

namespace mavstorage {

namespace {

using mav::platform::Utf16ToUtf8;
using mav::platform::Utf8ToUtf16;

// The site's folder name may hold any character, so the document escapes what XML reserves.
std::string XmlEscaped(const std::string& text) {
  // Each input character is handled once, so the ampersands added here are not escaped again:
  // "A&B" becomes "A&amp;B". Bytes of multi-byte UTF-8 characters take the default branch
  // unchanged.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

constexpr int kContentStream = 1;
constexpr int kContentTrack = 1;
constexpr int kEventStream = 2;      // MavStm_Event
constexpr int kEventIndexTrack = 2;  // MavTrk_EventIndex
constexpr unsigned long long kMiB = 1024ull * 1024;

// A location and the storage folder below it, joined as the migration manager joins them:
// without a separator after a path that begins with a backslash (a share).
std::u16string BelowLocation(const std::u16string& location) {
  // "D:\Content" gets a backslash before the folder name, while "\\server\share" is followed by it
  // directly.
  return location + (!location.empty() && location[0] == u'\\' ? u"" : u"\\") + SampleSite::kStorageFolder;
}

}  // namespace

SampleSite::SampleSite(std::string root) : m_root(std::move(root)) {}

// SettingsDocument picks entries by position: the index location must stay first and the two
// content locations it lists second and third.
std::vector<SampleLocation> SampleSite::Locations() const {
  return {
      {Utf8ToUtf16(m_root + "/storage/index"), "index"},
      {Utf8ToUtf16(m_root + "/storage/content1"), "content"},
      {u"D:\\Content", "content"},
      {kDrive, "content"},
  };
}

std::vector<std::u16string> SampleSite::StorageFolders() const {
  std::vector<std::u16string> folders;
  for (const SampleLocation& location : Locations()) folders.push_back(BelowLocation(location.path));
  return folders;
}

// file.name already contains the channel's folder, as in "ch01\0001.mei".
std::u16string SampleSite::FilePath(const SampleFile& file) { return BelowLocation(file.location) + u"\\" + file.name; }

std::string SampleSite::SettingsDocument() const {
  // Only the first three locations are written as Location elements; the fourth, kDrive, is not
  // among them.
  const auto locations = Locations();
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- A sample site made by mavstorage init. -->\n"
      "<MAV>\n"
      "  <Recorder name=\"Sample site\">\n"
      "    <StorageFolder>" +
      XmlEscaped(Utf16ToUtf8(kStorageFolder)) +
      "</StorageFolder>\n"
      "    <LeaveSpaceFree>" +
      std::to_string(kLeaveSpaceFreeMB) +
      "</LeaveSpaceFree>\n"
      "    <DriveLetters>D</DriveLetters>\n"
      "    <IndexLocations>\n"
      "      <Location>" +
      XmlEscaped(Utf16ToUtf8(locations[0].path)) +
      "</Location>\n"
      "    </IndexLocations>\n"
      "    <ContentLocations>\n"
      "      <Location>" +
      XmlEscaped(Utf16ToUtf8(locations[1].path)) +
      "</Location>\n"
      "      <Location>" +
      XmlEscaped(Utf16ToUtf8(locations[2].path)) +
      "</Location>\n"
      "    </ContentLocations>\n"
      "  </Recorder>\n"
      "  <Channels>\n";
  // Channel ids run from 1 to kChannels, the same range Files assigns.
  for (int channel = 1; channel <= kChannels; ++channel)
    xml += "    <Channel id=\"" + std::to_string(channel) + "\" name=\"Camera " + std::to_string(channel) + "\"/>\n";
  xml += "  </Channels>\n</MAV>\n";
  return xml;
}

std::vector<SampleFile> SampleSite::Files() const {
  std::vector<SampleFile> files;
  // Declared outside the location loop so that the channels keep rotating from one location to the
  // next instead of starting at 1 each time.
  int channel = 0;
  for (const SampleLocation& location : Locations()) {
    const bool index = std::string(location.kind) == "index";
    for (int i = 0; i < 3; ++i) {
      // Gives 1 for the first file and returns to 1 after kChannels.
      channel = channel % kChannels + 1;
      char name[32];
      // The number restarts in each location: the first index file is "ch01\0001.mei", and content
      // files end in ".mav".
      std::snprintf(name, sizeof name, "ch%02d\\%04d.%s", channel, i + 1, index ? "mei" : "mav");
      // The values must follow the field order of SampleFile. Sizes grow with i: 4, 8 and 12 MiB
      // for index files, 256, 512 and 768 MiB for content, computed in 64 bits because of kMiB's
      // type. The flag i == 2 is true only for the last file of a location.
      files.push_back({location.path, channel, index ? kEventStream : kContentStream,
                       index ? kEventIndexTrack : kContentTrack, (index ? 4 : 256) * kMiB * (i + 1), i == 2,
                       Utf8ToUtf16(name)});
    }
  }
  return files;
}

}  // namespace mavstorage
