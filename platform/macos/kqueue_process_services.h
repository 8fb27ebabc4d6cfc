#pragma once

#include "platform/macos/kqueue_end_signals.h"
#include "platform/macos/kqueue_standard_stream.h"
#include "platform/process_services.h"

namespace micwho::platform::macos {

// The process's own services on macOS, every wait a wait on kqueue.
class KqueueProcessServices final : public ProcessServices {
 public:
  KqueueProcessServices();

  WriteResult writeStandardOutput(std::string_view bytes) override;
  void writeStandardError(std::string_view bytes) override;
  std::int32_t parentProcessID() override;
  void endWaitsWhenGone(std::int32_t parent) override;
  Wake sleepFor(double seconds) override;
  double monotonicSeconds() override;

  // For the other services' waits, which must end alike.
  KqueueEndSignals& endSignals() { return end_; }

 private:
  KqueueEndSignals end_;
  KqueueStandardStream output_{1, "standard output"};
  KqueueStandardStream error_{2, "standard error"};
};

}  // namespace micwho::platform::macos
