// /proc/<pid>/status as the kernel writes it, with a name the process chose:
// whatever the name, the real user and the pids in each pid namespace are the
// kernel's own lines, never text the name brings. Raw bytes too must be read
// without a fault, and give only numbers that the text holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/proc_processes.h"

namespace {

// The kernel escapes the name in status (ESCAPE_SPACE | ESCAPE_SPECIAL): no
// newline or tab reaches the text as it is.
std::string escapedAsTheKernelDoes(const std::string& name) {
  std::string escaped;
  for (const char c : name) {
    switch (c) {
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\\': escaped += "\\\\"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

void checkWritten(FuzzedDataProvider& data) {
  const std::string name = data.ConsumeRandomLengthString(64);
  const std::uint32_t uid = data.ConsumeIntegral<std::uint32_t>();
  std::vector<std::int32_t> pids(data.ConsumeIntegralInRange<std::size_t>(1, 4));
  for (std::int32_t& pid : pids) pid = data.ConsumeIntegralInRange<std::int32_t>(1, 1 << 22);
  std::string status = "Name:\t" + escapedAsTheKernelDoes(name) + "\nUmask:\t0022\nState:\tS\n";
  status += "Tgid:\t" + std::to_string(pids.front()) + "\nPid:\t" + std::to_string(pids.front());
  status += "\nUid:\t" + std::to_string(uid) + "\t0\t0\t0\nGid:\t0\t0\t0\t0\nNSpid:";
  for (const std::int32_t pid : pids) status += "\t" + std::to_string(pid);
  status += "\nNSpgid:\t1\n";
  if (micwho::platform::realUIDIn(status) != uid) std::abort();
  if (micwho::platform::namespacePIDsIn(status) != pids) std::abort();
}

void checkRaw(const std::string& text) {
  for (const std::int32_t pid : micwho::platform::namespacePIDsIn(text)) {
    if (text.find(std::to_string(pid < 0 ? -pid : pid)) == std::string::npos) std::abort();
  }
  if (const auto uid = micwho::platform::realUIDIn(text)) {
    if (text.find(std::to_string(*uid)) == std::string::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  if (data.ConsumeBool()) {
    checkWritten(data);
  } else {
    checkRaw(data.ConsumeRemainingBytesAsString());
  }
  return 0;
}
