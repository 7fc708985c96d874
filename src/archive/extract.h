// Extraction of one archive entry from the program's own file to a target file.
#ifndef KQSETUP_ARCHIVE_EXTRACT_H
#define KQSETUP_ARCHIVE_EXTRACT_H

#include <windows.h>

// Extracts the entry at the archive cursor to `targetPath` (a buffer of 256 characters;
// in PayloadFile mode it holds the install directory and is extended in place) in one
// of the ExtractMode ways, and moves the cursor to the next entry. `scriptPath` is used
// in PayloadFile mode only. Returns 1 when the entry was written or an existing target
// kept, 0 on failure (no entry left, a damaged entry, no memory, a refused name, a
// target that could not be written, or the program's own file not readable).
int ExtractEntry(HINSTANCE moduleHandle, char* targetPath, int mode, const char* scriptPath);

// The same, reading the archive from the file at `programPath` instead of the module's
// own file.
int ExtractEntryFrom(const char* programPath, char* targetPath, int mode, const char* scriptPath);

// Creates every directory along `path` (each prefix that ends before a backslash);
// failures, such as directories that exist, are ignored.
void CreateDirectoriesAlong(const char* path);

#endif
