/*
 * Merges two storage layouts into one list of paths, each with its type on either side, and writes
 * that list as JSON or as a table. Type 0 stands for "not in this layout" throughout: the merge
 * fills it in, and the change words, the JSON lists and the table cells are derived from it.
 * Reading fetches both layouts before merging them, so a comparison is built only from two
 * complete reads.
 */
#include "LayoutComparison.h"

#include "LocationManager.h"
#include "TextOutput.h"
#include "config/MavStorageConfigReg.h"
#include "config/MavStorageConfigXml.h"
#include "platform/ComError.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

// A null path counts as an empty one, so the two match each other and no other path.
bool SamePath(const WCHAR* a, const WCHAR* b) { return mav::platform::CompareNoCase(a ? a : u"", b ? b : u"") == 0; }

// The pointer points into the vector and is valid only until the next push_back.
ComparedLocation* Find(std::vector<ComparedLocation>& locations, const WCHAR* path) {
  for (ComparedLocation& location : locations)
    if (SamePath(location.path.c_str(), path)) return &location;
  return nullptr;
}

// Type 1 gives "1 content"; the bare "-" marks a layout without the location.
std::string TypeCell(LONG type) { return type == 0 ? "-" : std::to_string(type) + " " + LocationTypeText(type); }

// The member pointer picks the layout to list, and locations whose type there is 0 are left out.
// Both lists come from the merged one, so a path both layouts have appears in the new layout's
// list with the stored spelling and in the stored order.
void WriteLayout(JsonWriter& json, const char* name, const std::u16string& folder,
                 const std::vector<ComparedLocation>& locations, LONG ComparedLocation::*type) {
  json.Key(name).BeginObject();
  json.Key("storageFolder").String(folder.c_str());
  json.Key("locations").BeginArray();
  for (const ComparedLocation& location : locations) {
    if (location.*type == 0) continue;
    json.BeginObject();
    json.Key("path").String(location.path.c_str());
    json.Key("type").Number(location.*type);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

}  // namespace

// Case matters here, unlike for location paths: a stored "D:\Rec" against a new "D:\rec" is a
// change.
bool StorageFolderChanged(const LayoutComparison& comparison) {
  return !comparison.storedFolder.empty() && comparison.storedFolder != comparison.newFolder;
}

const char* LocationChange(const ComparedLocation& location) {
  if (location.storedType == 0) return "added";
  if (location.newType == 0) return "removed";
  return location.storedType == location.newType ? "" : "type changed";
}

LayoutComparison CompareLayouts(const std::vector<CStorageLocation>& stored, const std::u16string& storedFolder,
                                const std::vector<CStorageLocation>& fresh, const std::u16string& newFolder) {
  LayoutComparison comparison{storedFolder, newFolder, {}};
  for (const CStorageLocation& location : stored)
    if (!Find(comparison.locations, location.path))
      comparison.locations.push_back({location.path ? location.path : u"", location.type, 0});
  // Needed because a match in the merged list does not tell whether the new layout has already set
  // its type. With D: stored as 3 and the new layout listing D: as 1 and then d: as 2, the second
  // entry is skipped and the result stays 3 to 1; without this list it would become 3 to 2.
  std::vector<ComparedLocation> seen;  // the new layout's paths met so far: its first entry counts
  for (const CStorageLocation& location : fresh) {
    if (Find(seen, location.path)) continue;
    seen.push_back({location.path ? location.path : u"", 0, 0});
    if (ComparedLocation* known = Find(comparison.locations, location.path)) {
      known->newType = location.type;
    } else {
      comparison.locations.push_back({location.path ? location.path : u"", 0, location.type});
    }
  }
  return comparison;
}

HRESULT ReadStoredAndSettingsLayouts(LayoutComparison& comparison, std::string& step) {
  try {
    // Set ahead of each read, so that after an exception it still names the read that failed. The
    // comparison is assigned only once both reads are through and keeps its old content on a
    // failure.
    step = "reading the stored layout";
    CMavStorageConfigReg stored;
    stored.Read();
    step = "reading the settings layout";
    CMavStorageConfigXml settings;
    settings.Read();
    comparison = CompareLayouts(stored.GetLocations(), stored.GetStorageFolder(), settings.GetLocations(),
                                settings.GetStorageFolder());
    return S_OK;
  } catch (const _com_error& error) {
    return error.Error();
  }
}

// Needs an open object in the writer, and leaves it open for the caller's further members.
void WriteLayoutMembers(JsonWriter& json, const LayoutComparison& comparison) {
  WriteLayout(json, "storedLayout", comparison.storedFolder, comparison.locations, &ComparedLocation::storedType);
  WriteLayout(json, "newLayout", comparison.newFolder, comparison.locations, &ComparedLocation::newType);
  json.Key("storageFolderChanged").Bool(StorageFolderChanged(comparison));
  json.Key("layoutChanges").BeginArray();
  for (const ComparedLocation& location : comparison.locations) {
    const std::string change = LocationChange(location);
    // Locations alike in both layouts are left out here, though the two lists above do show them.
    if (change.empty()) continue;
    json.BeginObject();
    json.Key("path").String(location.path.c_str());
    json.Key("storedType").Number(location.storedType);
    json.Key("newType").Number(location.newType);
    json.Key("change").String(change);
    json.EndObject();
  }
  json.EndArray();
}

void PrintLayouts(std::ostream& out, const LayoutComparison& comparison) {
  const auto folder = [](const std::u16string& text) {
    return text.empty() ? std::string("(none)") : PrintableText(mav::platform::Utf16ToUtf8(text));
  };
  out << "storage folder:      stored " << folder(comparison.storedFolder) << ", new " << folder(comparison.newFolder)
      << (StorageFolderChanged(comparison) ? " (changed)" : "") << '\n';
  out << "layout locations:    " << comparison.locations.size() << '\n';
  // Without locations the output ends at the count, with no table header.
  if (comparison.locations.empty()) return;
  std::vector<std::vector<std::string>> rows = {{"stored", "new", "change", "path"}};
  for (const ComparedLocation& location : comparison.locations) {
    const std::string change = LocationChange(location);
    rows.push_back({TypeCell(location.storedType), TypeCell(location.newType), change.empty() ? "-" : change,
                    PrintableText(mav::platform::Utf16ToUtf8(location.path))});
  }
  out << '\n';
  PrintTable(out, rows, "  ");
}

}  // namespace mavstorage
