#pragma once

#include <cstdint>
#include <optional>

#include "platform/windows/hresult_error.h"

namespace micwho::platform::windows {

// What the audio engine answers for a device that went away during the calls
// (unplugged, disabled), and while its service is not running (stopped, or
// restarting). AUDCLNT_E_DEVICE_INVALIDATED and AUDCLNT_E_SERVICE_NOT_RUNNING.
inline constexpr HResult kDeviceInvalidated = static_cast<HResult>(0x88890004u);
inline constexpr HResult kServiceNotRunning = static_cast<HResult>(0x88890010u);

// The audio engine's sessions on its capture endpoints, asked in the order of
// WASAPI's own calls. Each answer is the status of the last call made for
// it, named as Windows names it, so that a failure tells which call failed.
// An implementation keeps what one walk opened until the next walk starts.
class AudioSessions {
 public:
  virtual ~AudioSessions() = default;

  // IMMDeviceEnumerator::EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE)
  // and IMMDeviceCollection::GetCount. Starts a walk.
  virtual CallResult activeCaptureEndpoints(std::uint32_t& count) = 0;

  // IMMDeviceCollection::Item, IMMDevice::Activate(IAudioSessionManager2),
  // IAudioSessionManager2::GetSessionEnumerator and
  // IAudioSessionEnumerator::GetCount.
  virtual CallResult sessions(std::uint32_t endpoint, std::int32_t& count) = 0;

  // IAudioSessionEnumerator::GetSession and IAudioSessionControl::GetState:
  // whether the session is AudioSessionStateActive, that is, streams now.
  virtual CallResult sessionActive(std::uint32_t endpoint, std::int32_t session, bool& active) = 0;

  // IAudioSessionControl2::IsSystemSoundsSession and GetProcessId. No pid
  // for the system sounds session; for a session that spans processes
  // (AUDCLNT_S_NO_SINGLE_PROCESS), the pid of the process that made it.
  virtual CallResult sessionProcess(std::uint32_t endpoint, std::int32_t session,
                                    std::optional<std::uint32_t>& pid) = 0;
};

}  // namespace micwho::platform::windows
