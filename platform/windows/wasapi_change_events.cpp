#include "platform/windows/wasapi_change_events.h"

#include <atomic>
#include <iterator>
#include <utility>

namespace micwho::platform::windows {

// One COM object for the endpoints' and the sessions' news: each sets the
// event. The managers tell of new sessions to the sessions' own lists.
class WasapiListener final : public IMMNotificationClient, public IAudioSessionEvents {
 public:
  explicit WasapiListener(HANDLE told) : told_(told) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (id == __uuidof(IUnknown) || id == __uuidof(IMMNotificationClient)) {
      *object = static_cast<IMMNotificationClient*>(this);
    } else if (id == __uuidof(IAudioSessionEvents)) {
      *object = static_cast<IAudioSessionEvents*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // Never deleted: the process keeps one reference for ever.
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }

  // Endpoints: only those that come, go or change state change the report.
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return tell(); }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return tell(); }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return tell(); }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
    return S_OK;
  }

  // Sessions: a state and an end change the report; names, icons, volumes
  // and groupings do not.
  HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float, WINBOOL, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD, float[], DWORD, LPCGUID) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override { return tell(); }
  HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason) override {
    return tell();
  }

 private:
  // Only sets the event, because a WASAPI callback must not block or unregister itself. Several
  // calls before a wait leave the event set once, so they merge into one wake.
  HRESULT tell() {
    ::SetEvent(told_);
    return S_OK;
  }

  HANDLE told_;
  // Atomic, because COM may count references from several threads at once.
  std::atomic<ULONG> references_{1};
};

WasapiChangeEvents::WasapiChangeEvents(WasapiAudioSessions& sessions, Win32ProcessServices& process)
    : sessions_(sessions),
      process_(process),
      told_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      listener_(new WasapiListener(told_.get())) {}

// An enumerator made again, after the audio services restarted, is told
// again to tell of endpoints.
bool WasapiChangeEvents::followEndpoints() {
  IMMDeviceEnumerator* enumerator = sessions_.enumerator();
  if (enumerator == nullptr) return false;
  if (enumerator == endpointsHeard_.get()) return true;
  if (endpointsHeard_) (void)endpointsHeard_->UnregisterEndpointNotificationCallback(listener_);
  endpointsHeard_.reset();
  if (FAILED(enumerator->RegisterEndpointNotificationCallback(listener_))) return false;
  enumerator->AddRef();
  *endpointsHeard_.put() = enumerator;
  lookAgain_ = true;
  return true;
}

// Each session's events, through the control that the last walk listed: a
// session whose manager was made again is listened to through its new
// control, the old one being dead with the service that made it.
bool WasapiChangeEvents::followSessions() {
  bool complete = true;
  std::map<std::wstring, HeardSession> heard;
  for (const WasapiAudioSessions::Endpoint* endpoint : sessions_.endpointsOpened()) {
    if (!endpoint->manager) continue;
    // Sessions made on an endpoint whose manager would not tell of them.
    if (!endpoint->created) complete = false;
    for (const ComPtr<IAudioSessionControl>& session : endpoint->sessions) {
      ComPtr<IAudioSessionControl2> session2;
      LPWSTR instance = nullptr;
      if (FAILED(session->QueryInterface(__uuidof(IAudioSessionControl2), session2.putVoid())) ||
          FAILED(session2->GetSessionInstanceIdentifier(&instance))) {
        complete = false;
        continue;
      }
      std::wstring id = instance;
      ::CoTaskMemFree(instance);
      if (heard.count(id) != 0) continue;
      if (auto held = sessionsHeard_.find(id);
          held != sessionsHeard_.end() && held->second.generation == endpoint->generation) {
        heard.insert(sessionsHeard_.extract(held));
      } else if (SUCCEEDED(session->RegisterAudioSessionNotification(listener_))) {
        heard.emplace(std::move(id), HeardSession{session, endpoint->generation});
        lookAgain_ = true;
      } else {
        complete = false;
      }
    }
  }
  // What the last walk no longer listed has gone, or left its endpoint.
  for (auto& [id, session] : sessionsHeard_) {
    (void)session.control->UnregisterAudioSessionNotification(listener_);
  }
  sessionsHeard_ = std::move(heard);
  return complete;
}

bool WasapiChangeEvents::hearsChanges() {
  if (!told_ || !sessions_.sessionMade()) return false;
  bool complete = followEndpoints();
  complete = followSessions() && complete;
  if (!storeArmed_) {
    storeArmed_ = store_.arm();
    lookAgain_ = lookAgain_ || storeArmed_;
    complete = complete && storeArmed_;
  }
  return complete && process_.parentToWatch() != nullptr;
}

Wake WasapiChangeEvents::waitForChange(double seconds) {
  if (std::exchange(lookAgain_, false)) return Wake::changed;
  const HANDLE handles[] = {told_.get(), sessions_.sessionMade(), store_.events()[0],
                            store_.events()[1]};
  DWORD signalled = 0;
  const Wake wake =
      waitForHandles(handles, std::size(handles), seconds, process_.parentToWatch(), &signalled);
  // A registry notification is good for one change: the next is asked for
  // before the scan reads the store.
  if (wake == Wake::changed && signalled >= 2) storeArmed_ = store_.arm();
  return wake;
}

}  // namespace micwho::platform::windows
