#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/kernel_facts.h"
#include "platform/running_applications.h"

namespace micwho::platform {

// What a client of the sound server says of itself, taken only where its
// words are the process's own.
struct ClientWords {
  std::optional<std::string> applicationName;
  std::optional<std::string> applicationID;
};

// A capturing process as an application: its sandbox's application id,
// which Flatpak's record checks, else the one its client gives; its client's
// name; its executable, as the kernel tells. A process that no client's words
// describe is known by what the kernel says alone.
RunningApplication applicationOfProcess(std::int32_t pid, const std::optional<ClientWords>& words,
                                        KernelFacts& kernel);

}  // namespace micwho::platform
