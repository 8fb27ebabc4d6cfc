/*
 * Assembles the platform's services from function-local statics, so each is constructed once, on
 * the first call.
 */
#include "platform/system_platform.h"

#include "platform/icu/icu_text_services.h"
#include "platform/linux/proc_executable_paths.h"
#include "platform/posix/posix_process_services.h"
#include "platform/pulse/pulse_system.h"

namespace micwho::platform {

Platform systemPlatform() {
  // Destroyed at exit in reverse order, so this one goes last.
  static pulse::PulseSystem pulseSystem;
  static ProcExecutablePaths executablePaths;
  static IcuTextServices text;
  static PosixProcessServices process;
  // Filled by position: the one pulse system takes the first two places.
  return {pulseSystem, pulseSystem, executablePaths, text, process};
}

}  // namespace micwho::platform
