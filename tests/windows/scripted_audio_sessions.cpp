#include "tests/windows/scripted_audio_sessions.h"

#include <utility>

#include "platform/core_audio/audio_vocabulary.h"
#include "platform/core_audio/os_status_error.h"
#include "platform/core_audio/property_reads.h"

namespace micwho::testing {
namespace {

using platform::kAudioObjectPropertyScopeGlobal;
using platform::windows::CallResult;

// Runs one of the HAL's reads; a status it fails with is the HRESULT of the
// call that stands in its place. Any status but noErr is a failure, and an
// HRESULT is one only with its severity bit set, which a positive status
// gains.
template <typename Read>
CallResult asCall(Read&& read) {
  try {
    std::forward<Read>(read)();
    return {};
  } catch (const platform::OSStatusError& error) {
    const auto severity = static_cast<std::uint32_t>(error.status()) | 0x80000000u;
    return {static_cast<platform::windows::HResult>(severity), kCallForRead.at(error.operation())};
  }
}

}  // namespace

const std::map<std::string, const char*> kCallForRead = {
    {"read default input device", "IMMDeviceEnumerator::EnumAudioEndpoints"},
    {"read property 1818850926", "IMMDeviceCollection::GetCount"},
    {"read object list size", "IAudioSessionEnumerator::GetCount"},
    {"read object list", "IAudioSessionManager2::GetSessionEnumerator"},
    {"read property 1885958761", "IAudioSessionControl::GetState"},
    {"read process pid", "IAudioSessionControl2::GetProcessId"},
};

CallResult ScriptedAudioSessions::activeCaptureEndpoints(std::uint32_t& count) {
  count = 0;
  device_.reset();
  sessionObjects_.clear();
  return asCall([&] {
    const auto device = platform::defaultInputDeviceID(system_);
    if (device &&
        platform::readUInt32Property(system_, *device, platform::kAudioDevicePropertyDeviceIsAlive,
                                     kAudioObjectPropertyScopeGlobal) != 0) {
      device_ = device;
      count = 1;
    }
  });
}

CallResult ScriptedAudioSessions::sessions(std::uint32_t, std::int32_t& count) {
  count = 0;
  return asCall([&] {
    sessionObjects_ = platform::readAudioObjectIDs(
        system_, platform::kAudioObjectSystemObject,
        platform::kAudioHardwarePropertyProcessObjectList, kAudioObjectPropertyScopeGlobal);
    count = static_cast<std::int32_t>(sessionObjects_.size());
  });
}

CallResult ScriptedAudioSessions::sessionActive(std::uint32_t, std::int32_t session, bool& active) {
  active = false;
  return asCall([&] {
    active =
        platform::readUInt32Property(system_, sessionObjects_.at(static_cast<std::size_t>(session)),
                                     platform::kAudioProcessPropertyIsRunningInput,
                                     kAudioObjectPropertyScopeGlobal) != 0;
  });
}

// A pid the HAL leaves out (none, or not positive) stands for the system
// sounds session, which has none.
CallResult ScriptedAudioSessions::sessionProcess(std::uint32_t, std::int32_t session,
                                                 std::optional<std::uint32_t>& pid) {
  pid.reset();
  return asCall([&] {
    const auto read =
        platform::readPIDProperty(system_, sessionObjects_.at(static_cast<std::size_t>(session)),
                                  platform::kAudioProcessPropertyPID);
    if (read) pid = static_cast<std::uint32_t>(*read);
  });
}

}  // namespace micwho::testing
