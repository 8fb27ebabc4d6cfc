#pragma once

#include <optional>
#include <vector>

#include "platform/capture_source.h"
#include "platform/core_audio/audio_hardware.h"

namespace micwho::platform {

// The objects whose properties decided a scan's answer: the default input
// device, when there is one, and the process objects, when the device was
// alive and the list was read.
struct HalObjects {
  std::optional<AudioObjectID> device;
  std::vector<AudioObjectID> processObjects;
};

// Who captures, as the audio hardware service's process objects say: the
// default input device gates the answer, and each process object whose input
// is running gives its pid. The service knows nothing of applications, so no
// entry carries a record. Fails with an OSStatusError at the first failed
// read.
class HalCaptureSource final : public CaptureSource {
 public:
  explicit HalCaptureSource(AudioHardware& audio) : audio_(audio) {}

  std::vector<CapturingProcess> capturingProcesses() override;
  std::string_view serviceName() const override { return "CoreAudio"; }

  // What the last scan that succeeded read; nothing before the first.
  const HalObjects& objectsRead() const { return objectsRead_; }

 private:
  AudioHardware& audio_;
  HalObjects objectsRead_;
};

}  // namespace micwho::platform
