// The program's own work: mode selection, then setup or uninstall.
#ifndef KQSETUP_DRIVER_SETUP_MAIN_H
#define KQSETUP_DRIVER_SETUP_MAIN_H

#include <windows.h>

// 1 when the last twelve characters of `modulePath` are "Kquninst.exe" without regard
// to case; a path shorter than twelve characters is setup's.
int IsUninstallerPath(const char* modulePath);

// Returns the exit code: in setup mode kExitSuccess (installed, or the switches listed),
// kExitCancelled or kExitFailed; in uninstall mode RunUninstall's UninstallResult.
int SetupMain(HINSTANCE moduleHandle, const char* commandTail, int showCommand);

#endif
