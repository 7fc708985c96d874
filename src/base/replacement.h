// Replacing a file only with complete bytes. The new file is written beside its target
// under a name fixed by the target's and moved over it once it is whole, stamped and
// given its attributes: a failure at any point (a full disk, a target in use, a damaged
// entry, the process killed) leaves the old file as it was, and the next run for the
// same target takes over and removes whatever temporary file a killed run left.
//
//   char temporary[kTemporaryCapacity];
//   HANDLE out = CreateTemporaryFor(target, temporary);  // refused: INVALID_HANDLE_VALUE
//   ... write, stamp and close `out` ...
//   CompleteTemporary(temporary, target, written);        // the one step that fails in use
#ifndef KQSETUP_BASE_REPLACEMENT_H
#define KQSETUP_BASE_REPLACEMENT_H

#include <windows.h>

// A target's path of up to MAX_PATH - 5 characters and the suffix ".kq~".
const unsigned kTemporaryCapacity = MAX_PATH;

// Composes the temporary path of `target` into `temporary` (kTemporaryCapacity
// characters) and creates that file for writing, unshared, in place of any earlier one.
// INVALID_HANDLE_VALUE when the path does not fit (ERROR_FILENAME_EXCED_RANGE) or the
// file cannot be created (the system's reason); GetLastError tells which.
HANDLE CreateTemporaryFor(const char* target, char* temporary);

// When `whole`, moves the closed temporary file over `target` (which may exist): an
// existing target loses its read-only bit for the move (Windows will not replace a
// read-only file) and gets it back when the move fails, as it fails on a target in use.
// Otherwise, or when the move fails, the temporary file is deleted and the target is as
// it was. Returns 1 when moved; after a failed move GetLastError gives the move's reason,
// ERROR_SHARING_VIOLATION for a target that another program holds open or runs, and when
// not `whole` the reason the caller's last call left (why the writing stopped).
int CompleteTemporary(const char* temporary, const char* target, int whole);

#endif
