// What the server tells of before it answers a read is in that read: a
// recorder that stops brings its stream's end and its client's, and a watch
// that reads after the first must not read again for the second.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/posix/end_signals.h"
#include "platform/pulse/event_relevance.h"
#include "platform/pulse/pulse_connection.h"

extern char** environ;

namespace micwho::platform::pulse {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool serverRuns() {
  const std::string runtime = environment("MICWHO_LIVE_RUNTIME");
  return !runtime.empty() && std::system(("test -e " + runtime + "/unavailable").c_str()) != 0;
}

bool recordsFor(const ServerState& state, pid_t pid) {
  return std::any_of(state.clients.begin(), state.clients.end(), [&](const ClientState& client) {
    return client.processID == std::to_string(pid) &&
           std::any_of(state.sourceOutputs.begin(), state.sourceOutputs.end(),
                       [&](const SourceOutputState& output) {
                         return output.route.client == client.index;
                       });
  });
}

TEST(ToldBeforeRead, AStopToldBeforeTheReadsFirstAnswerIsInTheReadAndWakesNoWait) {
  if (!serverRuns()) GTEST_SKIP() << "no sound server could be started here";
  EndSignals end;
  end.watch(::getppid());  // a watch: the connection hears the server's events
  PulseConnection connection(end);
  ServerState state;

  char program[] = "parecord";
  char device[] = "--device=testmic";
  char output[] = "/dev/null";
  char* arguments[] = {program, device, output, nullptr};
  pid_t recorder = 0;
  ASSERT_EQ(::posix_spawnp(&recorder, program, nullptr, nullptr, arguments, environ), 0);
  // Until the recorder records and the server has settled (PipeWire tells
  // of a stream's linking in several steps); its client's events matter now.
  bool settled = false;
  for (const double deadline = steadySeconds() + 5; !settled && steadySeconds() < deadline;) {
    ASSERT_NO_THROW(connection.readServerState(state));
    connection.setReportBasis(basisOf(state, false));
    settled = recordsFor(state, recorder) && connection.waitForChange(0.5) == Wake::timedOut;
  }
  ASSERT_TRUE(connection.subscribed());
  ASSERT_TRUE(settled);

  // The stream's end and the client's reach the connection while nothing
  // reads it; the read that follows hears them before its first answer.
  ::kill(recorder, SIGTERM);
  ASSERT_EQ(::waitpid(recorder, nullptr, 0), recorder);
  ::usleep(300'000);
  ASSERT_NO_THROW(connection.readServerState(state));
  EXPECT_FALSE(recordsFor(state, recorder));
  connection.setReportBasis(basisOf(state, false));
  EXPECT_EQ(connection.waitForChange(0.5), Wake::timedOut);
}

}  // namespace
}  // namespace micwho::platform::pulse
