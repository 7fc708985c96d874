// Setup's own folder for the script and the license while it runs. Setup runs with
// administrator rights, and the folder beside setup.exe (a downloads folder) is the
// user's: anything unpacked there could be changed under setup's feet. The work folder
// is made fresh below the Windows directory's Temp, writable by SYSTEM and the
// administrators alone, and removed at the end of every run.
#ifndef KQSETUP_DRIVER_WORK_FOLDER_H
#define KQSETUP_DRIVER_WORK_FOLDER_H

#include "base/setup_state.h"

// Makes "<Windows>\Temp\KQSetup-<number>" (a name that was not there) and sets
// state.workDir, state.scriptPath and state.licensePath to it and the two files in it.
// Returns 0 when no such folder could be made.
int MakeWorkFolder(SetupState& state);

// Deletes the script and the license, wherever the run left them, and the folder.
void RemoveWorkFolder(const SetupState& state);

// Moves `from` to `to`, replacing an earlier file there, as a copy and a delete: a copy
// takes the permissions of the folder it is made in, where a rename would keep those of
// the work folder. The copy goes to a temporary file beside `to` that replaces it once
// whole (base/replacement.h); when that fails (a full disk, `to` in use), `to` and
// `from` stay as they were.
void MoveOutOfWorkFolder(const char* from, const char* to);

#endif
