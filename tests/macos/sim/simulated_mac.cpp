/*
 * Makes the process-wide Mac and its lock on first use, neither ever freed, and copies out
 * recorded calls of one kind in order.
 */
#include "tests/macos/sim/simulated_mac.h"

namespace micwho::testing {

std::vector<HalCall> SimulatedMac::callsOf(HalCall::Kind kind) const {
  std::vector<HalCall> found;
  for (const HalCall& call : halCalls) {
    if (call.kind == kind) found.push_back(call);
  }
  return found;
}

SimulatedMac& simulatedMac() {
  static auto& mac = *new SimulatedMac;
  return mac;
}

std::mutex& simulatedMacLock() {
  static auto& lock = *new std::mutex;
  return lock;
}

}  // namespace micwho::testing
