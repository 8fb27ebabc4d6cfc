#include "platform/system_platform.h"

#include "platform/icu/icu_text_services.h"
#include "platform/linux/proc_executable_paths.h"
#include "platform/linux_system/answering_server.h"
#include "platform/linux_system/server_and_cards.h"
#include "platform/posix/posix_process_services.h"

namespace micwho::platform {

Platform systemPlatform() {
  // Never destroyed: the process ends through exit, and the kernel closes the
  // connection faster than an orderly disconnect and unmapping would.
  static PosixProcessServices process;
  static auto& soundServer = *new linux_system::AnsweringServer(process.endSignals());
  static auto& capture = *new linux_system::ServerAndCards(soundServer, process.endSignals());
  // What is known of a process as an application comes with it from the
  // sound server.
  static NoRunningApplications applications;
  static ProcExecutablePaths executablePaths;
  static icu::IcuTextServices text;
  return {capture, applications, executablePaths, text, process, capture};
}

}  // namespace micwho::platform
