/*
 * Reads the microphone consent entries out of both registry hives and arms notifications for their
 * next change. microphoneEntries opens each hive's key and gathers packaged apps and executables
 * into one list; a missing key is passed over, while other failures to open or list keys are
 * thrown as HResultError. StoreNotification works apart from that reading and reports failure by
 * returning false. Its keys stay open between calls to arm, because closing one ends its watch.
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
  // Does not close a key already held, so it is meant for one open on a fresh OpenKey.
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
    // Set anew on each pass, since the call overwrites it: going in it is the room with the
    // terminator, coming out the length without it.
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
  // A subkey deleted since it was listed also ends here and reads as 0.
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

// Adds the entries of one hive's microphone key.
void readEntries(HKEY store, std::vector<ConsentEntry>& entries) {
  for (const std::wstring& name : subkeyNames(store)) {
    // This subkey is the container of the executables' entries, not an application.
    if (name == kNonPackaged) continue;
    ConsentEntry packaged = entry(store, name);
    packaged.packageFamily = utf8FromWide(name);
    entries.push_back(std::move(packaged));
  }

  OpenKey nonPackaged;
  const LSTATUS hasExecutables =
      ::RegOpenKeyExW(store, kNonPackaged, 0, KEY_READ, nonPackaged.put());
  if (hasExecutables == ERROR_FILE_NOT_FOUND) return;
  throwIfRegistryFailed(hasExecutables, "RegOpenKeyExW");
  for (const std::wstring& name : subkeyNames(nonPackaged.get())) {
    ConsentEntry executable = entry(nonPackaged.get(), name);
    executable.executableKey = utf8FromWide(name);
    entries.push_back(std::move(executable));
  }
}

}  // namespace

std::optional<std::vector<ConsentEntry>> RegistryConsentStore::microphoneEntries() {
  std::optional<std::vector<ConsentEntry>> entries;
  for (const HKEY hive : kStoreHives) {
    OpenKey store;
    const LSTATUS opened = ::RegOpenKeyExW(hive, kMicrophoneStoreKey, 0, KEY_READ, store.put());
    // A system that never asked for the microphone (or Wine) has no store.
    if (opened == ERROR_FILE_NOT_FOUND) continue;
    throwIfRegistryFailed(opened, "RegOpenKeyExW");
    // Done before reading, so that a key without entries gives an empty list, and nullopt is left
    // for no key in either hive.
    if (!entries) entries.emplace();
    readEntries(store.get(), *entries);
  }
  return entries;
}

StoreNotification::StoreNotification() {
  // Auto-reset and unsignaled at first: a wait that one of them satisfies also clears it.
  for (HANDLE& event : events_) event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

bool StoreNotification::arm() {
  // Closing the keys watched before signals their events, which tells
  // nothing.
  close();
  for (DWORD hive = 0; hive < kEventCount; ++hive) {
    if (events_[hive] == nullptr) return false;
    ::ResetEvent(events_[hive]);
    HKEY& key = keys_[hive];
    std::wstring path = kMicrophoneStoreKey;
    // Climbs one level for each failed open, from ConsentStore\microphone to ConsentStore and on
    // up to Software. With no separator left, key stays null and arming fails.
    while (::RegOpenKeyExW(kStoreHives[hive], path.c_str(), 0, KEY_NOTIFY, &key) != ERROR_SUCCESS) {
      key = nullptr;
      const std::size_t separator = path.find_last_of(L'\\');
      if (separator == std::wstring::npos) break;
      path.resize(separator);
    }
    // The last TRUE makes the call return at once and signal the event later. The first covers the
    // whole subtree, so a watch on a parent key also tells of changes beside the store.
    if (key == nullptr ||
        ::RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                  events_[hive], TRUE) != ERROR_SUCCESS) {
      // Drops the hives already armed too, so either both are watched or neither is.
      close();
      return false;
    }
  }
  return true;
}

void StoreNotification::close() {
  for (HKEY& key : keys_) {
    if (key != nullptr) ::RegCloseKey(key);
    // Nulled so that a later arm or the destructor does not close the same key twice.
    key = nullptr;
  }
}

}  // namespace micwho::platform::windows
