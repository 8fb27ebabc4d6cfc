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

// The same, read from the root of the process: Flatpak writes the file when
// it builds the sandbox and the application cannot change it. Absent for a
// process outside a sandbox, or one micwho may not look into.
std::optional<std::string> sandboxApplicationID(std::int32_t pid);

}  // namespace micwho::platform
