// /proc/<pid>/stat as the kernel writes it: the process's name between
// parentheses is its own bytes, unescaped, and may hold spaces, parentheses
// and newlines; the start time is the 22nd field whatever the name.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/proc_processes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  std::string name = data.ConsumeRandomLengthString(32);
  // The kernel keeps 15 bytes of a name, with no zero byte among them.
  name = name.substr(0, std::min(name.find('\0'), std::size_t{15}));
  const std::uint64_t startTime = data.ConsumeIntegral<std::uint64_t>();
  std::string stat = std::to_string(data.ConsumeIntegralInRange<int>(1, 1 << 22)) + " (" + name +
                     ") " + (data.ConsumeBool() ? "S" : "R");
  // Fields 4 to 21, then the start time, then the rest of the line.
  for (int field = 4; field <= 21; ++field) {
    stat += " " + std::to_string(data.ConsumeIntegral<std::int64_t>());
  }
  stat += " " + std::to_string(startTime);
  for (int field = 23; field <= 52; ++field) stat += " " + std::to_string(field);
  stat += "\n";
  if (micwho::platform::startTimeIn(stat) != startTime) std::abort();
  // Cut anywhere, it gives the start time or nothing.
  const std::string cut = stat.substr(0, data.ConsumeIntegralInRange<std::size_t>(0, stat.size()));
  const std::uint64_t found = micwho::platform::startTimeIn(cut);
  if (found != 0 && found != startTime &&
      std::to_string(startTime).rfind(std::to_string(found), 0) != 0) {
    std::abort();
  }
  return 0;
}
