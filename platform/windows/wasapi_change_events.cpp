/*
 * Turns news from the audio engine and the registry into two events and waits on them.
 * `hearsChanges` registers the listener with what the last session walk opened, keeps the
 * registrations that still apply and drops the rest. A change may slip in between a walk and a new
 * registration, so `lookAgain_` makes the next `waitForChange` return at once and the state can be
 * read again. The COM callbacks touch only an event and the reference count, so the maps and flags
 * stay out of their threads' reach.
 */
#include "platform/windows/wasapi_change_events.h"

#include <atomic>
#include <set>
#include <utility>

namespace micwho::platform::windows {

// One COM object for the three kinds of news: each sets the event.
class WasapiListener final : public IMMNotificationClient,
                             public IAudioSessionNotification,
                             public IAudioSessionEvents {
 public:
  explicit WasapiListener(HANDLE told) : told_(told) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    // Each base has its own vtable pointer, so `object` must get the cast that matches `id`.
    // IUnknown is answered through one fixed base, since COM compares that pointer to tell whether
    // two objects are the same.
    if (id == __uuidof(IUnknown) || id == __uuidof(IMMNotificationClient)) {
      *object = static_cast<IMMNotificationClient*>(this);
    } else if (id == __uuidof(IAudioSessionNotification)) {
      *object = static_cast<IAudioSessionNotification*>(this);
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

  HRESULT STDMETHODCALLTYPE OnSessionCreated(IAudioSessionControl*) override { return tell(); }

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

// The events reset themselves when a wait ends on them, and one set between two waits stays set
// for the next. `told_` is declared before `listener_`, which needs its handle.
WasapiChangeEvents::WasapiChangeEvents(WasapiAudioSessions& sessions, Win32ProcessServices& process)
    : sessions_(sessions),
      process_(process),
      told_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      storeChanged_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      listener_(new WasapiListener(told_.get())) {}

// Registers once for the life of the process. Before the first walk there is no enumerator, so
// this answers false and a later call tries again.
bool WasapiChangeEvents::followEndpoints() {
  if (endpointsHeard_) return true;
  IMMDeviceEnumerator* enumerator = sessions_.enumerator();
  if (enumerator == nullptr ||
      FAILED(enumerator->RegisterEndpointNotificationCallback(listener_))) {
    return false;
  }
  endpointsHeard_ = lookAgain_ = true;
  return true;
}

// Builds both maps anew from the last walk: what is already registered moves over, and what is new
// gets registered. Whatever is left in the old maps is then unregistered. A failure makes the
// result false but keeps the registrations that worked.
bool WasapiChangeEvents::followSessions() {
  bool complete = true;
  std::map<std::wstring, ComPtr<IAudioSessionManager2>> managers;
  std::map<std::wstring, ComPtr<IAudioSessionControl>> heard;
  for (const WasapiAudioSessions::Endpoint& endpoint : sessions_.endpointsOpened()) {
    // A walk that failed partway leaves such endpoints behind. What was registered for them
    // earlier is not moved over, so it is dropped below.
    if (!endpoint.manager || !endpoint.sessions) continue;
    if (auto held = managers_.find(endpoint.id); held != managers_.end()) {
      // Moves the manager that holds the registration, not the one this walk activated, since
      // unregistering must go to the same object.
      managers.insert(managers_.extract(held));
    } else if (SUCCEEDED(endpoint.manager->RegisterSessionNotification(listener_))) {
      managers.emplace(endpoint.id, endpoint.manager);
      lookAgain_ = true;
    } else {
      complete = false;
    }

    int count = 0;
    if (FAILED(endpoint.sessions->GetCount(&count))) complete = false;
    for (int index = 0; index < count; ++index) {
      ComPtr<IAudioSessionControl> session;
      ComPtr<IAudioSessionControl2> session2;
      LPWSTR instance = nullptr;
      if (FAILED(endpoint.sessions->GetSession(index, session.put())) ||
          FAILED(session->QueryInterface(__uuidof(IAudioSessionControl2), session2.putVoid())) ||
          FAILED(session2->GetSessionInstanceIdentifier(&instance))) {
        complete = false;
        continue;
      }
      std::wstring id = instance;
      ::CoTaskMemFree(instance);
      if (auto held = sessionsHeard_.find(id); held != sessionsHeard_.end()) {
        heard.insert(sessionsHeard_.extract(held));
      } else if (SUCCEEDED(session->RegisterAudioSessionNotification(listener_))) {
        // The held pointer keeps the session's control, and with it the notifications, alive after
        // the walk's enumerator is gone.
        heard.emplace(std::move(id), std::move(session));
        lookAgain_ = true;
      } else {
        complete = false;
      }
    }
  }
  // What the last walk no longer listed has gone, or left its endpoint.
  for (auto& [id, manager] : managers_) (void)manager->UnregisterSessionNotification(listener_);
  for (auto& [id, session] : sessionsHeard_) {
    (void)session->UnregisterAudioSessionNotification(listener_);
  }
  // Only after the loops above, since this releases the old objects they unregister from.
  managers_ = std::move(managers);
  sessionsHeard_ = std::move(heard);
  return complete;
}

bool WasapiChangeEvents::hearsChanges() {
  if (!told_ || !storeChanged_) return false;
  bool complete = followEndpoints();
  // The call stands on the left so that sessions are followed even when the endpoints could not
  // be.
  complete = followSessions() && complete;
  if (!storeArmed_) {
    storeArmed_ = store_.arm(storeChanged_.get());
    // The store may have changed after it was read and before the watch began, so a new watch also
    // asks for another look.
    lookAgain_ = lookAgain_ || storeArmed_;
    complete = complete && storeArmed_;
  }
  return complete && process_.parentToWatch() != nullptr;
}

Wake WasapiChangeEvents::waitForChange(double seconds) {
  // Reads and clears the flag together, so a batch of new registrations costs one extra look.
  if (std::exchange(lookAgain_, false)) return Wake::changed;
  // The order matters: `signalled` is an index into this array, and 1 is the store. If arming
  // fails there, `storeArmed_` turns false and the next `hearsChanges` tries again.
  const HANDLE handles[] = {told_.get(), storeChanged_.get()};
  DWORD signalled = 0;
  const Wake wake = waitForHandles(handles, 2, seconds, process_.parentToWatch(), &signalled);
  // A registry notification is good for one change: the next is asked for
  // before the scan reads the store.
  if (wake == Wake::changed && signalled == 1) storeArmed_ = store_.arm(storeChanged_.get());
  return wake;
}

}  // namespace micwho::platform::windows
