// The plain cross-process rate: a client that sends the relay window inside
// the (fake) Winamp process the GetVersion request, without COM.
//   winamp_sendmessage_client CALLS ROUNDS   prints one "sendmessage RATE" per round
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::atol(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
  const HWND relay = FindWindowA("gen_quorbel_server_917F7CC4-2865-4df2-9194-3E9FD9466FBE", nullptr);
  if (!relay) {
    std::fprintf(stderr, "no relay window\n");
    return 1;
  }
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  for (int round = 0; round < rounds; ++round) {
    QueryPerformanceCounter(&start);
    for (long i = 0; i < calls; ++i) SendMessageA(relay, WM_USER, 0, 0);
    QueryPerformanceCounter(&end);
    const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    std::printf("sendmessage %.1f\n", static_cast<double>(calls) / seconds);
  }
  return 0;
}
