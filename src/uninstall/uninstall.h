// Removal of an installed application from its uninstall log.
#ifndef KQSETUP_UNINSTALL_UNINSTALL_H
#define KQSETUP_UNINSTALL_UNINSTALL_H

// The uninstaller's exit codes.
enum UninstallResult {
  UninstallComplete = 0,    // everything the log names was removed
  UninstallDeclined = 1,    // the user answered No
  UninstallIncomplete = 2   // the log was unreadable or refused, or files remained
};

// Asks "Are you sure ...", and after Yes deletes the logged files that lie where setup
// puts them (below the log's own folder, or in a Start-menu group) and are reached
// through no junction or symbolic link, holding the directories on the way open while
// it deletes so that none can be swapped for one meanwhile; removes the install
// and group directories when empty, removes the registry entries when they are this
// log's own, and shows the outcome. `commandTail` is the log's path, in quotes or not;
// "/S <log path>" removes without the question and without the outcome box. Returns an UninstallResult.
int RunUninstall(const char* commandTail);

#endif
