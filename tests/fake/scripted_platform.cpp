/*
 * Answers audio, application and path queries from a list of prepared scans, and replaces output,
 * parent ids, sleeps and change events with recorded ones. A ScanScript is filled through chained
 * builder calls; ScriptedSystem looks queries up in the scan its index points to and logs each
 * call before answering it, failed ones included. Reading the default input device can advance
 * that index, so the order of a caller's reads decides which scan answers. RecordingProcess and
 * ScriptedChangeEvents share one simulated clock, which sleeps and waits push forward without real
 * time passing.
 */
#include "tests/fake/scripted_platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core_audio/audio_vocabulary.h"

namespace micwho::testing {

using platform::kAudioDevicePropertyDeviceIsAlive;
using platform::kAudioHardwarePropertyDefaultInputDevice;
using platform::kAudioHardwarePropertyProcessObjectList;
using platform::kAudioObjectSystemObject;
using platform::kAudioProcessPropertyIsRunningInput;
using platform::kAudioProcessPropertyPID;

bool ScanScript::names(AudioObjectID object) const {
  // Keys sort by object and then selector, so a search from selector 0 lands on the object's first
  // property if it has one. With properties only on objects 2 and 5, looking for 3 lands on 5, and
  // the comparison below rejects it.
  const auto first = properties.lower_bound({object, 0});
  return object == kAudioObjectSystemObject ||
         (first != properties.end() && first->first.first == object);
}

ScanScript& ScanScript::property(AudioObjectID object, std::uint32_t selector,
                                 PropertyScript script) {
  // Assignment replaces an earlier script for the same property, so a test can call liveDevice
  // first and then override one of its answers.
  properties[{object, selector}] = std::move(script);
  return *this;
}

ScanScript& ScanScript::value(AudioObjectID object, std::uint32_t selector, std::uint32_t value) {
  PropertyScript script;
  script.values = {value};
  return property(object, selector, std::move(script));
}

// The listed process objects get no properties here. Until capturing or property adds one, a query
// on such an object is answered as a bad object, although the list names it.
ScanScript& ScanScript::liveDevice(std::vector<AudioObjectID> processObjects) {
  value(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice, 2);
  value(2, kAudioDevicePropertyDeviceIsAlive, 1);
  PropertyScript list;
  list.values = std::move(processObjects);
  return property(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList,
                  std::move(list));
}

ScanScript& ScanScript::capturing(AudioObjectID object, std::int32_t pid) {
  value(object, kAudioProcessPropertyIsRunningInput, 1);
  // The pid is stored as its 32-bit pattern: -1 becomes 4294967295, and a reader copying the four
  // bytes into a signed integer gets -1 back.
  return value(object, kAudioProcessPropertyPID, static_cast<std::uint32_t>(pid));
}

const ScanScript& ScriptedSystem::current() const {
  // Static because a reference is returned. With no scans, the system object still exists but has
  // no properties, and every other object is unknown.
  static const ScanScript kNothing;
  if (scans.empty()) return kNothing;
  return scans[currentIndex()];
}

std::size_t ScriptedSystem::currentIndex() const {
  // scanIndex_ may run past the end, since reads of the default device advance it unchecked;
  // clamping here makes the last scan repeat. With 2 scans, an index of 5 gives 1.
  return scans.empty() ? 0 : std::min(scanIndex_, scans.size() - 1);
}

bool ScriptedSystem::moveOn() {
  // Unlike a default device read, this never steps beyond the last scan, and it also returns false
  // when there are no scans.
  if (scanIndex_ + 1 >= scans.size()) return false;
  ++scanIndex_;
  return true;
}

const PropertyScript* ScriptedSystem::find(AudioObjectID object, std::uint32_t selector) const {
  const auto& properties = current().properties;
  const auto found = properties.find({object, selector});
  // A property scripted with present set to false counts as missing here, yet it still makes names
  // accept its object. Queries then report an unknown property instead of a bad object.
  if (found == properties.end() || !found->second.present) return nullptr;
  return &found->second;
}

bool ScriptedSystem::wasAsked(PlatformCall::Kind kind, AudioObjectID object,
                              std::uint32_t selector) const {
  // Scope, element and the call's outcome are not compared, so a query that failed counts as asked
  // too.
  return std::any_of(calls.begin(), calls.end(), [&](const PlatformCall& call) {
    return call.kind == kind && call.object == object && call.selector == selector;
  });
}

std::size_t ScriptedSystem::count(PlatformCall::Kind kind) const {
  return static_cast<std::size_t>(std::count_if(
      calls.begin(), calls.end(), [kind](const PlatformCall& call) { return call.kind == kind; }));
}

bool ScriptedSystem::hasProperty(AudioObjectID object,
                                 const platform::AudioObjectPropertyAddress& address) {
  calls.push_back(
      {PlatformCall::Kind::hasProperty, object, address.selector, address.scope, address.element});
  return find(object, address.selector) != nullptr;
}

OSStatus ScriptedSystem::getPropertyDataSize(AudioObjectID object,
                                             const platform::AudioObjectPropertyAddress& address,
                                             std::uint32_t& dataSize) {
  calls.push_back({PlatformCall::Kind::dataSize, object, address.selector, address.scope,
                   address.element, dataSize});
  if (!current().names(object)) return platform::kAudioHardwareBadObjectError;
  const PropertyScript* script = find(object, address.selector);
  if (script == nullptr) return platform::kAudioHardwareUnknownPropertyError;
  if (script->sizeStatus != 0) return script->sizeStatus;
  // An explicit size wins even where it disagrees with the values, so a test can announce more or
  // less than the read delivers. Otherwise three values give 12 bytes. On the error returns above,
  // dataSize keeps what the caller passed in.
  dataSize = script->size.value_or(
      static_cast<std::uint32_t>(script->values.size() * sizeof(std::uint32_t)));
  return 0;
}

OSStatus ScriptedSystem::getPropertyData(AudioObjectID object,
                                         const platform::AudioObjectPropertyAddress& address,
                                         std::uint32_t& dataSize, void* data) {
  if (object == kAudioObjectSystemObject &&
      address.selector == kAudioHardwarePropertyDefaultInputDevice) {
    // The first such read only sets started_, so scan 0 answers it. Later ones advance before the
    // lookup below, so this read already gets the new scan's device, while a size query made just
    // before it is still answered from the old scan.
    if (started_ && scansMoveOn) ++scanIndex_;
    started_ = true;
  }
  calls.push_back({PlatformCall::Kind::data, object, address.selector, address.scope,
                   address.element, dataSize});
  if (!current().names(object)) return platform::kAudioHardwareBadObjectError;
  const PropertyScript* script = find(object, address.selector);
  if (script == nullptr) return platform::kAudioHardwareUnknownPropertyError;
  // A scripted failure comes before the buffer size check and leaves both data and dataSize
  // untouched.
  if (script->status != 0) return script->status;
  // The process object list is the one list among the properties read.
  if (address.selector != kAudioHardwarePropertyProcessObjectList &&
      dataSize < sizeof(std::uint32_t)) {
    return platform::kAudioHardwareBadPropertySizeError;
  }
  // Only whole values that fit are copied: three values read into 10 bytes give two, and dataSize
  // becomes 8.
  const std::size_t count =
      std::min<std::size_t>(script->values.size(), dataSize / sizeof(std::uint32_t));
  // A size scripted without values has no values to copy from.
  if (count > 0) std::memcpy(data, script->values.data(), count * sizeof(std::uint32_t));
  dataSize = static_cast<std::uint32_t>(count * sizeof(std::uint32_t));
  return 0;
}

std::optional<platform::RunningApplication> ScriptedSystem::runningApplication(std::int32_t pid) {
  calls.push_back({PlatformCall::Kind::application, 0, 0, 0, 0, 0, pid});
  const auto found = current().applications.find(pid);
  if (found == current().applications.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> ScriptedSystem::pathOf(std::int32_t pid) {
  calls.push_back({PlatformCall::Kind::path, 0, 0, 0, 0, 0, pid});
  const auto found = current().paths.find(pid);
  if (found == current().paths.end()) return std::nullopt;
  // As libproc hands it over: up to the first zero byte. An empty path is
  // still a success.
  return found->second.substr(0, found->second.find('\0'));
}

OSStatus ScriptedSystem::listenerStatus(AudioObjectID object, std::uint32_t selector) const {
  if (!current().names(object)) return platform::kAudioHardwareBadObjectError;
  const PropertyScript* script = find(object, selector);
  if (script == nullptr) return platform::kAudioHardwareUnknownPropertyError;
  return script->listenerStatus;
}

OSStatus ScriptedSystem::addPropertyListener(AudioObjectID object,
                                             const platform::AudioObjectPropertyAddress& address,
                                             platform::PropertyListener&) {
  calls.push_back(
      {PlatformCall::Kind::addListener, object, address.selector, address.scope, address.element});
  const OSStatus status = listenerStatus(object, address.selector);
  // Only an accepted listener is entered, while the call above is logged either way.
  if (status == 0) listening.insert({object, address.selector});
  return status;
}

OSStatus ScriptedSystem::removePropertyListener(AudioObjectID object,
                                                const platform::AudioObjectPropertyAddress& address,
                                                platform::PropertyListener&) {
  calls.push_back({PlatformCall::Kind::removeListener, object, address.selector, address.scope,
                   address.element});
  // The current scan is not consulted, so a listener can still be removed after its object has
  // vanished from the script. Erasing by iterator drops one registration; erasing by key would
  // drop every duplicate.
  const auto found = listening.find({object, address.selector});
  if (found == listening.end()) return platform::kAudioHardwareUnknownPropertyError;
  listening.erase(found);
  return 0;
}

std::vector<std::string> RecordingProcess::writesTo(int stream) const {
  std::vector<std::string> result;
  for (const Write& write : writes) {
    if (write.stream == stream) result.push_back(write.bytes);
  }
  return result;
}

std::string RecordingProcess::standardOutput() const {
  std::string all;
  for (const std::string& bytes : writesTo(1)) all += bytes;
  return all;
}

std::string RecordingProcess::standardError() const {
  std::string all;
  for (const std::string& bytes : writesTo(2)) all += bytes;
  return all;
}

platform::WriteResult RecordingProcess::writeStandardOutput(std::string_view bytes) {
  // Refused attempts are counted too, so once the limit is reached every later write fails as
  // well. With outputEndsAtWrite at 2, writes 0 and 1 are recorded and the third is refused
  // without entering writes.
  const std::size_t index = outputWriteAttempts++;
  if (outputEndsAtWrite && index >= *outputEndsAtWrite) {
    return {outputEndsWith, "write to standard output: scripted"};
  }
  writes.push_back({1, std::string(bytes)});
  return {};
}

void RecordingProcess::writeStandardError(std::string_view bytes) {
  // Both streams go into the same list, which preserves their order relative to each other.
  writes.push_back({2, std::string(bytes)});
}

std::int32_t RecordingProcess::parentProcessID() {
  // With parent ids 100 and 1, the calls answer 100, 1, 1 and so on.
  const std::size_t index = std::min(parentCalls_++, parentIDs.size() - 1);
  return parentIDs[index];
}

platform::Wake RecordingProcess::sleepFor(double seconds) {
  sleeps.push_back(seconds);
  clock += seconds;
  return platform::Wake::timedOut;
}

platform::Wake ScriptedChangeEvents::waitForChange(double seconds) {
  waits.push_back(seconds);
  double& clock = process_.clock;
  // Only the front entry is examined, so the script must be in time order. At clock 10 with a wait
  // of 5, an entry at 12 or exactly 15 is delivered; one at 16 stays queued and the wait times out
  // at 15. An infinite wait reaches any finite time.
  if (!script.empty() && script.front().at <= clock + seconds) {
    // An entry whose time has already passed is delivered at once, and the maximum keeps the clock
    // from running backwards.
    clock = std::max(clock, script.front().at);
    const platform::Wake wake = script.front().wake;
    script.pop_front();
    return wake;
  }
  if (std::isfinite(seconds)) {
    clock += seconds;
    return platform::Wake::timedOut;
  }
  // Nothing more is scripted to happen, and the wait has no end: something
  // changes a second later, so that a test ends the watch by its parent ids.
  clock += 1;
  return platform::Wake::changed;
}

}  // namespace micwho::testing
