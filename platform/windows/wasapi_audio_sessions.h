#pragma once

#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include <string>
#include <vector>

#include "platform/windows/audio_sessions.h"
#include "platform/windows/com_ptr.h"

namespace micwho::platform::windows {

// The audio engine's sessions through WASAPI's COM interfaces, on the
// process's multithreaded apartment. What a walk opened stays open until the
// next one, for the change events to listen to.
class WasapiAudioSessions final : public AudioSessions {
 public:
  struct Endpoint {
    std::wstring id;
    ComPtr<IAudioSessionManager2> manager;
    ComPtr<IAudioSessionEnumerator> sessions;
  };

  CallResult activeCaptureEndpoints(std::uint32_t& count) override;
  CallResult sessions(std::uint32_t endpoint, std::int32_t& count) override;
  CallResult sessionActive(std::uint32_t endpoint, std::int32_t session, bool& active) override;
  CallResult sessionProcess(std::uint32_t endpoint, std::int32_t session,
                            std::optional<std::uint32_t>& pid) override;

  // Null until a walk has made it.
  IMMDeviceEnumerator* enumerator() const { return enumerator_.get(); }
  // The endpoints whose sessions the last walk listed.
  const std::vector<Endpoint>& endpointsOpened() const { return endpoints_; }

 private:
  CallResult control(std::uint32_t endpoint, std::int32_t session,
                     ComPtr<IAudioSessionControl2>& control);

  bool comStarted_ = false;
  ComPtr<IMMDeviceEnumerator> enumerator_;
  ComPtr<IMMDeviceCollection> collection_;
  std::vector<Endpoint> endpoints_;
};

}  // namespace micwho::platform::windows
