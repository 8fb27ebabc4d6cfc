#pragma once

#include <windows.h>

#include <iterator>

#include "platform/windows/windows_capture_source.h"

namespace micwho::platform::windows {

// The privacy store's microphone key, in each hive where Windows writes it:
// HKEY_CURRENT_USER for the user's own applications, HKEY_LOCAL_MACHINE for
// what runs outside the user's session (a service, another account).
inline const HKEY kStoreHives[2] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
inline constexpr const wchar_t* kMicrophoneStoreKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\"
    L"microphone";

// The store's entries read from the registry, from both hives: each subkey
// of the microphone key is a packaged app, named by its package family, and
// each subkey of its NonPackaged key an executable, named by its path with
// `\` written `#`. The store exists where either hive holds the key.
// Failures name the registry call and carry its error as an HRESULT.
class RegistryConsentStore final : public ConsentStore {
 public:
  std::optional<std::vector<ConsentEntry>> microphoneEntries() override;
};

// Tells of the next change anywhere under the microphone key of either hive,
// its values included, by setting that hive's event (RegNotifyChangeKeyValue;
// the notification is good for one change). Each hive has an event of its
// own, since a notification asked for resets its event, which could lose
// another's news. Where the key does not exist yet, the nearest key above it
// is watched, which is told when it is made. False when a hive's key could
// not be watched.
class StoreNotification {
 public:
  StoreNotification();
  StoreNotification(const StoreNotification&) = delete;
  StoreNotification& operator=(const StoreNotification&) = delete;
  ~StoreNotification() { close(); }

  bool arm();
  // One per hive, in the order of kStoreHives.
  const HANDLE* events() const { return events_; }
  static constexpr DWORD kEventCount = std::size(kStoreHives);

 private:
  void close();

  HANDLE events_[kEventCount] = {};  // for the process's life
  HKEY keys_[kEventCount] = {};
};

}  // namespace micwho::platform::windows
