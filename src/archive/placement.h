// Placement of the application's files (the archive entries after the script and the
// license) in the install directory, each logged in [Uninstall] before it is written.
#ifndef KQSETUP_ARCHIVE_PLACEMENT_H
#define KQSETUP_ARCHIVE_PLACEMENT_H

#include "archive/reader.h"
#include "base/setup_state.h"

// Places the entry at the reader's cursor below the install directory: appends a
// backslash and its stored name to `target` (kTextCapacity characters, holding the
// install directory), logs the path under the next [Uninstall] file key of `scriptPath`
// and extracts it in the copy mode [Copymode] gives under that key.
// Returns 1 when the file was written or kept; 0 when no entry is left, the entry is
// damaged, or its name is refused (a name that could leave the install directory, a
// path that does not fit, a junction or link on the way from the install directory on,
// no free key: nothing is logged then and the cursor stays).
int PlaceNextPayloadFile(ArchiveReader& reader, char* target, const char* scriptPath);

// Starts the log's [Uninstall] section and places the [Install] FileNum payload files
// into state.installDir. Returns 1 when
// every file was written or kept (also when there are none), 0 at the first failure;
// what was placed and logged before it stays.
int PlacePayloadFiles(const SetupState& state, ArchiveReader& reader);

// 1 when the stored name of each of the FileNum entries from the reader's cursor on can
// be named in the machine's code page (state.codePage); reads their heads only, and
// leaves the cursor where it was.
int PayloadNamesConvert(const SetupState& state, ArchiveReader& reader);

#endif
