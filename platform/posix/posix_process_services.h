#pragma once

#include "platform/posix/end_signals.h"
#include "platform/posix/standard_stream.h"
#include "platform/process_services.h"

namespace micwho::platform {

// A standard stream that was closed is held by /dev/null, opened for reading
// only: writes to it still fail as they would have, and no descriptor that
// the process opens later (a connection, a file it reads) can take its
// number and receive the report.
void holdClosedStandardStreams();

class PosixProcessServices final : public ProcessServices {
 public:
  PosixProcessServices();

  WriteResult writeStandardOutput(std::string_view bytes) override;
  void writeStandardError(std::string_view bytes) override;
  std::int32_t parentProcessID() override;
  void endWaitsWhenGone(std::int32_t parent) override;
  Wake sleepFor(double seconds) override;
  double monotonicSeconds() override;

  // For the other services' waits, which must end alike.
  EndSignals& endSignals() { return end_; }

 private:
  EndSignals end_;
  StandardStream output_{1, "standard output"};
  StandardStream error_{2, "standard error"};
};

}  // namespace micwho::platform
