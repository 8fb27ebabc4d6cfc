#pragma once

#include <optional>
#include <vector>

#include "platform/capture_source.h"
#include "platform/windows/audio_sessions.h"
#include "platform/windows/consent_store.h"

namespace micwho::platform::windows {

// The privacy store's microphone entries, none where the store does not
// exist. Throws an HResultError when the store cannot be read.
class ConsentStore {
 public:
  virtual ~ConsentStore() = default;
  virtual std::optional<std::vector<ConsentEntry>> microphoneEntries() = 0;
};

// The running processes, as the store's entries name applications.
class ProcessImages {
 public:
  virtual ~ProcessImages() = default;
  virtual std::vector<ProcessImage> runningProcesses() = 0;
  virtual bool samePath(std::string_view left, std::string_view right) = 0;
};

// Who captures, as Windows sees it in two ways: the audio engine's sessions
// that stream from a capture endpoint, and the privacy store's applications
// in use, mapped to their running processes. A process either one names is
// reported; the store's record has no pids, so an application a session
// names is that session's process alone, and the sessions miss capture that
// the engine does not mix (docs/how-micwho-decides.md). While
// the audio service is not running, the store alone answers; where there is
// no store either, the scan fails. Each entry carries no record: the
// system's process facts give it.
class WindowsCaptureSource final : public CaptureSource {
 public:
  WindowsCaptureSource(AudioSessions& sessions, ConsentStore& store, ProcessImages& processes)
      : sessions_(sessions), store_(store), processes_(processes) {}

  std::vector<CapturingProcess> capturingProcesses() override;
  std::string_view serviceName() const override { return "WASAPI"; }

 private:
  AudioSessions& sessions_;
  ConsentStore& store_;
  ProcessImages& processes_;
};

}  // namespace micwho::platform::windows
