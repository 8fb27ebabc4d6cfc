#pragma once

#include "platform/process_services.h"

namespace micwho::platform {

class PosixProcessServices final : public ProcessServices {
 public:
  bool writeStandardOutput(std::string_view bytes) override;
  void writeStandardError(std::string_view bytes) override;
  std::int32_t parentProcessID() override;
  void sleepFor(double seconds) override;
};

}  // namespace micwho::platform
