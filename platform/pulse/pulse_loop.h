#pragma once

#include <poll.h>
#include <pulse/mainloop-api.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace micwho::platform::pulse {

// libpulse's main-loop API, served by micwho's own poll. libpulse's own loop
// writes to and drains a wake-up pipe whenever the library changes what it
// waits for, which is several times for each event the server tells of; here
// the library only changes plain records that the next turn reads, and what
// micwho waits on beside the connection is polled in the same call.
class PulseLoop {
 public:
  // One poll over the library's descriptors and the caller's after them:
  // poll(2)'s contract, so that the caller can add its own (the end signals).
  using Poll = std::function<int(pollfd* fds, std::size_t count, int timeoutMs)>;

  PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;
  // Frees whatever the library left, telling it as it asked.
  ~PulseLoop();

  pa_mainloop_api* api() { return &api_; }

  // The library's records of what it waits for, shared with the API's
  // functions.
  struct Events;

  // The descriptors the library waits on now.
  std::vector<int> descriptors() const;

  // One turn: runs the library's deferred work, if any is due, without
  // polling; else polls the library's descriptors and `beside` for at most
  // `timeoutMs` (-1: no limit) or until the library's next timer, and runs
  // what is ready and what is due. `beside` gets its revents. Returns the
  // poll's result: below 0 when it failed (errno tells), 0 also after
  // deferred work.
  int iterate(std::vector<pollfd>& beside, int timeoutMs, const Poll& poll);

 private:
  void sweep();
  int timeoutToNextTimer(int timeoutMs) const;
  void runDeferred();
  void runTimers();
  void runReady(const std::vector<pollfd>& polled, std::size_t count);

  pa_mainloop_api api_{};
  std::unique_ptr<Events> events_;
  std::vector<pollfd> polled_;
  std::vector<pa_io_event*> polledEvents_;
};

}  // namespace micwho::platform::pulse
