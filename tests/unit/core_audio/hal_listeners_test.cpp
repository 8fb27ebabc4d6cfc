/*
 * Checks which property listeners are held after each scan of a scripted audio system. A
 * ScanScript says what the system answers, the capture scan reads it, and follow() turns the
 * objects read into listeners added or removed on the fake system. The tests then compare the set
 * left there, follow()'s outcome and the counts of add and remove calls. One HalListeners lives
 * through a whole test, so each step starts from the listeners the step before it left.
 */
#include "platform/core_audio/hal_listeners.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "platform/core_audio/audio_vocabulary.h"
#include "tests/fake/fake_platform.h"

namespace micwho {
namespace {

using platform::AudioObjectID;
using platform::kAudioDevicePropertyDeviceIsAlive;
using platform::kAudioHardwarePropertyDefaultInputDevice;
using platform::kAudioHardwarePropertyProcessObjectList;
using platform::kAudioObjectSystemObject;
using platform::kAudioProcessPropertyIsRunningInput;
using testing::PlatformCall;
using testing::PropertyScript;
using testing::ScanScript;
using Property = std::pair<AudioObjectID, std::uint32_t>;

constexpr Property kDefaultDevice{kAudioObjectSystemObject,
                                  kAudioHardwarePropertyDefaultInputDevice};
constexpr Property kProcessList{kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList};

Property alive(AudioObjectID device) { return {device, kAudioDevicePropertyDeviceIsAlive}; }
Property running(AudioObjectID object) { return {object, kAudioProcessPropertyIsRunningInput}; }

// Ignores every notice: these tests judge the listeners by what follow() returns and what the fake
// system holds, not by notices delivered.
struct NoOne final : platform::PropertyListener {
  void propertiesChanged() noexcept override {}
};

// Each step scans the system as it is scripted now, then follows what the
// scan read.
class HalListenersTest : public ::testing::Test {
 protected:
  platform::HalListeners::Outcome scanAndFollow(ScanScript scan) {
    // The one scan replaces whatever was scripted before, so objects of an earlier step are gone
    // unless this step names them again.
    fake.system.scans = {std::move(scan)};
    (void)fake.capture.capturingProcesses();
    // Needs the scan above to have run first, since it follows the objects which that scan read.
    return listeners.follow(fake.capture.objectsRead());
  }

  // A set makes the comparison independent of the order in which listeners were added, but it also
  // hides duplicates. That is why the first test compares the size of the underlying container as
  // well.
  std::set<Property> listening() const {
    return {fake.system.listening.begin(), fake.system.listening.end()};
  }

  std::size_t calls(PlatformCall::Kind kind) const { return fake.system.count(kind); }

  testing::FakePlatform fake;
  NoOne told;
  // Built from the two members above, so it must stay declared after them: members are initialised
  // in order of declaration and destroyed in reverse.
  platform::HalListeners listeners{fake.system, told};
};

// Scripts a healthy system: `device` is the default input, it is alive, and each object is
// capturing. Tests that need something else override single properties of the result. Each
// object's own number is also the int paired with it, which keeps those distinct.
ScanScript devicesAndObjects(AudioObjectID device, std::vector<AudioObjectID> objects) {
  ScanScript scan;
  scan.liveDevice(objects);
  scan.value(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice, device);
  scan.value(device, kAudioDevicePropertyDeviceIsAlive, 1);
  for (const AudioObjectID object : objects) scan.capturing(object, static_cast<int>(object));
  return scan;
}

TEST_F(HalListenersTest, ListensToWhatDecidesTheAnswerAndNothingElse) {
  struct Case {
    const char* what;
    ScanScript scan;
    // The full set after the step, not the change it makes. Going from {10, 11} to {11} therefore
    // also proves that the listener on 10 was removed.
    std::set<Property> expected;
  };
  ScanScript deadDevice = devicesAndObjects(2, {10});
  // Relies on a later value for a property standing in place of the earlier one, here the 1 that
  // devicesAndObjects scripted.
  deadDevice.value(2, kAudioDevicePropertyDeviceIsAlive, 0);
  ScanScript noDevice = devicesAndObjects(2, {10});
  noDevice.value(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice, 0);
  ScanScript unfilledIds = devicesAndObjects(2, {10});
  PropertyScript list;
  // The list claims 8 bytes, room for two 32-bit ids, but supplies only the value 10. The second
  // id must lead to no listener, so just running(10) is expected.
  list.size = 8;
  list.values = {10};
  unfilledIds.property(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList, list);
  const std::vector<Case> cases = {
      {"two process objects",
       devicesAndObjects(2, {10, 11}),
       {kDefaultDevice, kProcessList, alive(2), running(10), running(11)}},
      {"one of them gone",
       devicesAndObjects(2, {11}),
       {kDefaultDevice, kProcessList, alive(2), running(11)}},
      {"another device",
       devicesAndObjects(3, {11, 12}),
       {kDefaultDevice, kProcessList, alive(3), running(11), running(12)}},
      // Its process objects decide nothing until the device is alive again.
      {"a dead device", deadDevice, {kDefaultDevice, kProcessList, alive(2)}},
      {"no device", noDevice, {kDefaultDevice, kProcessList}},
      {"an id the list read left unfilled",
       unfilledIds,
       {kDefaultDevice, kProcessList, alive(2), running(10)}},
  };
  // The cases are steps of one sequence and their order matters: "another device", for example,
  // has to drop alive(2) and keep running(11) from the step before.
  for (const Case& step : cases) {
    SCOPED_TRACE(step.what);
    const auto outcome = scanAndFollow(step.scan);
    EXPECT_TRUE(outcome.complete);
    EXPECT_EQ(listening(), step.expected);
    // Each property has one listener, however often it is followed.
    EXPECT_EQ(fake.system.listening.size(), step.expected.size());
  }
}

TEST_F(HalListenersTest, TellsOfAListenerAddedOnlyWhenOneWas) {
  // Nothing is listened to yet, so this first follow adds the listeners for the default device,
  // the process list, device 2 and object 10.
  EXPECT_TRUE(scanAndFollow(devicesAndObjects(2, {10})).added);
  const std::size_t added = calls(PlatformCall::Kind::addListener);
  EXPECT_FALSE(scanAndFollow(devicesAndObjects(2, {10})).added);
  // The flag alone could hide a listener registered again, so the number of add calls must stand
  // still too.
  EXPECT_EQ(calls(PlatformCall::Kind::addListener), added);
  EXPECT_TRUE(scanAndFollow(devicesAndObjects(2, {10, 11})).added);
  // Losing one is no reason to look again.
  EXPECT_FALSE(scanAndFollow(devicesAndObjects(2, {11})).added);
}

TEST_F(HalListenersTest, AListenerRefusedIsIncompleteAndTriedAgain) {
  ScanScript refused = devicesAndObjects(2, {10, 11});
  PropertyScript running10;
  running10.values = {1};
  // A status other than zero makes the fake refuse this one listener, while the property's value
  // can still be read.
  running10.listenerStatus = -50;
  refused.property(10, kAudioProcessPropertyIsRunningInput, running10);

  const auto first = scanAndFollow(refused);
  EXPECT_FALSE(first.complete);
  EXPECT_EQ(listening(), (std::set<Property>{kDefaultDevice, kProcessList, alive(2), running(11)}));
  const std::size_t tries = calls(PlatformCall::Kind::addListener);
  EXPECT_FALSE(scanAndFollow(refused).complete);
  // Exactly one more call: the refused listener is tried again, and the four already in place are
  // not. Refused calls count here as well.
  EXPECT_EQ(calls(PlatformCall::Kind::addListener), tries + 1);

  // This script sets no listener status for object 10, so the same property is now accepted, and
  // that one listener is enough to make `added` true.
  const auto accepted = scanAndFollow(devicesAndObjects(2, {10, 11}));
  EXPECT_TRUE(accepted.complete);
  EXPECT_TRUE(accepted.added);
  EXPECT_EQ(listening().count(running(10)), 1U);
}

TEST_F(HalListenersTest, ObjectsThatComeAndGoForHoursLeaveNoListenerBehind) {
  // 2500 rounds in which both objects are new each time and the device cycles through 2, 3 and 4,
  // so every round has to replace three listeners and keep two.
  for (AudioObjectID first = 100; first < 5100; first += 2) {
    scanAndFollow(devicesAndObjects(2 + first % 3, {first, first + 1}));
  }
  // The last round has first = 5098. 5098 % 3 is 1, so the device is 3, with objects 5098 and
  // 5099.
  EXPECT_EQ(listening(), (std::set<Property>{kDefaultDevice, kProcessList, alive(2 + 5098 % 3),
                                             running(5098), running(5099)}));
  // No add is refused here, so adds minus removes is the number still held: two on the system
  // object, one on the device and two on the objects.
  EXPECT_EQ(calls(PlatformCall::Kind::addListener) - calls(PlatformCall::Kind::removeListener), 5U);
}

}  // namespace
}  // namespace micwho
