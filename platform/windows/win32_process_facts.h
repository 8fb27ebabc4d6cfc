#pragma once

#include "platform/executable_paths.h"
#include "platform/running_applications.h"
#include "platform/windows/windows_capture_source.h"

namespace micwho::platform::windows {

// What Windows knows of a process, read from the process itself: its image
// path (QueryFullProcessImageNameW), the FileDescription of its version
// resource, which Task Manager shows as its name, and its package family
// name, which stands as the bundle id of a packaged app.
class Win32ProcessFacts final : public RunningApplications,
                                public ExecutablePaths,
                                public ProcessImages {
 public:
  std::optional<RunningApplication> runningApplication(std::int32_t pid) override;
  std::optional<std::string> pathOf(std::int32_t pid) override;
  std::vector<ProcessImage> runningProcesses() override;
  bool samePath(std::string_view left, std::string_view right) override;
};

// The FileDescription of an executable's version resource, in the first
// language it lists; absent when it has none or it is empty.
std::optional<std::string> fileDescription(const std::wstring& executable);

}  // namespace micwho::platform::windows
