// The room an installation needs and the room its drive has, in KiB, as the directory
// page shows them and as setup checks them before it writes anything.
#ifndef KQSETUP_BASE_DISK_SPACE_H
#define KQSETUP_BASE_DISK_SPACE_H

#include <windows.h>

// What the application takes on its drive, counted before the wizard: each payload
// file rounded up to whole 4 KiB clusters, the license, the log and the uninstaller.
extern DWORD g_spaceNeededKb;

// The KiB a file of `bytes` takes in clusters of 4 KiB.
DWORD ClusterKb(DWORD bytes);

// The room free to this user on the drive of `directory`, in KiB (at most 4 TiB - 1
// KiB), asked of its nearest existing ancestor, since the directory itself may not be
// there yet. Returns 0 for a path that is not full (text.h), when no ancestor up to the
// drive's or the share's root exists, or when the system cannot say.
int FreeSpaceKb(const char* directory, DWORD* kb);

// 1 when the drive of `directory` has g_spaceNeededKb free, or cannot say (a drive
// that is not there fails later, with its own reason); `freeKb` gets the room, 0 when
// unknown.
int HasRoomFor(const char* directory, DWORD* freeKb);

// "Space required: <size>\nSpace available: <size>" (or "unknown") for `directory`,
// into `out` (kSpaceTextCapacity characters).
const unsigned kSpaceTextCapacity = 96;
void ComposeSpaceText(const char* directory, char* out);

// `kb` as a person reads it: "512 KB", "1.5 MB", "12.0 GB", one decimal, rounded up
// when `roundUp` (what is needed is never shown smaller than it is), else down.
const unsigned kSizeTextCapacity = 24;
void FormatSize(DWORD kb, int roundUp, char* out);

#endif
