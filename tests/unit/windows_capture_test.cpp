/*
 * Checks how the Windows backend decides which processes use the microphone, with scripted data in
 * place of the system's. The first tests take the consent-store helpers on their own: whether an
 * entry is in use, how a key name becomes a path, and which running processes an entry matches.
 * The later ones pass three fakes to a WindowsCaptureSource (audio sessions, consent entries and
 * process images) and check how it joins the two views into one pid list, and how a failed call
 * surfaces as an exception. The process table is shared and constant, so expected pids refer to it
 * throughout.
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
  // The four-iterator form of std::equal also compares lengths, so a path that is only a prefix of
  // the other does not match.
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    // std::tolower is undefined for negative values other than EOF, and a plain char may be
    // negative, hence the casts.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// Fills the family and leaves the path empty; executable() does the reverse. An entry built here
// is thus matched by package family, not by file name.
ConsentEntry packaged(std::string family, std::uint64_t start, std::uint64_t stop) {
  return {std::move(family), std::nullopt, start, stop};
}

ConsentEntry executable(std::string path, std::uint64_t start, std::uint64_t stop) {
  return {std::nullopt, std::move(path), start, stop};
}

const std::vector<ProcessImage> kProcesses = {
    {10, "C:\\Program Files\\Zoom\\bin\\Zoom.exe", std::nullopt},
    {11, "C:\\Program Files\\Zoom\\bin\\Zoom.exe", std::nullopt},  // a second window's process
    {12, "C:\\Tools\\recorder.exe", std::nullopt},
    {20, "C:\\Program Files\\WindowsApps\\Teams\\ms-teams.exe", "MSTeams_8wekyb3d8bbwe"},
    {30, std::nullopt, std::nullopt},  // a process micwho may not open
};

TEST(ConsentStoreTest, InUseOnlyWhileStartedAndNotStopped) {
  const struct {
    std::uint64_t start, stop;
    // A nonzero stop rules an entry out even when the start is later, as in {9, 5}: the two times
    // are not compared with each other. A zero start is never in use.
    bool inUse;
  } cases[] = {{0, 0, false}, {5, 0, true}, {5, 9, false}, {9, 5, false}, {0, 5, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::windows::inUseNow(executable("x", c.start, c.stop)), c.inUse)
        << c.start << " " << c.stop;
  }
}

TEST(ConsentStoreTest, NonPackagedKeyNamesAreExecutablePaths) {
  EXPECT_EQ(platform::windows::nonPackagedPath("C:#Program Files#Zoom#bin#Zoom.exe"),
            "C:\\Program Files\\Zoom\\bin\\Zoom.exe");
  // Only each # turns into a backslash; the backslashes and the question mark already in the name
  // stay as they are.
  EXPECT_EQ(platform::windows::nonPackagedPath("\\\\?#C:#x.exe"), "\\\\?\\C:\\x.exe");
}

TEST(ConsentStoreTest, EntriesInUseNameTheirRunningProcesses) {
  const struct {
    const char* name;
    std::vector<ConsentEntry> entries;
    std::vector<std::int32_t> pids;
  } cases[] = {
      {"empty store", {}, {}},
      {"every process of an executable, its case aside",
       {executable("c:\\program files\\zoom\\bin\\ZOOM.EXE", 7, 0)},
       {10, 11}},
      {"stopped", {executable("C:\\Program Files\\Zoom\\bin\\Zoom.exe", 7, 8)}, {}},
      {"a package by its family",
       {packaged("MSTeams_8wekyb3d8bbwe", 7, 0), packaged("Other_1", 7, 0)},
       {20}},
      {"a package's family is no path",
       {executable("C:\\Program Files\\WindowsApps\\Teams\\ms-teams.exe", 7, 8),
        packaged("MSTeams_8wekyb3d8bbwe", 7, 9)},
       {}},
      {"an executable that does not run", {executable("C:\\gone.exe", 7, 0)}, {}},
      {"two entries",
       {executable("C:\\Tools\\recorder.exe", 1, 0), packaged("MSTeams_8wekyb3d8bbwe", 2, 0)},
       {12, 20}},
  };
  for (const auto& c : cases) {
    // The vectors are compared element by element, so the order of the pids counts as well as
    // their presence.
    EXPECT_EQ(platform::windows::pidsInUse(c.entries, kProcesses, sameIgnoringCase), c.pids)
        << c.name;
  }
}

// Sessions as a list of (active, pid) per endpoint; a call may fail.
class ListedSessions final : public platform::windows::AudioSessions {
 public:
  std::vector<std::vector<std::pair<bool, std::optional<std::uint32_t>>>> endpoints;
  // Left at its default it means success, so tests that do not set it get through sessions()
  // normally.
  platform::windows::CallResult failure;  // returned by sessions() when set

  platform::windows::CallResult activeCaptureEndpoints(std::uint32_t& count) override {
    count = static_cast<std::uint32_t>(endpoints.size());
    return {};
  }
  platform::windows::CallResult sessions(std::uint32_t endpoint, std::int32_t& count) override {
    count = static_cast<std::int32_t>(endpoints.at(endpoint).size());
    return failure;
  }
  platform::windows::CallResult sessionActive(std::uint32_t endpoint, std::int32_t session,
                                              bool& active) override {
    // at() throws on an index outside the script, so a source that asks beyond the counts it was
    // given fails the test.
    active = endpoints.at(endpoint).at(static_cast<std::size_t>(session)).first;
    return {};
  }
  platform::windows::CallResult sessionProcess(std::uint32_t endpoint, std::int32_t session,
                                               std::optional<std::uint32_t>& pid) override {
    pid = endpoints.at(endpoint).at(static_cast<std::size_t>(session)).second;
    return {};
  }
};

class ListedStore final : public platform::windows::ConsentStore {
 public:
  std::vector<ConsentEntry> entries;
  std::vector<ConsentEntry> microphoneEntries() override { return entries; }
};

class ListedImages final : public platform::windows::ProcessImages {
 public:
  // Counts the listings, so that a test can tell one shared listing from one per entry, or from
  // none.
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

// Pid 12 is active on both endpoints and in the store, yet appears once; 20 comes only from the
// store and 41 only from a session. 0x80000000 is one more than the largest std::int32_t, so it
// cannot be a pid here.
TEST(WindowsCaptureSourceTest, EitherViewNamesAProcessOnce) {
  ListedSessions sessions;
  // Two endpoints; inactive, system-sounds-like (no pid), idle (pid 0) and
  // out-of-range sessions count for nothing.
  sessions.endpoints = {{{true, 12}, {false, 40}, {true, std::nullopt}, {true, 0}},
                        {{true, 41}, {true, 12}, {true, 0x80000000u}}};
  ListedStore store;
  store.entries = {executable("C:\\Tools\\recorder.exe", 1, 0),
                   packaged("MSTeams_8wekyb3d8bbwe", 2, 0)};
  ListedImages images;
  platform::windows::WindowsCaptureSource source(sessions, store, images);
  EXPECT_EQ(pidsOf(source.capturingProcesses()), (std::vector<std::int32_t>{12, 20, 41}));
  EXPECT_EQ(images.listed, 1);
}

// The stop time of 2 takes the only entry out of use, so there is nothing to match against
// processes; pid 41 comes from its session alone.
TEST(WindowsCaptureSourceTest, NoProcessListWhileNothingIsInUse) {
  ListedSessions sessions;
  sessions.endpoints = {{{true, 41}}};
  ListedStore store;
  store.entries = {executable("C:\\Tools\\recorder.exe", 1, 2)};
  ListedImages images;
  platform::windows::WindowsCaptureSource source(sessions, store, images);
  EXPECT_EQ(pidsOf(source.capturingProcesses()), (std::vector<std::int32_t>{41}));
  EXPECT_EQ(images.listed, 0);
}

TEST(WindowsCaptureSourceTest, AFailedCallFailsTheScanInWindowsTerms) {
  ListedSessions sessions;
  sessions.endpoints = {{{true, 41}}};
  sessions.failure = {static_cast<platform::windows::HResult>(0x80004001u),
                      "IAudioSessionManager2::GetSessionEnumerator"};
  ListedStore store;
  ListedImages images;
  platform::windows::WindowsCaptureSource source(sessions, store, images);
  try {
    source.capturingProcesses();
    // FAIL() returns from the test, so the service name below is checked only after the expected
    // error was caught.
    FAIL() << "no failure";
  } catch (const platform::windows::HResultError& error) {
    EXPECT_EQ(error.diagnostic(),
              "IAudioSessionManager2::GetSessionEnumerator failed with HRESULT 0x80004001");
    EXPECT_EQ(error.watchAccount(),
              "hresult(0x80004001, \"IAudioSessionManager2::GetSessionEnumerator\")");
  }
  EXPECT_EQ(source.serviceName(), "WASAPI");
}

TEST(HResultTest, WrittenAsWindowsWritesIt) {
  EXPECT_EQ(platform::windows::hresultText(0), "0x00000000");
  EXPECT_EQ(platform::windows::hresultText(static_cast<platform::windows::HResult>(0x8007000Eu)),
            "0x8007000E");
  EXPECT_EQ(platform::windows::hresultFromWin32(5),
            static_cast<platform::windows::HResult>(0x80070005u));
  // Code 5 goes into the low bits under 0x8007, but 0 must stay plain success and not become
  // 0x80070000, which would read as a failure.
  EXPECT_EQ(platform::windows::hresultFromWin32(0), platform::windows::kSOk);
}

}  // namespace
}  // namespace micwho
