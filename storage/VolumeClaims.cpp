#include "storage/VolumeClaims.h"

#include <cstdio>

#include "platform/Random.h"
#include "platform/RegKey.h"
#include "platform/WideString.h"

namespace mav::storage {

const WCHAR kVolumeClaimsKey[] = u"SOFTWARE\\Corvex\\MVSSuite\\7.4\\VolumeClaims";

namespace {

// Longer names than a location path can be are not claims of ours.
constexpr DWORD kNameCapacity = 1024;
constexpr size_t kIdentityLength = 38;

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }
bool IsUpperHex(WCHAR c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }

// The text of a claim's value: a REG_SZ without its terminator; empty for anything else.
std::u16string IdentityText(DWORD type, const WCHAR* data, DWORD size) {
  if (type != REG_SZ) return {};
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
  unsigned char bytes[16];
  for (size_t i = 0; i < sizeof bytes; i += 4) {
    unsigned int draw = 0;
    if (int error = rand_s(&draw); error != 0) return HRESULT_FROM_WIN32(mav::platform::Win32ErrorFromErrno(error));
    for (size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<unsigned char>(draw >> (8 * j));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4: random
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  char text[kIdentityLength + 1];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  *identity = mav::platform::Utf8ToUtf16(text);
  return S_OK;
}

bool IsVolumeIdentity(const std::u16string& text) {
  if (text.size() != kIdentityLength || text.front() != u'{' || text.back() != u'}') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != u'-' : !IsUpperHex(text[i])) return false;
  }
  return true;
}

VolumeClaims VolumeClaims::Read() {
  VolumeClaims claims;
  CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kVolumeClaimsKey, KEY_READ) != ERROR_SUCCESS) return claims;
  for (DWORD index = 0;; ++index) {
    WCHAR name[kNameCapacity];
    DWORD nameLength = kNameCapacity;
    WCHAR data[kIdentityLength + 2] = {};
    DWORD type = 0;
    DWORD size = sizeof data - sizeof data[0];  // room for a terminator of our own
    LSTATUS status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    if (status == ERROR_MORE_DATA) continue;  // a name or data too long for a claim
    if (status != ERROR_SUCCESS) break;
    const std::u16string identity = IdentityText(type, data, size);
    if (!IsVolumeIdentity(identity)) continue;
    claims.Add(std::u16string(name, nameLength), identity);
  }
  return claims;
}

const VolumeClaim* VolumeClaims::Find(const WCHAR* path) const {
  if (m_byName.empty()) return nullptr;
  auto found = m_byName.find(mav::platform::FoldCase(ClaimName(path)));
  return found == m_byName.end() ? nullptr : &found->second;
}

std::vector<VolumeClaim> VolumeClaims::List() const {
  std::vector<VolumeClaim> list;
  list.reserve(m_byName.size());
  for (const auto& [folded, claim] : m_byName) list.push_back(claim);
  return list;
}

void VolumeClaims::Add(const std::u16string& path, const std::u16string& identity) {
  const std::u16string name = ClaimName(path.c_str());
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
  LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kVolumeClaimsKey, KEY_READ | KEY_WRITE);
  if (status != ERROR_SUCCESS) return status;
  return key.DeleteValue(ClaimName(path).c_str());
}

}  // namespace mav::storage
