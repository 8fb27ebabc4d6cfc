/*
 * Runs attributeProcesses against a scripted kernel and checks which process id, if any, each
 * client of the sound server is given. A table of cases covers claims that hold, claims that are
 * false or missing, and kernels that answer only in part; each case scripts the kernel first, then
 * compares the ids in client order and whether every process had to be listed. The later tests
 * check which processes were inspected and how streams that PipeWire lists are treated. One of
 * them passes the same ServerPeers to several calls, because what one call learns there changes
 * what the next has to read.
 */
#include "platform/pulse/client_attribution.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/fake/scripted_kernel_facts.h"

namespace micwho::platform::pulse {
namespace {

using micwho::testing::ScriptedKernelFacts;
using PIDs = std::vector<std::optional<std::int32_t>>;

// The server's pid in every test. No scripted client process has it, so a result of 700 could only
// come from a claim taken at its word.
constexpr std::int32_t kServer = 700;

// The fourth member stays empty, so the answer has to come from the claim, the binary name and the
// kernel.
ClientClaim recording(std::uint32_t index, std::optional<std::int32_t> claim,
                      std::optional<std::string> binary = std::nullopt) {
  return {index, claim, std::move(binary), std::nullopt, Capture::ownStream};
}

// A client that captures nothing is expected to get no pid, yet it still counts when connections
// are shared out among clients.
ClientClaim idle(std::uint32_t index, std::optional<std::int32_t> claim) {
  return {index, claim, std::nullopt, std::nullopt, Capture::none};
}

// The executable defaults to the same name for every process, so it decides nothing unless a case
// sets it.
ProcessIdentity started(std::uint64_t at, std::vector<std::int32_t> namespacePIDs = {},
                        std::string executable = "pacat") {
  return {std::move(namespacePIDs), at, std::move(executable)};
}

// `kernel` scripts the facts before the call. `pids` has one entry per client, in the order of
// `clients`, and an empty entry means that no process is reported.
struct Case {
  const char* what;
  std::vector<ClientClaim> clients;
  std::function<void(ScriptedKernelFacts&)> kernel;
  PIDs pids;
  bool looksAtEveryProcess;
};

TEST(ClientAttribution, FindsTheProcessThatHoldsEachConnection) {
  const Case cases[] = {
      {"a true claim is settled by the claimed process alone",
       {recording(5, 4242)},
       [](auto& k) { k.connection(100, {4242}); },
       {4242},
       false},
      {"a claim that is not a number leads to the holder",
       {recording(5, std::nullopt)},
       [](auto& k) { k.connection(100, {5000}); },
       {5000},
       true},
      {"a claim of another living process leads to the holder",
       {recording(5, 300)},
       [](auto& k) {
         // Process 300 exists but holds 999, not the connection 100, and that refutes the claim.
         k.held[300] = {999};
         k.connection(100, {5000});
       },
       {5000},
       true},
      {"a claim of a process that has exited leads to the holder",
       {recording(5, 31337)},
       [](auto& k) { k.connection(100, {5000}); },
       {5000},
       true},
      {"claims of 0 and -1 lead to the holders",
       {recording(5, 0), recording(6, -1)},
       [](auto& k) {
         // Neither 0 nor -1 can be a client's pid, so nothing but order is left: index 5 goes with
         // start 1, index 6 with start 2.
         k.connection(100, {5000});
         k.connection(101, {5001});
         k.identities = {{5000, started(1)}, {5001, started(2)}};
       },
       {5000, 5001},
       true},
      {"a sandboxed client's claim is its pid inside the sandbox",
       {recording(5, 2)},
       [](auto& k) {
         // Start order alone would choose 4000. Only 6000 has 2 among its namespace pids, so it
         // matches the claim although it started later.
         k.connection(100, {4000});
         k.connection(101, {6000});
         k.identities = {{4000, started(1)}, {6000, started(2, {6000, 2})}};
       },
       {6000},
       true},
      {"two sandboxes that claim the same pid: index order to start order",
       {recording(5, 1), recording(6, 1)},
       [](auto& k) {
         // Both processes are pid 1 in their own namespace. Client 5 gets 6002, which started at
         // 10, and client 6 gets 6001, which started at 20; going by pid would swap them.
         k.connection(100, {6002});
         k.connection(101, {6001});
         k.identities = {{6001, started(20, {6001, 1})}, {6002, started(10, {6002, 1})}};
       },
       {6002, 6001},
       true},
      {"a client that poses as another gets its own process",
       {idle(5, 4242), recording(6, 4242)},
       [](auto& k) {
         // Both clients claim 4242 and only one can be right. The idle one counts as its owner but
         // is reported as empty because it does not capture, which leaves 5000 for the recorder.
         k.connection(100, {4242});
         k.connection(101, {5000});
         k.identities = {{4242, started(10)}, {5000, started(20)}};
       },
       {std::nullopt, 5000},
       true},
      {"the claimed executable tells two unproven clients apart",
       {recording(5, std::nullopt, "arecord"), recording(6, std::nullopt, "pacat")},
       [](auto& k) {
         // Start order would give 5000 to client 5. The executable names cross that order, so the
         // expected ids are swapped.
         k.connection(100, {5000});
         k.connection(101, {5001});
         k.identities = {{5000, started(10, {}, "pacat")}, {5001, started(20, {}, "arecord")}};
       },
       {5001, 5000},
       true},
      {"a process micwho may not inspect keeps its claim",
       {recording(5, 4242)},
       [](auto& k) {
         // The connection is listed without a holder, and 4242 cannot be inspected. Nothing
         // refutes the claim, so it stands after the search.
         k.connections = {100};
         k.otherUsers = {4242};
       },
       {4242},
       true},
      {"without the kernel's list, the claim if it is a pid",
       {recording(5, 4242), recording(6, std::nullopt), recording(7, -3)},
       [](auto& k) {
         // With no connections to search for, listing every process would be of no use. 4242 is
         // kept, while a missing claim and -3 give nothing.
         k.knowsConnections = false;
         k.otherUsers = {4242};
       },
       {4242, std::nullopt, std::nullopt},
       false},
      {"the pulse server's own clients are no processes",
       {recording(1, kServer), recording(5, 4242)},
       [](auto& k) { k.connection(100, {4242}); },
       {std::nullopt, 4242},
       false},
      {"a client that claims the pulse server's pid is found all the same",
       {idle(1, kServer), recording(5, kServer)},
       [](auto& k) { k.connection(100, {5000}); },
       {std::nullopt, 5000},
       true},
      {"of two clients the kernel cannot tell apart, the recorder gets the connection",
       {idle(5, std::nullopt), recording(6, std::nullopt)},
       [](auto& k) { k.connection(100, {5000}); },
       {std::nullopt, 5000},
       true},
      {"a client the kernel cannot place keeps a claim, never the server's",
       {recording(5, kServer), recording(6, 88)},
       [](auto& k) {
         // Neither connection has a visible holder and both claimed processes are closed to
         // inspection, yet only 88 is kept: the server's own pid is never reported as a recorder.
         k.connections = {100, 101};
         k.otherUsers = {kServer, 88};
       },
       {std::nullopt, 88},
       true},
      {"a process that has ended while the server still lists it records nothing",
       {recording(5, 4242), recording(6, 5000)},
       [](auto& k) {
         // 5000 holds a connection but is marked as exited. 4242 holds none and is not among
         // `otherUsers`, so its claim is not kept either.
         k.connections = {100};
         k.connection(101, {5000});
         k.identities[5000].exited = true;
       },
       {std::nullopt, std::nullopt},
       true},
      {"clients that do not capture cost nothing",
       {idle(5, 4242), idle(6, std::nullopt)},
       [](auto& k) { k.connection(100, {5000}); },
       {std::nullopt, std::nullopt},
       false},
  };
  // The kernel and the peers are new for each case, so nothing learned in one can settle the next.
  for (const Case& c : cases) {
    ScriptedKernelFacts kernel;
    ServerPeers peers;
    c.kernel(kernel);
    EXPECT_EQ(attributeProcesses(c.clients, kServer, kernel, peers), c.pids) << c.what;
    EXPECT_EQ(kernel.listedAll, c.looksAtEveryProcess) << c.what;
  }
}

// Process 5000 belongs to a client that does not capture, so its descriptors must stay unread even
// though it holds a connection.
TEST(ClientAttribution, ReadsOnlyTheClaimedProcessWhenTheClaimHolds) {
  ScriptedKernelFacts kernel;
  ServerPeers peers;
  kernel.connection(100, {4242});
  kernel.connection(101, {5000});
  EXPECT_EQ(attributeProcesses({recording(5, 4242), idle(6, 5000)}, kServer, kernel, peers),
            (PIDs{4242, std::nullopt}));
  EXPECT_EQ(kernel.inspected, std::set<std::int32_t>{4242});
}

// PipeWire's daemon runs filters of its own whose streams it lists under its
// own client, which talks to PipeWire directly; it serves the pulse server.
TEST(ClientAttribution, PipeWiresRecordHoldsForNativeClientsButNotForItsDaemon) {
  ScriptedKernelFacts kernel;
  ServerPeers peers;
  kernel.held[kServer] = {10};
  kernel.held[800] = {11};
  kernel.held[900] = {12};
  // Sockets 10 and 11 name each other as peers, which ties the server (holding 10) to process 800
  // (holding 11). Socket 12 of process 900 leads to 13, which no scripted process holds.
  kernel.sockets = {{10, 11, std::nullopt, ""},
                    {11, 10, 77, "/run/user/0/pipewire-0"},
                    {12, 13, std::nullopt, ""}};
  // The last two clients claim pid 1, but the fourth member, 900 or 901, is what the result must
  // show.
  const std::vector<ClientClaim> clients = {
      {3, 800, "pipewire", 800, Capture::virtualStream},
      {4, 1, "pw-cat", 900, Capture::virtualStream},
      {6, 1, "pw-cat", 901, Capture::ownStream},
  };
  kernel.otherUsers = {901};
  EXPECT_EQ(attributeProcesses(clients, kServer, kernel, peers), (PIDs{std::nullopt, 900, 901}));
  EXPECT_FALSE(kernel.listedAll);

  // Known from the last scan, the daemon costs no fd table the next time.
  kernel.inspected.clear();
  EXPECT_EQ(attributeProcesses({clients[0]}, kServer, kernel, peers), (PIDs{std::nullopt}));
  EXPECT_TRUE(kernel.inspected.empty());
  // A new pulse server (its pid reused, a later start) is asked afresh.
  kernel.identities[kServer].startTime = 99;
  EXPECT_EQ(attributeProcesses({clients[0]}, kServer, kernel, peers), (PIDs{std::nullopt}));
  // Both ends of the connection are read again, since the remembered answer belonged to the
  // server's earlier start time.
  EXPECT_EQ(kernel.inspected, (std::set<std::int32_t>{kServer, 800}));
}

// Where micwho may not read the pulse server's fd table, the daemon's own
// client is known only by what it says, and nothing else is left out.
TEST(ClientAttribution, WithoutTheKernelsAnswerTheDaemonIsKnownByItsWord) {
  ScriptedKernelFacts kernel;
  ServerPeers peers;
  // With the server and 800 both unreadable, their sockets cannot be matched as in the test above.
  kernel.otherUsers = {kServer, 800, 900};
  const std::vector<ClientClaim> clients = {
      {3, 800, "pipewire", 800, Capture::virtualStream, true},
      {4, 900, "pw-cat", 900, Capture::virtualStream, false},
  };
  EXPECT_EQ(attributeProcesses(clients, kServer, kernel, peers), (PIDs{std::nullopt, 900}));
}

}  // namespace
}  // namespace micwho::platform::pulse
