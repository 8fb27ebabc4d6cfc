/*
 * Drives the Core Audio wrapper against the simulated HAL and compares what the HAL recorded with
 * what the caller passed, and what came back with what the scan scripted. The fixture's tests
 * share one process-wide Mac, so the set-up resets it and scripts a device, a process list and a
 * pid before each. Errors are compared as plain status codes, and listeners by invoking the
 * procedure the HAL holds. The last test goes through the whole platform instead and looks at the
 * order of its HAL calls.
 */
#include "platform/macos/core_audio_hardware.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/core_audio/audio_vocabulary.h"
#include "platform/system_platform.h"
#include "tests/macos/sim/simulated_mac.h"

namespace micwho {
namespace {

using platform::AudioObjectID;
using platform::fourCharCode;
using platform::kAudioHardwarePropertyDefaultInputDevice;
using platform::kAudioHardwarePropertyProcessObjectList;
using platform::kAudioObjectPropertyScopeGlobal;
using platform::kAudioObjectSystemObject;
using platform::kAudioProcessPropertyPID;
using platform::OSStatus;
using testing::HalCall;
using testing::HalListener;
using testing::PropertyScript;
using testing::simulatedMac;
using Kind = HalCall::Kind;

constexpr AudioObjectID kProcess = 10;
constexpr platform::AudioObjectPropertyAddress kList{kAudioHardwarePropertyProcessObjectList,
                                                     kAudioObjectPropertyScopeGlobal, 0};
// Scope and element differ from the global scope and element 0 of kList, so a wrapper that filled
// in defaults instead of passing the address on would fail the comparison.
constexpr platform::AudioObjectPropertyAddress kPid{kAudioProcessPropertyPID, fourCharCode("inpt"),
                                                    7};

OSStatus code(const char (&text)[5]) { return static_cast<OSStatus>(fourCharCode(text)); }

class CoreAudioHardwareTest : public ::testing::Test {
 protected:
  void SetUp() override { freshScan(); }

  // A live device, three process objects, and one pid.
  void freshScan() {
    // Assigning a new Mac also drops recorded calls and listeners, which the counts in the tests
    // rely on; it has no scans, so one must be added before scan() can take the front.
    simulatedMac() = {};
    testing::ScanScript& scan = simulatedMac().system.addScan();
    scan.liveDevice({10, 11, 12});
    scan.value(kProcess, kAudioProcessPropertyPID, 4242);
  }

  testing::ScanScript& scan() { return simulatedMac().system.scans.front(); }
  HalCall lastCall() const { return simulatedMac().halCalls.back(); }

  platform::macos::CoreAudioHardware hal;
};

TEST_F(CoreAudioHardwareTest, PassesObjectAndAddressWithNoQualifier) {
  std::int32_t pid = 0;
  std::uint32_t size = sizeof(pid);
  EXPECT_TRUE(hal.hasProperty(kProcess, kPid));
  EXPECT_EQ(hal.getPropertyDataSize(kProcess, kPid, size), 0);
  EXPECT_EQ(hal.getPropertyData(kProcess, kPid, size, &pid), 0);
  EXPECT_EQ(pid, 4242);
  for (const Kind kind : {Kind::hasProperty, Kind::dataSize, Kind::data}) {
    const std::vector<HalCall> calls = simulatedMac().callsOf(kind);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].object, kProcess);
    EXPECT_EQ(calls[0].address.selector, kPid.selector);
    EXPECT_EQ(calls[0].address.scope, kPid.scope);
    EXPECT_EQ(calls[0].address.element, kPid.element);
    EXPECT_EQ(calls[0].qualifierSize, 0u);
    EXPECT_EQ(calls[0].qualifier, nullptr);
  }
  // The recorded pointer is the caller's own, so the value is read straight into pid with no
  // buffer in between.
  EXPECT_EQ(simulatedMac().callsOf(Kind::data)[0].data, &pid);
}

// The size is the buffer's on the way in and the bytes written on the way
// back: each case gives a buffer of some size for a list of three ids.
TEST_F(CoreAudioHardwareTest, HandsTheDataSizeOverAndReadsItBack) {
  struct Case {
    std::uint32_t given;
    std::uint32_t written;
    std::vector<AudioObjectID> ids;
  };
  // Only whole 4-byte ids are written: 7 bytes hold one, so 4 come back and the other slots keep
  // their zeros, while 16 bytes still yield just the 12 of three ids.
  const Case cases[] = {{12, 12, {10, 11, 12, 0}},
                        {16, 12, {10, 11, 12, 0}},
                        {8, 8, {10, 11, 0, 0}},
                        {7, 4, {10, 0, 0, 0}},
                        {0, 0, {0, 0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    std::vector<AudioObjectID> ids(4, 0);
    std::uint32_t size = c.given;
    EXPECT_EQ(hal.getPropertyData(kAudioObjectSystemObject, kList, size, ids.data()), 0);
    EXPECT_EQ(lastCall().sizeIn, c.given);
    EXPECT_EQ(size, c.written);
    EXPECT_EQ(ids, c.ids);
  }

  // 99 matches no expected answer, so it shows that the query overwrites the size: three ids of 4
  // bytes make 12.
  std::uint32_t size = 99;
  EXPECT_EQ(hal.getPropertyDataSize(kAudioObjectSystemObject, kList, size), 0);
  EXPECT_EQ(size, 12u);
  // A scripted size overrides the one worked out from the value, so the query now gives 20 with
  // the list itself unchanged.
  scan().properties[{kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList}].size = 20;
  EXPECT_EQ(hal.getPropertyDataSize(kAudioObjectSystemObject, kList, size), 0);
  EXPECT_EQ(size, 20u);
}

TEST_F(CoreAudioHardwareTest, HandsEveryStatusBackUntouched) {
  struct Case {
    const char* what;
    OSStatus expected;
    bool sizeQuery;
    AudioObjectID object;
    std::uint32_t size;
    void (*script)(PropertyScript&, OSStatus);
  };
  const auto none = [](PropertyScript&, OSStatus) {};
  const auto failData = [](PropertyScript& p, OSStatus s) { p.status = s; };
  const auto failSize = [](PropertyScript& p, OSStatus s) { p.sizeStatus = s; };
  const auto lacking = [](PropertyScript& p, OSStatus) { p.present = false; };
  const Case cases[] = {
      {"scripted, data", -50, false, kProcess, 4, failData},
      {"scripted, size", -50, true, kProcess, 4, failSize},
      {"lowest, data", INT32_MIN, false, kProcess, 4, failData},
      {"lowest, size", INT32_MIN, true, kProcess, 4, failSize},
      {"positive, data", code("nope"), false, kProcess, 4, failData},
      {"positive, size", code("nope"), true, kProcess, 4, failSize},
      {"an unknown object, data", code("!obj"), false, 99, 4, none},
      {"an unknown object, size", code("!obj"), true, 99, 4, none},
      {"a property the object lacks, data", code("who?"), false, kProcess, 4, lacking},
      {"a property the object lacks, size", code("who?"), true, kProcess, 4, lacking},
      {"a buffer too small for the value", code("!siz"), false, kProcess, 3, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a reset, a failure scripted for one case would still be in place for the next.
    freshScan();
    c.script(scan().properties[{kProcess, kAudioProcessPropertyPID}], c.expected);
    std::uint32_t size = c.size;
    std::int32_t pid = 0;
    const OSStatus status = c.sizeQuery ? hal.getPropertyDataSize(c.object, kPid, size)
                                        : hal.getPropertyData(c.object, kPid, size, &pid);
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(lastCall().status, c.expected);
    // A failed read leaves the caller's value alone: 3 bytes for a 4-byte pid give an error and no
    // partial value, unlike the id list, which is cut to whole ids.
    EXPECT_EQ(pid, 0);
  }
}

// The count is a plain int, so a test may read it only after joining the thread that told the
// listener.
struct CountingListener final : platform::PropertyListener {
  int told = 0;
  void propertiesChanged() noexcept override { ++told; }
};

// The HAL knows a listener by its object, address, procedure and client
// data, and calls the procedure with that client data on a thread of its own.
TEST_F(CoreAudioHardwareTest, ListenersAreToldAndRemovedAsTheyWereAdded) {
  CountingListener first;
  CountingListener second;
  EXPECT_EQ(hal.addPropertyListener(kProcess, kPid, first), 0);
  EXPECT_EQ(hal.addPropertyListener(kProcess, kPid, second), 0);
  EXPECT_EQ(hal.addPropertyListener(99, kPid, first), code("!obj"));
  // A copy, so that held[1] still describes the second listener after the first is removed from
  // the HAL's list. The add for object 99 failed and left no entry, hence two.
  const std::vector<HalListener> held = simulatedMac().listeners;
  ASSERT_EQ(held.size(), 2u);
  for (const HalListener& listener : held) {
    EXPECT_EQ(listener.object, kProcess);
    EXPECT_EQ(listener.address.selector, kPid.selector);
    EXPECT_EQ(listener.address.scope, kPid.scope);
    EXPECT_EQ(listener.address.element, kPid.element);
  }
  EXPECT_NE(held[0].clientData, held[1].clientData);

  // Only the second entry's procedure is run, so a count on the first would mean that the client
  // data led to the wrong listener.
  std::thread([&] {
    const ::AudioObjectPropertyAddress address{kPid.selector, kPid.scope, kPid.element};
    EXPECT_EQ(held[1].proc(kProcess, 1, &address, held[1].clientData), 0);
  }).join();
  EXPECT_EQ(first.told, 0);
  EXPECT_EQ(second.told, 1);

  EXPECT_EQ(hal.removePropertyListener(kProcess, kPid, first), 0);
  ASSERT_EQ(simulatedMac().listeners.size(), 1u);
  EXPECT_EQ(simulatedMac().listeners[0].clientData, held[1].clientData);
  // The failed second removal still reaches the HAL, so two removals are recorded.
  EXPECT_EQ(hal.removePropertyListener(kProcess, kPid, first), code("who?"));
  EXPECT_EQ(simulatedMac().callsOf(Kind::removeListener).size(), 2u);
}

TEST_F(CoreAudioHardwareTest, HasPropertyAnswersWhatTheHalSays) {
  EXPECT_TRUE(hal.hasProperty(kProcess, kPid));
  EXPECT_FALSE(hal.hasProperty(2, kPid));   // the device
  EXPECT_FALSE(hal.hasProperty(99, kPid));  // no such object
}

// Before anything is read, once for the whole run: the system object's run
// loop, set to none, so that the HAL runs its notifications on its own thread.
TEST(CoreAudioRunLoop, IsSetToNoneOnceBeforeTheFirstRead) {
  simulatedMac() = {};
  // A default input device of 0 means there is none, so capturingProcesses comes back empty
  // without asking for the process list, and the record of HAL calls stays short.
  simulatedMac().system.addScan().value(kAudioObjectSystemObject,
                                        kAudioHardwarePropertyDefaultInputDevice, 0);
  const platform::Platform platform = platform::systemPlatform();
  EXPECT_TRUE(platform.capture.capturingProcesses().empty());
  EXPECT_TRUE(platform::systemPlatform().capture.capturingProcesses().empty());
  for (const HalCall& read : simulatedMac().callsOf(Kind::data)) {
    EXPECT_EQ(read.address.selector, kAudioHardwarePropertyDefaultInputDevice);
  }

  const std::vector<HalCall>& calls = simulatedMac().halCalls;
  // One set plus one read for each of the two capturingProcesses calls; a second systemPlatform()
  // that set the run loop again would make four.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(simulatedMac().callsOf(Kind::setData).size(), 1u);
  const HalCall& set = calls.front();
  EXPECT_EQ(set.kind, Kind::setData);
  EXPECT_EQ(set.object, kAudioObjectSystemObject);
  EXPECT_EQ(set.address.selector, fourCharCode("rnlp"));
  EXPECT_EQ(set.address.scope, kAudioObjectPropertyScopeGlobal);
  EXPECT_EQ(set.address.element, 0u);
  EXPECT_EQ(set.qualifierSize, 0u);
  EXPECT_EQ(set.given, std::vector<unsigned char>(sizeof(void*), 0));  // a null run loop
  EXPECT_EQ(set.status, 0);
}

}  // namespace
}  // namespace micwho
