#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace micwho::platform {

// Among `processes`, those that hold the named pipe at `path` open for
// reading, as far as micwho may read their fd tables. Absent when `path`
// names no pipe that micwho can see.
std::optional<std::vector<std::int32_t>> readPipeReaders(
    const std::string& path, const std::vector<std::int32_t>& processes);

// The access mode and inode of a descriptor, from /proc/<pid>/fdinfo's text.
struct DescriptorInfo {
  int flags = 0;
  std::uint64_t inode = 0;
};
std::optional<DescriptorInfo> descriptorInfoIn(const std::string& fdinfo);

}  // namespace micwho::platform
