/*
 * Reads the consent entries of the current user from the registry and arms a notification for
 * later changes. A read lists the packaged apps first, then the executables under the nested key,
 * and gives each entry its two times. Where one of the two keys is missing the list is just
 * shorter, while other errors on opening them throw. The notification reports failure as a bool
 * instead, and keeps its key open because the watch ends when the key is closed.
 */
#include "platform/windows/registry_consent_store.h"

#include <string>

#include "platform/windows/wide_text.h"

namespace micwho::platform::windows {
namespace {

constexpr const wchar_t* kNonPackaged = L"NonPackaged";

// A registry key opened for reading, closed with its owner.
class OpenKey {
 public:
  OpenKey() = default;
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  HKEY get() const { return key_; }
  HKEY* put() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

void throwIfRegistryFailed(LSTATUS status, const char* call) {
  if (status != ERROR_SUCCESS) {
    throw HResultError(hresultFromWin32(static_cast<std::uint32_t>(status)), call);
  }
}

// The names of a key's subkeys. A key name is at most 255 characters.
std::vector<std::wstring> subkeyNames(HKEY key) {
  std::vector<std::wstring> names;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    // Goes in as the buffer's size with the terminator and comes back as the name's length without
    // it, so it must be set again for each subkey.
    DWORD length = 256;
    const LSTATUS status =
        ::RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return names;
    throwIfRegistryFailed(status, "RegEnumKeyExW");
    names.emplace_back(name, length);
  }
}

// A value that is missing, or not a QWORD, counts as never set.
std::uint64_t timeValue(HKEY key, const std::wstring& subkey, const wchar_t* value) {
  std::uint64_t time = 0;
  DWORD size = sizeof time;
  const LSTATUS status =
      ::RegGetValueW(key, subkey.c_str(), value, RRF_RT_REG_QWORD, nullptr, &time, &size);
  // A subkey deleted since it was listed also answers ERROR_FILE_NOT_FOUND, so its entry gets zero
  // times and the read goes on.
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_UNSUPPORTED_TYPE) return 0;
  throwIfRegistryFailed(status, "RegGetValueW");
  return time;
}

ConsentEntry entry(HKEY key, const std::wstring& subkey) {
  ConsentEntry read;
  read.lastUsedTimeStart = timeValue(key, subkey, L"LastUsedTimeStart");
  read.lastUsedTimeStop = timeValue(key, subkey, L"LastUsedTimeStop");
  return read;
}

}  // namespace

std::vector<ConsentEntry> RegistryConsentStore::microphoneEntries() {
  std::vector<ConsentEntry> entries;
  OpenKey store;
  const LSTATUS opened =
      ::RegOpenKeyExW(HKEY_CURRENT_USER, kMicrophoneStoreKey, 0, KEY_READ, store.put());
  // A system that never asked for the microphone (or Wine) has no store.
  if (opened == ERROR_FILE_NOT_FOUND) return entries;
  throwIfRegistryFailed(opened, "RegOpenKeyExW");

  for (const std::wstring& name : subkeyNames(store.get())) {
    // This subkey is a container for the executables, not an app; it is walked on its own below.
    if (name == kNonPackaged) continue;
    ConsentEntry packaged = entry(store.get(), name);
    packaged.packageFamily = utf8FromWide(name);
    entries.push_back(std::move(packaged));
  }

  OpenKey nonPackaged;
  const LSTATUS hasExecutables =
      ::RegOpenKeyExW(store.get(), kNonPackaged, 0, KEY_READ, nonPackaged.put());
  if (hasExecutables == ERROR_FILE_NOT_FOUND) return entries;
  throwIfRegistryFailed(hasExecutables, "RegOpenKeyExW");
  for (const std::wstring& name : subkeyNames(nonPackaged.get())) {
    ConsentEntry executable = entry(nonPackaged.get(), name);
    executable.executablePath = nonPackagedPath(utf8FromWide(name));
    entries.push_back(std::move(executable));
  }
  return entries;
}

bool StoreNotification::arm(HANDLE event) {
  // Closing the key watched before signals the event, which tells nothing.
  close();
  ::ResetEvent(event);
  std::wstring path = kMicrophoneStoreKey;
  // Climbs one key at a time until one opens: after `...\ConsentStore\microphone` comes
  // `...\ConsentStore`, and so on up to `Software`. That has no separator left, so a failure there
  // ends the climb.
  while (true) {
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_NOTIFY, &key_) == ERROR_SUCCESS) {
      break;
    }
    key_ = nullptr;
    const std::size_t separator = path.find_last_of(L'\\');
    if (separator == std::wstring::npos) return false;
    path.resize(separator);
  }
  // The first TRUE covers the whole subtree, which a key above the store needs too; the last makes
  // the call return at once and signal `event` later.
  const LSTATUS status = ::RegNotifyChangeKeyValue(
      key_, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event, TRUE);
  if (status != ERROR_SUCCESS) {
    close();
    return false;
  }
  return true;
}

void StoreNotification::close() {
  if (key_ != nullptr) ::RegCloseKey(key_);
  key_ = nullptr;
}

}  // namespace micwho::platform::windows
