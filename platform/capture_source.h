#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/running_applications.h"

namespace micwho::platform {

// A process that captures audio input goes by one name per layer, each
// owned by that layer alone:
// - CapturingProcess (here): what a backend answers the core, a pid and
//   what the audio service knows of it as an application;
// - ActiveInputProcess (report/active_input_process.h): one entry of the
//   report, named and described by the core (audio_scan/);
// - inside the Linux backend, the steps towards a CapturingProcess: the
//   pulse server's Capturer (a process found for a client, with the client
//   that describes it, platform/pulse/client_attribution.h), which
//   CaptureView gathers (platform/pulse/capture_view.h), and PipeWire's
//   GraphRecorder (platform/pipewire/graph_recorders.h).

// A process that captures audio input, with what the audio service itself
// knows of it as an application. Where the service knows nothing of the
// kind, the system's application records are asked instead.
struct CapturingProcess {
  std::int32_t pid = 0;  // always positive
  std::optional<RunningApplication> application;
};

// Why the audio service could not say who captures, in its own terms. It
// carries the two texts a failure is reported with: the diagnostic line on
// its own, and the account that follows the count in a watch's failure line.
class CaptureError : public std::exception {
 public:
  const char* what() const noexcept override { return diagnostic_.c_str(); }

  // Without its line feed: "read default input device failed with OSStatus -50".
  const std::string& diagnostic() const noexcept { return diagnostic_; }
  const std::string& watchAccount() const noexcept { return watchAccount_; }

 protected:
  CaptureError(std::string diagnostic, std::string watchAccount)
      : diagnostic_(std::move(diagnostic)), watchAccount_(std::move(watchAccount)) {}

 private:
  std::string diagnostic_;
  std::string watchAccount_;
};

// The audio service, asked the one question micwho has for it.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;

  // The processes that capture audio input right now, in no particular
  // order. A pid may come more than once; its last entry speaks for it.
  // Throws a CaptureError when the service cannot tell, never a part of the
  // answer.
  virtual std::vector<CapturingProcess> capturingProcesses() = 0;

  // How a watch's failure line names this service: "CoreAudio" in
  // "CoreAudio scan failed (1/5): ...".
  virtual std::string_view serviceName() const = 0;
};

}  // namespace micwho::platform
