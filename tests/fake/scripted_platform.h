#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/core_audio/audio_hardware.h"
#include "platform/platform.h"

namespace micwho::testing {

using platform::AudioObjectID;
using platform::OSStatus;

// What one property of one audio object answers.
struct PropertyScript {
  bool present = true;
  OSStatus sizeStatus = 0;
  std::optional<std::uint32_t> size;  // by default 4 bytes per value
  OSStatus status = 0;
  std::vector<std::uint32_t> values;  // written as far as they go and fit
  OSStatus listenerStatus = 0;        // what adding a listener answers

  bool operator==(const PropertyScript&) const = default;
};

// The whole system as one scan sees it.
struct ScanScript {
  std::map<std::pair<AudioObjectID, std::uint32_t>, PropertyScript> properties;
  std::map<std::int32_t, platform::RunningApplication> applications;
  std::map<std::int32_t, std::string> paths;  // bytes; a missing pid fails
  // Where the system's state moves on by a clock of its own (the simulated
  // Mac), this scan's state comes `after` seconds after the previous one
  // was first read, and its listeners are told `spread` seconds apart.
  double after = 1;
  double spread = 0;

  // The system object, and every object the scan lists a property of.
  bool names(AudioObjectID object) const;

  ScanScript& property(AudioObjectID object, std::uint32_t selector, PropertyScript script);
  ScanScript& value(AudioObjectID object, std::uint32_t selector, std::uint32_t value);
  // Default input device 2, alive, with these process objects.
  ScanScript& liveDevice(std::vector<AudioObjectID> processObjects);
  ScanScript& capturing(AudioObjectID object, std::int32_t pid);
};

struct PlatformCall {
  enum class Kind { hasProperty, dataSize, data, application, path, addListener, removeListener };
  Kind kind;
  AudioObjectID object = 0;
  std::uint32_t selector = 0;
  std::uint32_t scope = 0;
  std::uint32_t element = 0;
  std::uint32_t dataSize = 0;  // the in/out size handed over
  std::int32_t pid = 0;
};

// The audio, application and path services from a list of scans. Each scan
// starts with its read of the default input device, which moves the script on
// to the next entry (unless scansMoveOn is false: then only moveOn does); the
// last entry stays once reached. The audio service keeps the HAL's rules: an
// object the scan does not name answers '!obj', a property that is not
// scripted is missing and answers 'who?', and a read of a single value into
// fewer than four bytes answers '!siz'; adding a listener answers alike, or
// the property's listenerStatus.
class ScriptedSystem final : public platform::AudioHardware,
                             public platform::RunningApplications,
                             public platform::ExecutablePaths {
 public:
  std::vector<ScanScript> scans;
  std::vector<PlatformCall> calls;
  bool scansMoveOn = true;
  // The properties listened to now, (object, selector), once per listener.
  std::multiset<std::pair<AudioObjectID, std::uint32_t>> listening;

  ScanScript& addScan() { return scans.emplace_back(); }
  bool wasAsked(PlatformCall::Kind kind, AudioObjectID object, std::uint32_t selector) const;
  std::size_t count(PlatformCall::Kind kind) const;

  bool hasProperty(AudioObjectID object,
                   const platform::AudioObjectPropertyAddress& address) override;
  OSStatus getPropertyDataSize(AudioObjectID object,
                               const platform::AudioObjectPropertyAddress& address,
                               std::uint32_t& dataSize) override;
  OSStatus getPropertyData(AudioObjectID object,
                           const platform::AudioObjectPropertyAddress& address,
                           std::uint32_t& dataSize, void* data) override;
  std::optional<platform::RunningApplication> runningApplication(std::int32_t pid) override;
  std::optional<std::string> pathOf(std::int32_t pid) override;
  OSStatus addPropertyListener(AudioObjectID object,
                               const platform::AudioObjectPropertyAddress& address,
                               platform::PropertyListener& listener) override;
  OSStatus removePropertyListener(AudioObjectID object,
                                  const platform::AudioObjectPropertyAddress& address,
                                  platform::PropertyListener& listener) override;

  // What adding a listener to the property answers now.
  OSStatus listenerStatus(AudioObjectID object, std::uint32_t selector) const;

  // The scan that the calls are answered from now, and its place in scans.
  const ScanScript& current() const;
  std::size_t currentIndex() const;
  // The next scan, if there is one; false at the last.
  bool moveOn();

 private:
  const PropertyScript* find(AudioObjectID object, std::uint32_t selector) const;

  std::size_t scanIndex_ = 0;
  bool started_ = false;
};

// A capture source that fails every scan with what it is given to throw, in
// the words of a service other than the HAL.
class ThrowingCapture final : public platform::CaptureSource {
 public:
  // An error in a service's own words: both its texts are given.
  class Error final : public platform::CaptureError {
   public:
    Error(std::string diagnostic, std::string watchAccount)
        : CaptureError(std::move(diagnostic), std::move(watchAccount)) {}
  };

  template <typename Exception>
  explicit ThrowingCapture(Exception exception) : throwIt_([exception] { throw exception; }) {}

  std::vector<platform::CapturingProcess> capturingProcesses() override {
    ++scans;
    throwIt_();
    return {};
  }
  std::string_view serviceName() const override { return "sound server"; }

  int scans = 0;

 private:
  std::function<void()> throwIt_;
};

// Writes, parent ids and sleeps, recorded instead of done, on a clock that
// moves only when the process sleeps or waits.
class RecordingProcess final : public platform::ProcessServices {
 public:
  struct Write {
    int stream;  // 1 or 2
    std::string bytes;
  };
  std::vector<Write> writes;
  std::vector<double> sleeps;
  // One answer per getppid call; the last one repeats.
  std::vector<std::int32_t> parentIDs{100};
  // Standard output writes from this one on end as given.
  std::optional<std::size_t> outputEndsAtWrite;
  platform::WriteOutcome outputEndsWith = platform::WriteOutcome::readerGone;
  std::optional<std::int32_t> waitsEndWhenGone;  // the parent given
  std::size_t outputWriteAttempts = 0;
  double clock = 0;

  std::string standardOutput() const;
  std::string standardError() const;
  std::vector<std::string> writesTo(int stream) const;

  platform::WriteResult writeStandardOutput(std::string_view bytes) override;
  void writeStandardError(std::string_view bytes) override;
  std::int32_t parentProcessID() override;
  void endWaitsWhenGone(std::int32_t parent) override { waitsEndWhenGone = parent; }
  platform::Wake sleepFor(double seconds) override;
  double monotonicSeconds() override { return clock; }

 private:
  std::size_t parentCalls_ = 0;
};

// The audio service's change events from a script of what happens when on
// the process's clock; each wait is recorded with the time it was given.
class ScriptedChangeEvents final : public platform::ChangeEvents {
 public:
  struct Happening {
    double at;
    platform::Wake wake;
  };

  explicit ScriptedChangeEvents(RecordingProcess& process) : process_(process) {}

  bool hears = true;  // false: as for an audio service without events
  std::deque<Happening> script;
  std::vector<double> waits;

  bool hearsChanges() override { return hears; }
  platform::Wake waitForChange(double seconds) override;

 private:
  RecordingProcess& process_;
};

}  // namespace micwho::testing
