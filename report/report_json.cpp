/*
 * Turns a report and its process records into JSON through JsonWriter, which sorts the keys, so
 * the order of the calls here does not show in the output.
 */
#include "report/report_json.h"

namespace micwho {

void writeJSON(JsonWriter& writer, const ActiveInputProcess& process) {
  writer.beginObject();
  writer.key("pid");
  writer.integer(process.pid);
  writer.key("appName");
  writer.string(process.appName);
  // An absent optional leaves its key out altogether; no null is written.
  if (process.bundleId) {
    writer.key("bundleId");
    writer.string(*process.bundleId);
  }
  if (process.executable) {
    writer.key("executable");
    writer.string(*process.executable);
  }
  writer.endObject();
}

void writeJSON(JsonWriter& writer, const Report& report) {
  writer.beginObject();
  writer.key("micActive");
  // Taken as the report has it, not worked out from the list.
  writer.boolean(report.micActive);
  writer.key("processes");
  writer.beginArray();
  for (const ActiveInputProcess& process : report.processes) {
    writeJSON(writer, process);
  }
  writer.endArray();
  writer.endObject();
}

}  // namespace micwho
