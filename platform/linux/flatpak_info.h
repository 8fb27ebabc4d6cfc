#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace micwho::platform {

// The application id that a Flatpak sandbox's /.flatpak-info gives: `name`
// in its [Application] group. Absent when the text has none, or one that is
// not a well-formed application id.
std::optional<std::string> flatpakApplicationID(std::string_view keyFile);

// `instance-id` in its [Instance] group: the folder in which Flatpak keeps
// that sandbox's record on the host. Absent when missing or not a number.
std::optional<std::string> flatpakInstanceID(std::string_view keyFile);

// The child-pid that bubblewrap recorded in an instance's bwrapinfo.json.
std::optional<std::int32_t> bubblewrapChildPID(std::string_view json);

// The application id of the Flatpak sandbox that the process runs in, checked
// as the desktop portal checks it: the /.flatpak-info in the process's root
// names an instance, Flatpak's record of that instance on the host
// (runtimeDirectory/.flatpak/<instance>/bwrapinfo.json) names the sandbox's
// first process, and the process shares that process's pid namespace. Any
// process can show a /.flatpak-info of its own making in a mount namespace of
// its own; only Flatpak keeps the record. Absent for a process outside such
// a sandbox, one micwho may not look into, or one whose file system does not
// answer at once.
std::optional<std::string> sandboxApplicationID(std::int32_t pid,
                                                const std::string& runtimeDirectory);

}  // namespace micwho::platform
