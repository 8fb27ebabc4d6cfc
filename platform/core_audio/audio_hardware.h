#pragma once

#include <cstdint>

namespace micwho::platform {

using AudioObjectID = std::uint32_t;
using OSStatus = std::int32_t;

struct AudioObjectPropertyAddress {
  std::uint32_t selector;
  std::uint32_t scope;
  std::uint32_t element;
};

// Told by the audio hardware service that a property it listens to has
// changed. The service calls it on a thread of its own, so it must only
// hand the news on, at once; it may still be called while or just after it is
// removed, so it must outlive every registration.
class PropertyListener {
 public:
  virtual void propertiesChanged() noexcept = 0;

 protected:
  ~PropertyListener() = default;
};

// The audio hardware service, asked one property at a time. Every call names
// the object and the address; qualifiers are never used, so none are passed.
class AudioHardware {
 public:
  virtual ~AudioHardware() = default;

  virtual bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) = 0;

  virtual OSStatus getPropertyDataSize(AudioObjectID object,
                                       const AudioObjectPropertyAddress& address,
                                       std::uint32_t& dataSize) = 0;

  // dataSize is in/out: the byte size of data on entry, the bytes written on
  // return.
  virtual OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                   std::uint32_t& dataSize, void* data) = 0;

  // From a successful add until the matching remove, the service tells
  // `listener` of every change of the property.
  virtual OSStatus addPropertyListener(AudioObjectID object,
                                       const AudioObjectPropertyAddress& address,
                                       PropertyListener& listener) = 0;
  virtual OSStatus removePropertyListener(AudioObjectID object,
                                          const AudioObjectPropertyAddress& address,
                                          PropertyListener& listener) = 0;
};

}  // namespace micwho::platform
