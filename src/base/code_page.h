// Texts packed in another ANSI code page than the machine's. kqpack records the code
// page its texts were converted to ([Install] CodePage); setup turns the script, the
// license and every stored name into the machine's own code page before it uses them,
// and refuses an installer whose texts the machine cannot name, rather than install
// files and entries under garbled names.
#ifndef KQSETUP_BASE_CODE_PAGE_H
#define KQSETUP_BASE_CODE_PAGE_H

#include <windows.h>

// The code page the installer's texts were packed in, or 0 when it records none (its
// texts are ASCII). Texts in the machine's own code page are converted as well: the
// conversion checks that every character is one the machine can name.
UINT InstallerCodePage(const char* scriptPath);

// Converts `length` bytes of `text` from `codePage` into the machine's code page, into
// `out` (capacity counts the NUL). Returns the converted length, or -1 when a character
// is invalid there or has no exact counterpart here, or the result does not fit.
int ConvertToMachineCodePage(UINT codePage, const char* text, int length, char* out, int capacity);

// Converts a whole file in place (its time becomes the time of the conversion). Returns
// 0 when a character cannot be converted or the file cannot be read or written whole;
// the file may then hold anything, and setup ends.
int ConvertFileToMachineCodePage(UINT codePage, const char* path);

#endif
