#include "app/watch_loop.h"

#include <optional>
#include <string>

#include "app/report_line.h"
#include "audio_scan/helper_error.h"

namespace micwho {
namespace {

constexpr int kFailureLimit = 5;
constexpr double kPauseSeconds = 1.0;

}  // namespace

void runWatchMode(const platform::Platform& platform) {
  platform::ProcessServices& process = platform.process;
  const std::int32_t parentAtStart = process.parentProcessID();
  std::optional<std::string> rememberedBytes;
  int failureCount = 0;

  // Announces a failed scan; true when it is the one to give up on.
  const auto announceFailure = [&](const std::string& rendering) {
    ++failureCount;
    process.writeStandardError("CoreAudio scan failed (" + std::to_string(failureCount) + "/" +
                               std::to_string(kFailureLimit) + "): " + rendering + "\n");
    return failureCount >= kFailureLimit;
  };

  while (process.parentProcessID() == parentAtStart) {
    std::optional<HelperPayload> payload;
    try {
      payload = currentPayload(platform);
    } catch (const HelperError& error) {
      if (announceFailure(describe(error))) throw;
    } catch (const std::exception& error) {
      if (announceFailure(error.what())) throw;
    }

    if (payload) {
      failureCount = 0;
      std::string bytes = encodePayload(*payload);
      if (bytes != rememberedBytes) {
        // Nobody is left to read the reports: end as if the parent had gone.
        if (!writePayloadData(process, bytes)) return;
        rememberedBytes = std::move(bytes);
      }
    }
    process.sleepFor(kPauseSeconds);
  }
}

}  // namespace micwho
