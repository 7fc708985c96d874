/* KQ Hello: the example product that KQSetup's own build packs and installs. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  (void)instance;
  (void)previous;
  (void)commandLine;
  (void)show;
  MessageBoxA(NULL, "Hello from KQ Hello.\nInstalled by KQSetup.", "KQ Hello", MB_OK | MB_ICONINFORMATION);
  return 0;
}
