#include "platform/system_platform.h"

#include "platform/windows/registry_consent_store.h"
#include "platform/windows/wasapi_audio_sessions.h"
#include "platform/windows/wasapi_change_events.h"
#include "platform/windows/win32_process_facts.h"
#include "platform/windows/win32_process_services.h"
#include "platform/windows/win32_text_services.h"
#include "platform/windows/windows_capture_source.h"

namespace micwho::platform {

Platform systemPlatform() {
  static windows::Win32ProcessServices process;
  // Never destroyed, nor what they listen through: COM may tell the
  // listener of a change on its own thread while the process exits.
  static auto& sessions = *new windows::WasapiAudioSessions;
  static auto& events = *new windows::WasapiChangeEvents(sessions, process);
  static windows::RegistryConsentStore store;
  static windows::Win32ProcessFacts facts;
  static windows::WindowsCaptureSource capture(sessions, store, facts);
  static windows::Win32TextServices text;
  return {capture, facts, facts, text, process, events};
}

}  // namespace micwho::platform
