#pragma once

#include "platform/change_events.h"

namespace micwho::platform {

// For an audio service that tells nothing of its changes: each wait is a
// pause, after which the watcher looks again.
class PollingChangeEvents final : public ChangeEvents {
 public:
  explicit PollingChangeEvents(ProcessServices& process) : process_(process) {}

  bool hearsChanges() override { return false; }
  Wake waitForChange(double seconds) override { return process_.sleepFor(seconds); }

 private:
  ProcessServices& process_;
};

}  // namespace micwho::platform
