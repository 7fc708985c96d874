#include "system/shell_refresh.h"

#include <windows.h>

#include "base/setup_state.h"
#include "base/text.h"

namespace {

const char kRunOnceKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// These values are stored with their terminating NUL counted.
void SetRunOnceValue(HKEY runOnce, const char* name, const char* command) {
  RegSetValueExA(runOnce, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(command),
                 TextLength(command) + 1);
}

// The run-once program is started by its full path in the system directory: a bare
// name would be looked for first in the directory setup was started from, where a file
// planted beside a downloaded setup.exe would run instead.
void StartRunOnce() {
  char systemDir[kTextCapacity];
  char command[kTextCapacity + 32];
  UINT length = GetSystemDirectoryA(systemDir, kTextCapacity);
  if (length == 0 || length >= kTextCapacity) return;
  if (ComposeText(command, sizeof command, "\"", systemDir, "\\runonce.exe\" -r"))
    WinExec(command, SW_SHOWNORMAL);
}

}  // namespace

void ScheduleShellRefresh(int runNow) {
  HKEY runOnce;
  // An installation for one user runs its user's own RunOnce values, whose key a new
  // profile may not have yet.
  if ((g_setup.perUser ? RegCreateKeyExA(HKEY_CURRENT_USER, kRunOnceKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &runOnce,
                                         NULL)
                       : RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, KEY_ALL_ACCESS, &runOnce)) != ERROR_SUCCESS)
    return;
  HKEY setup;
  if (RegOpenKeyExA(runOnce, "Setup", 0, KEY_READ, &setup) == ERROR_SUCCESS) {
    RegCloseKey(setup);
    SetRunOnceValue(runOnce, "Wrapper", "runonce");
  }
  SetRunOnceValue(runOnce, "GrpConv", "grpconv -o");
  RegCloseKey(runOnce);
  if (runNow != 0) StartRunOnce();
}
