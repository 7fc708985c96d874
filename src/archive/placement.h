// Placement of the application's files (the archive entries after the script and the
// license) in the install directory, each logged in [Uninstall] before it is written.
#ifndef KQSETUP_ARCHIVE_PLACEMENT_H
#define KQSETUP_ARCHIVE_PLACEMENT_H

#include "driver/setup_state.h"

// Extracts the [Install] FileNum payload files into state.installDir. Returns 1 when
// every file was written or kept (also when there are none), 0 at the first failure;
// what was placed and logged before it stays.
int PlacePayloadFiles(SetupState& state);

// The payload step of ExtractEntry: appends a backslash and the stored name (nameLength
// bytes, no terminator) to targetPath (256 characters, holding the install directory),
// logs the path under the first free [Uninstall] file key and returns the copy mode
// [Copymode] gives under that key (anything but 2 or 3 as Overwrite). Returns
// PayloadRefused, with nothing logged, for a name that could leave the install
// directory, a path that does not fit, or no free key.
int PreparePayloadTarget(const char* storedName, unsigned nameLength, char* targetPath,
                         const char* scriptPath);

#endif
