#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/posix/file_descriptor.h"

namespace micwho::platform {

// "/proc/<pid>/<entry>", or "/proc/<pid>" for no entry.
inline std::string procPath(std::int32_t pid, std::string_view entry = {}) {
  std::string path = "/proc/" + std::to_string(pid);
  if (!entry.empty()) path.append("/").append(entry);
  return path;
}

// The same for micwho's own process.
inline std::string ownProcPath(std::string_view entry) {
  return std::string("/proc/self/").append(entry);
}

// The names in a folder (of /proc: an fd table, a task list, a sound card's
// streams), read straight from the kernel: no more than opening it, its
// entries and closing it, whatever leaves the walk.
class ProcDirectory {
 public:
  // Where it cannot be opened, errno says why.
  explicit ProcDirectory(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  explicit operator bool() const { return static_cast<bool>(fd_); }
  // For the *at calls on its entries.
  int fd() const { return fd_.get(); }

  // Calls visit with each entry's name but "." and "..", in the kernel's
  // order (ascending, for the fd and task tables), until it returns false.
  template <typename Visit>
  void forEachName(Visit visit) const {
    alignas(dirent64) char buffer[32768];
    for (;;) {
      const ssize_t got = ::getdents64(fd_.get(), buffer, sizeof buffer);
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        unsigned short length = 0;
        std::memcpy(&length, buffer + at + offsetof(dirent64, d_reclen), sizeof length);
        if (length == 0) return;
        const char* name = buffer + at + offsetof(dirent64, d_name);
        at += length;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (!visit(name)) return;
      }
    }
  }

 private:
  FileDescriptor fd_;
};

}  // namespace micwho::platform
