#include "app/watch_loop.h"

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/report_line.h"

namespace micwho {
namespace {

using platform::Wake;

constexpr int kFailureLimit = 5;
constexpr double kPauseSeconds = 1.0;
constexpr double kForever = std::numeric_limits<double>::infinity();
// A recorder that starts brings a burst of events (its client, the client's
// change, its stream). Measured on an idle machine (bench/event_bursts),
// PulseAudio sent a burst's last event 1 to 4 ms after its first; PipeWire
// sent the stream's last event, when its session manager links it, 15 to
// 50 ms after the first. The first event after a quiet spell is answered at
// once: what the server sends with it mostly changes nothing (on PulseAudio,
// the source starting), and a millisecond spent gathering it cost more in
// latency and a timer's wakeup than the rare scan it spared. Events that
// follow within 50 ms are the rest of that burst, gathered for 8 ms into
// one more scan, so a burst costs two or three scans, not one per event.
constexpr double kBurstGatherSeconds = 0.008;
constexpr double kQuietSeconds = 0.05;

// Waits for the next change and gathers the rest of its burst. Where the
// audio service cannot tell of its changes, this is the one-second pause
// after which the watch looks again. lastChange: when the last change came.
Wake awaitChange(const platform::Platform& platform, double& lastChange) {
  platform::ChangeEvents& events = platform.events;
  Wake wake = events.waitForChange(events.hearsChanges() ? kForever : kPauseSeconds);
  if (wake != Wake::changed) return wake;
  const double now = platform.process.monotonicSeconds();
  const bool firstOfBurst = now - lastChange >= kQuietSeconds;
  lastChange = now;
  if (firstOfBurst) return Wake::changed;
  const double until = now + kBurstGatherSeconds;
  for (double left = kBurstGatherSeconds; left > 0;
       left = until - platform.process.monotonicSeconds()) {
    wake = events.waitForChange(left);
    if (wake == Wake::parentMayHaveGone || wake == Wake::readerGone) return wake;
  }
  return Wake::changed;
}

}  // namespace

void runWatchMode(const platform::Platform& platform) {
  platform::ProcessServices& process = platform.process;
  const std::int32_t parentAtStart = process.parentProcessID();
  process.endWaitsWhenGone(parentAtStart);
  std::optional<std::string> rememberedBytes;
  int failureCount = 0;
  double lastChange = -kForever;

  // Announces a failed scan; true when it is the one to give up on.
  const auto announceFailure = [&](const std::string& account) {
    ++failureCount;
    process.writeStandardError(std::string(platform.capture.serviceName()) + " scan failed (" +
                               std::to_string(failureCount) + "/" + std::to_string(kFailureLimit) +
                               "): " + account + "\n");
    return failureCount >= kFailureLimit;
  };

  // Every wait ends early when the parent or the reader goes: the parent's
  // id then decides, and a reader that has gone ends the watch.
  while (process.parentProcessID() == parentAtStart) {
    std::optional<Report> report;
    try {
      report = currentReport(platform);
    } catch (const platform::WaitCutShort& cut) {
      if (cut.reason() == Wake::readerGone) return;
      continue;
    } catch (const platform::CaptureError& error) {
      if (announceFailure(error.watchAccount())) throw;
    } catch (const std::exception& error) {
      if (announceFailure(error.what())) throw;
    }

    if (!report) {
      if (process.sleepFor(kPauseSeconds) == Wake::readerGone) return;
      continue;
    }
    failureCount = 0;
    std::string bytes = encodeReport(*report);
    if (bytes != rememberedBytes) {
      const platform::WriteResult result = writeReportLine(process, bytes);
      switch (result.outcome) {
        case platform::WriteOutcome::written: rememberedBytes = std::move(bytes); break;
        case platform::WriteOutcome::readerGone: return;
        case platform::WriteOutcome::parentMayHaveGone: continue;
        case platform::WriteOutcome::failed: throw std::runtime_error(result.failure);
      }
    }
    if (awaitChange(platform, lastChange) == Wake::readerGone) return;
  }
}

}  // namespace micwho
