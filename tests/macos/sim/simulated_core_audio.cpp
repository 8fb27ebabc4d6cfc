// Core Audio's property functions, with the signatures of the declaration
// header, answering from the simulated Mac's scripted system and keeping the
// HAL's documented rules on top of it: the data size is the buffer's size on
// entry and the bytes written on return, a qualifier size of 0 means no
// qualifier, and only the run loop of the system object can be set.
#include <CoreAudio/AudioHardware.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/core_audio/audio_vocabulary.h"
#include "tests/macos/sim/simulated_mac.h"

namespace {

using micwho::testing::HalCall;
using micwho::testing::simulatedMac;

// A caller that breaks the functions' contract would crash or corrupt memory
// on a Mac; here it ends the test at once, saying what it broke.
void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "simulated Core Audio: %s\n", what);
  std::abort();
}

HalCall callOf(HalCall::Kind kind, AudioObjectID object, const AudioObjectPropertyAddress* address,
               UInt32 qualifierSize, const void* qualifier) {
  require(address != nullptr, "no property address");
  require(qualifier != nullptr || qualifierSize == 0, "a qualifier size without a qualifier");
  HalCall call;
  call.kind = kind;
  call.object = object;
  call.address = {address->mSelector, address->mScope, address->mElement};
  call.qualifierSize = qualifierSize;
  call.qualifier = qualifier;
  return call;
}

OSStatus recorded(HalCall call) {
  const OSStatus status = call.status;
  simulatedMac().halCalls.push_back(std::move(call));
  return status;
}

}  // namespace

extern "C" {

Boolean AudioObjectHasProperty(AudioObjectID inObjectID,
                               const AudioObjectPropertyAddress* inAddress) {
  HalCall call = callOf(HalCall::Kind::hasProperty, inObjectID, inAddress, 0, nullptr);
  const bool has = simulatedMac().system.hasProperty(inObjectID, call.address);
  recorded(std::move(call));
  return has ? 1 : 0;
}

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        UInt32 inQualifierDataSize, const void* inQualifierData,
                                        UInt32* outDataSize) {
  HalCall call =
      callOf(HalCall::Kind::dataSize, inObjectID, inAddress, inQualifierDataSize, inQualifierData);
  require(outDataSize != nullptr, "no place for the data size");
  call.sizeIn = *outDataSize;
  call.status = simulatedMac().system.getPropertyDataSize(inObjectID, call.address, *outDataSize);
  return recorded(std::move(call));
}

OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData,
                                    UInt32* ioDataSize, void* outData) {
  HalCall call =
      callOf(HalCall::Kind::data, inObjectID, inAddress, inQualifierDataSize, inQualifierData);
  require(ioDataSize != nullptr, "no data size");
  require(outData != nullptr || *ioDataSize == 0, "a data size without a buffer");
  call.sizeIn = *ioDataSize;
  call.data = outData;
  call.status =
      simulatedMac().system.getPropertyData(inObjectID, call.address, *ioDataSize, outData);
  return recorded(std::move(call));
}

OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData,
                                    UInt32 inDataSize, const void* inData) {
  HalCall call =
      callOf(HalCall::Kind::setData, inObjectID, inAddress, inQualifierDataSize, inQualifierData);
  require(inData != nullptr || inDataSize == 0, "a data size without data");
  call.sizeIn = inDataSize;
  const auto* bytes = static_cast<const unsigned char*>(inData);
  call.given.assign(bytes, bytes + inDataSize);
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

}  // extern "C"
