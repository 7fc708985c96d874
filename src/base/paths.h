// Paths that several rooms compose: below the Windows directory, and the directories
// along a path.
#ifndef KQSETUP_BASE_PATHS_H
#define KQSETUP_BASE_PATHS_H

// Composes "<Windows directory><a><b>" into `out` (capacity counts the NUL). Returns 0,
// with `out` empty, when the system names no Windows directory that fits a script
// value (kValueCapacity - 1 characters) or the whole path does not fit.
int ComposeInWindowsDirectory(char* out, unsigned capacity, const char* a, const char* b = "");

// The uninstaller's path (capacity counts the NUL): "<Windows>\Kquninst.exe" for every
// user, "<the user's local application data>\Programs\KQSetup\Kquninst.exe" for one
// (g_setup.perUser), outside any install directory and the user's own. Returns 0, with
// `out` empty, when it does not fit.
int ComposeUninstallerPath(char* out, unsigned capacity);

// Expands the %VARIABLES% of a directory as given (DefDir, /D=) into `out` (capacity
// counts the NUL), once: what a variable holds is not expanded again, and a variable
// that is not set stays as written. Returns 0, with `out` empty, when the result does
// not fit.
int ExpandDirectory(const char* given, char* out, unsigned capacity);

// The separators Windows takes in a path: the backslash and the slash.
inline int IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// Whether a junction or a symbolic link (a reparse point) stands on `path`: the whole
// path, or a directory on the way to it that ends at or after its first `start`
// characters. Whoever may write a folder may plant one there, and a write or a delete
// would follow it out of that folder. A prefix too long to test counts as a link.
int CrossesReparsePoint(const char* path, unsigned start);

// Creates every directory along `path` (each prefix that ends before a backslash);
// failures, such as directories that exist, are ignored.
void CreateDirectoriesAlong(const char* path);

// The first folder along `path` above `path` itself that does not exist yet, into
// `out` (kValueCapacity characters): setup makes it and those below it on the way to
// the install directory. Empty when every folder above `path` exists.
void FindFirstMissingFolder(const char* path, char* out);

#endif
