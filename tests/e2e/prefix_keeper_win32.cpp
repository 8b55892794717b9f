// Runs until it is killed. Wine ends a prefix's own services once no program
// of the prefix runs, and the next program started from a shell then starts
// them again through "wineboot --init", waiting for its boot event; a kill
// during that start-up leaves the event unset for every later program. The
// tests keep this program running in their prefix so that the services, and
// the boot event they hold, stay between the programs under test.
#include <windows.h>

int main() {
  Sleep(INFINITE);
  return 0;
}
