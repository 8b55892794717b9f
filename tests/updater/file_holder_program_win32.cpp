// A program that stays running, optionally holding a file open the way a
// game or a scanner does (read and write sharing, no delete sharing), for
// the test of what the system does with files in use. It writes a marker
// file once it holds what it should, and ends by itself after a minute in
// case the test that started it could not end it.
#include <windows.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HANDLE held = INVALID_HANDLE_VALUE;
  if (argc > 2) {
    held = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 3;
  }
  HANDLE marker = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(marker);
  Sleep(60000);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  return 0;
}
