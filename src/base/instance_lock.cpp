#include "base/instance_lock.h"

#include "base/names.h"
#include "base/text.h"

namespace {

// The lock's name is this prefix and eight hexadecimal digits of the key's hash, so its
// length is fixed whatever the key.
const char kLockPrefix[] = "Global\\KQSetup-";
// "Uninstall of <254 characters> is already running." with room to spare.
const unsigned kMessageCapacity = 300;
// The lock this process holds: one at a time.
HANDLE g_lock;

}  // namespace

void FormatHex(DWORD value, char* out) {
  for (int i = 7; i >= 0; --i, value >>= 4) out[i] = "0123456789abcdef"[value & 15];
  out[8] = '\0';
}

int TakeInstanceLock(const char* what, const char* key, const char* appName, int silent) {
  // FNV-1a over the key from a start that tells setup's locks from the uninstaller's,
  // each byte with its 0x20 bit set: ASCII case does not count (nor the difference
  // between pairs such as \ and |, by which no two names of one kind differ).
  DWORD hash = 2166136261u ^ static_cast<unsigned char>(what[0]);
  for (const char* p = key; *p != '\0'; ++p) hash = (hash ^ static_cast<unsigned char>(*p | 0x20)) * 16777619u;
  char name[sizeof kLockPrefix + 8];
  lstrcpyA(name, kLockPrefix);
  FormatHex(hash, name + sizeof kLockPrefix - 1);
  // Held until the process ends, or takes another. CreateMutexA sets the last error to 0
  // only when it made the mutex: one that was there (ERROR_ALREADY_EXISTS), or another
  // user's that this one may not open (no handle at all), is a run in progress too.
  CloseHandle(g_lock);
  g_lock = CreateMutexA(NULL, FALSE, name);
  if (GetLastError() == NO_ERROR) return 1;
  char text[kMessageCapacity];
  if (!silent && ComposeText(text, sizeof text, what, " of ", appName, " is already running."))
    MessageBoxA(NULL, text, kProductCaption, MB_OK | MB_ICONWARNING);
  return 0;
}
