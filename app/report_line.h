#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "report/report.h"

namespace micwho {

// Scans and wraps the list as a report; the capture source's error passes
// through.
Report currentReport(const platform::Platform& platform);

// The report's JSON text: compact, keys sorted. The writer has no way to fail.
std::string encodeReport(const Report& report);

// A report line: the bytes in one write, then "\n" in a second one, which is
// not attempted when the first did not go out whole.
platform::WriteResult writeReportLine(platform::ProcessServices& process, std::string_view bytes);

}  // namespace micwho
