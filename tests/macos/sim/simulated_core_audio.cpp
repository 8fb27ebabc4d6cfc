// Core Audio's property functions, with the signatures of the declaration
// header, answering from the simulated Mac's scripted system and keeping the
// HAL's documented rules on top of it: the data size is the buffer's size on
// entry and the bytes written on return, a qualifier size of 0 means no
// qualifier, only the run loop of the system object can be set, and a
// listener is known by its object, address, procedure and client data.
#include <CoreAudio/AudioHardware.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/core_audio/audio_vocabulary.h"
#include "tests/macos/sim/simulated_mac.h"

namespace {

using micwho::testing::HalCall;
using micwho::testing::HalListener;
using micwho::testing::simulatedMac;

// A caller that breaks the functions' contract would crash or corrupt memory
// on a Mac; here it ends the test at once, saying what it broke.
void require(bool holds, const char* what) {
  // A plain test rather than assert, so the contract is also checked in builds that define NDEBUG.
  if (holds) return;
  std::fprintf(stderr, "simulated Core Audio: %s\n", what);
  std::abort();
}

// Starts the record of a call with what the property functions have in common; sizes, data,
// listener and status are filled in by the caller. A null qualifier passes with size 0 and aborts
// with size 4.
HalCall callOf(HalCall::Kind kind, AudioObjectID object, const AudioObjectPropertyAddress* address,
               UInt32 qualifierSize, const void* qualifier) {
  require(address != nullptr, "no property address");
  require(qualifier != nullptr || qualifierSize == 0, "a qualifier size without a qualifier");
  HalCall call;
  call.kind = kind;
  call.object = object;
  call.address = {address->mSelector, address->mScope, address->mElement};
  call.qualifierSize = qualifierSize;
  // Only the pointer is kept, so the qualifier's bytes can be read through the record only while
  // the caller's memory lasts.
  call.qualifier = qualifier;
  return call;
}

// Each property function ends here, refused calls included, so halCalls holds them in the order
// they were made. The caller must hold the simulated Mac's lock.
OSStatus recorded(HalCall call) {
  // Read before the move, which may leave the record emptied.
  const OSStatus status = call.status;
  simulatedMac().halCalls.push_back(std::move(call));
  return status;
}

// One procedure registered with two different client data pointers counts as two listeners.
bool sameListener(const HalListener& held, const HalCall& call) {
  return held.object == call.object && held.address.selector == call.address.selector &&
         held.address.scope == call.address.scope && held.address.element == call.address.element &&
         held.proc == call.listener && held.clientData == call.clientData;
}

// Listener functions take no qualifier, so size 0 and null are passed on, which callOf accepts.
HalCall listenerCall(HalCall::Kind kind, AudioObjectID object,
                     const AudioObjectPropertyAddress* address,
                     AudioObjectPropertyListenerProc listener, void* clientData) {
  HalCall call = callOf(kind, object, address, 0, nullptr);
  require(listener != nullptr, "no listener procedure");
  call.listener = listener;
  call.clientData = clientData;
  return call;
}

}  // namespace

extern "C" {

Boolean AudioObjectHasProperty(AudioObjectID inObjectID,
                               const AudioObjectPropertyAddress* inAddress) {
  // The HAL's clock thread uses the same state under this lock. It lets go of the lock before it
  // calls listeners, so a listener may call these functions without deadlock.
  const std::lock_guard<std::mutex> hold(micwho::testing::simulatedMacLock());
  HalCall call = callOf(HalCall::Kind::hasProperty, inObjectID, inAddress, 0, nullptr);
  const bool has = simulatedMac().system.hasProperty(inObjectID, call.address);
  // This function can only answer yes or no, so the record's status is not returned.
  recorded(std::move(call));
  return has ? 1 : 0;
}

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        UInt32 inQualifierDataSize, const void* inQualifierData,
                                        UInt32* outDataSize) {
  const std::lock_guard<std::mutex> hold(micwho::testing::simulatedMacLock());
  HalCall call =
      callOf(HalCall::Kind::dataSize, inObjectID, inAddress, inQualifierDataSize, inQualifierData);
  require(outDataSize != nullptr, "no place for the data size");
  // Noted first, because the next call is given the same variable to overwrite.
  call.sizeIn = *outDataSize;
  call.status = simulatedMac().system.getPropertyDataSize(inObjectID, call.address, *outDataSize);
  return recorded(std::move(call));
}

OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData,
                                    UInt32* ioDataSize, void* outData) {
  const std::lock_guard<std::mutex> hold(micwho::testing::simulatedMacLock());
  HalCall call =
      callOf(HalCall::Kind::data, inObjectID, inAddress, inQualifierDataSize, inQualifierData);
  require(ioDataSize != nullptr, "no data size");
  require(outData != nullptr || *ioDataSize == 0, "a data size without a buffer");
  // Keeps the capacity offered: for a 64-byte buffer and a 4-byte answer the record says 64, while
  // the caller's variable ends at 4.
  call.sizeIn = *ioDataSize;
  call.data = outData;
  call.status =
      simulatedMac().system.getPropertyData(inObjectID, call.address, *ioDataSize, outData);
  // Reading the default input device marks the start of a scan. scanStarted() takes no lock itself
  // and relies on the one held here; it holds back the next scripted change until processWaits()
  // is called.
  if (inObjectID == kAudioObjectSystemObject &&
      call.address.selector == micwho::platform::kAudioHardwarePropertyDefaultInputDevice) {
    micwho::testing::scanStarted();
  }
  return recorded(std::move(call));
}

OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData,
                                    UInt32 inDataSize, const void* inData) {
  const std::lock_guard<std::mutex> hold(micwho::testing::simulatedMacLock());
  HalCall call =
      callOf(HalCall::Kind::setData, inObjectID, inAddress, inQualifierDataSize, inQualifierData);
  require(inData != nullptr || inDataSize == 0, "a data size without data");
  call.sizeIn = inDataSize;
  const auto* bytes = static_cast<const unsigned char*>(inData);
  // The bytes are copied, unlike a qualifier, so the record stays readable after the caller's data
  // is gone. Null with size 0 gives an empty copy.
  call.given.assign(bytes, bytes + inDataSize);
  // The first rule broken decides the status: object, then property, then size. On a 64-bit
  // system, setting the system object's run loop with 4 bytes gives the bad size error, while 8
  // bytes leave the status as it was. The pointer's value is not looked at.
  if (!simulatedMac().system.current().names(inObjectID)) {
    call.status = micwho::platform::kAudioHardwareBadObjectError;
  } else if (inObjectID != kAudioObjectSystemObject ||
             inAddress->mSelector != kAudioHardwarePropertyRunLoop) {
    call.status = micwho::platform::kAudioHardwareUnknownPropertyError;
  } else if (inDataSize != sizeof(CFRunLoopRef)) {
    call.status = micwho::platform::kAudioHardwareBadPropertySizeError;
  }
  return recorded(std::move(call));
}

OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        AudioObjectPropertyListenerProc inListener,
                                        void* inClientData) {
  const std::lock_guard<std::mutex> hold(micwho::testing::simulatedMacLock());
  HalCall call =
      listenerCall(HalCall::Kind::addListener, inObjectID, inAddress, inListener, inClientData);
  // The script decides by object and selector alone; scope and element are only stored for
  // matching and telling.
  call.status = simulatedMac().system.listenerStatus(inObjectID, call.address.selector);
  // A refused registration is recorded as a call but never told of changes. Duplicates are not
  // looked for: a listener added twice is held, and told, twice.
  if (call.status == 0) {
    simulatedMac().listeners.push_back({inObjectID, call.address, inListener, inClientData});
  }
  return recorded(std::move(call));
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID,
                                           const AudioObjectPropertyAddress* inAddress,
                                           AudioObjectPropertyListenerProc inListener,
                                           void* inClientData) {
  const std::lock_guard<std::mutex> hold(micwho::testing::simulatedMacLock());
  HalCall call =
      listenerCall(HalCall::Kind::removeListener, inObjectID, inAddress, inListener, inClientData);
  // A reference, since the erase below must change the simulation's own list.
  std::vector<HalListener>& listeners = simulatedMac().listeners;
  // Finds the first match only, so a listener added twice needs two removals.
  const auto found = std::find_if(listeners.begin(), listeners.end(), [&](const HalListener& held) {
    return sameListener(held, call);
  });
  if (found == listeners.end()) {
    // Only the held list is consulted, not the script, so a listener can still be removed after
    // its object has left the current scan.
    call.status = micwho::platform::kAudioHardwareUnknownPropertyError;
  } else {
    // The clock thread tells changes from a copy of the list, so a listener removed while it does
    // so may still be called once more; its client data has to outlast that.
    listeners.erase(found);
  }
  return recorded(std::move(call));
}

}  // extern "C"
