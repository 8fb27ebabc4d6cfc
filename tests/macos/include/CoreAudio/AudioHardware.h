// For compiling micwho's macOS backend on Linux only; never used on a Mac.
// Declares just what the backend uses, with the signatures of Apple's public
// Core Audio documentation.
#pragma once

#include <stdint.h>

// Fixed-width types keep the sizes the same on 64-bit Linux, where a long would take 8 bytes.
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef SInt32 OSStatus;
typedef unsigned char Boolean;

// These four are the same type to the compiler, so it does not notice a selector passed where a
// scope belongs.
typedef UInt32 AudioObjectID;
typedef UInt32 AudioObjectPropertySelector;
typedef UInt32 AudioObjectPropertyScope;
typedef UInt32 AudioObjectPropertyElement;

// Three 32-bit fields without padding, 12 bytes in all; it takes all three to name one property.
struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector;
  AudioObjectPropertyScope mScope;
  AudioObjectPropertyElement mElement;
};
typedef struct AudioObjectPropertyAddress AudioObjectPropertyAddress;

// The struct is never defined here, so a run loop can only be handled as a pointer. As property
// data it is the pointer itself: 8 bytes on a 64-bit system.
typedef struct __CFRunLoop* CFRunLoopRef;

// inAddresses points to inNumberAddresses entries. The simulated HAL passes the address of a local
// variable, so a listener must copy what it wants to keep after returning.
typedef OSStatus (*AudioObjectPropertyListenerProc)(AudioObjectID inObjectID,
                                                    UInt32 inNumberAddresses,
                                                    const AudioObjectPropertyAddress* inAddresses,
                                                    void* inClientData);

// Apple spells the codes as four-character constants; their values, here.
enum { kAudioObjectSystemObject = 1 };
// The first character takes the highest byte: g is 0x67, l 0x6C, o 0x6F and b 0x62.
enum { kAudioObjectPropertyScopeGlobal = 0x676C6F62 };  // 'glob'
enum { kAudioHardwarePropertyRunLoop = 0x726E6C70 };    // 'rnlp'

#ifdef __cplusplus
extern "C" {
#endif

Boolean AudioObjectHasProperty(AudioObjectID inObjectID,
                               const AudioObjectPropertyAddress* inAddress);

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        UInt32 inQualifierDataSize, const void* inQualifierData,
                                        UInt32* outDataSize);

// ioDataSize goes both ways: the buffer's capacity going in, the size of the answer coming out.
OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData,
                                    UInt32* ioDataSize, void* outData);

OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData,
                                    UInt32 inDataSize, const void* inData);

OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        AudioObjectPropertyListenerProc inListener,
                                        void* inClientData);

// Takes the same four values as the registration, since there is no handle to remove a listener
// by.
OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID,
                                           const AudioObjectPropertyAddress* inAddress,
                                           AudioObjectPropertyListenerProc inListener,
                                           void* inClientData);

#ifdef __cplusplus
}
#endif
