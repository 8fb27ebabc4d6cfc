#pragma once

#include "platform/capture_source.h"
#include "platform/core_audio/audio_hardware.h"

namespace micwho::platform {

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

 private:
  AudioHardware& audio_;
};

}  // namespace micwho::platform
