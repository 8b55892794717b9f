// A second automation client process for the events test: creates
// "gen_quorbel.WinAmp" through COM (registered), advises a recording sink
// from a single-threaded (--sta) or the multithreaded (--mta) apartment and
// prints "ready", then one line per event (recording_sink.h), until standard
// input ends; then unadvises and prints "done". A failure prints
// "error STEP HRESULT" and ends the process with 1.
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "recording_sink.h"

namespace {

const CLSID clsid_winamp = {0xE3336D80, 0xC881, 0x4D8A, {0xB9, 0xAF, 0x2A, 0xF2, 0x3D, 0x21, 0x5F, 0x3A}};
const IID diid_winamp_events = {0x4FF56D19, 0x154D, 0x42B8, {0xAA, 0xC0, 0xEE, 0x70, 0xEF, 0x48, 0xF6, 0x23}};

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int fail(const char* step, HRESULT hr) {
  char line[96];
  std::snprintf(line, sizeof line, "error %s %08lx", step, static_cast<unsigned long>(hr));
  say(line);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool single_threaded = argc > 1 && std::strcmp(argv[1], "--sta") == 0;
  if (FAILED(CoInitializeEx(nullptr, single_threaded ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED))) return 1;
  const DWORD main_thread = GetCurrentThreadId();
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, for the quit below

  IConnectionPointContainer* container = nullptr;
  HRESULT hr = CoCreateInstance(clsid_winamp, nullptr, CLSCTX_INPROC_SERVER, IID_IConnectionPointContainer,
                                reinterpret_cast<void**>(&container));
  if (FAILED(hr)) return fail("create", hr);
  IConnectionPoint* point = nullptr;
  hr = container->FindConnectionPoint(diid_winamp_events, &point);
  if (FAILED(hr)) return fail("find", hr);
  // In a single-threaded apartment, COM calls the sink on this thread.
  auto* sink = new winamp_test::recording_sink(say, single_threaded ? main_thread : 0);
  DWORD cookie = 0;
  hr = point->Advise(sink, &cookie);
  if (FAILED(hr)) return fail("advise", hr);
  say("ready");

  std::thread([main_thread] {
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    PostThreadMessageA(main_thread, WM_QUIT, 0, 0);
  }).detach();
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);

  hr = point->Unadvise(cookie);
  point->Release();
  container->Release();
  sink->Release();
  if (FAILED(hr)) return fail("unadvise", hr);
  say("done");
  CoUninitialize();
  return 0;
}
