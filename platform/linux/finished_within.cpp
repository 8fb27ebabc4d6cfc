/*
 * Runs work on a detached thread while the caller waits on a condition variable, both sides
 * sharing one Exchange whose mutex guards its flags.
 */
#include "platform/linux/finished_within.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace micwho::platform {
namespace {

constexpr int kMostLeftBehind = 4;
std::atomic<int> leftBehind{0};

struct Exchange {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool abandoned = false;
};

}  // namespace

bool finishedWithin(std::chrono::milliseconds limit, std::function<void()> work) {
  if (leftBehind.load() >= kMostLeftBehind) return false;
  // Shared ownership keeps the mutex and flags alive for a thread that ends after the caller has
  // returned.
  auto exchange = std::make_shared<Exchange>();
  try {
    std::thread([exchange, work = std::move(work)] {
      work();
      const std::lock_guard lock(exchange->mutex);
      exchange->done = true;
      // A thread that ends late gives its place back, so new work can start again.
      if (exchange->abandoned) --leftBehind;
      exchange->ended.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock lock(exchange->mutex);
  if (!exchange->ended.wait_for(lock, limit, [&] { return exchange->done; })) {
    exchange->abandoned = true;
    ++leftBehind;
    return false;
  }
  return true;
}

}  // namespace micwho::platform
