// The server's events and a read's answers share one connection, in the
// order the server made them. What it told before its first answer is in
// the read: a recorder that stops brings its stream's end and its client's,
// and a watch that reads after the first must not read again for the
// second. What it tells while the read goes on may be missing from it, and
// must wake the next wait whatever the last report rested on.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/posix/end_signals.h"
#include "platform/pulse/capture_rules.h"
#include "platform/pulse/event_relevance.h"
#include "platform/pulse/pulse_connection.h"
#include "tests/live/live_environment.h"

extern char** environ;

namespace micwho::platform::pulse {
namespace {

bool recordsFor(const ServerState& state, pid_t pid) {
  return std::any_of(state.clients.begin(), state.clients.end(), [&](const ClientState& client) {
    return client.processID == std::to_string(pid) &&
           std::any_of(state.sourceOutputs.begin(), state.sourceOutputs.end(),
                       [&](const SourceOutputState& output) {
                         return output.route.client == client.index && mayCapture(output);
                       });
  });
}

pid_t parecord(std::string device) {
  std::string program = "parecord";
  std::string output = "/dev/null";
  device = "--device=" + device;
  std::vector<char*> arguments = {program.data(), device.data(), output.data(), nullptr};
  pid_t pid = 0;
  return ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, arguments.data(), environ) == 0
             ? pid
             : 0;
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// A watch's connection, and the server's state as it last read it.
class EventsAroundARead : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!live::serverRuns()) GTEST_SKIP() << "no sound server could be started here";
    end.watch(::getppid());  // a watch: the connection hears the server's events
  }

  void TearDown() override {
    for (const pid_t pid : recorders) stop(pid);
  }

  pid_t record(const std::string& device) {
    const pid_t pid = parecord(device);
    if (pid > 0) recorders.push_back(pid);
    return pid;
  }

  // Reads until the recorder records and the server has settled (PipeWire
  // tells of a stream's linking in several steps); each read becomes the
  // basis the next events are judged by, when the report rests on it.
  bool readUntilRecording(pid_t pid, bool reportRestsOnIt) {
    for (const double deadline = steadySeconds() + 5; steadySeconds() < deadline;) {
      connection.readServerState(state);
      if (reportRestsOnIt) connection.setReportBasis(basisOf(state, CaptureRouting(state), false));
      if (recordsFor(state, pid) && connection.waitForChange(0.5) == Wake::timedOut) return true;
    }
    return false;
  }

  EndSignals end;
  PulseConnection connection{end};
  ServerState state;
  std::vector<pid_t> recorders;
};

TEST_F(EventsAroundARead, AStopToldBeforeTheFirstAnswerIsInTheReadAndWakesNoWait) {
  const pid_t recorder = record("testmic");
  ASSERT_GT(recorder, 0);
  ASSERT_TRUE(readUntilRecording(recorder, true));
  ASSERT_TRUE(connection.subscribed());

  // The stream's end and the client's reach the connection while nothing
  // reads it; the read that follows hears them before its first answer.
  stop(recorder);
  recorders.clear();
  ::usleep(300'000);
  ASSERT_NO_THROW(connection.readServerState(state));
  EXPECT_FALSE(recordsFor(state, recorder));
  connection.setReportBasis(basisOf(state, CaptureRouting(state), false));
  EXPECT_EQ(connection.waitForChange(0.5), Wake::timedOut);
}

TEST_F(EventsAroundARead, AStopToldWhileTheReadGoesOnWakesTheNextWait) {
  // A recorder of a monitor makes every read ask for the routing in a second
  // round, after the first has listed the recorder that stops.
  ASSERT_GT(record("testout.monitor"), 0);
  const pid_t recorder = record("testmic");
  ASSERT_GT(recorder, 0);
  // The last report knows nothing of the recorder yet.
  ASSERT_NO_THROW(connection.readServerState(state));
  ServerState before = state;
  before.sourceOutputs.clear();
  before.clients.clear();
  connection.setReportBasis(basisOf(before, CaptureRouting(before), false));
  ASSERT_TRUE(readUntilRecording(recorder, false));

  ASSERT_NO_THROW(connection.readServerState(state, [&](const ServerState&) {
    stop(recorder);
    ::usleep(300'000);
    return false;
  }));
  EXPECT_TRUE(recordsFor(state, recorder));  // the first round listed it
  connection.setReportBasis(basisOf(state, CaptureRouting(state), false));
  EXPECT_EQ(connection.waitForChange(0.5), Wake::changed);
  recorders.erase(std::find(recorders.begin(), recorders.end(), recorder));
}

}  // namespace
}  // namespace micwho::platform::pulse
