/*
 * Keeps the claims as values under one registry key and answers questions about them in two ways.
 * VolumeClaims::Read takes a snapshot into a map keyed by folded name, which Find and FindExact
 * search without touching the registry again, while ReadVolumeClaim, RecordVolumeClaim and
 * EraseVolumeClaim open the key on every call. A snapshot therefore does not see later writes.
 * Paths pass through ClaimName on both sides, so writing and looking up agree on the name, and
 * both ways of reading accept only data that passes IsVolumeIdentity.
 */
#include "storage/VolumeClaims.h"

#include <cstring>

#include "platform/Guid.h"
#include "platform/Random.h"
#include "platform/RegKey.h"
#include "platform/WideString.h"

namespace mav::storage {

const WCHAR kVolumeClaimsKey[] = u"SOFTWARE\\Corvex\\MVSSuite\\7.4\\VolumeClaims";

namespace {

// Longer names than a location path can be are not claims of ours.
constexpr DWORD kNameCapacity = 1024;
// 32 hex digits, four dashes and two braces.
constexpr size_t kIdentityLength = 38;

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }
bool IsUpperHex(WCHAR c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }

// The text of a claim's value: a REG_SZ without its terminator; empty for anything else.
std::u16string IdentityText(DWORD type, const WCHAR* data, DWORD size) {
  if (type != REG_SZ) return {};
  // size counts bytes, so it is halved here. The terminator may or may not be part of the stored
  // data, hence the trimming that follows.
  std::u16string text(data, size / sizeof data[0]);
  while (!text.empty() && text.back() == 0) text.pop_back();
  return text;
}

}  // namespace

std::u16string ClaimName(const WCHAR* path) {
  std::u16string name = path ? path : u"";
  while (name.size() > 1 && IsSeparator(name.back())) name.pop_back();
  return name;
}

HRESULT NewVolumeIdentity(std::u16string* identity) {
  unsigned int draws[4];
  for (unsigned int& draw : draws)
    if (int error = rand_s(&draw); error != 0) return HRESULT_FROM_WIN32(mav::platform::Win32ErrorFromErrno(error));
  GUID guid;
  static_assert(sizeof guid == sizeof draws);
  std::memcpy(&guid, draws, sizeof guid);
  guid.Data3 = static_cast<uint16_t>((guid.Data3 & 0x0fff) | 0x4000);  // version 4: random
  // Sets the top two bits to 10, so the fourth group starts with 8, 9, A or B: 0xFF becomes 0xBF.
  guid.Data4[0] = static_cast<uint8_t>((guid.Data4[0] & 0x3f) | 0x80);
  WCHAR text[kIdentityLength + 1];
  if (StringFromGUID2(guid, text, kIdentityLength + 1) == 0) return E_UNEXPECTED;
  *identity = text;
  return S_OK;
}

bool IsVolumeIdentity(const std::u16string& text) {
  if (text.size() != kIdentityLength || text.front() != u'{' || text.back() != u'}') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    // With the brace at 0, groups of 8, 4, 4 and 4 digits put the dashes at 9, 14, 19 and 24.
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != u'-' : !IsUpperHex(text[i])) return false;
  }
  return true;
}

VolumeClaims VolumeClaims::Read() {
  VolumeClaims claims;
  // Read before the key is opened, so the early return for a missing key still carries the mounts.
  claims.m_mounts = ExpectedMounts::Read();
  CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kVolumeClaimsKey, KEY_READ) != ERROR_SUCCESS) return claims;
  for (DWORD index = 0;; ++index) {
    WCHAR name[kNameCapacity];
    // The call overwrites both lengths, so they are set afresh for each value.
    DWORD nameLength = kNameCapacity;
    WCHAR data[kIdentityLength + 2] = {};
    DWORD type = 0;
    // Offers 39 of the 40 characters: an identity and its terminator fit, and longer data gives
    // ERROR_MORE_DATA.
    DWORD size = sizeof data - sizeof data[0];  // room for a terminator of our own
    LSTATUS status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    if (status == ERROR_MORE_DATA) continue;  // a name or data too long for a claim
    // The end of the values and a real failure both stop here, keeping the claims read so far.
    if (status != ERROR_SUCCESS) break;
    const std::u16string identity = IdentityText(type, data, size);
    if (!IsVolumeIdentity(identity)) continue;
    claims.Add(std::u16string(name, nameLength), identity);
  }
  return claims;
}

const VolumeClaim* VolumeClaims::Find(const WCHAR* path) const {
  if (m_byName.empty()) return nullptr;
  const std::u16string folded = mav::platform::FoldCase(ClaimName(path));
  // Tries the longest name first, so the nearest claim wins: D:\Content\A is looked up at lengths
  // 12, 10 (D:\Content) and 2 (D:).
  for (size_t length = folded.size(); length > 0;) {
    auto found = m_byName.find(std::u16string_view(folded.data(), length));
    if (found != m_byName.end()) return &found->second;
    // Up to the folder above: back over the last component and the separators before it,
    // keeping a leading one, which names a root ("/").
    const size_t below = length;
    while (length > 0 && !IsSeparator(folded[length - 1])) --length;
    while (length > 1 && IsSeparator(folded[length - 1])) --length;
    // A lone leading separator cannot get shorter; without this the loop would never end.
    if (length == below) break;
  }
  return nullptr;
}

// The result points into this object's map and must not outlive it.
const VolumeClaim* VolumeClaims::FindExact(const WCHAR* path) const {
  if (m_byName.empty()) return nullptr;
  auto found = m_byName.find(mav::platform::FoldCase(ClaimName(path)));
  return found == m_byName.end() ? nullptr : &found->second;
}

const ExpectedMounts& VolumeClaims::Mounts() const {
  static const ExpectedMounts kNone;
  return m_mounts ? *m_mounts : kNone;
}

std::vector<VolumeClaim> VolumeClaims::List() const {
  std::vector<VolumeClaim> list;
  list.reserve(m_byName.size());
  for (const auto& [folded, claim] : m_byName) list.push_back(claim);
  return list;
}

void VolumeClaims::Add(const std::u16string& path, const std::u16string& identity) {
  const std::u16string name = ClaimName(path.c_str());
  // Names that differ only in case or trailing separators share one entry, and the last one added
  // wins.
  m_byName[mav::platform::FoldCase(name)] = VolumeClaim{name, identity};
}

ClaimLookup ReadVolumeClaim(const WCHAR* path, std::u16string* identity) {
  CRegKey key;
  LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kVolumeClaimsKey, KEY_READ);
  if (status == ERROR_FILE_NOT_FOUND) return ClaimLookup::NotClaimed;
  if (status != ERROR_SUCCESS) return ClaimLookup::Unknown;
  WCHAR data[kIdentityLength + 2] = {};
  DWORD type = 0;
  DWORD size = sizeof data - sizeof data[0];
  status = key.QueryValue(ClaimName(path).c_str(), &type, data, &size);
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_MORE_DATA) return ClaimLookup::NotClaimed;
  if (status != ERROR_SUCCESS) return ClaimLookup::Unknown;
  // A value that is not a claim's counts as none, as when all claims are read.
  std::u16string text = IdentityText(type, data, size);
  if (!IsVolumeIdentity(text)) return ClaimLookup::NotClaimed;
  *identity = text;
  return ClaimLookup::Claimed;
}

LSTATUS RecordVolumeClaim(const WCHAR* path, const std::u16string& identity) {
  CRegKey key;
  LSTATUS status = key.Create(HKEY_LOCAL_MACHINE, kVolumeClaimsKey, KEY_READ | KEY_WRITE);
  if (status != ERROR_SUCCESS) return status;
  return key.SetStringValue(ClaimName(path).c_str(), identity.c_str());
}

LSTATUS EraseVolumeClaim(const WCHAR* path) {
  CRegKey key;
  // Opened, not created: a missing key gives ERROR_FILE_NOT_FOUND just as a missing value does,
  // which ReleaseLocationVolume accepts.
  LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kVolumeClaimsKey, KEY_READ | KEY_WRITE);
  if (status != ERROR_SUCCESS) return status;
  return key.DeleteValue(ClaimName(path).c_str());
}

}  // namespace mav::storage
