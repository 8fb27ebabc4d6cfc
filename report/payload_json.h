/*
 * Declares how a process record and a helper payload are written through JsonWriter.
 */
#pragma once

#include "report/helper_payload.h"
#include "report/json_writer.h"

namespace micwho {

void writeJSON(JsonWriter& writer, const ActiveInputProcess& process);
void writeJSON(JsonWriter& writer, const HelperPayload& payload);

}  // namespace micwho
