// libproc's proc_pidpath, answering from the simulated Mac's scripted paths
// with libproc's contract: a buffer of 1024 to 4096 bytes, the path written
// with its terminating zero byte, the path's length returned; 0 on failure,
// and never a byte past the size given.
#include <libproc.h>

#include <cstring>
#include <mutex>

#include "tests/macos/sim/simulated_mac.h"

namespace {

constexpr std::uint32_t kShortestBuffer = 1024;  // PROC_PIDPATHINFO_SIZE, a path's maximum

}  // namespace

extern "C" int proc_pidpath(int pid, void* buffer, uint32_t buffersize) {
  using micwho::testing::PlatformCall;
  const std::lock_guard<std::mutex> hold(micwho::testing::simulatedMacLock());
  micwho::testing::ScriptedSystem& system = micwho::testing::simulatedMac().system;
  system.calls.push_back({PlatformCall::Kind::path, 0, 0, 0, 0, buffersize, pid});
  if (buffersize < kShortestBuffer || buffersize > PROC_PIDPATHINFO_MAXSIZE) return 0;
  const auto found = system.current().paths.find(pid);
  if (found == system.current().paths.end() || found->second.size() >= buffersize) return 0;
  std::memcpy(buffer, found->second.c_str(), found->second.size() + 1);
  return static_cast<int>(std::strlen(found->second.c_str()));
}
