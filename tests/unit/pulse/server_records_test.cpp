/*
 * Checks what can be told from the server's module list alone, by each module's name and its
 * argument text: the TCP ports and unix sockets it listens on. From the same list come the simple
 * protocol's listeners, which then decide for a given connection whether it is one of theirs.
 */
#include "platform/pulse/server_records.h"

#include <gtest/gtest.h>

namespace micwho::platform::pulse {
namespace {

// Where the server's fd table is hidden, its TCP connections are found by the
// ports it says its modules listen on.
TEST(ServerRecords, TheServersTCPPortsAreThoseItsModulesListenOn) {
  const struct {
    const char* what;
    std::vector<ModuleState> modules;
    // In the order of the modules. 70000 does not fit a 16-bit port, so that row falls back to
    // 4713, and the null sink's port argument is ignored because it does not listen.
    std::vector<std::uint16_t> ports;
  } cases[] = {
      {"none", {{1, "module-null-sink", "port=9"}}, {}},
      {"each module's own default",
       {{1, "module-native-protocol-tcp", ""}, {2, "module-simple-protocol-tcp", "record=true"}},
       {4713, 4711}},
      {"a port named, quoted or not",
       {{1, "module-simple-protocol-tcp", "record=true port=5000 source=mic"},
        {2, "module-native-protocol-tcp", "port=\"6000\" auth-anonymous=1"}},
       {5000, 6000}},
      {"a port that is no number leaves the default",
       {{1, "module-native-protocol-tcp", "port=70000"}},
       {4713}},
  };
  for (const auto& c : cases) {
    ServerState state;
    state.modules = c.modules;
    EXPECT_EQ(listeningTCPPorts(state), c.ports) << c.what;
  }
}

// The server's own recording stream sends to the connections of the simple
// protocol's listeners, over TCP or a unix socket, and to no other.
TEST(ServerRecords, TheSimpleProtocolsListenersAcceptItsConnections) {
  ServerState state;
  state.modules = {{1, "module-simple-protocol-tcp", "record=true port=5000"},
                   {2, "module-simple-protocol-tcp", "record=true"},
                   {3, "module-native-protocol-tcp", "port=4713"},
                   {4, "module-simple-protocol-unix", "record=true"},
                   {5, "module-simple-protocol-unix", "socket='/tmp/elsewhere/simple.sock'"},
                   {6, "module-native-protocol-unix", "socket=/tmp/native"}};
  // A module that names no socket gives the bare default name, one that does gives its full path,
  // freed of quotes.
  EXPECT_EQ(listeningUnixPaths(state),
            (std::vector<std::string>{"simple", "/tmp/elsewhere/simple.sock", "/tmp/native"}));
  // Added after the list above is compared, and before the listeners are built, which must leave
  // the native protocol out.
  state.modules.push_back({7, "module-native-protocol-unix", "auth-anonymous=1"});
  EXPECT_EQ(listeningUnixPaths(state).back(), "native");
  const SimpleProtocolListeners listeners = simpleProtocolListeners(state);
  EXPECT_EQ(listeners.ports, (std::vector<std::uint16_t>{5000, 4711}));
  EXPECT_EQ(listeners.paths, (std::vector<std::string>{"simple", "/tmp/elsewhere/simple.sock"}));
  const auto overTCP = [](std::uint16_t port) {
    ServerConnection connection;
    connection.overTCP = true;
    connection.listenerPort = port;
    return connection;
  };
  // overTCP is left unset, so the connection is judged by its path.
  const auto overUnix = [](std::string path) {
    ServerConnection connection;
    connection.listenerPath = std::move(path);
    return connection;
  };
  const struct {
    const char* what;
    ServerConnection connection;
    bool accepted;
  } cases[] = {
      {"its TCP port", overTCP(5000), true},
      {"the default TCP port", overTCP(4711), true},
      {"the native protocol's TCP port", overTCP(4713), false},
      {"a TCP port not known", overTCP(0), false},
      {"the default socket in the runtime folder", overUnix("/run/user/1000/pulse/simple"), true},
      {"a socket named by its path", overUnix("/tmp/elsewhere/simple.sock"), true},
      {"the native protocol's socket", overUnix("/run/user/1000/pulse/native"), false},
      {"a name that only ends like the default", overUnix("/run/user/1000/pulse/notsimple"), false},
      {"the named socket's name in another folder", overUnix("/tmp/simple.sock"), false},
      {"a listener not known", overUnix(""), false},
  };
  // A bare default name has to equal the last part of the path, so notsimple fails; a full path
  // has to match whole, so /tmp/simple.sock fails. Port 0 and an empty path stand for an unknown
  // listener and are turned down.
  for (const auto& c : cases) EXPECT_EQ(listeners.accepted(c.connection), c.accepted) << c.what;
}

}  // namespace
}  // namespace micwho::platform::pulse
