#pragma once

namespace micwho::platform::pulse {

// While one lives, standard error leads nowhere. libpulse writes its own log
// lines there (a missing cookie file, a protocol complaint), and every line
// micwho's reader sees on standard error must be one of micwho's own. Used
// from one thread; they may nest.
class QuietLibraryLog {
 public:
  QuietLibraryLog();
  QuietLibraryLog(const QuietLibraryLog&) = delete;
  QuietLibraryLog& operator=(const QuietLibraryLog&) = delete;
  ~QuietLibraryLog();

 private:
  bool quieted_ = false;
};

}  // namespace micwho::platform::pulse
