#include "platform/pulse/pulse_system.h"

#include <algorithm>
#include <cstring>

#include "platform/audio_vocabulary.h"
#include "platform/linux/flatpak_info.h"
#include "platform/linux/proc_kernel_facts.h"

namespace micwho::platform::pulse {
namespace {

constexpr AudioObjectID kDefaultSourceObject = 2;
constexpr AudioObjectID kFirstProcessObject = 3;

OSStatus writeValue(std::uint32_t value, std::uint32_t& dataSize, void* data) {
  if (dataSize < sizeof value) return kAudioHardwareBadPropertySizeError;
  std::memcpy(data, &value, sizeof value);
  dataSize = sizeof value;
  return 0;
}

}  // namespace

OSStatus PulseSystem::refresh() {
  view_ = CaptureView{};
  const int error = connection_.readServerState(state_);
  if (error != 0) {
    state_ = ServerState{};
    return error;
  }
  // The kernel is asked afresh for every scan, and only as far as the
  // capturing clients need.
  const std::optional<OwnConnection>& own = connection_.ownConnection();
  ProcKernelFacts kernel(own ? std::optional<std::uint32_t>(own->inode) : std::nullopt);
  view_ = viewOf(state_, own ? own->serverPID : 0, kernel, serverPeers_);
  return 0;
}

const CaptureView::ProcessObject* PulseSystem::processObject(AudioObjectID object) const {
  if (object < kFirstProcessObject || object - kFirstProcessObject >= view_.processObjects.size()) {
    return nullptr;
  }
  return &view_.processObjects[object - kFirstProcessObject];
}

bool PulseSystem::hasValue(AudioObjectID object, std::uint32_t selector) const {
  if (object == kAudioObjectSystemObject) {
    return selector == kAudioHardwarePropertyDefaultInputDevice ||
           selector == kAudioHardwarePropertyProcessObjectList;
  }
  if (object == kDefaultSourceObject)
    return selector == kAudioDevicePropertyDeviceIsAlive && view_.hasCaptureSource;
  const auto* process = processObject(object);
  if (process == nullptr) return false;
  return selector == kAudioProcessPropertyIsRunningInput ||
         (selector == kAudioProcessPropertyPID && process->pid.has_value());
}

bool PulseSystem::hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  return hasValue(object, address.selector);
}

OSStatus PulseSystem::getPropertyDataSize(AudioObjectID object,
                                          const AudioObjectPropertyAddress& address,
                                          std::uint32_t& dataSize) {
  if (!hasValue(object, address.selector)) return kAudioHardwareUnknownPropertyError;
  dataSize = address.selector == kAudioHardwarePropertyProcessObjectList
                 ? static_cast<std::uint32_t>(view_.processObjects.size() * sizeof(AudioObjectID))
                 : sizeof(std::uint32_t);
  return 0;
}

OSStatus PulseSystem::getPropertyData(AudioObjectID object,
                                      const AudioObjectPropertyAddress& address,
                                      std::uint32_t& dataSize, void* data) {
  if (object == kAudioObjectSystemObject &&
      address.selector == kAudioHardwarePropertyDefaultInputDevice) {
    if (const OSStatus error = refresh(); error != 0) return error;
    return writeValue(view_.hasCaptureSource ? kDefaultSourceObject : 0, dataSize, data);
  }
  if (!hasValue(object, address.selector)) return kAudioHardwareUnknownPropertyError;

  if (address.selector == kAudioHardwarePropertyProcessObjectList) {
    const std::size_t fits =
        std::min<std::size_t>(dataSize / sizeof(AudioObjectID), view_.processObjects.size());
    auto* ids = static_cast<AudioObjectID*>(data);
    for (std::size_t i = 0; i < fits; ++i) {
      ids[i] = kFirstProcessObject + static_cast<AudioObjectID>(i);
    }
    dataSize = static_cast<std::uint32_t>(fits * sizeof(AudioObjectID));
    return 0;
  }
  if (address.selector == kAudioDevicePropertyDeviceIsAlive) return writeValue(1, dataSize, data);
  const auto* process = processObject(object);
  if (address.selector == kAudioProcessPropertyIsRunningInput)
    return writeValue(process->pid ? 1 : 0, dataSize, data);
  return writeValue(static_cast<std::uint32_t>(*process->pid), dataSize, data);
}

// The sandbox's application id is Flatpak's word; the server's portal id
// comes next, and what the client calls itself last.
std::optional<RunningApplication> PulseSystem::runningApplication(std::int32_t pid) {
  const ClientState* client = view_.clientOf(pid);
  if (client == nullptr) return std::nullopt;
  std::optional<std::string> bundleID = sandboxApplicationID(pid);
  if (!bundleID) bundleID = client->portalAppID ? client->portalAppID : client->applicationID;
  return RunningApplication{client->applicationName, std::move(bundleID), std::nullopt};
}

bool PulseSystem::hearsChanges() { return connection_.subscribed() && end_.hearsParentExit(); }

Wake PulseSystem::waitForChange(double seconds) { return connection_.waitForChange(seconds); }

}  // namespace micwho::platform::pulse
