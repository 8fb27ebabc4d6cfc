#include "platform/linux/proc_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/linux/finished_within.h"
#include "platform/linux/proc_paths.h"
#include "platform/linux/small_file.h"
#include "platform/number_text.h"
#include "platform/posix/file_descriptor.h"

namespace micwho::platform {
namespace {

// /proc/<pid>/status grows with the process's groups (NSpid comes after
// them); a mebibyte holds the most groups the kernel allows.
constexpr std::size_t kLongestStatus = 1 << 20;
constexpr std::size_t kLongestStat = 4096;
constexpr std::string_view kUnlinkedMark = " (deleted)";
// What a lookup of an executable's path may take before micwho goes on
// without the path.
constexpr std::chrono::milliseconds kLongestPathLook{100};

// "socket:[12345]" is how /proc names the target of a socket's descriptor.
std::optional<std::uint32_t> socketInode(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (!link.starts_with(kPrefix) || !link.ends_with(']')) return std::nullopt;
  return numberIn<std::uint32_t>(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1));
}

// The value of a "Key:\t..." line of /proc/<pid>/status; the name in its first
// line is the process's own text, so keys are only looked for after a newline.
std::optional<std::string_view> statusField(std::string_view status, std::string_view key) {
  for (std::size_t at = status.find('\n'); at != std::string_view::npos;
       at = status.find('\n', at + 1)) {
    std::string_view line = status.substr(at + 1);
    line = line.substr(0, line.find('\n'));
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      return line.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> found;
  while (!line.empty()) {
    const std::size_t begin = line.find_first_not_of(" \t\n");
    if (begin == std::string_view::npos) break;
    line.remove_prefix(begin);
    const std::size_t end = std::min(line.find_first_of(" \t\n"), line.size());
    found.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return found;
}

// namespaceLink: a process's ns/mnt.
std::optional<std::uint64_t> mountNamespaceOf(const std::string& namespaceLink) {
  struct stat status {};
  if (::stat(namespaceLink.c_str(), &status) != 0) return std::nullopt;
  return status.st_ino;
}

// Whether the path, looked up in micwho's own mount namespace, leads to the
// running file. The lookup may reach a file system that another process
// serves, so it gets a thread of its own and a deadline.
bool leadsToRunningFile(const std::string& link, const std::string& path) {
  auto same = std::make_shared<bool>(false);
  const bool answered = finishedWithin(kLongestPathLook, [same, link, path] {
    struct statx running {};
    struct statx named {};
    *same = ::statx(AT_FDCWD, link.c_str(), AT_STATX_DONT_SYNC, STATX_INO, &running) == 0 &&
            ::statx(AT_FDCWD, path.c_str(), AT_STATX_DONT_SYNC, STATX_INO, &named) == 0 &&
            running.stx_ino == named.stx_ino && running.stx_dev_major == named.stx_dev_major &&
            running.stx_dev_minor == named.stx_dev_minor;
  });
  return answered && *same;
}

// The kernel marks the link of an executable unlinked since it started (a
// package upgrade replaced it) with a suffix that a real file name may also
// end in: it is the kernel's mark when the running file has no name left, or
// when the path as read leads elsewhere.
bool carriesUnlinkedMark(const std::string& link, const std::string& target) {
  if (!std::string_view(target).ends_with(kUnlinkedMark)) return false;
  struct statx running {};
  if (::statx(AT_FDCWD, link.c_str(), AT_STATX_DONT_SYNC, STATX_NLINK, &running) == 0 &&
      running.stx_nlink == 0) {
    return true;
  }
  return !leadsToRunningFile(link, target);
}

}  // namespace

Executable readExecutable(std::int32_t pid) {
  Executable executable;
  if (pid <= 0) return executable;
  const std::string link = procPath(pid, "exe");
  char path[4096];
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
  if (length < 0 && errno == ENOENT) executable.gone = true;
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return executable;
  std::string target(path, static_cast<std::size_t>(length));
  if (carriesUnlinkedMark(link, target)) target.resize(target.size() - kUnlinkedMark.size());
  static const std::optional<std::uint64_t> ownNamespace = mountNamespaceOf(ownProcPath("ns/mnt"));
  const std::optional<std::uint64_t> itsNamespace = mountNamespaceOf(procPath(pid, "ns/mnt"));
  if (!itsNamespace || itsNamespace != ownNamespace) {
    if (!leadsToRunningFile(link, target)) return executable;
  }
  executable.path = std::move(target);
  return executable;
}

std::vector<std::int32_t> namespacePIDsIn(std::string_view status) {
  std::vector<std::int32_t> pids;
  const std::optional<std::string_view> line = statusField(status, "NSpid");
  if (!line) return pids;
  for (const std::string_view word : words(*line)) {
    if (const auto pid = numberIn<std::int32_t>(word)) pids.push_back(*pid);
  }
  return pids;
}

std::optional<std::uint32_t> realUIDIn(std::string_view status) {
  const std::optional<std::string_view> line = statusField(status, "Uid");
  if (!line) return std::nullopt;
  const std::vector<std::string_view> ids = words(*line);
  if (ids.empty()) return std::nullopt;
  return numberIn<std::uint32_t>(ids.front());
}

namespace {

// Field `number` of /proc/<pid>/stat, counted from 1 as proc(5) counts them,
// as a number. The name in parentheses (field 2) may hold spaces and
// parentheses itself, so the fields after it are counted from the last ')'.
std::optional<std::uint64_t> statNumber(std::string_view stat, std::size_t number) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos || number < 3) return std::nullopt;
  const std::vector<std::string_view> fields = words(stat.substr(close + 1));
  if (fields.size() <= number - 3) return std::nullopt;
  return numberIn<std::uint64_t>(fields[number - 3]);
}

std::optional<std::string> readStat(std::int32_t pid) {
  return readProcessText(procPath(pid, "stat"), kLongestStat);
}

}  // namespace

std::uint64_t startTimeIn(std::string_view stat) { return statNumber(stat, 22).value_or(0); }

namespace {

// What one entry of an fd table holds, as far as sockets go.
struct Entry {
  std::optional<SocketDescriptor> socket;
  // The kernel lets micwho list the table but not follow its links: the
  // process hides them (one whose credentials micwho may not trace).
  bool hidden = false;
};

Entry entryAt(const ProcDirectory& table, const char* name) {
  const std::optional<int> fd = numberIn<int>(name);
  if (!fd) return {};
  char link[64];
  const ssize_t length = ::readlinkat(table.fd(), name, link, sizeof link);
  if (length < 0 && errno == EACCES) return {std::nullopt, true};
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) return {};
  const auto inode = socketInode(std::string_view(link, static_cast<std::size_t>(length)));
  if (!inode) return {};
  return {SocketDescriptor{*fd, *inode}, false};
}

}  // namespace

std::optional<std::vector<SocketDescriptor>> readSocketDescriptors(std::int32_t pid) {
  const ProcDirectory directory(procPath(pid, "fd"));
  if (!directory) return std::nullopt;
  std::vector<SocketDescriptor> sockets;
  bool hidden = false;
  directory.forEachName([&](const char* name) {
    const Entry entry = entryAt(directory, name);
    hidden = entry.hidden;
    if (entry.socket) sockets.push_back(*entry.socket);
    return !hidden;
  });
  if (hidden) return std::nullopt;
  return sockets;
}

SocketLook lookForSockets(std::int32_t pid, const std::vector<std::uint32_t>& inodes) {
  const ProcDirectory directory(procPath(pid, "fd"));
  if (!directory) return {};
  SocketLook look{true, std::nullopt};
  if (inodes.empty()) return look;
  bool hidden = false;
  directory.forEachName([&](const char* name) {
    const Entry entry = entryAt(directory, name);
    hidden = entry.hidden;
    if (entry.socket &&
        std::find(inodes.begin(), inodes.end(), entry.socket->inode) != inodes.end()) {
      look.held = entry.socket;
    }
    return !look.held && !hidden;
  });
  if (hidden) return {};
  return look;
}

std::optional<std::uint32_t> socketAt(std::int32_t pid, int fd) {
  char link[64];
  const std::string path = procPath(pid, "fd/" + std::to_string(fd));
  const ssize_t length = ::readlink(path.c_str(), link, sizeof link);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) return std::nullopt;
  return socketInode(std::string_view(link, static_cast<std::size_t>(length)));
}

std::uint64_t readStartTime(std::int32_t pid) {
  const std::optional<std::string> stat = readStat(pid);
  return stat ? startTimeIn(*stat) : 0;
}

std::optional<ProcessIdentity> readProcessIdentity(std::int32_t pid,
                                                   std::optional<std::uint64_t> knownStartTime) {
  const std::optional<std::string> status =
      readProcessText(procPath(pid, "status"), kLongestStatus);
  if (!status) return std::nullopt;
  if (!knownStartTime) {
    const std::optional<std::string> stat = readStat(pid);
    if (!stat) return std::nullopt;
    knownStartTime = startTimeIn(*stat);
  }
  ProcessIdentity identity;
  identity.namespacePIDs = namespacePIDsIn(*status);
  identity.uid = realUIDIn(*status).value_or(0);
  const std::optional<std::string_view> state = statusField(*status, "State");
  identity.exited = state && (state->starts_with("\tZ") || state->starts_with("\tX"));
  identity.startTime = *knownStartTime;

  const Executable executable = readExecutable(pid);
  if (executable.path) {
    identity.executable = *executable.path;
    identity.executableName = identity.executable.substr(identity.executable.rfind('/') + 1);
  }
  // A process that has let go of its memory on its way out has no executable
  // any more (nor has a kernel thread, which holds no connection).
  if (executable.gone) identity.exited = true;
  return identity;
}

std::vector<std::int32_t> readChildren(std::int32_t pid) {
  std::vector<std::int32_t> children;
  const ProcDirectory tasks(procPath(pid, "task"));
  if (!tasks) return children;
  tasks.forEachName([&](const char* name) {
    if (!numberIn<std::int32_t>(name)) return true;
    const std::optional<std::string> text =
        readProcessText(procPath(pid, "task/" + std::string(name) + "/children"), kLongestStatus);
    if (!text) return true;
    for (const std::string_view word : words(*text)) {
      if (const auto child = numberIn<std::int32_t>(word)) children.push_back(*child);
    }
    return true;
  });
  return children;
}

namespace {

// The kernel's own threads: kthreadd (pid 2 where the kernel's threads are
// visible at all) and what it started. They hold no process's files, and are
// a good part of any machine's processes.
std::vector<std::int32_t> kernelThreads() {
  constexpr std::int32_t kThreadDaemon = 2;
  constexpr std::uint64_t kIsKernelThread = 0x00200000;  // PF_KTHREAD
  const std::optional<std::string> stat = readStat(kThreadDaemon);
  if (!stat) return {};
  constexpr std::size_t kFlags = 9;
  const std::optional<std::uint64_t> flags = statNumber(*stat, kFlags);
  if (!flags || (*flags & kIsKernelThread) == 0) return {};
  std::vector<std::int32_t> threads = readChildren(kThreadDaemon);
  threads.push_back(kThreadDaemon);
  std::sort(threads.begin(), threads.end());
  return threads;
}

}  // namespace

std::vector<std::int32_t> listProcessIDs() {
  std::vector<std::int32_t> pids;
  const ProcDirectory directory("/proc");
  if (!directory) return pids;
  const std::vector<std::int32_t> kernel = kernelThreads();
  directory.forEachName([&](const char* name) {
    const auto pid = numberIn<std::int32_t>(name);
    if (pid && *pid > 0 && !std::binary_search(kernel.begin(), kernel.end(), *pid)) {
      pids.push_back(*pid);
    }
    return true;
  });
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace micwho::platform
