// A small recorder for the tests under Wine: opens the default capture
// endpoint in shared mode through WASAPI, records until its standard input
// closes, and says on standard output, once it has captured a packet, its
// pid and image path ("<pid>\t<path>\n", the path in UTF-8).
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Returns 1 so that main can hand it straight back as the exit status.
int fail(const char* call, HRESULT result) {
  std::fprintf(stderr, "wasapi-recorder: %s failed with HRESULT 0x%08lX\n", call,
               static_cast<unsigned long>(result));
  return 1;
}

// Measures first, then converts. The measured size counts the terminating null, so "é" gives 3 and
// a string of 2 bytes; empty text or a failed measurement gives an empty string.
std::string utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  return result;
}

// Runs on its own thread because ReadFile blocks while main has to keep draining packets. Bytes
// read are discarded; a closed pipe or a failed read ends the loop and sets the event.
DWORD WINAPI awaitInputEnd(void* ended) {
  char byte = 0;
  DWORD read = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr) && read > 0) {
  }
  ::SetEvent(static_cast<HANDLE>(ended));
  return 0;
}

}  // namespace

int main() {
  HRESULT result = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(result)) return fail("CoInitializeEx", result);
  IMMDeviceEnumerator* enumerator = nullptr;
  result = ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                              __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator));
  if (FAILED(result)) return fail("CoCreateInstance(MMDeviceEnumerator)", result);
  IMMDevice* device = nullptr;
  result = enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &device);
  if (FAILED(result)) return fail("IMMDeviceEnumerator::GetDefaultAudioEndpoint", result);
  IAudioClient* client = nullptr;
  result = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                            reinterpret_cast<void**>(&client));
  if (FAILED(result)) return fail("IMMDevice::Activate", result);
  WAVEFORMATEX* format = nullptr;
  result = client->GetMixFormat(&format);
  if (FAILED(result)) return fail("IAudioClient::GetMixFormat", result);
  // The buffer duration is in units of 100 ns, so 2000000 asks for 200 ms, about ten rounds of the
  // 20 ms loop below. No event callback flag is set, hence the polling.
  result = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 2000000, 0, format, nullptr);
  if (FAILED(result)) return fail("IAudioClient::Initialize", result);
  IAudioCaptureClient* capture = nullptr;
  result = client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&capture));
  if (FAILED(result)) return fail("IAudioClient::GetService", result);
  result = client->Start();
  if (FAILED(result)) return fail("IAudioClient::Start", result);

  HANDLE ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::CreateThread(nullptr, 0, awaitInputEnd, ended, 0, nullptr);
  bool told = false;
  // The wait is also the polling interval: a timeout drains the packets, the event ends the
  // recording.
  while (::WaitForSingleObject(ended, 20) == WAIT_TIMEOUT) {
    UINT32 frames = 0;
    while (SUCCEEDED(capture->GetNextPacketSize(&frames)) && frames > 0) {
      BYTE* data = nullptr;
      DWORD flags = 0;
      // This break leaves only the inner loop; the next round tries again.
      if (FAILED(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) break;
      // The samples are dropped, but each packet must be released before the next can be fetched.
      capture->ReleaseBuffer(frames);
      if (!told) {
        wchar_t path[32768];
        const DWORD length = ::GetModuleFileNameW(nullptr, path, 32768);
        // A truncated path returns the full buffer size, 32768, which would index past the end, so
        // the terminator then goes at 32767.
        path[length < 32768 ? length : 32767] = L'\0';
        // Written with WriteFile below, the line skips stdio buffering and newline translation, so
        // a waiting reader gets it at once, ending in a bare "\n".
        const std::string line = std::to_string(::GetCurrentProcessId()) + "\t" + utf8(path) + "\n";
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
                    &written, nullptr);
        told = true;
      }
    }
  }
  client->Stop();
  return 0;
}
