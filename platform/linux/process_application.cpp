/*
 * Fills a RunningApplication field by field, so a source that gives nothing leaves its field as
 * constructed and does not hold back the others.
 */
#include "platform/linux/process_application.h"

namespace micwho::platform {

RunningApplication applicationOfProcess(std::int32_t pid, const std::optional<ClientWords>& words,
                                        KernelFacts& kernel) {
  RunningApplication application;
  application.bundleIdentifier = kernel.sandboxApplicationID(pid);
  if (words) {
    application.localizedName = words->applicationName;
    // The client's id only fills a gap and never replaces the sandbox's.
    if (!application.bundleIdentifier) application.bundleIdentifier = words->applicationID;
  }
  if (const ProcessIdentity* identity = kernel.identityOf(pid);
      identity != nullptr && !identity->executable.empty()) {
    application.executablePath = identity->executable;
  }
  return application;
}

}  // namespace micwho::platform
