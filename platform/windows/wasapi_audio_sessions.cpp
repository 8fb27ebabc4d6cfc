/*
 * Walks the audio engine in steps that build on each other: the active capture endpoints, then the
 * sessions of one endpoint, then the state or process of one session. Each step finds its COM
 * objects by index in what the steps before it stored, so an endpoint's sessions must be listed
 * before one of them is asked about. A new walk drops what the last one opened. A failure comes
 * back as the HRESULT with the name of the call that gave it, and the public calls clear their out
 * parameter first.
 */
#include "platform/windows/wasapi_audio_sessions.h"

#include <objbase.h>

namespace micwho::platform::windows {
namespace {

// Told by IAudioSessionControl2::GetProcessId for a session that spans
// processes; the SDK's audioclient.h names it, MinGW-w64's does not.
constexpr HResult kNoSingleProcess = 0x0889000D;

}  // namespace

CallResult WasapiAudioSessions::activeCaptureEndpoints(std::uint32_t& count) {
  count = 0;
  // Cleared before anything can fail, so that entries of the last walk never stand beside a new
  // collection.
  endpoints_.clear();
  collection_.reset();
  if (!comStarted_) {
    // S_FALSE, from a thread where COM is already started this way, passes as success. A thread in
    // a single-threaded apartment fails with RPC_E_CHANGED_MODE, and the next walk tries again.
    const HRESULT started = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(started)) return {started, "CoInitializeEx"};
    comStarted_ = true;
  }
  if (!enumerator_) {
    const HRESULT made = ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                            __uuidof(IMMDeviceEnumerator), enumerator_.putVoid());
    if (FAILED(made)) return {made, "CoCreateInstance(MMDeviceEnumerator)"};
  }
  HRESULT result =
      enumerator_->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection_.put());
  if (FAILED(result)) return {result, "IMMDeviceEnumerator::EnumAudioEndpoints"};
  UINT endpoints = 0;
  result = collection_->GetCount(&endpoints);
  if (FAILED(result)) return {result, "IMMDeviceCollection::GetCount"};
  // The entries start empty and `sessions` fills them one by one; the change events skip those
  // still without a manager or enumerator.
  endpoints_.resize(endpoints);
  count = endpoints;
  return {};
}

CallResult WasapiAudioSessions::sessions(std::uint32_t endpoint, std::int32_t& count) {
  count = 0;
  // `at` throws std::out_of_range for an index beyond the last count.
  Endpoint& opened = endpoints_.at(endpoint);
  ComPtr<IMMDevice> device;
  HRESULT result = collection_->Item(endpoint, device.put());
  if (FAILED(result)) return {result, "IMMDeviceCollection::Item"};
  LPWSTR id = nullptr;
  result = device->GetId(&id);
  if (FAILED(result)) return {result, "IMMDevice::GetId"};
  // Copied, because the string GetId allocates is the caller's to free.
  opened.id = id;
  ::CoTaskMemFree(id);
  result = device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr,
                            opened.manager.putVoid());
  if (FAILED(result)) return {result, "IMMDevice::Activate"};
  result = opened.manager->GetSessionEnumerator(opened.sessions.put());
  if (FAILED(result)) return {result, "IAudioSessionManager2::GetSessionEnumerator"};
  int sessions = 0;
  result = opened.sessions->GetCount(&sessions);
  if (FAILED(result)) return {result, "IAudioSessionEnumerator::GetCount"};
  count = sessions;
  return {};
}

CallResult WasapiAudioSessions::control(std::uint32_t endpoint, std::int32_t session,
                                        ComPtr<IAudioSessionControl2>& control) {
  ComPtr<IAudioSessionControl> plain;
  HRESULT result = endpoints_.at(endpoint).sessions->GetSession(session, plain.put());
  if (FAILED(result)) return {result, "IAudioSessionEnumerator::GetSession"};
  result = plain->QueryInterface(__uuidof(IAudioSessionControl2), control.putVoid());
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
  active = state == AudioSessionStateActive;
  return {};
}

CallResult WasapiAudioSessions::sessionProcess(std::uint32_t endpoint, std::int32_t session,
                                               std::optional<std::uint32_t>& pid) {
  pid.reset();
  ComPtr<IAudioSessionControl2> session2;
  if (const CallResult found = control(endpoint, session, session2); failedResult(found.result)) {
    return found;
  }
  HRESULT result = session2->IsSystemSoundsSession();
  if (FAILED(result)) return {result, "IAudioSessionControl2::IsSystemSoundsSession"};
  // The answer is S_OK for yes and S_FALSE for no. Both are successes, so FAILED alone cannot tell
  // them apart; system sounds leave `pid` empty.
  if (result == S_OK) return {};
  DWORD process = 0;
  result = session2->GetProcessId(&process);
  if (FAILED(result)) return {result, "IAudioSessionControl2::GetProcessId"};
  // 0x0889000D has its top bit clear, so it passes the FAILED test above and must be compared by
  // value. `pid` then stays empty, and the session walk reports no process for the session.
  if (result != kNoSingleProcess) pid = process;
  return {};
}

}  // namespace micwho::platform::windows
