// The stub's side of the integrity record: checking its own file before setup writes
// anything, and where the walk over the entries ends.
#ifndef KQSETUP_ARCHIVE_INTEGRITY_CHECK_H
#define KQSETUP_ARCHIVE_INTEGRITY_CHECK_H

#include <windows.h>

// 1 when the program file at `programPath` carries no integrity record, or one whose
// archive is there whole with a matching CRC-32; 0 when the file is shorter than the
// stub itself, the record is damaged, the file is shorter than the record says, the CRC
// differs or the file cannot be read through.
// Reads in blocks of 64 KiB from one block of memory obtained for the check (68 KiB);
// without that memory the check fails as well.
int CheckProgramIntegrity(const char* programPath);

// Where the archive of the open program file (`fileSize` bytes) ends: the end the
// integrity record gives, when there is a sound record and the file holds it, else the
// end of the file.
DWORD ArchiveEnd(HANDLE program, DWORD fileSize);

#endif
