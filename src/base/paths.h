// Paths that several rooms compose: below the Windows directory, and the directories
// along a path.
#ifndef KQSETUP_BASE_PATHS_H
#define KQSETUP_BASE_PATHS_H

// Composes "<Windows directory><a><b>" into `out` (capacity counts the NUL). Returns 0,
// with `out` empty, when the system names no Windows directory that fits a script
// value (kValueCapacity - 1 characters) or the whole path does not fit.
int ComposeInWindowsDirectory(char* out, unsigned capacity, const char* a, const char* b = "");

// Creates every directory along `path` (each prefix that ends before a backslash);
// failures, such as directories that exist, are ignored.
void CreateDirectoriesAlong(const char* path);

#endif
