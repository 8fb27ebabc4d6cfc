// The WASAPI sessions and their change events over an audio engine of the
// check's own: COM objects that answer as Windows documents its interfaces,
// which Wine does not implement (its session enumerator is a stub). Each
// call they receive is counted or logged, and the check plays what a real
// engine does: a session made after the enumerator was asked, a session
// that spans processes, a device unplugged, the audio services restarted.
#include "tests/windows/session_checks.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/session_walk.h"
#include "platform/windows/wasapi_audio_sessions.h"
#include "platform/windows/wasapi_change_events.h"
#include "platform/windows/win32_process_services.h"
#include "tests/windows/expect.h"

namespace micwho::testing {
namespace {

using namespace platform::windows;

constexpr HRESULT kNoSingleProcess = 0x0889000D;

// IUnknown for one interface (and those it derives from, `Also`). The
// check owns every object: a release never deletes.
template <typename Interface, typename... Also>
class Fake : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (id != __uuidof(IUnknown) && id != __uuidof(Interface) && ((id != __uuidof(Also)) && ...)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }

  std::atomic<ULONG> references{1};
};

class FakeSession final : public Fake<IAudioSessionControl2, IAudioSessionControl> {
 public:
  FakeSession(std::wstring id, DWORD process, AudioSessionState initial, HRESULT processAnswer)
      : instance(std::move(id)), pid(process), state(initial), processResult(processAnswer) {}

  HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* answer) override {
    if (dead) return kServiceNotRunning;
    *answer = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents*) override {
    if (dead) return kServiceNotRunning;
    ++listeners;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification(IAudioSessionEvents*) override {
    --listeners;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSessionIdentifier(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSessionInstanceIdentifier(LPWSTR* answer) override {
    if (dead) return kServiceNotRunning;
    const std::size_t bytes = (instance.size() + 1) * sizeof(wchar_t);
    *answer = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    std::memcpy(*answer, instance.c_str(), bytes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetProcessId(DWORD* answer) override {
    if (dead) return kServiceNotRunning;
    *answer = pid;
    return processResult;
  }
  HRESULT STDMETHODCALLTYPE IsSystemSoundsSession() override {
    return dead ? kServiceNotRunning : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE SetDuckingPreference(WINBOOL) override { return E_NOTIMPL; }

  std::wstring instance;
  DWORD pid;
  AudioSessionState state;
  HRESULT processResult;
  bool dead = false;
  int listeners = 0;
};

class FakeSessionList final : public Fake<IAudioSessionEnumerator> {
 public:
  explicit FakeSessionList(std::vector<FakeSession*> listed) : sessions(std::move(listed)) {}
  HRESULT STDMETHODCALLTYPE GetCount(int* count) override {
    *count = static_cast<int>(sessions.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSession(int index, IAudioSessionControl** session) override {
    *session = sessions.at(static_cast<std::size_t>(index));
    (*session)->AddRef();
    return S_OK;
  }
  std::vector<FakeSession*> sessions;
};

// One endpoint's manager. Its enumerator lists the sessions the engine had
// when the manager was made, as a real one may: those made later only its
// notification tells of.
class FakeManager final : public Fake<IAudioSessionManager2, IAudioSessionManager> {
 public:
  explicit FakeManager(std::vector<FakeSession*> engines) : known(std::move(engines)) {}

  HRESULT STDMETHODCALLTYPE GetAudioSessionControl(LPCGUID, DWORD,
                                                   IAudioSessionControl**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID, DWORD, ISimpleAudioVolume**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSessionEnumerator(IAudioSessionEnumerator** answer) override {
    log += "enumerate ";
    if (failure != S_OK) return failure;
    lists.push_back(std::make_unique<FakeSessionList>(known));
    *answer = lists.back().get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterSessionNotification(IAudioSessionNotification* told) override {
    log += "register ";
    if (failure != S_OK) return failure;
    told->AddRef();
    notification = told;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterSessionNotification(IAudioSessionNotification* told) override {
    log += "unregister ";
    if (told == notification) {
      notification->Release();
      notification = nullptr;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterDuckNotification(LPCWSTR,
                                                     IAudioVolumeDuckNotification*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnregisterDuckNotification(IAudioVolumeDuckNotification*) override {
    return E_NOTIMPL;
  }

  // A session made now, told of on a thread of the engine's own.
  void make(FakeSession* session) {
    EXPECT(notification != nullptr);
    std::thread([&] { notification->OnSessionCreated(session); }).join();
  }

  std::vector<FakeSession*> known;
  HRESULT failure = S_OK;
  IAudioSessionNotification* notification = nullptr;
  std::string log;
  std::vector<std::unique_ptr<FakeSessionList>> lists;
};

class FakeDevice final : public Fake<IMMDevice> {
 public:
  explicit FakeDevice(std::wstring name) : id(std::move(name)) {}

  HRESULT STDMETHODCALLTYPE Activate(REFIID wanted, DWORD, PROPVARIANT*, void** answer) override {
    EXPECT(wanted == __uuidof(IAudioSessionManager2));
    if (failure != S_OK) return failure;
    managers.push_back(std::make_unique<FakeManager>(sessions));
    *answer = static_cast<IAudioSessionManager2*>(managers.back().get());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* answer) override {
    const std::size_t bytes = (id.size() + 1) * sizeof(wchar_t);
    *answer = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    std::memcpy(*answer, id.c_str(), bytes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
    *state = DEVICE_STATE_ACTIVE;
    return S_OK;
  }

  // Unplugged: what it made answers, and what asks it again, that it is gone.
  void unplug() {
    failure = kDeviceInvalidated;
    for (auto& manager : managers) manager->failure = kDeviceInvalidated;
  }

  std::wstring id;
  std::vector<FakeSession*> sessions;  // the engine's, as a new manager finds them
  HRESULT failure = S_OK;
  std::vector<std::unique_ptr<FakeManager>> managers;
};

class FakeCollection final : public Fake<IMMDeviceCollection> {
 public:
  explicit FakeCollection(std::vector<FakeDevice*> listed) : devices(std::move(listed)) {}
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    *count = static_cast<UINT>(devices.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
    *device = devices.at(index);
    (*device)->AddRef();
    return S_OK;
  }
  std::vector<FakeDevice*> devices;
};

class FakeEnumerator final : public Fake<IMMDeviceEnumerator> {
 public:
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD states,
                                               IMMDeviceCollection** answer) override {
    EXPECT(flow == eCapture && states == DEVICE_STATE_ACTIVE);
    if (dead) return kServiceNotRunning;
    collections.push_back(std::make_unique<FakeCollection>(devices));
    *answer = collections.back().get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override {
    ++listeners;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
    --listeners;
    return S_OK;
  }

  std::vector<FakeDevice*> devices;
  bool dead = false;
  int listeners = 0;
  std::vector<std::unique_ptr<FakeCollection>> collections;
};

FakeEnumerator* engine = nullptr;  // what the next enumerator made is
int enumeratorsMade = 0;

HRESULT makeFakeEnumerator(IMMDeviceEnumerator** enumerator) {
  ++enumeratorsMade;
  engine->AddRef();
  *enumerator = engine;
  return S_OK;
}

std::vector<std::int32_t> walked(WasapiAudioSessions& sessions) {
  const SessionWalk walk = walkSessions(sessions);
  EXPECT(!walk.serviceDown);
  std::vector<std::int32_t> pids = walk.pids;
  std::sort(pids.begin(), pids.end());
  return pids;
}

bool signalled(HANDLE event) { return ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

}  // namespace

int checkSessions() {
  std::deque<FakeSession> sessions;
  const auto session = [&](const wchar_t* instance, DWORD pid, AudioSessionState state,
                           HRESULT processResult = S_OK) {
    return &sessions.emplace_back(instance, pid, state, processResult);
  };
  FakeDevice headset(L"{headset}");
  FakeDevice webcam(L"{webcam}");
  // A recorder; a session that spans processes, made by 42; one idle.
  headset.sessions = {session(L"s41", 41, AudioSessionStateActive),
                      session(L"s42", 42, AudioSessionStateActive, kNoSingleProcess),
                      session(L"s43", 43, AudioSessionStateInactive)};
  webcam.sessions = {session(L"s44", 44, AudioSessionStateActive)};
  FakeEnumerator first;
  first.devices = {&headset, &webcam};
  engine = &first;

  WasapiAudioSessions wasapi(makeFakeEnumerator);
  EXPECT((walked(wasapi) == std::vector<std::int32_t>{41, 42, 44}));
  // Told to tell of new sessions before its enumerator was asked.
  EXPECT(headset.managers.size() == 1 && headset.managers[0]->log == "register enumerate ");

  // A session made since, which the enumerator does not list: the
  // manager's notification tells of it, and the watch hears that.
  headset.managers[0]->make(session(L"s45", 45, AudioSessionStateActive));
  EXPECT(signalled(wasapi.sessionMade()));
  EXPECT((walked(wasapi) == std::vector<std::int32_t>{41, 42, 44, 45}));
  EXPECT(headset.managers.size() == 1);

  Win32ProcessServices process;
  WasapiChangeEvents events(wasapi, process);
  (void)events.hearsChanges();
  EXPECT(first.listeners == 1);
  for (const FakeSession& each : sessions) EXPECT(each.listeners == 1);

  // The webcam unplugged during the walk: the headset's sessions still.
  webcam.unplug();
  EXPECT((walked(wasapi) == std::vector<std::int32_t>{41, 42, 45}));
  sessions[4].state = AudioSessionStateExpired;
  EXPECT((walked(wasapi) == std::vector<std::int32_t>{41, 42}));

  // The audio services restart: every object made before answers that the
  // service is not running, and the engine's sessions are new objects.
  first.dead = true;
  for (FakeSession& each : sessions) each.dead = true;
  for (auto& manager : headset.managers) manager->failure = kServiceNotRunning;
  webcam.failure = S_OK;
  headset.sessions = {session(L"s41", 41, AudioSessionStateActive)};
  webcam.sessions = {session(L"s44", 44, AudioSessionStateActive)};
  FakeEnumerator second;
  second.devices = {&headset, &webcam};
  engine = &second;
  EXPECT((walked(wasapi) == std::vector<std::int32_t>{41, 44}));
  EXPECT(enumeratorsMade == 2);
  EXPECT(headset.managers.size() == 2 && headset.managers[1]->log == "register enumerate ");
  // Listened to again: the new enumerator, the new sessions.
  (void)events.hearsChanges();
  EXPECT(second.listeners == 1);
  EXPECT(sessions[sessions.size() - 2].listeners == 1 && sessions.back().listeners == 1);
  headset.managers[1]->make(session(L"s46", 46, AudioSessionStateActive));
  EXPECT(signalled(wasapi.sessionMade()));
  EXPECT((walked(wasapi) == std::vector<std::int32_t>{41, 44, 46}));
  std::printf("sessions: as expected\n");
  return 0;
}

}  // namespace micwho::testing
