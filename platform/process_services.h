#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace micwho::platform {

// Why a wait ended.
enum class Wake {
  changed,            // something the report depends on may have changed
  timedOut,           // the time given has passed
  parentMayHaveGone,  // the parent's exit was seen; its id tells for sure
  readerGone,         // nobody reads standard output any more
};

enum class WriteOutcome { written, readerGone, parentMayHaveGone, failed };

struct WriteResult {
  WriteOutcome outcome = WriteOutcome::written;
  std::string failure;  // what failed, when it did: "write to standard output: ..."
};

// Thrown out of a wait inside another service (the audio service's reply)
// once the waits are to end when the parent or the reader goes, and one has.
class WaitCutShort : public std::exception {
 public:
  explicit WaitCutShort(Wake reason) : reason_(reason) {}
  Wake reason() const noexcept { return reason_; }
  const char* what() const noexcept override { return "the parent or the reader has gone"; }

 private:
  Wake reason_;
};

// The running process's own services. Each write hands its bytes to the
// operating system in one request where it can take them, and waits for room
// while it cannot; nothing is buffered in the process.
class ProcessServices {
 public:
  virtual ~ProcessServices() = default;

  virtual WriteResult writeStandardOutput(std::string_view bytes) = 0;
  virtual void writeStandardError(std::string_view bytes) = 0;

  virtual std::int32_t parentProcessID() = 0;

  // From now on every wait (a pause, a full pipe, another service's reply)
  // ends early once the process `parent` has exited or nobody reads standard
  // output any more.
  virtual void endWaitsWhenGone(std::int32_t parent) = 0;

  // timedOut after the pause, or the reason it ended early.
  virtual Wake sleepFor(double seconds) = 0;

  // Seconds on a clock that only moves forward.
  virtual double monotonicSeconds() = 0;
};

}  // namespace micwho::platform
