#pragma once

#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows/audio_sessions.h"
#include "platform/windows/com_ptr.h"
#include "platform/windows/unique_handle.h"

namespace micwho::platform::windows {

// The sessions a manager tells of (OnSessionCreated, on a thread of COM's),
// kept until they expire; each one told sets `told`.
class CreatedSessions final : public IAudioSessionNotification {
 public:
  explicit CreatedSessions(HANDLE told);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE OnSessionCreated(IAudioSessionControl* session) override;

  // Those told of so far, less those that have expired.
  std::vector<ComPtr<IAudioSessionControl>> current();

 private:
  HANDLE told_;
  std::atomic<ULONG> references_{1};
  std::mutex mutex_;
  std::vector<ComPtr<IAudioSessionControl>> sessions_;
};

// Makes the device enumerator the walks start from: MMDeviceEnumerator's
// CoCreateInstance, or another's in a test.
using MakeEnumerator = HRESULT (*)(IMMDeviceEnumerator** enumerator);
HRESULT systemEnumerator(IMMDeviceEnumerator** enumerator);

// The audio engine's sessions through WASAPI's COM interfaces, on the
// process's multithreaded apartment. Each endpoint's session manager is
// kept from one walk to the next, with a list of the sessions that it told
// of (IAudioSessionNotification::OnSessionCreated), registered before its
// sessions are first listed: the enumerator may not know of a session made
// since (IAudioSessionManager2::GetSessionEnumerator's documentation). A
// walk's sessions are the enumerator's, then those told of. A manager whose
// enumerator fails, as one does once the audio service has restarted under
// it, is made again at once, and so is the device enumerator.
class WasapiAudioSessions final : public AudioSessions {
 public:
  struct Endpoint {
    std::wstring id;
    ComPtr<IAudioSessionManager2> manager;
    ComPtr<CreatedSessions> created;                     // null where the manager refused it
    unsigned generation = 0;                             // a new one for each manager made
    std::vector<ComPtr<IAudioSessionControl>> sessions;  // the last walk's
  };

  explicit WasapiAudioSessions(MakeEnumerator makeEnumerator = systemEnumerator);

  CallResult activeCaptureEndpoints(std::uint32_t& count) override;
  CallResult sessions(std::uint32_t endpoint, std::int32_t& count) override;
  CallResult sessionActive(std::uint32_t endpoint, std::int32_t session, bool& active) override;
  CallResult sessionProcess(std::uint32_t endpoint, std::int32_t session,
                            std::optional<std::uint32_t>& pid) override;

  // Null until a walk has made it.
  IMMDeviceEnumerator* enumerator() const { return enumerator_.get(); }
  // The endpoints whose sessions the last walk listed, in its order.
  std::vector<const Endpoint*> endpointsOpened() const;
  // Set when a manager tells of a session made.
  HANDLE sessionMade() const { return sessionMade_.get(); }

 private:
  CallResult listEndpoints(std::uint32_t& count);
  CallResult listSessions(Endpoint& endpoint, IMMDevice& device);
  CallResult control(std::uint32_t endpoint, std::int32_t session,
                     ComPtr<IAudioSessionControl2>& control);
  void forget(Endpoint& endpoint);

  MakeEnumerator makeEnumerator_;
  bool comStarted_ = false;
  UniqueHandle sessionMade_;
  ComPtr<IMMDeviceEnumerator> enumerator_;
  ComPtr<IMMDeviceCollection> collection_;
  unsigned generations_ = 0;
  // By endpoint id, for as long as a walk lists the endpoint.
  std::map<std::wstring, std::unique_ptr<Endpoint>> kept_;
  std::vector<Endpoint*> walked_;  // this walk's, by index; null until listed
};

}  // namespace micwho::platform::windows
