#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace micwho::platform {

// The first `limit` bytes of a regular file. A last path component that is a
// symbolic link, a FIFO or a device is refused rather than followed or waited
// on, so a file that another process controls cannot redirect or stall the
// read. Absent when it cannot be read.
std::optional<std::string> readSmallRegularFile(const std::string& path, std::size_t limit);

// The same for a text that the kernel makes under /proc/<pid>/ (status, stat):
// no process controls what it is, so it is read without that check.
std::optional<std::string> readProcessText(const std::string& path, std::size_t limit);

}  // namespace micwho::platform
