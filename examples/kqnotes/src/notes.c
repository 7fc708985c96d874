/* KQ Notes: the example program that examples/kqnotes installs. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  (void)instance;
  (void)previous;
  (void)commandLine;
  (void)show;
  MessageBoxA(NULL, "KQ Notes is installed.", "KQ Notes", MB_OK | MB_ICONINFORMATION);
  return 0;
}
