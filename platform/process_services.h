#pragma once

#include <cstdint>
#include <string_view>

namespace micwho::platform {

// The running process's own services. Each write hands all its bytes to the
// operating system before it returns; nothing is buffered in the process.
class ProcessServices {
 public:
  virtual ~ProcessServices() = default;

  // False only when the reader has gone (EPIPE), so that a watcher can stop.
  virtual bool writeStandardOutput(std::string_view bytes) = 0;
  virtual void writeStandardError(std::string_view bytes) = 0;

  virtual std::int32_t parentProcessID() = 0;
  virtual void sleepFor(double seconds) = 0;
};

}  // namespace micwho::platform
