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
// by its package family name, any other by its key under NonPackaged, the
// executable's path with each `\` written `#` (a key's name cannot hold
// `\`). Texts are UTF-8.
struct ConsentEntry {
  std::optional<std::string> packageFamily;
  std::optional<std::string> executableKey;
  std::uint64_t lastUsedTimeStart = 0;  // FILETIME; 0 when never
  std::uint64_t lastUsedTimeStop = 0;
};

// Windows sets the stop when an app's capture ends, so a start with no stop
// is a capture going on now.
bool inUseNow(const ConsentEntry& entry);

// The key under NonPackaged that stands for an executable's path. Only this
// way round is it one to one: a `#` of the key may be a `#` of the path.
std::string nonPackagedKey(std::string_view path);

// A running process as the store's entries name applications.
struct ProcessImage {
  std::int32_t pid = 0;
  std::optional<std::string> imagePath;
  std::optional<std::string> packageFamily;
};

// Whether two executable paths name the same file, as the file system
// compares names.
using SamePath = std::function<bool(std::string_view, std::string_view)>;

// The pids that the store adds to what the sessions name (`sessionPids`):
// for each application in use, every running process of its package family
// or with its executable as image, unless a session names one of them. The
// store tells no pid, and a browser or an Electron app runs a dozen
// processes of one image: where a session names the one that records, that
// one stands for its application. In the order of `processes`.
std::vector<std::int32_t> pidsInUse(const std::vector<ConsentEntry>& entries,
                                    const std::vector<ProcessImage>& processes,
                                    const SamePath& samePath,
                                    const std::vector<std::int32_t>& sessionPids);

}  // namespace micwho::platform::windows
