/*
 * Runs either a single report or a continuing watch, and turns an exception that escapes from
 * either into text on standard error and status 1. The one-shot path scans and encodes before it
 * writes, so a failed scan has put nothing on standard output when the failure is reported.
 */
#include "app/micwho_run.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "app/report_line.h"
#include "app/watch_loop.h"

namespace micwho {
namespace {

// A report that did not reach the reader is a failure like any other: the
// status must not say that it was written.
void runOneShot(const platform::Platform& platform) {
  const platform::WriteResult result =
      writeReportLine(platform.process, encodeReport(currentReport(platform)));
  if (result.outcome != platform::WriteOutcome::written) throw std::runtime_error(result.failure);
}

std::string diagnosticLine(const std::exception_ptr& failure) {
  try {
    // Rethrowing recovers the exception's type. CaptureError has to be caught before its base
    // std::exception, or its diagnostic would come out as an unexpected error.
    std::rethrow_exception(failure);
  } catch (const platform::CaptureError& error) {
    return error.diagnostic() + "\n";
  } catch (const std::exception& error) {
    return std::string("Unexpected error: ") + error.what() + "\n";
  } catch (...) {
    return "Unexpected error: unknown error\n";
  }
}

void reportFailure(const platform::Platform& platform, const std::exception_ptr& failure,
                   bool watchMode) {
  platform.process.writeStandardError(diagnosticLine(failure));
  // A failed one-shot run still prints a report line, inactive and with no processes; standard
  // error and the status tell it from an idle microphone.
  if (!watchMode) {
    writeReportLine(platform.process, encodeReport(Report{false, {}}));
  }
}

}  // namespace

int runMicwho(const platform::Platform& platform, std::span<const std::string_view> arguments) {
  const bool watchMode = std::ranges::any_of(
      arguments, [](std::string_view argument) { return argument == "--watch"; });
  try {
    if (watchMode) {
      runWatchMode(platform);
    } else {
      runOneShot(platform);
    }
    return 0;
  } catch (...) {
    reportFailure(platform, std::current_exception(), watchMode);
    return 1;
  }
}

}  // namespace micwho
