#include "driver/work_folder.h"

#include <windows.h>
#include <sddl.h>

#include "base/instance_lock.h"
#include "base/paths.h"
#include "base/replacement.h"
#include "base/text.h"

namespace {

// SYSTEM and the administrators alone, and nothing passed on from the folder above.
const char kWorkFolderAccess[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// Names tried before setup gives up: a folder already there is never taken.
const DWORD kNameTries = 64;
const unsigned kLongestFileName = sizeof "\\Uninstal.inf" - 1;

}  // namespace

int MakeWorkFolder(SetupState& state) {
  PSECURITY_DESCRIPTOR descriptor = NULL;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kWorkFolderAccess, SDDL_REVISION_1, &descriptor,
                                                            NULL))
    return 0;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  // The process and the time make a name that another program would have to guess.
  const DWORD seed = GetCurrentProcessId() * 0x10000 + GetTickCount();
  char temporary[kTextCapacity];
  const int temporaryKnown = ExpandDirectory("%TEMP%\\", temporary, kTextCapacity) && IsFullPath(temporary);
  int made = 0;
  for (DWORD i = 0; i < kNameTries && !made; ++i) {
    char number[9];
    FormatHex(seed + i, number);
    // The folder's name leaves room for the longer of the two files' names, so that a
    // folder made is never left behind for want of room for its paths.
    // An installation for one user runs with that user's rights alone: its folder is in
    // the user's own temporary folder, which no other user may write.
    made = (state.perUser ? temporaryKnown &&
                                ComposeText(state.workDir, kTextCapacity - kLongestFileName, temporary, "KQSetup-", number)
                          : ComposeInWindowsDirectory(state.workDir, kTextCapacity - kLongestFileName,
                                                      "\\Temp\\KQSetup-", number)) &&
           CreateDirectoryA(state.workDir, state.perUser ? NULL : &attributes);
  }
  LocalFree(descriptor);
  return made && ComposeText(state.scriptPath, kTextCapacity, state.workDir, "\\Uninstal.inf") &&
         ComposeText(state.licensePath, kTextCapacity, state.workDir, "\\License.txt");
}

void RemoveWorkFolder(const SetupState& state) {
  DeleteFileA(state.scriptPath);
  DeleteFileA(state.licensePath);
  RemoveDirectoryA(state.workDir);
}

void MoveOutOfWorkFolder(const char* from, const char* to) {
  char temporary[kTemporaryCapacity];
  HANDLE made = CreateTemporaryFor(to, temporary);
  if (made == INVALID_HANDLE_VALUE) return;
  CloseHandle(made);
  // A copy cut short (a full disk) is not whole, and goes again.
  if (CompleteTemporary(temporary, to, CopyFileA(from, temporary, FALSE))) DeleteFileA(from);
}
