#pragma once

#include "platform/process_services.h"

namespace micwho::platform {

// What the audio service tells of its own changes.
class ChangeEvents {
 public:
  virtual ~ChangeEvents() = default;

  // Whether waitForChange hears every change that a scan could see, and the
  // parent's exit too; where it does not, a watcher has to look again on its
  // own now and then. Asked before each wait that follows a successful scan,
  // which a service may first start to listen to.
  virtual bool hearsChanges() = 0;

  // Waits until something the report depends on may have changed, the time
  // given has passed (it may be infinite), or the parent or the reader has
  // gone, once the process's waits end on that.
  virtual Wake waitForChange(double seconds) = 0;
};

}  // namespace micwho::platform
