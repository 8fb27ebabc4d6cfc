/*
 * Runs activeInputProcesses against a scripted audio system and checks both the list it returns
 * and the calls it made. The scan reads the default input device, whether it is alive, and the
 * size and content of the process list; then it asks each listed object whether it captures and
 * for its pid, identifies the process, and sorts by name. Each test scripts its state with addScan
 * before scanning, and afterwards reads the recorded calls, so that a scan that should end early
 * is shown by the questions it never asked.
 */
#include "audio_scan/active_input_scan.h"

#include <gtest/gtest.h>

#include "platform/core_audio/audio_vocabulary.h"
#include "platform/core_audio/os_status_error.h"
#include "tests/fake/fake_platform.h"

namespace micwho {
namespace {

using platform::AudioObjectID;
using platform::fourCharCode;
using platform::OSStatus;
using testing::FakePlatform;
using testing::PlatformCall;
using testing::PropertyScript;
using Kind = PlatformCall::Kind;

constexpr AudioObjectID kSystem = platform::kAudioObjectSystemObject;
// The trailing space is part of the code, which needs four characters. This selector and the
// process list are read from the system object, `livn` from the device, and the last two from each
// process object.
const std::uint32_t kDIn = fourCharCode("dIn ");
const std::uint32_t kLivn = fourCharCode("livn");
const std::uint32_t kPrs = fourCharCode("prs#");
const std::uint32_t kPiri = fourCharCode("piri");
const std::uint32_t kPpid = fourCharCode("ppid");

// The value is a usable 1, so a scan that overlooked the status would carry on as if the read had
// worked.
PropertyScript failing(OSStatus status) {
  PropertyScript script;
  script.status = status;
  script.values = {1};
  return script;
}

// Keeps the order of the list, so comparing its result checks the sorting as well as the contents.
std::vector<std::int32_t> pidsOf(const std::vector<ActiveInputProcess>& list) {
  std::vector<std::int32_t> pids;
  for (const auto& p : list) pids.push_back(p.pid);
  return pids;
}

// Recorded calls pile up in the fake. Tests that scan several times in a loop therefore make a
// local FakePlatform for each round instead of using this one.
class ScanTest : public ::testing::Test {
 protected:
  std::vector<ActiveInputProcess> scan() { return activeInputProcesses(fake.platform()); }
  FakePlatform fake;
};

// The first character lands in the highest byte: "glob" is 0x676C6F62, or 1735159650. The numbers
// for `piri` and `livn` appear again in the operation texts of failed reads.
TEST_F(ScanTest, FourCharCodesAreTheNumbersTheAudioServiceUses) {
  EXPECT_EQ(fourCharCode("glob"), 1735159650u);
  EXPECT_EQ(kPiri, 1885958761u);
  EXPECT_EQ(kLivn, 1818850926u);
}

TEST_F(ScanTest, NoDefaultDeviceEndsTheScanAfterOneRead) {
  // Object id 0 is the answer that stands for no device.
  fake.system.addScan().value(kSystem, kDIn, 0);
  EXPECT_TRUE(scan().empty());
  ASSERT_EQ(fake.system.calls.size(), 1u);
  const PlatformCall& call = fake.system.calls[0];
  EXPECT_EQ(call.kind, Kind::data);  // no has-property test first
  EXPECT_EQ(call.object, kSystem);
  EXPECT_EQ(call.selector, kDIn);
  EXPECT_EQ(call.scope, fourCharCode("glob"));
  EXPECT_EQ(call.element, 0u);
  // One object id is 32 bits, so the read offers exactly 4 bytes.
  EXPECT_EQ(call.dataSize, 4u);
}

TEST_F(ScanTest, DeadOrUnknownDeviceGivesEmptyListWithoutReadingProcessList) {
  for (const bool hasProperty : {true, false}) {
    FakePlatform local;
    // Object 10 captures in both rounds, so a scan that ignored the device's state would return 77
    // instead of an empty list.
    auto& script = local.system.addScan().liveDevice({10}).capturing(10, 77);
    if (hasProperty) {
      script.value(2, kLivn, 0);
    } else {
      // Without the property, the device counts as not alive, just as when it answers 0.
      script.properties.erase({2, kLivn});
    }
    EXPECT_TRUE(activeInputProcesses(local.platform()).empty());
    EXPECT_FALSE(local.system.wasAsked(Kind::hasProperty, kSystem, kPrs));
    EXPECT_FALSE(local.system.wasAsked(Kind::dataSize, kSystem, kPrs));
  }
}

TEST_F(ScanTest, MissingProcessListIsAnEmptyResultNotAnError) {
  fake.system.addScan().liveDevice({10}).capturing(10, 77).properties.erase({kSystem, kPrs});
  EXPECT_TRUE(scan().empty());
  EXPECT_FALSE(fake.system.wasAsked(Kind::dataSize, kSystem, kPrs));
}

TEST_F(ScanTest, ZeroSizedProcessListMakesNoDataRead) {
  // A script with no values reports a size of 0, which the scan must take as the whole answer.
  PropertyScript empty;
  fake.system.addScan().liveDevice({}).property(kSystem, kPrs, empty);
  EXPECT_TRUE(scan().empty());
  EXPECT_TRUE(fake.system.wasAsked(Kind::dataSize, kSystem, kPrs));
  EXPECT_FALSE(fake.system.wasAsked(Kind::data, kSystem, kPrs));
}

TEST_F(ScanTest, UnfilledIdsStayZeroAndAreAskedLikeAnyOther) {
  PropertyScript list;
  // The size promises 12 / 4 = 3 ids but only one is delivered. The other two slots keep the 0
  // they were initialised with.
  list.values = {10};
  list.size = 12;
  fake.system.addScan().liveDevice({}).property(kSystem, kPrs, list).capturing(10, 77);
  EXPECT_EQ(pidsOf(scan()), std::vector<std::int32_t>{77});
  std::vector<AudioObjectID> askedForInput;
  for (const auto& call : fake.system.calls) {
    if (call.kind == Kind::hasProperty && call.selector == kPiri) {
      askedForInput.push_back(call.object);
    }
    if (call.kind == Kind::data && call.selector == kPrs) {
      EXPECT_EQ(call.dataSize, 12u);
    }
  }
  // The zero ids are not filtered out beforehand; they drop out because object 0 has no such
  // property.
  EXPECT_EQ(askedForInput, (std::vector<AudioObjectID>{10, 0, 0}));
}

TEST_F(ScanTest, SizeThatIsNotWholeIdsNeverLetsTheReadPassTheBuffer) {
  PropertyScript list;
  // 7 / 4 leaves one whole id, so the read may offer 4 bytes only. Id 11 is never received, and
  // the 3 spare bytes are ignored.
  list.values = {10, 11};
  list.size = 7;
  fake.system.addScan().liveDevice({}).property(kSystem, kPrs, list).capturing(10, 77);
  EXPECT_EQ(pidsOf(scan()), std::vector<std::int32_t>{77});
  for (const auto& call : fake.system.calls) {
    if (call.kind == Kind::data && call.selector == kPrs) {
      EXPECT_EQ(call.dataSize, 4u);
    }
  }
}

// Each failing read ends the scan: the error names it, carries the status
// untouched, and the failing call is the last one made.
TEST_F(ScanTest, EachFailedReadEndsTheScanWithItsOperationText) {
  // `operation` must match the error's text exactly. `breakIt` changes a script that would
  // otherwise succeed, so each case has a single cause of failure.
  struct Case {
    const char* operation;
    OSStatus status;
    void (*breakIt)(testing::ScanScript&, OSStatus);
  };
  // Generic property reads put the selector's decimal number in their text, while the others have
  // wording of their own. The smallest 32-bit status is written as a subtraction because
  // 2147483648 does not fit in an int before the minus sign applies.
  const Case cases[] = {
      {"read default input device", -50,
       [](auto& s, OSStatus st) { s.property(kSystem, kDIn, failing(st)); }},
      {"read property 1818850926", 560947818,
       [](auto& s, OSStatus st) { s.property(2, kLivn, failing(st)); }},
      {"read object list size", -2147483647 - 1,
       [](auto& s, OSStatus st) {
         // Only the size query fails here; the next case fails the data read of the same property
         // through `status`.
         s.properties[{kSystem, kPrs}].sizeStatus = st;
       }},
      {"read object list", 1852797029,
       [](auto& s, OSStatus st) {
         s.properties[{kSystem, kPrs}].status = st;
       }},
      {"read property 1885958761", 2003332927,
       [](auto& s, OSStatus st) { s.property(12, kPiri, failing(st)); }},
      {"read process pid", -1, [](auto& s, OSStatus st) { s.property(12, kPpid, failing(st)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    FakePlatform local;
    // The per-process failures are set on object 12, the third of four. Objects 10 and 11 have
    // been read by then, and 13 is there to show that the scan goes no further.
    auto& script = local.system.addScan()
                       .liveDevice({10, 11, 12, 13})
                       .capturing(10, 77)
                       .capturing(11, 78)
                       .capturing(12, 79)
                       .capturing(13, 80);
    c.breakIt(script, c.status);
    try {
      activeInputProcesses(local.platform());
      // Reached only if nothing was thrown. It records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "the scan did not fail";
    } catch (const platform::OSStatusError& error) {
      EXPECT_EQ(error.operation(), c.operation);
      EXPECT_EQ(error.status(), c.status);
    }
    EXPECT_EQ(local.system.calls.back().kind,
              c.operation == std::string("read object list size") ? Kind::dataSize : Kind::data);
    EXPECT_FALSE(local.system.wasAsked(Kind::hasProperty, 13, kPiri));
  }
}

TEST_F(ScanTest, SkipsObjectsNotCapturingOrWithoutAPositivePid) {
  // Pids 0 and -5 are dropped, 13 has no pid to read and 14 is not capturing. Object 15 answers
  // 0xFFFFFFFF and still counts, since any value other than 0 means capturing.
  fake.system.addScan()
      .liveDevice({10, 11, 12, 13, 14, 15})
      .capturing(10, 0)
      .capturing(11, -5)
      .capturing(12, 90)
      .value(13, kPiri, 1)  // no 'ppid'
      .value(14, kPiri, 0)
      .value(14, kPpid, 91)
      .value(15, kPiri, 0xFFFFFFFFu)
      .value(15, kPpid, 92);
  EXPECT_EQ(pidsOf(scan()), (std::vector<std::int32_t>{90, 92}));
  // An object that is not capturing must not cost a pid query.
  EXPECT_FALSE(fake.system.wasAsked(Kind::hasProperty, 14, kPpid));
}

TEST_F(ScanTest, ARepeatedPidGivesOneRecord) {
  // Two objects of one process both capture, as when it has several streams, and they must merge
  // into one record.
  auto& script = fake.system.addScan().liveDevice({10, 11}).capturing(10, 77).capturing(11, 77);
  script.paths[77] = "/usr/bin/arecord";
  const auto list = scan();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].appName, "arecord");
}

// `application` and `pathBytes` are what the system is scripted to answer; the members after them
// are the expected result. `pathAsked` tells whether the path lookup is needed, which is so only
// when no application record supplies an executable.
struct Identity {
  const char* what;
  std::optional<platform::RunningApplication> application;
  std::optional<std::string> pathBytes;
  std::string appName;
  std::optional<std::string> bundleId;
  std::optional<std::string> executable;
  bool pathAsked;
};

TEST_F(ScanTest, IdentifiesProcessesWithEachFallback) {
  // "/elsewhere" must never show up, since the record already names an executable. An empty path
  // differs from a missing one: it gives an empty name, not "Unknown". Each ill-formed sequence
  // becomes one U+FFFD (EF BF BD), and the cut-off pair E2 82 becomes a single one. The literals
  // are split before "b" because b is a hex digit and would be read as part of the escape.
  const Identity cases[] = {
      {"record with an executable URL",
       platform::RunningApplication{"Zoom", "us.zoom.xos",
                                    "/Applications/zoom.us.app/Contents/MacOS/zoom.us"},
       "/elsewhere", "Zoom", "us.zoom.xos", "/Applications/zoom.us.app/Contents/MacOS/zoom.us",
       false},
      {"record without a name",
       platform::RunningApplication{std::nullopt, "org.example", "/opt/tool/bin/recorder"},
       std::nullopt, "recorder", "org.example", "/opt/tool/bin/recorder", false},
      {"record without an executable URL",
       platform::RunningApplication{"Recorder", std::nullopt, std::nullopt}, "/usr/bin/rec",
       "Recorder", std::nullopt, "/usr/bin/rec", true},
      {"record with nothing, no path", platform::RunningApplication{}, std::nullopt, "Unknown",
       std::nullopt, std::nullopt, true},
      {"no record, a path", std::nullopt, "/usr/bin/arecord", "arecord", std::nullopt,
       "/usr/bin/arecord", true},
      {"no record, no path", std::nullopt, std::nullopt, "Unknown", std::nullopt, std::nullopt,
       true},
      {"no record, an empty path", std::nullopt, "", "", std::nullopt, "", true},
      {"ill-formed path bytes are repaired", std::nullopt,
       "/tmp/a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       std::nullopt,
       "/tmp/a\xEF\xBF\xBD"
       "b",
       true},
      {"ill-formed record texts are repaired",
       platform::RunningApplication{"N\xC3", "b\x80", "/x/\xE2\x82"}, std::nullopt, "N\xEF\xBF\xBD",
       "b\xEF\xBF\xBD", "/x/\xEF\xBF\xBD", false},
  };
  for (const Identity& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform local;
    auto& script = local.system.addScan().liveDevice({10}).capturing(10, 42);
    if (c.application) script.applications[42] = *c.application;
    if (c.pathBytes) script.paths[42] = *c.pathBytes;
    const auto list = activeInputProcesses(local.platform());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].pid, 42);
    EXPECT_EQ(list[0].appName, c.appName);
    EXPECT_EQ(list[0].bundleId, c.bundleId);
    EXPECT_EQ(list[0].executable, c.executable);
    EXPECT_EQ(local.system.count(Kind::path), c.pathAsked ? 1u : 0u);
  }
}

TEST_F(ScanTest, APathIsTakenWhole) {
  auto& script = fake.system.addScan().liveDevice({10}).capturing(10, 42);
  // One byte more than the longest path the libproc backend is tested to return, which shows that
  // the scan sets no limit of its own.
  script.paths[42] = std::string(4096, 'x');
  const auto list = scan();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].executable, std::string(4096, 'x'));
}

TEST_F(ScanTest, OrdersByLocalizedCaseInsensitiveNameThenPid) {
  auto& script = fake.system.addScan().liveDevice({10, 11, 12, 13, 14, 15, 16});
  const std::pair<std::int32_t, const char*> named[] = {
      {300, nullptr},      {200, nullptr},                      // both "Unknown"
      {5, "Beta"},         {6, "alpha"},   {9, "Caf\xC3\xA9"},  // precomposed, higher pid
      {8, "Cafe\xCC\x81"},                                      // decomposed, same name
      {7, "zulu"}};
  // Objects 10 to 16 are handed out in table order, one for each of the seven entries, so the
  // table and the device's list must stay the same length.
  AudioObjectID object = 10;
  for (const auto& [pid, name] : named) {
    script.capturing(object++, pid);
    if (name != nullptr) script.applications[pid] = {name, std::nullopt, std::nullopt};
  }
  // The two spellings of Café count as one name, so pid 8 precedes 9 although it comes later in
  // the table. "Unknown" is sorted like any other name, between Café and zulu, with 200 before
  // 300.
  EXPECT_EQ(pidsOf(scan()), (std::vector<std::int32_t>{6, 5, 8, 9, 200, 300, 7}));
}

TEST_F(ScanTest, NamesDifferingOnlyInCaseKeepTheirOrderAndNeverFail) {
  auto& script = fake.system.addScan().liveDevice({10, 11, 12});
  // The objects arrive with pids 3, 1, 2, so the expected 1, 2, 3 cannot simply be the order in
  // which they were listed.
  script.capturing(10, 3).capturing(11, 1).capturing(12, 2);
  script.applications[3] = {"zoom", std::nullopt, std::nullopt};
  script.applications[1] = {"ZOOM", std::nullopt, std::nullopt};
  script.applications[2] = {"Zoom", std::nullopt, std::nullopt};
  // Neither rule orders them; they come out of the per-pid map by pid.
  EXPECT_EQ(pidsOf(scan()), (std::vector<std::int32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace micwho
