#pragma once

#include "platform/posix/file_descriptor.h"

namespace micwho::platform {

// Opens and closes of the capture device nodes (/dev/snd/pcmC*D*c), heard
// through inotify on /dev/snd: no capture can start on a card without its
// node being opened, and none ends for good without it being closed.
class SoundDeviceOpens {
 public:
  // Starts listening, once; false where /dev/snd cannot be watched.
  bool listen();
  bool listening() const { return static_cast<bool>(inotify_); }

  // Readable when something was told; -1 while not listening.
  int descriptor() const { return inotify_.get(); }

  // Takes what was told; whether a capture node was among it. The nodes of
  // playback and of the mixer, opened as often, are not.
  bool heard();

 private:
  FileDescriptor inotify_;
};

}  // namespace micwho::platform
