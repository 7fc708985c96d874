// One run at a time: of setup per application, of the uninstaller per log. A second
// run would place or delete the same files, and log them, under the first one's feet.
#ifndef KQSETUP_BASE_INSTANCE_LOCK_H
#define KQSETUP_BASE_INSTANCE_LOCK_H

#include <windows.h>

// Eight hexadecimal digits of `value` and a NUL.
void FormatHex(DWORD value, char* out);

// Takes the lock of `what` ("Setup" or "Uninstall") for `key` (the application's name,
// the log's path; ASCII case does not count) for the rest of the process, or until it
// takes another (letting this one go): a named mutex in the Global namespace, so that
// the setups of two users of one machine, which share its Program Files and its
// registry entry, exclude each other too. When another process holds it, says "<what>
// of <appName> is already running." unless `silent`, and returns 0; a process that
// ends, killed or not, lets its lock go.
int TakeInstanceLock(const char* what, const char* key, const char* appName, int silent);

#endif
