#pragma once

#include "platform/executable_paths.h"

namespace micwho::platform {

class LibprocExecutablePaths final : public ExecutablePaths {
 public:
  int pidPath(std::int32_t pid, char* buffer, std::uint32_t bufferSize) override;
};

}  // namespace micwho::platform
