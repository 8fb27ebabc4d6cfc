/*
 * Builds one report entry from a capturing process, asking the application record first and the
 * path lookup second. The path is settled before the name, which may have to be cut from it. The
 * bundle id has no second source and stays absent without a record.
 */
#include "audio_scan/process_identification.h"

#include <optional>
#include <string>

#include "audio_scan/executable_path.h"
#include "audio_scan/utf8_decoding.h"

namespace micwho {
namespace {

// Texts from the application record are taken as bytes and repaired, so a
// report is well-formed UTF-8 whatever the system handed over.
std::optional<std::string> repaired(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return decodeUTF8Replacing(*text);
}

}  // namespace

ActiveInputProcess identifyProcess(const platform::Platform& platform,
                                   const platform::CapturingProcess& capturing) {
  const std::int32_t pid = capturing.pid;
  // A record that came with the capture is used alone: the system's record is then not asked, even
  // for fields the first one lacks.
  const std::optional<platform::RunningApplication> application =
      capturing.application ? capturing.application : platform.applications.runningApplication(pid);

  std::optional<std::string> path;
  if (application && application->executablePath) {
    path = repaired(application->executablePath);
  } else {
    path = executablePath(platform.executablePaths, pid);
  }

  std::string appName = "Unknown";
  if (application && application->localizedName) {
    // The dereference holds because repaired gives nothing only for absent text, which the
    // condition has excluded.
    appName = *repaired(application->localizedName);
  } else if (path) {
    appName = platform.text.lastPathComponent(*path);
  }

  std::optional<std::string> bundleId;
  if (application) bundleId = repaired(application->bundleIdentifier);

  return ActiveInputProcess{pid, std::move(appName), std::move(bundleId), std::move(path)};
}

}  // namespace micwho
