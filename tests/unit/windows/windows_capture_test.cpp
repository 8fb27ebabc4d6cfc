/*
 * Checks how capturing processes are found on Windows by joining two views: the sessions the audio
 * engine lists, and the consent store's record of which applications use the microphone. The first
 * tests take the store's rules alone, from one entry's times to the processes it names.
 * WindowsCaptureSource then runs over list-backed fakes whose session calls can answer a chosen
 * status, to show which failures shrink the answer and which throw HResultError. The last test
 * covers how a status is written and converted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "platform/windows/consent_store.h"
#include "platform/windows/hresult_error.h"
#include "platform/windows/windows_capture_source.h"

namespace micwho {
namespace {

using platform::windows::ConsentEntry;
using platform::windows::ProcessImage;

// File names as NTFS compares them, for the ASCII the tables use.
bool sameIgnoringCase(std::string_view left, std::string_view right) {
  // Given both ends, std::equal also compares lengths, so a path does not equal its own prefix.
  // tolower() is undefined for negative values, which a plain char may hold, hence the casts.
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

ConsentEntry packaged(std::string family, std::uint64_t start, std::uint64_t stop) {
  return {std::move(family), std::nullopt, start, stop};
}

// An entry under NonPackaged, by its key.
ConsentEntry executable(std::string key, std::uint64_t start, std::uint64_t stop) {
  return {std::nullopt, std::move(key), start, stop};
}

constexpr const char* kChrome = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
constexpr const char* kChromeKey = "C:#Program Files#Google#Chrome#Application#chrome.exe";

// Each row is pid, path, package family. 13 and 14 differ only by a # in a folder name, to catch a
// match that takes # and backslash for the same. 30 has neither path nor family, so it matches no
// entry.
const std::vector<ProcessImage> kProcesses = {
    {10, "C:\\Program Files\\Zoom\\bin\\Zoom.exe", std::nullopt},
    {11, "C:\\Program Files\\Zoom\\bin\\Zoom.exe", std::nullopt},  // a second window's process
    {12, "C:\\Tools\\recorder.exe", std::nullopt},
    {13, "C:\\src\\C#\\rec.exe", std::nullopt},
    {14, "C:\\src\\C\\rec.exe", std::nullopt},
    {20, "C:\\Program Files\\WindowsApps\\Teams\\ms-teams.exe", "MSTeams_8wekyb3d8bbwe"},
    {21, "C:\\Program Files\\WindowsApps\\Teams\\ms-teams.exe", "MSTeams_8wekyb3d8bbwe"},
    {30, std::nullopt, std::nullopt},  // a process micwho may not open
    // A browser: its main process, renderers, and its audio service, which
    // holds the session.
    {50, kChrome, std::nullopt},
    {51, kChrome, std::nullopt},
    {52, kChrome, std::nullopt},
    {53, kChrome, std::nullopt},
};

// In use means a start that is not 0 and a stop that is 0. Which is larger does not matter: start
// 9 with stop 5 is not in use.
TEST(ConsentStoreTest, InUseOnlyWhileStartedAndNotStopped) {
  const struct {
    std::uint64_t start, stop;
    bool inUse;
  } cases[] = {{0, 0, false}, {5, 0, true}, {5, 9, false}, {9, 5, false}, {0, 5, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::windows::inUseNow(executable("x", c.start, c.stop)), c.inUse)
        << c.start << " " << c.stop;
  }
}

// A # already in the path stays as it is, so a key does not tell which of its # were backslashes.
// Only the way from path to key is certain, and processes are matched that way round.
TEST(ConsentStoreTest, NonPackagedKeysWriteEachBackslashAsHash) {
  EXPECT_EQ(platform::windows::nonPackagedKey("C:\\Program Files\\Zoom\\bin\\Zoom.exe"),
            "C:#Program Files#Zoom#bin#Zoom.exe");
  EXPECT_EQ(platform::windows::nonPackagedKey("\\\\?\\C:\\x.exe"), "##?#C:#x.exe");
  EXPECT_EQ(platform::windows::nonPackagedKey("C:\\src\\C#\\rec.exe"), "C:#src#C##rec.exe");
}

// An entry in use names the running processes of its application, found by key or by family. If
// one of them is also in sessionPids the entry gives none, because the session already says which
// process records: 53 alone silences the browser's four. With 21 and 99, the package is silenced
// by 21 and the browser keeps 50 to 53. A session of 12 belongs to neither and changes nothing.
TEST(ConsentStoreTest, EntriesInUseNameTheirRunningProcesses) {
  const struct {
    const char* name;
    std::vector<ConsentEntry> entries;
    std::vector<std::int32_t> sessionPids;
    std::vector<std::int32_t> pids;
  } cases[] = {
      {"empty store", {}, {}, {}},
      {"every process of an executable, its case aside",
       {executable("c:#program files#zoom#bin#ZOOM.EXE", 7, 0)},
       {},
       {10, 11}},
      {"stopped", {executable("C:#Program Files#Zoom#bin#Zoom.exe", 7, 8)}, {}, {}},
      {"a package by its family",
       {packaged("MSTeams_8wekyb3d8bbwe", 7, 0), packaged("Other_1", 7, 0)},
       {},
       {20, 21}},
      {"a package's family is no path",
       {executable("C:#Program Files#WindowsApps#Teams#ms-teams.exe", 7, 8),
        packaged("MSTeams_8wekyb3d8bbwe", 7, 9)},
       {},
       {}},
      {"an executable that does not run", {executable("C:#gone.exe", 7, 0)}, {}, {}},
      {"two entries",
       {executable("C:#Tools#recorder.exe", 1, 0), packaged("MSTeams_8wekyb3d8bbwe", 2, 0)},
       {},
       {12, 20, 21}},
      {"a `#` of the path is a `#` of the key", {executable("C:#src#C##rec.exe", 1, 0)}, {}, {13}},
      {"a browser whose audio service's session streams: that process alone",
       {executable(kChromeKey, 1, 0)},
       {53},
       {}},
      {"a browser no session names: all its processes",
       {executable(kChromeKey, 1, 0)},
       {},
       {50, 51, 52, 53}},
      {"a package a session names",
       {packaged("MSTeams_8wekyb3d8bbwe", 1, 0), executable(kChromeKey, 1, 0)},
       {21, 99},
       {50, 51, 52, 53}},
      {"a session of another app speaks not for this one",
       {executable(kChromeKey, 1, 0)},
       {12},
       {50, 51, 52, 53}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::windows::pidsInUse(c.entries, kProcesses, sameIgnoringCase, c.sessionPids),
              c.pids)
        << c.name;
  }
}

using platform::windows::CallResult;
using platform::windows::HResult;
using platform::windows::kDeviceInvalidated;
using platform::windows::kServiceNotRunning;

// The high bit marks a failure. With it set, the value does not fit a signed 32-bit integer, hence
// the unsigned literal and the cast.
constexpr HResult kNotImplemented = static_cast<HResult>(0x80004001u);
// The high bit is clear, so this is a success status although it is not S_OK, and the pid that
// comes with it is used.
constexpr HResult kNoSingleProcess = 0x0889000D;

// One session as the engine answers for it: whether it streams, its pid,
// and what each call answers.
struct ListedSession {
  bool active = true;
  std::optional<std::uint32_t> pid;
  HResult stateResult = platform::windows::kSOk;
  HResult processResult = platform::windows::kSOk;
};

struct ListedEndpoint {
  std::vector<ListedSession> sessions;
  HResult listResult = platform::windows::kSOk;  // of its session enumerator
};

// Sessions as a list per endpoint; any call may answer a status.
class ListedSessions final : public platform::windows::AudioSessions {
 public:
  std::vector<ListedEndpoint> endpoints;
  HResult endpointsResult = platform::windows::kSOk;

  CallResult activeCaptureEndpoints(std::uint32_t& count) override {
    count = failedResult(endpointsResult) ? 0 : static_cast<std::uint32_t>(endpoints.size());
    return {endpointsResult, "IMMDeviceEnumerator::EnumAudioEndpoints"};
  }
  CallResult sessions(std::uint32_t endpoint, std::int32_t& count) override {
    const ListedEndpoint& listed = endpoints.at(endpoint);
    count = failedResult(listed.listResult) ? 0 : static_cast<std::int32_t>(listed.sessions.size());
    return {listed.listResult, "IAudioSessionManager2::GetSessionEnumerator"};
  }
  CallResult sessionActive(std::uint32_t endpoint, std::int32_t session, bool& active) override {
    const ListedSession& listed = at(endpoint, session);
    // Set even when the result is a failure, as is the pid below, so the source has to check the
    // result before it uses the value.
    active = listed.active;
    return {listed.stateResult, "IAudioSessionControl::GetState"};
  }
  CallResult sessionProcess(std::uint32_t endpoint, std::int32_t session,
                            std::optional<std::uint32_t>& pid) override {
    const ListedSession& listed = at(endpoint, session);
    pid = listed.pid;
    return {listed.processResult, "IAudioSessionControl2::GetProcessId"};
  }

 private:
  static bool failedResult(HResult result) { return platform::windows::failedResult(result); }
  const ListedSession& at(std::uint32_t endpoint, std::int32_t session) const {
    return endpoints.at(endpoint).sessions.at(static_cast<std::size_t>(session));
  }
};

class ListedStore final : public platform::windows::ConsentStore {
 public:
  // No value means there is no store to read; an empty list is a store that names nobody. The two
  // part ways when the audio service is down: the first fails the scan, the second answers with no
  // pids.
  std::optional<std::vector<ConsentEntry>> entries = std::vector<ConsentEntry>{};
  std::optional<std::vector<ConsentEntry>> microphoneEntries() override { return entries; }
};

class ListedImages final : public platform::windows::ProcessImages {
 public:
  // Counts the calls: one list must serve all entries of a scan, and none is to be taken while no
  // entry is in use.
  int listed = 0;
  std::vector<ProcessImage> runningProcesses() override {
    ++listed;
    return kProcesses;
  }
  bool samePath(std::string_view left, std::string_view right) override {
    return sameIgnoringCase(left, right);
  }
};

std::vector<std::int32_t> pidsOf(const std::vector<platform::CapturingProcess>& processes) {
  std::vector<std::int32_t> pids;
  for (const auto& process : processes) {
    EXPECT_FALSE(process.application) << "the process facts give the record";
    pids.push_back(process.pid);
  }
  return pids;
}

// 12 is streaming on both endpoints and in use in the store, yet comes out once. 20 and 21 come
// from the store's package and 41 from the second endpoint, and the result is in ascending order.
// 0x80000000 is one past the largest std::int32_t, so it cannot be given as a pid.
TEST(WindowsCaptureSourceTest, EitherViewNamesAProcessOnce) {
  ListedSessions sessions;
  // Two endpoints; inactive, system-sounds-like (no pid), idle (pid 0) and
  // out-of-range sessions count for nothing.
  sessions.endpoints = {
      {{{true, 12}, {false, 40}, {true, std::nullopt}, {true, 0}}},
      {{{true, 41}, {true, 12}, {true, 0x80000000u}}},
  };
  ListedStore store;
  store.entries = {
      {executable("C:#Tools#recorder.exe", 1, 0), packaged("MSTeams_8wekyb3d8bbwe", 2, 0)}};
  ListedImages images;
  platform::windows::WindowsCaptureSource source(sessions, store, images);
  EXPECT_EQ(pidsOf(source.capturingProcesses()), (std::vector<std::int32_t>{12, 20, 21, 41}));
  EXPECT_EQ(images.listed, 1);
}

// The one entry has a stop time, so there is nothing to match with processes, and the session's 41
// stands by itself.
TEST(WindowsCaptureSourceTest, NoProcessListWhileNothingIsInUse) {
  ListedSessions sessions;
  sessions.endpoints = {{{{true, 41}}}};
  ListedStore store;
  store.entries = {{executable("C:#Tools#recorder.exe", 1, 2)}};
  ListedImages images;
  platform::windows::WindowsCaptureSource source(sessions, store, images);
  EXPECT_EQ(pidsOf(source.capturingProcesses()), (std::vector<std::int32_t>{41}));
  EXPECT_EQ(images.listed, 0);
}

// What a scan answers, a report's pids or a failure's diagnostic, when a
// device goes or the audio service stops during the walk.
TEST(WindowsCaptureSourceTest, WhatStillAnswersWhenADeviceOrTheServiceGoes) {
  const ListedSession streaming41{true, 41};
  const ListedSession streaming42{true, 42};
  const ListedSession spanning{true, 43, platform::windows::kSOk, kNoSingleProcess};
  // No row expects pid 44: if it turned up, a value from a failed call would have been used.
  const auto invalidatedAt = [](HResult state, HResult process) {
    return ListedSession{true, 44, state, process};
  };
  const std::vector<ConsentEntry> recorderInUse = {executable("C:#Tools#recorder.exe", 1, 0)};
  // A lost device costs only what it fails to answer: the sessions before and after a failed call,
  // 41 and 42, remain. A stopped service keeps what was found and adds the store's pids; in the
  // rows where it throws, there is no store and no endpoint has answered. Any other failure
  // throws, even with 41 found and a store at hand. An empty `failure` means the scan must not
  // throw.
  const struct {
    const char* name;
    HResult endpointsResult;
    std::vector<ListedEndpoint> endpoints;
    std::optional<std::vector<ConsentEntry>> store;
    std::vector<std::int32_t> pids;
    std::string failure;
  } cases[] = {
      {"a session that spans processes: the pid of the one that made it",
       0,
       {{{spanning}}},
       std::nullopt,
       {43},
       ""},
      {"a device unplugged: the other endpoint's sessions",
       0,
       {{{streaming41}, kDeviceInvalidated}, {{streaming42}}},
       std::nullopt,
       {42},
       ""},
      {"a device unplugged during its sessions' calls: what answered before and after",
       0,
       {{{streaming41, invalidatedAt(kDeviceInvalidated, 0), invalidatedAt(0, kDeviceInvalidated),
          streaming42}}},
       std::nullopt,
       {41, 42},
       ""},
      {"every device unplugged: nothing streams",
       0,
       {{{streaming41}, kDeviceInvalidated}},
       std::nullopt,
       {},
       ""},
      {"the service stopped after one endpoint answered: it, and the store",
       0,
       {{{streaming41}}, {{streaming42}, kServiceNotRunning}},
       recorderInUse,
       {12, 41},
       ""},
      {"the service stopped mid-walk, with no store: what answered",
       0,
       {{{streaming41, invalidatedAt(kServiceNotRunning, 0)}}},
       std::nullopt,
       {41},
       ""},
      {"the service not running: the store alone",
       0,
       {{{streaming41}, kServiceNotRunning}},
       recorderInUse,
       {12},
       ""},
      {"the service not running, the store empty: nobody",
       kServiceNotRunning,
       {},
       std::vector<ConsentEntry>{},
       {},
       ""},
      {"the service not running and no store: nothing can tell",
       0,
       {{{streaming41}, kServiceNotRunning}, {{streaming42}, kDeviceInvalidated}},
       std::nullopt,
       {},
       "IAudioSessionManager2::GetSessionEnumerator failed with HRESULT 0x88890010"},
      {"no endpoint list and no store",
       kServiceNotRunning,
       {},
       std::nullopt,
       {},
       "IMMDeviceEnumerator::EnumAudioEndpoints failed with HRESULT 0x88890010"},
      {"any other failure fails the scan, store or not",
       0,
       {{{streaming41}}, {{streaming42}, kNotImplemented}},
       recorderInUse,
       {},
       "IAudioSessionManager2::GetSessionEnumerator failed with HRESULT 0x80004001"},
      {"so does one of a session's calls",
       0,
       {{{streaming41, invalidatedAt(0, kNotImplemented)}}},
       recorderInUse,
       {},
       "IAudioSessionControl2::GetProcessId failed with HRESULT 0x80004001"},
  };
  for (const auto& c : cases) {
    ListedSessions sessions;
    sessions.endpointsResult = c.endpointsResult;
    sessions.endpoints = c.endpoints;
    ListedStore store;
    store.entries = c.store;
    ListedImages images;
    platform::windows::WindowsCaptureSource source(sessions, store, images);
    // If the scan returns, its pids are compared and the row must have no failure text. If it
    // throws, the pids are left aside and the diagnostic must match.
    try {
      EXPECT_EQ(pidsOf(source.capturingProcesses()), c.pids) << c.name;
      EXPECT_EQ(c.failure, "") << c.name;
    } catch (const platform::windows::HResultError& error) {
      EXPECT_EQ(error.diagnostic(), c.failure) << c.name;
    }
  }
}

TEST(WindowsCaptureSourceTest, AFailedCallFailsTheScanInWindowsTerms) {
  ListedSessions sessions;
  // The store is readable but empty, and this status is neither a lost device nor a stopped
  // service, so the scan must throw instead of answering with nobody.
  sessions.endpoints = {{{{true, 41}}, kNotImplemented}};
  ListedStore store;
  ListedImages images;
  platform::windows::WindowsCaptureSource source(sessions, store, images);
  try {
    source.capturingProcesses();
    FAIL() << "no failure";
  } catch (const platform::windows::HResultError& error) {
    // One failure in two wordings, both made of the call's name and the status in hex.
    EXPECT_EQ(error.diagnostic(),
              "IAudioSessionManager2::GetSessionEnumerator failed with HRESULT 0x80004001");
    EXPECT_EQ(error.watchAccount(),
              "hresult(0x80004001, \"IAudioSessionManager2::GetSessionEnumerator\")");
  }
  EXPECT_EQ(source.serviceName(), "WASAPI");
}

// The text is eight upper-case hex digits, padded with zeros. A Win32 code goes into the low half
// under 0x8007, so 5 gives 0x80070005. 0 means success and must stay 0, since 0x80070000 would
// read as a failure.
TEST(HResultTest, WrittenAsWindowsWritesIt) {
  EXPECT_EQ(platform::windows::hresultText(0), "0x00000000");
  EXPECT_EQ(platform::windows::hresultText(static_cast<platform::windows::HResult>(0x8007000Eu)),
            "0x8007000E");
  EXPECT_EQ(platform::windows::hresultFromWin32(5),
            static_cast<platform::windows::HResult>(0x80070005u));
  EXPECT_EQ(platform::windows::hresultFromWin32(0), platform::windows::kSOk);
}

}  // namespace
}  // namespace micwho
