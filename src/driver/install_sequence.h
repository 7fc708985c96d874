// The install sequence: from the backdrop window's start command to the completion
// message, and the move of the uninstall log when the cleanup timer fires.
#ifndef KQSETUP_DRIVER_INSTALL_SEQUENCE_H
#define KQSETUP_DRIVER_INSTALL_SEQUENCE_H

#include <windows.h>

#include "base/setup_state.h"

// Reads [Install], titles and maximises `window` (the backdrop, owner of every dialog
// here), runs the wizard, places the payload files, completes the log, copies the
// uninstaller, writes the registry and RunOnce entries, makes the shortcuts and shows
// the completion message. Returns 1 when setup completed; 0 when the wizard was
// cancelled or the license refused (exit code 1) or when placement failed ("Setup
// Error!"; exit code 2). Either way the work folder goes when the run ends. Silent
// (state.silent): no wizard, no title and no message box, the license taken as accepted
// and the directory from /D= or DefDir, which must then be an install directory by
// IsInstallDirectory (else a failure as above, before anything is placed).
int RunInstallSequence(HWND window, SetupState& state);

// Moves the uninstall log (state.scriptPath) out of the work folder to
// `directory`\Uninstal.inf, replacing an earlier log there. Nothing is reported.
void MoveUninstallLog(const char* directory);

#endif
