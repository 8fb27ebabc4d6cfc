// The Windows backend's own calls, under Wine, against what the test itself
// puts there: `windows-checks <check> [arguments]`. Each check says what it
// saw on standard output and exits 0, or names the first expectation that
// failed on standard error and exits 1. The test scripts run them
// (test_windows_wine.py).
#include <windows.h>
// After windows.h, whose types it uses.
#include <aclapi.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/windows/registry_consent_store.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32_process_facts.h"
#include "platform/windows/win32_text_services.h"
#include "tests/windows/expect.h"
#include "tests/windows/session_checks.h"

namespace {

using namespace micwho::platform;
using namespace micwho::platform::windows;

const std::wstring kStore = kMicrophoneStoreKey;

void setTimes(const std::wstring& key, std::uint64_t start, std::uint64_t stop,
              HKEY hive = HKEY_CURRENT_USER) {
  HKEY handle = nullptr;
  EXPECT(::RegCreateKeyExW(hive, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                           nullptr) == ERROR_SUCCESS);
  EXPECT(::RegSetValueExW(handle, L"LastUsedTimeStart", 0, REG_QWORD,
                          reinterpret_cast<const BYTE*>(&start), sizeof start) == ERROR_SUCCESS);
  EXPECT(::RegSetValueExW(handle, L"LastUsedTimeStop", 0, REG_QWORD,
                          reinterpret_cast<const BYTE*>(&stop), sizeof stop) == ERROR_SUCCESS);
  ::RegCloseKey(handle);
}

using EntryFacts = std::tuple<std::string, std::string, std::uint64_t, std::uint64_t>;

std::set<EntryFacts> facts(const std::vector<ConsentEntry>& entries) {
  std::set<EntryFacts> result;
  for (const ConsentEntry& entry : entries) {
    result.insert({entry.packageFamily.value_or("-"), entry.executableKey.value_or("-"),
                   entry.lastUsedTimeStart, entry.lastUsedTimeStop});
  }
  return result;
}

// Milliseconds until the hive's event was signalled, or -1 after `limit`.
long long signalledWithin(const StoreNotification& notification, DWORD hive, DWORD limit) {
  const ULONGLONG start = ::GetTickCount64();
  if (::WaitForSingleObject(notification.events()[hive], limit) != WAIT_OBJECT_0) return -1;
  return static_cast<long long>(::GetTickCount64() - start);
}

void removeStores() {
  for (const HKEY hive : kStoreHives) {
    const LSTATUS removed = ::RegDeleteTreeW(hive, kStore.c_str());
    EXPECT(removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND);
  }
}

// The store read back as the test wrote it, from both hives, and its
// notification told of each change, from a store that did not exist yet
// (the keys above watched) to one whose value changes in either hive.
int checkStore() {
  removeStores();
  RegistryConsentStore store;
  EXPECT(!store.microphoneEntries());

  StoreNotification notification;
  EXPECT(notification.arm());
  setTimes(kStore + L"\\Micwho.Recorder_8wekyb3d8bbwe", 133500000000000000, 0);
  const long long made = signalledWithin(notification, 0, 5000);
  EXPECT(made >= 0);
  setTimes(kStore + L"\\Micwho.Player_8wekyb3d8bbwe", 133500000000000000, 133500000100000000);
  setTimes(kStore + L"\\NonPackaged\\C:#Program Files#Micwho Tests#rec.exe", 7, 0);
  setTimes(kStore + L"\\NonPackaged\\C:#src#C##rec.exe", 7, 0);
  setTimes(kStore + L"\\NonPackaged\\C:#Tools#old.exe", 7, 9);
  // A value of another type than QWORD counts as never set.
  HKEY odd = nullptr;
  EXPECT(::RegCreateKeyExW(HKEY_CURRENT_USER, (kStore + L"\\NonPackaged\\C:#odd.exe").c_str(), 0,
                           nullptr, 0, KEY_WRITE, nullptr, &odd, nullptr) == ERROR_SUCCESS);
  EXPECT(::RegSetValueExW(odd, L"LastUsedTimeStart", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"),
                          4) == ERROR_SUCCESS);
  ::RegCloseKey(odd);
  // What runs outside the user's session is in the machine's hive.
  setTimes(kStore + L"\\NonPackaged\\C:#Windows#System32#svc.exe", 5, 0, HKEY_LOCAL_MACHINE);

  const std::set<EntryFacts> expected = {
      {"Micwho.Recorder_8wekyb3d8bbwe", "-", 133500000000000000, 0},
      {"Micwho.Player_8wekyb3d8bbwe", "-", 133500000000000000, 133500000100000000},
      {"-", "C:#Program Files#Micwho Tests#rec.exe", 7, 0},
      {"-", "C:#src#C##rec.exe", 7, 0},
      {"-", "C:#Tools#old.exe", 7, 9},
      {"-", "C:#odd.exe", 0, 0},
      {"-", "C:#Windows#System32#svc.exe", 5, 0},
  };
  EXPECT(facts(store.microphoneEntries().value()) == expected);

  // Armed again on the keys themselves: closing the keys watched before
  // tells nothing, and a value set deep below either tells.
  EXPECT(notification.arm());
  EXPECT(signalledWithin(notification, 0, 300) == -1 && signalledWithin(notification, 1, 0) == -1);
  setTimes(kStore + L"\\NonPackaged\\C:#Tools#old.exe", 7, 0);
  const long long changed = signalledWithin(notification, 0, 5000);
  EXPECT(changed >= 0);
  EXPECT(notification.arm());
  setTimes(kStore + L"\\NonPackaged\\C:#Windows#System32#svc.exe", 5, 6, HKEY_LOCAL_MACHINE);
  const long long machine = signalledWithin(notification, 1, 5000);
  EXPECT(machine >= 0);
  removeStores();
  // Only the machine's store: it exists.
  setTimes(kStore + L"\\NonPackaged\\C:#Windows#System32#svc.exe", 5, 0, HKEY_LOCAL_MACHINE);
  EXPECT(store.microphoneEntries().value().size() == 1);
  removeStores();
  std::printf(
      "store made: told after %lld ms\nvalue changed: told after %lld ms\nmachine's value "
      "changed: told after %lld ms\n",
      made, changed, machine);
  return 0;
}

// Writes the store's entry for the executable at `path` (a Windows path),
// or removes the whole store, in both hives, with "-".
int setEntry(const std::string& path, std::uint64_t start, std::uint64_t stop) {
  if (path == "-") {
    removeStores();
    return 0;
  }
  setTimes(kStore + L"\\NonPackaged\\" + wideFromUtf8(nonPackagedKey(path)), start, stop);
  return 0;
}

// What the process facts say of `pid`: "<path>\t<name>\t<family>\n", and
// the path-by-pid lookup's answer on a second line; "-" for what is missing.
int checkFacts(std::int32_t pid) {
  Win32ProcessFacts facts;
  const auto application = facts.runningApplication(pid);
  EXPECT(application.has_value());
  std::printf("%s\t%s\t%s\n", application->executablePath.value_or("-").c_str(),
              application->localizedName.value_or("-").c_str(),
              application->bundleIdentifier.value_or("-").c_str());
  std::printf("%s\n", facts.pathOf(pid).value_or("-").c_str());
  return 0;
}

// The text services as Windows answers them, in the locale the test sets
// (LC_ALL for Wine's user locale).
int checkText() {
  Win32TextServices text;
  const struct {
    const char* left;
    const char* right;
    ComparisonResult order;
  } orders[] = {
      {"alpha", "Beta", ComparisonResult::ascending},
      {"zoom", "ZOOM", ComparisonResult::same},
      {"Zulu",
       "\xC3\x89"
       "cole",
       ComparisonResult::descending},                        // É sorts with E
      {"Cafe", "Caf\xC3\xA9", ComparisonResult::ascending},  // accents count
  };
  for (const auto& order : orders) {
    EXPECT(text.localizedCaseInsensitiveCompare(order.left, order.right) == order.order);
  }
  EXPECT(text.canonicallyEqual("Caf\xC3\xA9", "Cafe\xCC\x81"));
  EXPECT(!text.canonicallyEqual("Cafe", "Caf\xC3\xA9"));
  const struct {
    const char* path;
    const char* last;
  } paths[] = {{"C:\\Program Files\\Zoom\\Zoom.exe", "Zoom.exe"},
               {"C:/tools/rec.exe", "rec.exe"},
               {"C:\\tools\\", "tools"},
               {"rec.exe", "rec.exe"},
               {"\\", "\\"},
               {"", ""}};
  for (const auto& path : paths) EXPECT(text.lastPathComponent(path.path) == path.last);
  std::printf("text: as expected\n");
  return 0;
}

// Lets other processes open this one only to wait for it, as a parent of
// another account, or one with a strict security descriptor, does
// (Everyone granted SYNCHRONIZE, its owner's implicit rights aside).
void grantOnlyWaits() {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  EXPECT(::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  alignas(DWORD) BYTE buffer[256];
  auto* acl = reinterpret_cast<PACL>(buffer);
  EXPECT(::InitializeAcl(acl, sizeof buffer, ACL_REVISION));
  EXPECT(::AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE, everyone));
  EXPECT(::SetSecurityInfo(::GetCurrentProcess(), SE_KERNEL_OBJECT,
                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                           nullptr, acl, nullptr) == ERROR_SUCCESS);
  ::FreeSid(everyone);
}

// A parent that starts `command` with its own standard streams and exits
// after `milliseconds`, leaving it running. A guarded one lets its child
// only wait for it: it grants no more (grantOnlyWaits), and the child runs
// under this process's token stripped of its privileges (debugging's would
// pass over the security descriptor), as a program of an ordinary account.
int startAndLeave(DWORD milliseconds, const std::wstring& command, bool guarded = false) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  std::wstring line = command;
  if (guarded) {
    grantOnlyWaits();
    HANDLE token = nullptr;
    HANDLE stripped = nullptr;
    EXPECT(::OpenProcessToken(::GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
    EXPECT(::CreateRestrictedToken(token, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr,
                                   &stripped));
    EXPECT(::CreateProcessAsUserW(stripped, nullptr, line.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, nullptr, &startup, &started));
  } else {
    EXPECT(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &startup, &started));
  }
  ::Sleep(milliseconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && arguments[0] == "store") return checkStore();
  if (arguments.size() == 1 && arguments[0] == "text") return checkText();
  if (arguments.size() == 1 && arguments[0] == "sessions") return micwho::testing::checkSessions();
  if (arguments.size() == 4 && arguments[0] == "set-entry") {
    return setEntry(std::string(arguments[1]), std::stoull(std::string(arguments[2])),
                    std::stoull(std::string(arguments[3])));
  }
  if (arguments.size() == 2 && arguments[0] == "facts")
    return checkFacts(std::atoi(std::string(arguments[1]).c_str()));
  if (arguments.size() == 3 &&
      (arguments[0] == "start-and-leave" || arguments[0] == "start-guarded-and-leave")) {
    return startAndLeave(static_cast<DWORD>(std::atoi(std::string(arguments[1]).c_str())),
                         wideFromUtf8(arguments[2]), arguments[0] == "start-guarded-and-leave");
  }
  std::fprintf(
      stderr,
      "usage: windows-checks store | text | sessions | set-entry PATH|- START STOP | facts PID | "
      "start-and-leave MILLISECONDS COMMAND | start-guarded-and-leave MILLISECONDS COMMAND\n");
  return 2;
}
