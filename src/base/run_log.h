// The plain-text record of one setup that /LOG=<path> asks for: a first line of its
// own, one line per file placed or kept, registry value, shortcut and failure, and the
// exit code last.
//   KQSetup log
//   placed <path>            kept <path>
//   value <name> = <data>    shortcut <path>
//   failed <path>: <reason>  exit <code>
// Without /LOG= every call does nothing.
#ifndef KQSETUP_BASE_RUN_LOG_H
#define KQSETUP_BASE_RUN_LOG_H

// Creates the log at `path`, which the user named, or empties an earlier one. Returns 0
// when it cannot be created, and leaves the file as it was when it is not a plain file
// of one name (a link, a directory, a file with a second name), holds something other
// than a log, or is reached through a junction.
int OpenRunLog(const char* path);

// Writes one line: the parts joined, then CR LF. Parts are written as they are, so no
// length cuts them.
void LogEvent(const char* a, const char* b, const char* c = "", const char* d = "");

// Writes "exit <code>" and closes the log.
void CloseRunLog(int exitCode);

#endif
