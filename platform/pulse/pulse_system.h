#pragma once

#include <memory>

#include "platform/audio_hardware.h"
#include "platform/change_events.h"
#include "platform/linux/proc_kernel_facts.h"
#include "platform/posix/end_signals.h"
#include "platform/pulse/capture_view.h"
#include "platform/pulse/pulse_connection.h"
#include "platform/running_applications.h"

namespace micwho::platform::pulse {

// The sound server presented as an audio hardware service. Each scan begins
// with its read of the default input device; that read fetches the server's
// state once, and every later read of the scan is answered from it.
//
// Object ids: 1 the system, 2 the input device (present while the server has
// a capture source), 3 and up one per process behind a capturing client;
// stable within one scan.
class PulseSystem final : public AudioHardware, public RunningApplications, public ChangeEvents {
 public:
  explicit PulseSystem(EndSignals& end) : connection_(end), end_(end) {}

  bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) override;
  OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                               std::uint32_t& dataSize) override;
  OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                           std::uint32_t& dataSize, void* data) override;

  // The client's name and application id where its words describe the
  // process, the sandbox's application id, and the executable from /proc.
  std::optional<RunningApplication> runningApplication(std::int32_t pid) override;

  // The server's own events on the same connection, and the parent's exit
  // through a pidfd: with both, a watch needs no polling.
  bool hearsChanges() override;
  Wake waitForChange(double seconds) override;

 private:
  OSStatus refresh();
  const CaptureView::Capturer* processObject(AudioObjectID object) const;
  bool hasValue(AudioObjectID object, std::uint32_t selector) const;

  PulseConnection connection_;
  EndSignals& end_;
  ServerState state_;
  CaptureView view_;
  // What the kernel said during the last scan, kept for identifying the
  // processes it found.
  std::unique_ptr<ProcKernelFacts> kernel_;
  ServerPeers serverPeers_;
  std::int32_t lastServer_ = 0;
};

}  // namespace micwho::platform::pulse
