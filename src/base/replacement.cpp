#include "base/replacement.h"

#include "base/text.h"

namespace {

// Beside the target, so that the move is a rename within one directory, which takes
// no room on the disk and cannot stop half-way.
const char kTemporarySuffix[] = ".kq~";

void DiscardTemporary(const char* temporary) {
  SetFileAttributesA(temporary, FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(temporary);
}

}  // namespace

HANDLE CreateTemporaryFor(const char* target, char* temporary) {
  if (!ComposeText(temporary, kTemporaryCapacity, target, kTemporarySuffix)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  // A killed run's file may carry the read-only or hidden bit, which would refuse the create.
  DiscardTemporary(temporary);
  return CreateFileA(temporary, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}

int CompleteTemporary(const char* temporary, const char* target, int whole) {
  DWORD error = GetLastError();  // not whole: why the writing stopped, for the caller
  if (whole) {
    // Both calls on a target that is not there fail, changing nothing.
    const DWORD previous = GetFileAttributesA(target);
    SetFileAttributesA(target, FILE_ATTRIBUTE_NORMAL);
    if (MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING)) return 1;
    error = GetLastError();
    // Windows refuses to replace a file that another program holds open as access
    // denied; whether that is why, the file itself says when asked for deletion, or,
    // for a running program or a loaded DLL (which may be renamed), for writing.
    static const DWORD probes[] = {DELETE, FILE_WRITE_DATA};
    for (DWORD access : probes) {
      if (error != ERROR_ACCESS_DENIED) break;
      HANDLE held = CreateFileA(target, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
      if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
      else if (GetLastError() == ERROR_SHARING_VIOLATION)
        error = ERROR_SHARING_VIOLATION;
    }
    SetFileAttributesA(target, previous);
  }
  DiscardTemporary(temporary);
  SetLastError(error);
  return 0;
}
