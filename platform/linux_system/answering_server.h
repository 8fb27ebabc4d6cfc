#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/capture_source.h"
#include "platform/change_events.h"
#include "platform/pipewire/graph_system.h"
#include "platform/pulse/pulse_system.h"

namespace micwho::platform::linux_system {

// Which sound server answers for the user: the pulse server where one
// listens; else, where nothing listens there and PULSE_SERVER names no other,
// PipeWire's own daemon, whose graph then tells alone. Each scan asks the
// pulse server first, so a pulse server that starts later takes over.
class AnsweringServer final : public CaptureSource, public ChangeEvents {
 public:
  explicit AnsweringServer(EndSignals& end) : pulse_(end), graph_(end) {}

  // Throws the pulse server's SoundServerError when neither answers.
  std::vector<CapturingProcess> capturingProcesses() override;
  std::string_view serviceName() const override { return pulse_.serviceName(); }

  bool hearsChanges() override;
  Wake waitForChange(double seconds) override;

  // Another source of changes, heard while the pulse server answers.
  void hearAlso(pulse::ChangesBeside beside) { pulse_.hearAlso(std::move(beside)); }

  // The processes of the server that answered last: its own hold on a sound
  // card is no recording.
  std::vector<std::int32_t> serverProcesses() {
    return onGraph_ ? graph_.serverProcesses() : pulse_.serverProcesses();
  }

 private:
  pulse::PulseSystem pulse_;
  pipewire::GraphSystem graph_;
  bool onGraph_ = false;
};

}  // namespace micwho::platform::linux_system
