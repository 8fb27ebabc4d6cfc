#pragma once

#include "platform/change_events.h"
#include "platform/core_audio/hal_capture_source.h"
#include "platform/core_audio/hal_listeners.h"
#include "platform/macos/kqueue_end_signals.h"
#include "platform/posix/file_descriptor.h"

namespace micwho::platform::macos {

// The HAL's changes as its property listeners tell them. The HAL calls them
// on a thread of its own; each call writes a byte to a pipe, which a wait
// watches beside the end signals. Must outlive the process's last
// listener call: made once, never destroyed.
class HalChangeEvents final : public ChangeEvents, private PropertyListener {
 public:
  HalChangeEvents(AudioHardware& audio, const HalCaptureSource& capture, KqueueEndSignals& end)
      : capture_(capture), end_(end), listeners_(audio, *this) {}

  // Listens to what the last scan read, and tells whether that is all.
  bool hearsChanges() override;
  Wake waitForChange(double seconds) override;

 private:
  void propertiesChanged() noexcept override;
  bool openPipe();
  void drain();

  const HalCaptureSource& capture_;
  KqueueEndSignals& end_;
  HalListeners listeners_;
  FileDescriptor told_;  // the pipe's read end
  int tell_ = -1;        // its write end, for the listener thread; never closed
  // A listener was just added: what it listens to is read again at once.
  bool lookAgain_ = false;
};

}  // namespace micwho::platform::macos
