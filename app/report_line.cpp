/*
 * Takes a report from scan to output in three separate steps, so that a caller can compare the
 * encoded bytes with earlier ones before it decides to write.
 */
#include "app/report_line.h"

#include "audio_scan/active_input_scan.h"
#include "report/json_writer.h"
#include "report/report_json.h"

namespace micwho {

Report currentReport(const platform::Platform& platform) {
  std::vector<ActiveInputProcess> processes = activeInputProcesses(platform);
  // Read before the list is moved into the report, since a moved-from vector can no longer answer
  // this.
  const bool micActive = !processes.empty();
  return Report{micActive, std::move(processes)};
}

std::string encodeReport(const Report& report) {
  JsonWriter writer;
  writeJSON(writer, report);
  return writer.take();
}

platform::WriteResult writeReportLine(platform::ProcessServices& process, std::string_view bytes) {
  platform::WriteResult result = process.writeStandardOutput(bytes);
  if (result.outcome != platform::WriteOutcome::written) return result;
  return process.writeStandardOutput("\n");
}

}  // namespace micwho
