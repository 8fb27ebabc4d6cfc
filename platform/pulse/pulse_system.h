#pragma once

#include "platform/capture_source.h"
#include "platform/change_events.h"
#include "platform/posix/end_signals.h"
#include "platform/pulse/capture_view.h"
#include "platform/pulse/pulse_connection.h"

namespace micwho::platform::pulse {

// Who captures, as the sound server's recording streams and the kernel's
// record of their clients' connections tell. Each answer reads the server's
// state afresh; each process comes once, with its client's name and
// application id.
class PulseSystem final : public CaptureSource, public ChangeEvents {
 public:
  explicit PulseSystem(EndSignals& end) : connection_(end), end_(end) {}

  // Throws SoundServerError when the server cannot be reached or does not
  // answer.
  std::vector<CapturingProcess> capturingProcesses() override;
  std::string_view serviceName() const override { return "sound server"; }

  // The server's own events on the same connection, and the parent's exit
  // through a pidfd: with both, a watch needs no polling.
  bool hearsChanges() override;
  Wake waitForChange(double seconds) override;

 private:
  void refresh();

  PulseConnection connection_;
  EndSignals& end_;
  ServerState state_;
  CaptureView view_;
  ServerPeers serverPeers_;
};

}  // namespace micwho::platform::pulse
