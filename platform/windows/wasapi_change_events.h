#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "platform/change_events.h"
#include "platform/windows/registry_consent_store.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wasapi_audio_sessions.h"
#include "platform/windows/win32_process_services.h"

namespace micwho::platform::windows {

class WasapiListener;

// Windows' own news of what decides the report: capture endpoints that come,
// go or change state (IMMNotificationClient), sessions that are made on the
// endpoints (the managers' IAudioSessionNotification, which the sessions
// keep), each session's state and its end (IAudioSessionEvents), and any
// change under the privacy store's microphone key (RegNotifyChangeKeyValue).
// COM tells them on threads of its own, which only set an event; a wait
// watches those, the store's event and the parent's handle together. Made
// once, never destroyed: COM may call the listener while the process exits.
class WasapiChangeEvents final : public ChangeEvents {
 public:
  WasapiChangeEvents(WasapiAudioSessions& sessions, Win32ProcessServices& process);

  // Listens to what the last walk opened, and tells whether that is all.
  bool hearsChanges() override;
  Wake waitForChange(double seconds) override;

 private:
  bool followEndpoints();
  bool followSessions();

  WasapiAudioSessions& sessions_;
  Win32ProcessServices& process_;
  UniqueHandle told_;         // set by the listener
  WasapiListener* listener_;  // one reference held for ever
  StoreNotification store_;
  bool storeArmed_ = false;
  // What the listener is registered with: the device enumerator, and each
  // session by its instance id, with the generation of its endpoint's
  // manager.
  ComPtr<IMMDeviceEnumerator> endpointsHeard_;
  struct HeardSession {
    ComPtr<IAudioSessionControl> control;
    unsigned generation = 0;
  };
  std::map<std::wstring, HeardSession> sessionsHeard_;
  // A registration was just added: what it listens to is read again at once.
  bool lookAgain_ = false;
};

}  // namespace micwho::platform::windows
