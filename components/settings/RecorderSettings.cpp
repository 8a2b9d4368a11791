/*
 * Answers each recorder setting from one shared snapshot that is never modified, so the getters
 * need no lock. Texts go out as new BSTRs, which the caller frees, and lists as enumerators; the
 * two helpers check the out pointer and report a failed allocation as E_OUTOFMEMORY.
 */
#include "components/settings/RecorderSettings.h"

#include <new>
#include <utility>

namespace mav::settings {

namespace {

HRESULT NewBstr(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  // An empty text still gives a BSTR of length 0, so null here can only mean that the allocation
  // failed.
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT NewEnumerator(const std::vector<std::u16string>& items, IEnumString** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    return mav::platform::CreateEnumString(items, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

RecorderSettings::RecorderSettings(std::shared_ptr<const RecorderSnapshot> snapshot)
    : m_snapshot(std::move(snapshot)) {}

void* RecorderSettings::FindInterface(REFIID riid) {
  // The class lists IRecorderSettings9 with ComObject. Its base IRecorderSettings, which
  // MavSettings::get_Recorder asks for through HandOut, is answered here.
  if (riid == __uuidof(IRecorderSettings)) return static_cast<IRecorderSettings*>(this);
  return ComObject::FindInterface(riid);
}

HRESULT RecorderSettings::get_Name(BSTR* name) { return NewBstr(m_snapshot->name, name); }

HRESULT RecorderSettings::get_IndexLocations(IEnumString** locations) {
  return NewEnumerator(m_snapshot->indexLocations, locations);
}

HRESULT RecorderSettings::get_ContentLocations(IEnumString** locations) {
  return NewEnumerator(m_snapshot->contentLocations, locations);
}

HRESULT RecorderSettings::get_DriveLetters(BSTR* letters) { return NewBstr(m_snapshot->driveLetters, letters); }

HRESULT RecorderSettings::get_StorageFolder(BSTR* folder) { return NewBstr(m_snapshot->storageFolder, folder); }

HRESULT RecorderSettings::get_LeaveSpaceFree(ULONG* megabytes) {
  if (!megabytes) return E_POINTER;
  *megabytes = m_snapshot->leaveSpaceFreeMB;
  return S_OK;
}

}  // namespace mav::settings
