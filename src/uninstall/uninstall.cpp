#include "uninstall/uninstall.h"

#include <windows.h>
#include <shlobj.h>

#include "archive/format.h"
#include "driver/script.h"
#include "driver/setup_state.h"
#include "driver/text.h"
#include "system/registry.h"

namespace {

const char kCaption[] = "Uninstall";
const char kFolderMismatch[] = "This uninstall log does not match its folder. Nothing was removed.";
// Keys filea to file\xFF: the whole key letter range.
const unsigned kMaxFileKeys = 159;
const unsigned kMessageCapacity = 512;

// Every logged path, read before the first deletion: the log lists itself before the
// shortcut files, and its keys must still be walked after it is gone.
struct LoggedFiles {
  char path[kMaxFileKeys][kValueCapacity];
  unsigned count;
};

void ReadLoggedFiles(const char* logPath, LoggedFiles& files) {
  char key[kKeyCapacity];
  FirstKey(key, "file");
  files.count = 0;
  while (files.count < kMaxFileKeys &&
         ReadScriptText(logPath, kSectionUninstall, key, files.path[files.count]) != 0) {
    ++files.count;
    if (!AdvanceKeyLetter(key)) break;
  }
}

// A path's last character is a backslash; found by characters, so that a double-byte
// character's trail byte does not count.
int EndsInBackslash(const char* path) {
  const char* last = NULL;
  for (const char* p = path; *p != '\0'; p = CharNextA(p)) last = p;
  return last != NULL && *last == '\\';
}

// The part of `path` below `folder` ("<folder>\<part>"), when that part stays below it
// by the stored-name rule (no "..", "." or device step, no drive, no stream); else NULL.
const char* PartBelow(const char* path, const char* folder) {
  unsigned length = TextLength(folder);
  // Compared in the code page, where a trail byte that looks like a letter keeps its case.
  if (length == 0 || TextLength(path) < length ||
      CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, path, static_cast<int>(length), folder,
                     static_cast<int>(length)) != CSTR_EQUAL)
    return NULL;
  const char* part = path + length;
  if (!EndsInBackslash(folder)) {
    if (*part != '\\') return NULL;
    ++part;
  }
  return kq::IsSafeStoredName(part, TextLength(part)) ? part : NULL;
}

// Whether a directory between the install directory and the file is a junction or a
// symbolic link: whoever may write the install directory may plant one there, and the
// deletion would follow it out of the folder. (Windows 95 sets the bit on nothing.)
int CrossesLink(const char* path, const char* part) {
  char step[kValueCapacity];
  for (const char* p = part; *p != '\0'; p = CharNextA(p)) {
    if (*p != '\\') continue;
    if (!CopyTextPart(step, sizeof step, path, static_cast<unsigned>(p - path))) return 1;
    DWORD attributes = GetFileAttributesA(step);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return 1;
  }
  return 0;
}

// After a file below the install directory is deleted, the directories between it and
// the install directory go too while they are empty, deepest first. Nothing outside the
// install directory is touched, and a path with a ".." step is not followed at all.
void RemoveEmptyParents(const char* filePath, const char* installDir) {
  const char* relative = PartBelow(filePath, installDir);
  if (relative == NULL) return;
  char dir[kValueCapacity];
  if (!ComposeText(dir, sizeof dir, filePath)) return;
  // The backslashes below the install directory, found going forward by characters so
  // that the trail byte of a double-byte character is never taken for one.
  unsigned cuts[kValueCapacity];
  unsigned count = 0;
  for (const char* p = relative; *p != '\0'; p = CharNextA(p))
    if (*p == '\\') cuts[count++] = static_cast<unsigned>(p - filePath);
  while (count > 0) {
    dir[cuts[--count]] = '\0';
    if (!RemoveDirectoryA(dir)) return;
  }
}

// Copies `path` without a trailing backslash ("C:\Apps\" and "C:\Apps" name one folder).
int CopyFolder(char* out, const char* path, unsigned length) {
  if (!CopyTextPart(out, kTextCapacity, path, length)) return 0;
  if (EndsInBackslash(out)) out[length - 1] = '\0';
  return 1;
}

// The log's [Uninstall] dir must name the folder that holds the log: anyone who may
// change the log may change that folder anyway, so what lies below it is theirs to
// name, and nothing else is.
int LogMatchesFolder(const char* logPath, const char* dir) {
  unsigned cut = 0;
  int found = 0;
  for (const char* p = logPath; *p != '\0'; p = CharNextA(p))
    if (*p == '\\') {
      cut = static_cast<unsigned>(p - logPath);
      found = 1;
    }
  char logFolder[kTextCapacity], dirFolder[kTextCapacity];
  return found && dir[0] != '\0' && CopyFolder(logFolder, logPath, cut) &&
         CopyFolder(dirFolder, dir, TextLength(dir)) && lstrcmpiA(logFolder, dirFolder) == 0;
}

// The Start-menu Programs folders a group may lie in: the common and the per-user one
// as the shell names them, and the Windows directory's own.
int IsBelowProgramsFolder(const char* groupDir) {
  const int kFolders[2] = {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS};
  char folder[MAX_PATH];
  for (unsigned i = 0; i < 2; ++i) {
    LPITEMIDLIST list = NULL;
    if (SHGetSpecialFolderLocation(NULL, kFolders[i], &list) != S_OK) continue;
    BOOL named = SHGetPathFromIDListA(list, folder);
    CoTaskMemFree(list);
    if (named && PartBelow(groupDir, folder) != NULL) return 1;
  }
  char windowsDir[kValueCapacity];
  UINT length = GetWindowsDirectoryA(windowsDir, kValueCapacity);
  return length != 0 && length < kValueCapacity &&
         ComposeText(folder, sizeof folder, windowsDir, "\\Start Menu\\Programs") &&
         PartBelow(groupDir, folder) != NULL;
}

// A command tail of "/S <log path>" (either case) asks for a silent removal; the switch
// and the blanks after it are taken off the tail, which is then the log's path alone.
int TakeSilentSwitch(char* tail) {
  if (tail[0] != '/' || (tail[1] != 'S' && tail[1] != 's') || (tail[2] != ' ' && tail[2] != '\0'))
    return 0;
  unsigned from = 2;
  while (tail[from] == ' ') ++from;
  unsigned to = 0;
  while ((tail[to] = tail[from + to]) != '\0') ++to;
  return 1;
}

int AskToRemove(const char* appName) {
  char question[kMessageCapacity];
  ComposeText(question, sizeof question, "Are you sure you want to completely\nremove ", appName,
              " from your computer?");
  return MessageBoxA(NULL, question, kCaption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void ShowOutcome(const char* appName, int filesLeft) {
  char outcome[kMessageCapacity];
  const char* more = filesLeft ? "\r\nSome files could not be removed." : "";
  ComposeText(outcome, sizeof outcome, appName, " has been uninstalled.", more);
  MessageBoxA(NULL, outcome, kCaption, MB_OK);
}

}  // namespace

int RunUninstall() {
  SetupState& state = g_setup;
  const int silent = TakeSilentSwitch(state.scriptPath);
  ReadScriptText(state.scriptPath, kSectionUninstall, "dir", state.defaultDir);
  ReadScriptText(state.scriptPath, kSectionUninstall, "linkdir", state.licensePath);
  ReadScriptText(state.scriptPath, kSectionInstall, "AppName", state.appName);
  if (!silent && !AskToRemove(state.appName)) return UninstallDeclined;
  // A log that cannot be read names no folder, so it ends here too.
  if (!LogMatchesFolder(state.scriptPath, state.defaultDir)) {
    if (!silent) MessageBoxA(NULL, kFolderMismatch, kCaption, MB_OK);
    return UninstallIncomplete;
  }

  // Everything still needed from the log is read before the walk deletes it.
  LoggedFiles files;
  ReadLoggedFiles(state.scriptPath, files);
  char company[kValueCapacity];
  ReadScriptText(state.scriptPath, kSectionInstall, "CompReg", company);
  const int groupAllowed = IsBelowProgramsFolder(state.licensePath);
  const int ownEntry = UninstallEntryNamesLog(state.appName, state.scriptPath);
  unsigned skipped = 0;
  for (unsigned i = 0; i < files.count; ++i) {
    const char* path = files.path[i];
    const char* part = PartBelow(path, state.defaultDir);
    const int placed = part != NULL ? !CrossesLink(path, part)
                                    : groupAllowed && PartBelow(path, state.licensePath) != NULL;
    if (!placed) {
      ++skipped;  // not where setup puts files: left alone, and reported
      continue;
    }
    DeleteFileA(path);
    RemoveEmptyParents(path, state.defaultDir);
  }
  RemoveDirectoryA(state.defaultDir);
  if (groupAllowed) RemoveDirectoryA(state.licensePath);
  if (ownEntry) RemoveRegistryEntries(state, company);
  const int filesLeft = skipped != 0 || GetFileAttributesA(state.defaultDir) != INVALID_FILE_ATTRIBUTES;
  if (!silent) ShowOutcome(state.appName, filesLeft);
  return filesLeft ? UninstallIncomplete : UninstallComplete;
}
