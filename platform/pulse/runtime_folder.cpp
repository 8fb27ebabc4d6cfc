#include "platform/pulse/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>

namespace micwho::platform::pulse {
namespace {

// mkdir fails on it for every user, root too: /dev/null is no folder.
constexpr const char* kNeverMade = "/dev/null/pulse";

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// As libpulse names the machine: the systemd or D-Bus machine id, else the
// host name.
std::string machineID() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream file(path);
    std::string id;
    if (file >> id && !id.empty()) return id;
  }
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0) return {};
  return host.data();
}

std::string configHome() {
  if (isSet("XDG_CONFIG_HOME")) return std::string(std::getenv("XDG_CONFIG_HOME")) + "/pulse";
  if (isSet("HOME")) return std::string(std::getenv("HOME")) + "/.config/pulse";
  return {};
}

// Where the link leads, when it leads to a folder.
std::string linkedFolder() {
  const std::string home = configHome();
  const std::string id = machineID();
  if (home.empty() || id.empty()) return {};
  std::array<char, 4096> target{};
  const ssize_t length =
      ::readlink((home + "/" + id + "-runtime").c_str(), target.data(), target.size() - 1);
  if (length <= 0 || target[0] != '/') return {};
  struct stat status {};
  if (::stat(target.data(), &status) != 0 || !S_ISDIR(status.st_mode)) return {};
  return target.data();
}

}  // namespace

void nameRuntimeFolderWithoutMakingIt() {
  if (isSet("XDG_RUNTIME_DIR") || isSet("PULSE_RUNTIME_PATH")) return;
  const std::string folder = linkedFolder();
  ::setenv("PULSE_RUNTIME_PATH", folder.empty() ? kNeverMade : folder.c_str(), 1);
}

}  // namespace micwho::platform::pulse
