/*
 * Checks the decision that micwho's server is out of its sight. The first test feeds
 * serverOutOfSight finished ServerSight values; the second has sightOf build them from micwho's
 * own connection and a scripted kernel, so it covers both steps; the last reads the error's text.
 */
#include "platform/linux/server_sight.h"

#include <gtest/gtest.h>

#include "tests/fake/scripted_kernel_facts.h"

namespace micwho::platform {
namespace {

using micwho::testing::ScriptedKernelFacts;
using Connection = ServerSight::Connection;

TEST(ServerSight, TheServerIsOutOfSightWhereNeitherItNorItsListenersMakerIsSeen) {
  // The two flags after the kind of connection matter only while the server is not found: over
  // unix, a listener's maker that is seen keeps the server in sight; over TCP, a server's end on
  // this machine means that its holder is hidden.
  const struct {
    const char* what;
    ServerSight sight;
    bool outOfSight;
  } cases[] = {
      {"the server found", {true, Connection::unix, false, false}, false},
      {"the server found over TCP", {true, Connection::tcp, false, true}, false},
      {"the listener's maker seen: the server hides its fd table, in micwho's namespace",
       {false, Connection::unix, true, false},
       false},
      {"neither seen: another pid namespace, or a /proc that hides them",
       {false, Connection::unix, false, false},
       true},
      {"over TCP, the server's end on this machine and its holder unseen",
       {false, Connection::tcp, false, true},
       true},
      {"over TCP to another machine: nothing here to see",
       {false, Connection::tcp, false, false},
       false},
      {"no connection known", {false, Connection::unknown, false, false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(serverOutOfSight(c.sight), c.outOfSight) << c.what;
}

TEST(ServerSight, IsWhatTheKernelSaysOfMicwhosConnection) {
  const struct {
    const char* what;
    // 0 where no server was found; the rest of the row then decides.
    std::int32_t server;
    OwnConnection own;
    bool listenerMakerInProc;
    bool outOfSight;
  } cases[] = {
      {"a server found", 700, {1, false, 650, 0, std::nullopt}, true, false},
      {"the listener's maker gives pid 0: outside micwho's pid namespace",
       0,
       {1, false, 0, 0, std::nullopt},
       false,
       true},
      {"the listener's maker has a pid, but /proc hides it",
       0,
       {1, false, 650, 0, std::nullopt},
       false,
       true},
      {"the listener's maker in /proc", 0, {1, false, 650, 0, std::nullopt}, true, false},
      {"over TCP, the server's end here", 0, {1, true, 0, 2, std::nullopt}, false, true},
      {"over TCP, the server elsewhere", 0, {1, true, 0, 0, std::nullopt}, false, false},
  };
  for (const auto& c : cases) {
    ScriptedKernelFacts kernel;
    kernel.server = c.server;
    // The bare operator[] adds an empty identity under the pid, which is all it takes here for
    // /proc to show the maker.
    if (c.listenerMakerInProc) kernel.identities[c.own.serverPID];
    EXPECT_EQ(serverOutOfSight(sightOf(c.own, kernel)), c.outOfSight) << c.what;
  }
  // With no connection of micwho's own to judge by, a server not found must not count as out of
  // sight.
  ScriptedKernelFacts kernel;
  kernel.server = 0;
  EXPECT_FALSE(serverOutOfSight(sightOf(std::nullopt, kernel)));
}

TEST(ServerSight, TheFailureSaysWhatToDoInOneLine) {
  const OutOfSightError error;
  EXPECT_EQ(error.diagnostic(), error.watchAccount());
  EXPECT_EQ(error.diagnostic().find('\n'), std::string::npos);
  EXPECT_NE(error.diagnostic().find("run micwho outside"), std::string::npos);
}

}  // namespace
}  // namespace micwho::platform
