#include "platform/pulse/pulse_system.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/audio_vocabulary.h"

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
  // capturing clients need. The server is most likely where it was.
  std::vector<std::int32_t> serverHints = pulseServerRecords(state_);
  if (lastServer_ > 0) serverHints.push_back(lastServer_);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  kernel_ = std::make_unique<ProcKernelFacts>(connection_.ownConnection(), std::move(serverHints),
                                              runtime != nullptr ? runtime : "");
  view_ = viewOf(state_, *kernel_, serverPeers_);
  if (!view_.capturers.empty()) lastServer_ = kernel_->serverPID();
  return 0;
}

const CaptureView::Capturer* PulseSystem::processObject(AudioObjectID object) const {
  if (object < kFirstProcessObject || object - kFirstProcessObject >= view_.capturers.size()) {
    return nullptr;
  }
  return &view_.capturers[object - kFirstProcessObject];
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
  return selector == kAudioProcessPropertyIsRunningInput || selector == kAudioProcessPropertyPID;
}

bool PulseSystem::hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  return hasValue(object, address.selector);
}

OSStatus PulseSystem::getPropertyDataSize(AudioObjectID object,
                                          const AudioObjectPropertyAddress& address,
                                          std::uint32_t& dataSize) {
  if (!hasValue(object, address.selector)) return kAudioHardwareUnknownPropertyError;
  dataSize = address.selector == kAudioHardwarePropertyProcessObjectList
                 ? static_cast<std::uint32_t>(view_.capturers.size() * sizeof(AudioObjectID))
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
        std::min<std::size_t>(dataSize / sizeof(AudioObjectID), view_.capturers.size());
    auto* ids = static_cast<AudioObjectID*>(data);
    for (std::size_t i = 0; i < fits; ++i) {
      ids[i] = kFirstProcessObject + static_cast<AudioObjectID>(i);
    }
    dataSize = static_cast<std::uint32_t>(fits * sizeof(AudioObjectID));
    return 0;
  }
  if (address.selector == kAudioDevicePropertyDeviceIsAlive) return writeValue(1, dataSize, data);
  const auto* process = processObject(object);
  if (address.selector == kAudioProcessPropertyIsRunningInput) return writeValue(1, dataSize, data);
  return writeValue(static_cast<std::uint32_t>(process->pid), dataSize, data);
}

// The sandbox's application id is Flatpak's word, checked against Flatpak's
// record; else what the client calls itself. PipeWire's portal id is left
// out: it is read from the same /.flatpak-info without that check. A process
// that no client's words describe is known by what the kernel says alone.
std::optional<RunningApplication> PulseSystem::runningApplication(std::int32_t pid) {
  if (!kernel_) return std::nullopt;
  const ClientState* client = view_.clientOf(pid);
  RunningApplication application;
  application.bundleIdentifier = kernel_->sandboxApplicationID(pid);
  if (client != nullptr) {
    application.localizedName = client->applicationName;
    if (!application.bundleIdentifier) application.bundleIdentifier = client->applicationID;
  }
  if (const ProcessIdentity* identity = kernel_->identityOf(pid);
      identity != nullptr && !identity->executable.empty()) {
    application.executablePath = identity->executable;
  }
  return application;
}

bool PulseSystem::hearsChanges() { return connection_.subscribed() && end_.hearsParentExit(); }

Wake PulseSystem::waitForChange(double seconds) { return connection_.waitForChange(seconds); }

}  // namespace micwho::platform::pulse
