#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace micwho::platform::windows {

// One application's entry in the privacy store's microphone key, which
// Windows' own microphone indicator and Settings page read: a packaged app
// by its package family name, any other by its executable's path. Texts are
// UTF-8.
struct ConsentEntry {
  std::optional<std::string> packageFamily;
  std::optional<std::string> executablePath;
  std::uint64_t lastUsedTimeStart = 0;  // FILETIME; 0 when never
  std::uint64_t lastUsedTimeStop = 0;
};

// Windows sets the stop when an app's capture ends, so a start with no stop
// is a capture going on now.
bool inUseNow(const ConsentEntry& entry);

// The executable path that a key under NonPackaged stands for: Windows
// writes each `\` of the path as `#`, since a key's name cannot hold `\`.
std::string nonPackagedPath(std::string_view keyName);

// A running process as the store's entries name applications.
struct ProcessImage {
  std::int32_t pid = 0;
  std::optional<std::string> imagePath;
  std::optional<std::string> packageFamily;
};

// Whether two executable paths name the same file, as the file system
// compares names.
using SamePath = std::function<bool(std::string_view, std::string_view)>;

// The pids of the running processes whose application the store says is
// capturing now: those of a package family in use, and those whose image is
// an executable in use. In the order of `processes`.
std::vector<std::int32_t> pidsInUse(const std::vector<ConsentEntry>& entries,
                                    const std::vector<ProcessImage>& processes,
                                    const SamePath& samePath);

}  // namespace micwho::platform::windows
