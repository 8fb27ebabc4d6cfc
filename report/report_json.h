/*
 * Declares how a report and its process records are written as JSON.
 */
#pragma once

#include "report/json_writer.h"
#include "report/report.h"

namespace micwho {

void writeJSON(JsonWriter& writer, const ActiveInputProcess& process);
void writeJSON(JsonWriter& writer, const Report& report);

}  // namespace micwho
