/*
 * Lists the capture endpoints and their audio sessions for one walk at a time, and answers
 * questions about a session by its index. A walk starts with activeCaptureEndpoints(), then calls
 * sessions() for an endpoint before sessionActive() or sessionProcess() on it, since these read
 * the list that sessions() stored. Endpoint state lives by id in kept_ across walks, while walked_
 * maps this walk's indexes onto it. COM's callback thread touches only the mutex-guarded list in
 * CreatedSessions and the event.
 */
#include "platform/windows/wasapi_audio_sessions.h"

#include <objbase.h>

#include <algorithm>
#include <utility>

namespace micwho::platform::windows {

// The handle is borrowed from the WasapiAudioSessions that makes this object. The count starts at
// one, and that first reference goes to Endpoint::created.
CreatedSessions::CreatedSessions(HANDLE told) : told_(told) {}

HRESULT STDMETHODCALLTYPE CreatedSessions::QueryInterface(REFIID id, void** object) {
  if (object == nullptr) return E_POINTER;
  if (id != __uuidof(IUnknown) && id != __uuidof(IAudioSessionNotification)) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<IAudioSessionNotification*>(this);
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE CreatedSessions::AddRef() { return ++references_; }

ULONG STDMETHODCALLTYPE CreatedSessions::Release() {
  // The count is copied to a local because the members are gone once the object deletes itself.
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE CreatedSessions::OnSessionCreated(IAudioSessionControl* session) {
  if (session == nullptr) return S_OK;
  // The list's ComPtr takes the raw pointer through put() and will release it later, so it needs a
  // reference of its own here.
  session->AddRef();
  {
    // The lock ends before the event is set, and the session is in the list by then: a walk woken
    // by the event finds it there and does not wait on this thread.
    const std::lock_guard<std::mutex> lock(mutex_);
    sessions_.emplace_back();
    *sessions_.back().put() = session;
  }
  ::SetEvent(told_);
  return S_OK;
}

// Returns a copy, so the caller can go through it without the lock. A session whose state cannot
// be read is dropped for good, like an expired one.
std::vector<ComPtr<IAudioSessionControl>> CreatedSessions::current() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(sessions_, [](const ComPtr<IAudioSessionControl>& session) {
    AudioSessionState state = AudioSessionStateExpired;
    return FAILED(session->GetState(&state)) || state == AudioSessionStateExpired;
  });
  return sessions_;
}

HRESULT systemEnumerator(IMMDeviceEnumerator** enumerator) {
  return ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                            __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(enumerator));
}

// The event resets itself when it ends a wait, so several sessions made before that wait give one
// wake.
WasapiAudioSessions::WasapiAudioSessions(MakeEnumerator makeEnumerator)
    : makeEnumerator_(makeEnumerator),
      sessionMade_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

// A slot is still null where sessions() was not called or failed before it had the endpoint's id.
// The pointers refer into kept_ and hold until a later walk drops the endpoint.
std::vector<const WasapiAudioSessions::Endpoint*> WasapiAudioSessions::endpointsOpened() const {
  std::vector<const Endpoint*> opened;
  for (const Endpoint* endpoint : walked_) {
    if (endpoint != nullptr) opened.push_back(endpoint);
  }
  return opened;
}

// Writes count only on success. A null enumerator_ is made first, so resetting it is enough to
// have the next call start afresh.
CallResult WasapiAudioSessions::listEndpoints(std::uint32_t& count) {
  if (!enumerator_) {
    const HRESULT made = makeEnumerator_(enumerator_.put());
    if (FAILED(made)) return {made, "CoCreateInstance(MMDeviceEnumerator)"};
  }
  HRESULT result =
      enumerator_->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection_.put());
  if (FAILED(result)) return {result, "IMMDeviceEnumerator::EnumAudioEndpoints"};
  UINT endpoints = 0;
  result = collection_->GetCount(&endpoints);
  if (FAILED(result)) return {result, "IMMDeviceCollection::GetCount"};
  count = endpoints;
  return {};
}

CallResult WasapiAudioSessions::activeCaptureEndpoints(std::uint32_t& count) {
  count = 0;
  // Endpoints the last walk did not list are let go.
  std::erase_if(kept_, [&](auto& kept) {
    // This must run before walked_ is cleared, as it compares with the previous walk. An endpoint
    // seen in walk 1 but gone in walk 2 is therefore let go at the start of walk 3. After a walk
    // that failed here, walked_ is empty and every kept endpoint goes.
    const bool listed =
        std::find(walked_.begin(), walked_.end(), kept.second.get()) != walked_.end();
    if (!listed) forget(*kept.second);
    return !listed;
  });
  walked_.clear();
  collection_.reset();
  // COM has to be started before the enumerator is created. A failure leaves the flag unset, so
  // the next walk tries again.
  if (!comStarted_) {
    const HRESULT started = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(started)) return {started, "CoInitializeEx"};
    comStarted_ = true;
  }
  CallResult listed = listEndpoints(count);
  // An enumerator made before the audio services restarted may answer no
  // more: a new one, once.
  if (failedResult(listed.result) && enumerator_) {
    enumerator_.reset();
    listed = listEndpoints(count);
  }
  if (failedResult(listed.result)) {
    count = 0;
    return listed;
  }
  walked_.assign(count, nullptr);
  return {};
}

void WasapiAudioSessions::forget(Endpoint& endpoint) {
  // Unregistering needs the manager, so it comes before the resets. The null manager left behind
  // makes listSessions() activate a new one.
  if (endpoint.manager && endpoint.created) {
    (void)endpoint.manager->UnregisterSessionNotification(endpoint.created.get());
  }
  endpoint.manager.reset();
  endpoint.created.reset();
  endpoint.sessions.clear();
}

// What the documentation asks: the manager told to tell of new sessions,
// then its enumerator asked for those there are.
CallResult WasapiAudioSessions::listSessions(Endpoint& endpoint, IMMDevice& device) {
  endpoint.sessions.clear();
  if (!endpoint.manager) {
    HRESULT result = device.Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr,
                                     endpoint.manager.putVoid());
    if (FAILED(result)) return {result, "IMMDevice::Activate"};
    // The counter is shared by all endpoints. If a manager with generation 1 is replaced by one
    // with 2, WasapiChangeEvents sees the mismatch and registers with the new session control.
    endpoint.generation = ++generations_;
    *endpoint.created.put() = new CreatedSessions(sessionMade_.get());
    // A refusal does not fail the walk: the enumerator's sessions still count, and the null
    // created makes followSessions() report that it does not hear everything.
    if (FAILED(endpoint.manager->RegisterSessionNotification(endpoint.created.get()))) {
      endpoint.created.reset();
    }
  }
  ComPtr<IAudioSessionEnumerator> enumerated;
  HRESULT result = endpoint.manager->GetSessionEnumerator(enumerated.put());
  if (FAILED(result)) return {result, "IAudioSessionManager2::GetSessionEnumerator"};
  int count = 0;
  result = enumerated->GetCount(&count);
  if (FAILED(result)) return {result, "IAudioSessionEnumerator::GetCount"};
  for (int index = 0; index < count; ++index) {
    ComPtr<IAudioSessionControl> session;
    result = enumerated->GetSession(index, session.put());
    if (FAILED(result)) return {result, "IAudioSessionEnumerator::GetSession"};
    endpoint.sessions.push_back(std::move(session));
  }
  // Told sessions follow the enumerated ones: with two enumerated and one told, the told one has
  // index 2. A session known to both appears twice.
  if (endpoint.created) {
    for (ComPtr<IAudioSessionControl>& told : endpoint.created->current()) {
      endpoint.sessions.push_back(std::move(told));
    }
  }
  return {};
}

CallResult WasapiAudioSessions::sessions(std::uint32_t endpoint, std::int32_t& count) {
  count = 0;
  ComPtr<IMMDevice> device;
  HRESULT result = collection_->Item(endpoint, device.put());
  if (FAILED(result)) return {result, "IMMDeviceCollection::Item"};
  LPWSTR id = nullptr;
  result = device->GetId(&id);
  if (FAILED(result)) return {result, "IMMDevice::GetId"};
  const std::wstring name = id;
  ::CoTaskMemFree(id);
  // The key is the id because an endpoint's index may differ from one walk to the next.
  std::unique_ptr<Endpoint>& kept = kept_[name];
  if (!kept) {
    kept = std::make_unique<Endpoint>();
    kept->id = name;
  }
  // Read before listSessions(), which may set the manager itself. A manager first made in this
  // call is not retried when it fails.
  const bool madeBefore = static_cast<bool>(kept->manager);
  // Set before listing, so an endpoint that fails stays in kept_ for the next walk, with no
  // manager and no sessions.
  walked_.at(endpoint) = kept.get();
  CallResult listed = listSessions(*kept, *device.get());
  // A manager made before the audio service restarted answers no more: a
  // new one, once, told again to tell of new sessions.
  if (failedResult(listed.result) && madeBefore) {
    forget(*kept);
    listed = listSessions(*kept, *device.get());
  }
  if (failedResult(listed.result)) {
    forget(*kept);
    return listed;
  }
  count = static_cast<std::int32_t>(kept->sessions.size());
  return {};
}

CallResult WasapiAudioSessions::control(std::uint32_t endpoint, std::int32_t session,
                                        ComPtr<IAudioSessionControl2>& control) {
  // The endpoint's slot must have been filled by sessions() in this walk. A session index out of
  // range, negative ones included, throws std::out_of_range.
  IAudioSessionControl* plain =
      walked_.at(endpoint)->sessions.at(static_cast<std::size_t>(session)).get();
  const HRESULT result = plain->QueryInterface(__uuidof(IAudioSessionControl2), control.putVoid());
  if (FAILED(result))
    return {result, "IAudioSessionControl::QueryInterface(IAudioSessionControl2)"};
  return {};
}

CallResult WasapiAudioSessions::sessionActive(std::uint32_t endpoint, std::int32_t session,
                                              bool& active) {
  active = false;
  ComPtr<IAudioSessionControl2> session2;
  if (const CallResult found = control(endpoint, session, session2); failedResult(found.result)) {
    return found;
  }
  AudioSessionState state = AudioSessionStateInactive;
  const HRESULT result = session2->GetState(&state);
  if (FAILED(result)) return {result, "IAudioSessionControl::GetState"};
  // An inactive session is still listed but does not stream, so only the active state counts.
  active = state == AudioSessionStateActive;
  return {};
}

// A session that spans processes answers AUDCLNT_S_NO_SINGLE_PROCESS, a
// success, with the pid of the process that made it: that process is one of
// those that stream.
CallResult WasapiAudioSessions::sessionProcess(std::uint32_t endpoint, std::int32_t session,
                                               std::optional<std::uint32_t>& pid) {
  pid.reset();
  ComPtr<IAudioSessionControl2> session2;
  if (const CallResult found = control(endpoint, session, session2); failedResult(found.result)) {
    return found;
  }
  HRESULT result = session2->IsSystemSoundsSession();
  if (FAILED(result)) return {result, "IAudioSessionControl2::IsSystemSoundsSession"};
  // The answer for any other session is S_FALSE, also a success, so the test is for S_OK itself.
  // Success with no pid tells the caller that this is the system sounds session.
  if (result == S_OK) return {};
  DWORD process = 0;
  result = session2->GetProcessId(&process);
  if (FAILED(result)) return {result, "IAudioSessionControl2::GetProcessId"};
  pid = process;
  return {};
}

}  // namespace micwho::platform::windows
