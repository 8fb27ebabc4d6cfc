/*
 * Boils inotify's events on the ALSA device directory down to whether a capture may have started
 * or ended. listen sets up the one non-blocking descriptor, and heard then reads it until nothing
 * is left.
 */
#include "platform/sound_cards/sound_device_opens.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/sound_cards/sound_cards.h"

namespace micwho::platform {

bool SoundDeviceOpens::listen() {
  if (inotify_) return true;
  FileDescriptor fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) return false;
  // inotify_ is set only after the watch stands, so a failure here leaves listening false and
  // listen can be tried again.
  if (::inotify_add_watch(fd.get(), "/dev/snd", IN_OPEN | IN_CLOSE | IN_ONLYDIR) < 0) return false;
  inotify_ = std::move(fd);
  return true;
}

bool SoundDeviceOpens::heard() {
  bool capture = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      // The queue overflowing lost what it held: it may have been a capture.
      if ((event.mask & IN_Q_OVERFLOW) != 0) capture = true;
      if (event.len > 0) {
        const std::string_view name(buffer + at + sizeof event);
        const auto node = parsePcmNode(std::string("/dev/snd/") + std::string(name));
        if (node && node->capture) capture = true;
      }
      // len counts the nulls that pad the name: pcmC0D0c with a len of 16 moves on 32 bytes.
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  return capture;
}

}  // namespace micwho::platform
