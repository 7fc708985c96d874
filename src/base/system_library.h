// DLLs that are not among Windows' known DLLs are loaded from the system directory by
// full path: loaded by name, a DLL of that name beside setup.exe (a downloads folder)
// would run inside the installer with its rights.
#ifndef KQSETUP_BASE_SYSTEM_LIBRARY_H
#define KQSETUP_BASE_SYSTEM_LIBRARY_H

#include <windows.h>

// Loads <system directory>\fileName; NULL when the path does not fit or the load fails.
HMODULE LoadSystemLibrary(const char* fileName);

#endif
