#include "base/disk_space.h"

#include "base/failure.h"
#include "base/setup_state.h"
#include "base/text.h"

DWORD g_spaceNeededKb;

DWORD ClusterKb(DWORD bytes) { return (bytes >> 12) * 4 + ((bytes & 0xFFF) != 0 ? 4 : 0); }

int FreeSpaceKb(const char* directory, DWORD* kb) {
  char existing[kInstallDirCapacity];
  if (!ComposeText(existing, sizeof existing, directory)) return 0;
  for (;;) {
    // Never above the drive's or the share's root: "\\" alone would be the current drive.
    if (!IsFullPath(existing)) return 0;
    const DWORD attributes = GetFileAttributesA(existing);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) break;
    // Up one step: cut after the last backslash that has a step behind it. Walked by
    // characters, so that a double-byte character's trail byte is never a backslash.
    char* cut = NULL;
    for (char* p = existing; *p != '\0'; p = CharNextA(p))
      if (*p == '\\' && p[1] != '\0') cut = p + 1;
    if (cut == NULL) return 0;
    *cut = '\0';
  }
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExA(existing, &available, NULL, NULL)) return 0;
  *kb = available.HighPart >= 0x400 ? 0xFFFFFFFF : static_cast<DWORD>(available.QuadPart >> 10);
  return 1;
}

int HasRoomFor(const char* directory, DWORD* freeKb) {
  *freeKb = 0;
  return !FreeSpaceKb(directory, freeKb) || *freeKb >= g_spaceNeededKb;
}

void FormatSize(DWORD kb, int roundUp, char* out) {
  const char* unit = " KB";
  DWORD whole = kb;
  DWORD tenths = 0;
  int decimal = 0;
  if (kb >= 1024) {
    // Tenths of a MB, or of a GB; both products stay below 2^32.
    const DWORD base = kb >= 1024 * 1024 ? (unit = " GB", kb >> 10) : (unit = " MB", kb);
    const DWORD scaled = base * 10;
    DWORD t = scaled / 1024;
    if (roundUp && (scaled % 1024 != 0 || (kb >= 1024 * 1024 && (kb & 0x3FF) != 0))) ++t;
    whole = t / 10;
    tenths = t % 10;
    decimal = 1;
  }
  char number[kDecimalCapacity];
  char fraction[3] = {'.', static_cast<char>('0' + tenths), '\0'};
  FormatDecimal(whole, number);
  ComposeText(out, kSizeTextCapacity, number, decimal ? fraction : "", unit);
}

void ComposeSpaceText(const char* directory, char* out) {
  char needed[kSizeTextCapacity];
  char available[kSizeTextCapacity] = "unknown";
  DWORD freeKb;
  FormatSize(g_spaceNeededKb, 1, needed);
  if (FreeSpaceKb(directory, &freeKb)) FormatSize(freeKb, 0, available);
  ComposeText(out, kSpaceTextCapacity, "Space required: ", needed, "\nSpace available: ", available);
}
