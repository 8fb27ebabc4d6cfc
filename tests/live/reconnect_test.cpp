// A read over the connection that served the last one, after the server was
// restarted in between without micwho's loop noticing: it must succeed on a
// new connection, and fail only while the server is really gone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/posix/end_signals.h"
#include "platform/pulse/pulse_connection.h"
#include "tests/live/live_environment.h"

namespace micwho::platform::pulse {
namespace {

using live::environment;

void soundServer(const std::string& arguments) {
  const std::string command = environment("MICWHO_SOUND_SERVER") + " " + arguments + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A connection that has served one read of the fixture's server.
class Reconnect : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(runtime.empty());
    if (std::system(("test -e " + runtime + "/unavailable").c_str()) == 0) {
      GTEST_SKIP() << "no " << server << " could be started here";
    }
    ASSERT_NO_THROW(connection.readServerState(state));
  }

  void startServer() {
    soundServer("start " + server + " " + runtime + " " + environment("MICWHO_DESKTOP_USER"));
  }

  const std::string runtime = environment("MICWHO_LIVE_RUNTIME");
  const std::string server = environment("MICWHO_LIVE_SERVER");
  EndSignals end;
  PulseConnection connection{end};
  ServerState state;
};

TEST_F(Reconnect, AReadAfterAServerRestartSucceedsOnANewConnection) {
  // Nothing runs the connection's loop meanwhile: it still looks ready.
  soundServer("stop " + runtime);
  startServer();
  EXPECT_NO_THROW(connection.readServerState(state));
  EXPECT_FALSE(state.sources.empty());

  soundServer("stop " + runtime);
  EXPECT_THROW(connection.readServerState(state), SoundServerError);
  startServer();
}

// The server's going ends the wait that hears it; the connection, broken
// now, must also end at once every wait that starts on it, as the watch's
// next wait does.
TEST_F(Reconnect, AConnectionAlreadyBrokenWhenAWaitStartsCountsAsAChange) {
  soundServer("stop " + runtime);
  EXPECT_EQ(connection.waitForChange(5), Wake::changed);
  const double started = steadySeconds();
  EXPECT_EQ(connection.waitForChange(5), Wake::changed);
  EXPECT_LT(steadySeconds() - started, 0.5);

  startServer();
  EXPECT_NO_THROW(connection.readServerState(state));
}

}  // namespace
}  // namespace micwho::platform::pulse
