// Removal of an installed application from its uninstall log (SetupState.scriptPath).
#ifndef KQSETUP_UNINSTALL_UNINSTALL_H
#define KQSETUP_UNINSTALL_UNINSTALL_H

// Asks "Are you sure ...", and after Yes deletes every logged file, removes the install
// and group directories when empty, removes the registry entries and shows the outcome.
void RunUninstall();

#endif
