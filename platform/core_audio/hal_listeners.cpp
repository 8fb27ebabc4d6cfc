#include "platform/core_audio/hal_listeners.h"

#include <algorithm>
#include <iterator>

#include "platform/core_audio/audio_vocabulary.h"

namespace micwho::platform {
namespace {

// The id the service uses for no object at all; a list read may leave it.
constexpr AudioObjectID kNoObject = 0;

AudioObjectPropertyAddress addressOf(std::uint32_t selector) {
  return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

}  // namespace

HalListeners::Outcome HalListeners::follow(const HalObjects& objects) {
  std::set<Property> wanted{{kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice},
                            {kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList}};
  if (objects.device) wanted.insert({*objects.device, kAudioDevicePropertyDeviceIsAlive});
  for (const AudioObjectID object : objects.processObjects) {
    if (object != kNoObject) wanted.insert({object, kAudioProcessPropertyIsRunningInput});
  }

  std::set<Property> gone;
  std::set_difference(held_.begin(), held_.end(), wanted.begin(), wanted.end(),
                      std::inserter(gone, gone.end()));
  for (const auto& [object, selector] : gone) {
    // The object may no longer exist, and the service forgets its listeners
    // with it; whatever the removal answers, this one is no longer held.
    (void)audio_.removePropertyListener(object, addressOf(selector), listener_);
    held_.erase({object, selector});
  }

  Outcome outcome;
  for (const auto& [object, selector] : wanted) {
    if (held_.count({object, selector}) != 0) continue;
    if (audio_.addPropertyListener(object, addressOf(selector), listener_) == noErr) {
      held_.insert({object, selector});
      outcome.added = true;
    } else {
      outcome.complete = false;
    }
  }
  return outcome;
}

}  // namespace micwho::platform
