#include <gtest/gtest.h>

#include "platform/macos/appkit_running_applications.h"
#include "platform/macos/foundation_text_services.h"
#include "tests/macos/sim/live_objects.h"
#include "tests/macos/sim/simulated_mac.h"

namespace micwho::platform::macos {
namespace {

// Every call of the backend that makes Objective-C objects drains its own
// autorelease pool, so none outlives the call, however many calls a long
// watch makes. No pool is open around these calls: an object left to an
// outer pool would stay alive.
TEST(AutoreleasePools, NoObjectOutlivesACall) {
  testing::simulatedMac().system.addScan().applications[501] = {
      "Zoom", "us.zoom.xos", "/Applications/zoom.us.app/Contents/MacOS/zoom.us"};
  AppKitRunningApplications applications;
  FoundationTextServices text;
  using Call = void (*)(AppKitRunningApplications&, FoundationTextServices&);
  const std::pair<const char*, Call> calls[] = {
      {"application lookup", [](auto& apps, auto&) { apps.runningApplication(501); }},
      {"comparison", [](auto&, auto& t) { t.localizedCaseInsensitiveCompare("Zoom", "zo"); }},
      {"equality", [](auto&, auto& t) { t.canonicallyEqual("Caf\xC3\xA9", "Cafe\xCC\x81"); }},
      {"path component", [](auto&, auto& t) { t.lastPathComponent("/usr/bin/arecord"); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    for (int i = 0; i < 10; ++i) call(applications, text);  // caches fill once
    const long before = testing::liveObjectCount();
    for (int i = 0; i < 10000; ++i) call(applications, text);
    EXPECT_EQ(testing::liveObjectCount(), before);
  }
}

}  // namespace
}  // namespace micwho::platform::macos
