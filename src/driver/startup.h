// The program's start-up: what a C run-time would hand to the program's main.
#ifndef KQSETUP_DRIVER_STARTUP_H
#define KQSETUP_DRIVER_STARTUP_H

#include <windows.h>

// The command tail of a command line: the program name skipped (to the closing quote
// when the line starts with one, otherwise to the first character at or below the
// space), then every character at or below the space. A lead byte of a double-byte
// character in `codePage` takes its trail byte along inside quotes.
const char* CommandTailOf(const char* commandLine, UINT codePage);

// Restricts the DLLs that the program loads by name from now on to the system directory,
// where Windows has the call (Windows 7 with KB2533623 and later). The start-up's first
// step.
void HardenDllSearch();

#endif
