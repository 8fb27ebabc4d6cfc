#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/audio_sessions.h"
#include "tests/fake/scripted_platform.h"

namespace micwho::testing {

// The audio engine's sessions read from a scenario of the scripted system,
// the same files that drive the scripted platform and the simulated Mac. The
// default input device, alive, is the one active capture endpoint; its
// process objects are its sessions, a running input an active session and
// the object's pid the session's process. Each status the scenario gives a
// HAL read is answered by the WASAPI call that stands where that read stands
// (kCallForRead), so a scenario fails at the same point in both backends.
class ScriptedAudioSessions final : public platform::windows::AudioSessions {
 public:
  explicit ScriptedAudioSessions(ScriptedSystem& system) : system_(system) {}

  platform::windows::CallResult activeCaptureEndpoints(std::uint32_t& count) override;
  platform::windows::CallResult sessions(std::uint32_t endpoint, std::int32_t& count) override;
  platform::windows::CallResult sessionActive(std::uint32_t endpoint, std::int32_t session,
                                              bool& active) override;
  platform::windows::CallResult sessionProcess(std::uint32_t endpoint, std::int32_t session,
                                               std::optional<std::uint32_t>& pid) override;

 private:
  ScriptedSystem& system_;
  std::optional<platform::AudioObjectID> device_;
  std::vector<platform::AudioObjectID> sessionObjects_;
};

// The WASAPI call that answers where the HAL's read of that name failed.
extern const std::map<std::string, const char*> kCallForRead;

}  // namespace micwho::testing
