#pragma once

#include <windows.h>

#include "platform/windows/windows_capture_source.h"

namespace micwho::platform::windows {

// Under HKEY_CURRENT_USER: the privacy store's microphone key.
inline constexpr const wchar_t* kMicrophoneStoreKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\"
    L"microphone";

// The store's entries read from the registry: each subkey of the microphone
// key is a packaged app, named by its package family, and each subkey of its
// NonPackaged key an executable, named by its path with `\` written `#`.
// Failures name the registry call and carry its error as an HRESULT.
class RegistryConsentStore final : public ConsentStore {
 public:
  std::vector<ConsentEntry> microphoneEntries() override;
};

// Tells `event` of the next change anywhere under the microphone key, its
// values included (RegNotifyChangeKeyValue; the notification is good for one
// change). Where the key does not exist yet, the nearest key above it is
// watched, which is told when it is made. False when no key could be watched.
class StoreNotification {
 public:
  StoreNotification() = default;
  StoreNotification(const StoreNotification&) = delete;
  StoreNotification& operator=(const StoreNotification&) = delete;
  ~StoreNotification() { close(); }

  bool arm(HANDLE event);

 private:
  void close();

  HKEY key_ = nullptr;
};

}  // namespace micwho::platform::windows
