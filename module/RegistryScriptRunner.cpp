#include "module/RegistryScriptRunner.h"

#include "platform/RegKey.h"
#include "platform/RegistryTransaction.h"

namespace mav::module {

namespace {

constexpr const WCHAR* kUserClasses = u"Software\\Classes";

HRESULT FromStatus(LSTATUS status) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(status)); }

HRESULT WriteValues(CRegKey& key, const std::vector<ScriptValue>& values) {
  for (const ScriptValue& value : values) {
    LSTATUS status = key.SetStringValue(value.name.c_str(), value.text.c_str());
    if (status != ERROR_SUCCESS) return FromStatus(status);
  }
  return S_OK;
}

HRESULT RegisterKeys(HKEY parent, const std::vector<ScriptKey>& keys);

HRESULT RegisterKey(HKEY parent, const ScriptKey& script) {
  LSTATUS status;
  if (script.removal == ScriptKey::Removal::ForceRemove) {
    // Clears the old subtree so that nothing left from before mixes with the new content. On a
    // first registration there is no such key, which is no failure.
    status = RegDeleteTreeW(parent, script.name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return FromStatus(status);
  }
  CRegKey key;
  status = key.Create(parent, script.name.c_str(), KEY_READ | KEY_WRITE);
  // A null name addresses the key's default value.
  if (status == ERROR_SUCCESS && script.hasDefault) status = key.SetStringValue(nullptr, script.defaultText.c_str());
  if (status != ERROR_SUCCESS) return FromStatus(status);
  HRESULT hr = WriteValues(key, script.values);
  return SUCCEEDED(hr) ? RegisterKeys(key, script.subkeys) : hr;
}

HRESULT RegisterKeys(HKEY parent, const std::vector<ScriptKey>& keys) {
  for (const ScriptKey& key : keys) {
    HRESULT hr = RegisterKey(parent, key);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Values that are not there need no write access, so a read-only key that lacks them passes.
HRESULT DeleteValues(const CRegKey& key, const std::vector<ScriptValue>& values) {
  for (const ScriptValue& value : values) {
    DWORD size = 0;
    // Without a data buffer the query just tells whether the value exists.
    LSTATUS status = key.QueryValue(value.name.c_str(), nullptr, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) continue;
    CRegKey writable;
    // The empty subkey name opens the same key again, now with the right to set values, which the
    // caller's read-only handle lacks.
    if (status == ERROR_SUCCESS) status = writable.Open(key, u"", KEY_SET_VALUE);
    if (status == ERROR_SUCCESS) status = writable.DeleteValue(value.name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return FromStatus(status);
  }
  return S_OK;
}

// On an unexpected error the result is true and the status carries the error, so the caller has to
// check the status before it uses the answer.
bool HasSubkeys(const CRegKey& key, LSTATUS* status) {
  WCHAR name[256];
  DWORD length = 256;
  *status = RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
  if (*status == ERROR_NO_MORE_ITEMS) {
    *status = ERROR_SUCCESS;
    return false;
  }
  // A name too long for the buffer still proves that there is a subkey.
  if (*status == ERROR_MORE_DATA) *status = ERROR_SUCCESS;
  return true;
}

HRESULT UnregisterKeys(HKEY parent, const std::vector<ScriptKey>& keys);

HRESULT UnregisterKey(HKEY parent, const ScriptKey& script) {
  CRegKey key;
  LSTATUS status = key.Open(parent, script.name.c_str(), KEY_READ);
  // A key that is already gone counts as unregistered, so unregistration can be repeated.
  if (status == ERROR_FILE_NOT_FOUND) return S_OK;
  if (status != ERROR_SUCCESS) return FromStatus(status);
  HRESULT hr = DeleteValues(key, script.values);
  if (SUCCEEDED(hr)) hr = UnregisterKeys(key, script.subkeys);
  // A NoRemove key stays, but its listed values and subkeys have been dealt with by now.
  if (FAILED(hr) || script.removal == ScriptKey::Removal::NoRemove) return hr;
  // Whatever subkeys are left at this point were added by others or are kept by NoRemove, and
  // either kind keeps this key too.
  bool keep = HasSubkeys(key, &status);
  if (status != ERROR_SUCCESS) return FromStatus(status);
  // Closed before the deletion, since an open handle can keep a deleted key alive until it is
  // closed.
  key.Close();
  if (keep) return S_OK;
  status = RegDeleteKeyW(parent, script.name.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
}

HRESULT UnregisterKeys(HKEY parent, const std::vector<ScriptKey>& keys) {
  for (const ScriptKey& key : keys) {
    HRESULT hr = UnregisterKey(parent, key);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ApplyRoot(const ScriptRoot& root, bool registering, bool perUser) {
  CRegKey userClasses;
  HKEY target = root.root;
  if (perUser && root.root == HKEY_CLASSES_ROOT) {
    // Registration creates the per-user classes key if need be. Unregistration just opens it, and
    // if it is missing there is nothing to remove.
    LSTATUS status = registering ? userClasses.Create(HKEY_CURRENT_USER, kUserClasses, KEY_READ | KEY_WRITE)
                                 : userClasses.Open(HKEY_CURRENT_USER, kUserClasses, KEY_READ);
    if (!registering && status == ERROR_FILE_NOT_FOUND) return S_OK;
    if (status != ERROR_SUCCESS) return FromStatus(status);
    // The handle still belongs to userClasses, which therefore has to live until the walk below is
    // done.
    target = userClasses;
  }
  return registering ? RegisterKeys(target, root.keys) : UnregisterKeys(target, root.keys);
}

}  // namespace

HRESULT ApplyRegistryScript(const std::vector<ScriptRoot>& roots, bool registering, bool perUser) {
  HRESULT result = S_OK;
  bool ran = false;
  auto run = [&] {
    ran = true;
    for (const ScriptRoot& root : roots)
      if (FAILED(result = ApplyRoot(root, registering, perUser))) return;
  };
  // One change of the hive the classes are written to: a reader sees the registrations as they
  // were or as they are made, never a class key removed and not made again yet (ForceRemove),
  // and a registration killed part-way leaves the old ones. What a failing script wrote before
  // its failure stays, as without the transaction.
  const LSTATUS status = RegRunTransaction(perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
    run();
    return ERROR_SUCCESS;
  });
  // A hive that may not be written refuses the transaction before the script starts: the
  // script's own calls then say where it stops.
  if (!ran) run();
  if (FAILED(result)) return result;
  return status == ERROR_SUCCESS || status == ERROR_ACCESS_DENIED ? S_OK : FromStatus(status);
}

}  // namespace mav::module
