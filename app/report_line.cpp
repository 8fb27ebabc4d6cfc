#include "app/report_line.h"

#include "audio_scan/active_input_scan.h"
#include "report/json_writer.h"
#include "report/payload_json.h"

namespace micwho {

HelperPayload currentPayload(const platform::Platform& platform) {
  std::vector<ActiveInputProcess> processes = activeInputProcesses(platform);
  const bool micActive = !processes.empty();
  return HelperPayload{micActive, std::move(processes)};
}

std::string encodePayload(const HelperPayload& payload) {
  JsonWriter writer;
  writeJSON(writer, payload);
  return writer.take();
}

platform::WriteResult writePayloadData(platform::ProcessServices& process, std::string_view bytes) {
  platform::WriteResult result = process.writeStandardOutput(bytes);
  if (result.outcome != platform::WriteOutcome::written) return result;
  return process.writeStandardOutput("\n");
}

}  // namespace micwho
