// Stands in for the application that Windows starts to open a document: the
// tests register it in the Wine prefix as the handler of ".txt" files. It
// writes its working directory and its arguments, one per line, to
// "%TALVEX_E2E_RECORD_DIR%\open.<process id>" and ends.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* dir = std::getenv("TALVEX_E2E_RECORD_DIR");
  if (!dir) return 2;
  const std::string name = std::string(dir) + "\\open." + std::to_string(GetCurrentProcessId());
  std::FILE* out = std::fopen((name + ".tmp").c_str(), "wb");
  if (!out) return 3;
  char cwd[MAX_PATH] = "";
  GetCurrentDirectoryA(sizeof cwd, cwd);
  std::fprintf(out, "%s\n", cwd);
  for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
  std::fclose(out);
  // Complete records only: the test may look at any moment.
  return MoveFileA((name + ".tmp").c_str(), name.c_str()) ? 0 : 4;
}
