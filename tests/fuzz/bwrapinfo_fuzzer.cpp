// bwrapinfo.json as bubblewrap writes it (an object of its namespaces'
// inodes and the child's pid), in any order and layout: the child's pid is
// read as a JSON reader reads it, and nothing else is taken for it. Raw bytes
// must be read without a fault.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/linux/flatpak_info.h"

namespace {

const char* const kKeys[] = {"child-pid",     "cgroup-namespace", "ipc-namespace", "mnt-namespace",
                             "net-namespace", "pid-namespace",    "uts-namespace"};

void checkWritten(FuzzedDataProvider& data) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  const std::size_t keys = data.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < keys; ++i) {
    const char* key = kKeys[data.ConsumeIntegralInRange<std::size_t>(0, std::size(kKeys) - 1)];
    record[key] = data.ConsumeBool() ? data.ConsumeIntegral<std::int64_t>()
                                     : data.ConsumeIntegralInRange<std::int64_t>(-2, 1 << 22);
  }
  const int indent = data.ConsumeIntegralInRange<int>(-1, 4);
  const std::string text = record.dump(indent);
  std::optional<std::int32_t> expected;
  if (record.contains("child-pid")) {
    const std::int64_t pid = record["child-pid"].get<std::int64_t>();
    if (pid > 0 && pid <= std::numeric_limits<std::int32_t>::max()) {
      expected = static_cast<std::int32_t>(pid);
    }
  }
  if (micwho::platform::bubblewrapChildPID(text) != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  if (data.ConsumeBool()) {
    checkWritten(data);
  } else {
    const std::string text = data.ConsumeRemainingBytesAsString();
    const std::optional<std::int32_t> pid = micwho::platform::bubblewrapChildPID(text);
    if (pid && (*pid <= 0 || text.find(std::to_string(*pid)) == std::string::npos)) std::abort();
  }
  return 0;
}
