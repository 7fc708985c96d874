#include "uninstall/uninstall.h"

#include <windows.h>
#include <shlobj.h>

#include "base/instance_lock.h"
#include "base/paths.h"
#include "base/script.h"
#include "base/setup_state.h"
#include "base/text.h"
#include "codec/format.h"
#include "codec/key_names.h"
#include "system/registry.h"
#include "system/shortcuts.h"

namespace {

const char kCaption[] = "Uninstall";
const char kFolderMismatch[] = "This uninstall log does not match its folder. Nothing was removed.";
const unsigned kMessageCapacity = 512;

// Every logged path, read before the first deletion: the log lists itself before the
// shortcut files, and its keys must still be walked after it is gone. Room for a whole
// key sequence is taken from the heap (about 7 MB, most of it never touched).
struct LoggedFiles {
  char (*path)[kValueCapacity];
  unsigned count;
};

// The file keys from "filea" on to the first that reads back empty, in either key form
// (ReadFileEntry). Returns 0 without the memory.
int ReadLoggedFiles(const char* logPath, LoggedFiles& files) {
  files.count = 0;
  files.path = static_cast<char(*)[kValueCapacity]>(GlobalAlloc(GMEM_FIXED, kq::kKeySequenceLength * kValueCapacity));
  if (files.path == NULL) return 0;
  int legacy = 0;
  while (ReadFileEntry(logPath, files.count, &legacy, files.path[files.count]) != 0) ++files.count;
  return 1;
}

// The length of `path` without its trailing separators ("C:\Apps\" and "C:\Apps/" name
// one folder), found by characters so that a trail byte does not count.
unsigned FolderLength(const char* path) {
  unsigned length = 0;
  for (const char* p = path; *p != '\0'; p = CharNextA(p))
    if (!IsPathSeparator(*p)) length = static_cast<unsigned>(CharNextA(p) - path);
  return length;
}

// Where the last separator of `path` stands (the end of the folder that holds what it
// names); 0 when it has none.
unsigned LastSeparator(const char* path) {
  unsigned at = 0;
  for (const char* p = path; *p != '\0'; p = CharNextA(p))
    if (IsPathSeparator(*p)) at = static_cast<unsigned>(p - path);
  return at;
}

// The length of the root that `path` starts with: "X:" or "\\server\share" (without the
// separator after it); 0 when it starts with neither.
unsigned RootLength(const char* path) {
  if (path[0] != '\0' && path[1] == ':') return 2;
  if (!IsPathSeparator(path[0]) || !IsPathSeparator(path[1])) return 0;
  unsigned separators = 0;
  const char* p = path + 2;
  for (; *p != '\0'; p = CharNextA(p))
    if (IsPathSeparator(*p) && ++separators == 2) break;
  return static_cast<unsigned>(p - path);
}

// The part of `path` below `folder` ("<folder>\<part>"), when that part stays below it
// by the stored-name rule (no "..", "." or device step, no drive, no stream); else NULL.
// A folder logged with a trailing separator gives doubled separators, which Windows
// reads as one.
const char* PartBelow(const char* path, const char* folder) {
  unsigned length = FolderLength(folder);
  // Compared in the code page, where a trail byte that looks like a letter keeps its case.
  if (length == 0 || TextLength(path) < length ||
      CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, path, static_cast<int>(length), folder,
                     static_cast<int>(length)) != CSTR_EQUAL)
    return NULL;
  const char* part = path + length;
  if (!IsPathSeparator(*part)) return NULL;
  while (IsPathSeparator(*part)) ++part;
  return kq::IsSafeStoredName(part, TextLength(part)) ? part : NULL;
}

// A logged path has at most kValueCapacity - 1 characters, and every step below its root
// takes two of them or more (a name and the separator before it).
const unsigned kMaxSteps = kValueCapacity / 2 + 1;
// An end past every path: HoldSteps then holds the path's last step too.
const unsigned kWholePath = kValueCapacity;

// The directories along one path, from the first below its root down, each held open
// without FILE_SHARE_DELETE while the files below it go: none of them can be renamed,
// removed or put back as a link until it is let go, so what was checked stays checked.
// Whoever may write the install directory (or a Start-menu group) may plant a junction
// there, and a deletion would follow it out of the folder.
struct HeldSteps {
  HANDLE handle[kMaxSteps];
  unsigned count;
};

// Lets go of every held step, deepest first. A step opened with DELETE access (one that
// setup made) is removed on the way when it is empty; the others refuse that.
void ReleaseSteps(HeldSteps& held) {
  FILE_DISPOSITION_INFO remove = {TRUE};
  while (held.count > 0) {
    HANDLE step = held.handle[--held.count];
    SetFileInformationByHandle(step, FileDispositionInfo, &remove, sizeof remove);
    CloseHandle(step);
  }
}

// Holds, in place of the steps held before, every directory of `path` below its root
// that ends before `end`: each opened as itself (a link is not followed) and checked to
// be a directory and no link, through the handle (Windows shows a junction there) and
// by name (a Wine handle shows where a host link leads). Steps that end at or after
// `removableFrom` get DELETE access. Returns 1 when all are held; 0 when one cannot be
// opened (missing, or in use), so that nothing below it is deleted; -1 when one is a
// link or no directory.
int HoldSteps(HeldSteps& held, const char* path, unsigned end, unsigned removableFrom) {
  ReleaseSteps(held);
  int named = 0;  // a name has begun since the last separator
  for (const char* p = path + RootLength(path);; p = CharNextA(p)) {
    if (*p != '\0' && !IsPathSeparator(*p)) {
      named = 1;
      continue;
    }
    const unsigned at = static_cast<unsigned>(p - path);
    if (at >= end) return 1;
    if (named) {
      named = 0;
      char step[kValueCapacity];
      if (held.count == kMaxSteps || !CopyTextPart(step, sizeof step, path, at)) return -1;
      HANDLE handle = CreateFileA(step, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | (at >= removableFrom ? DELETE : 0),
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
      if (handle == INVALID_HANDLE_VALUE) return 0;
      BY_HANDLE_FILE_INFORMATION info;
      if (!GetFileInformationByHandle(handle, &info) ||
          (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
              FILE_ATTRIBUTE_DIRECTORY ||
          (GetFileAttributesA(step) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(handle);
        return -1;
      }
      held.handle[held.count++] = handle;
    }
    if (*p == '\0') return 1;
  }
}

// Deletes a file below held steps through a handle of its own; a link in its place goes
// itself (FILE_FLAG_OPEN_REPARSE_POINT), as DeleteFileA takes it. A file that cannot go
// (read-only, in use, missing) stays.
void DeleteBelowHeldSteps(const char* path) {
  HANDLE file = CreateFileA(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Copies the first `length` characters of `path` without trailing separators.
int CopyFolder(char* out, const char* path, unsigned length) {
  if (!CopyTextPart(out, kTextCapacity, path, length)) return 0;
  out[FolderLength(out)] = '\0';
  return 1;
}

// The log's [Uninstall] dir must name the folder that holds the log: anyone who may
// change the log may change that folder anyway, so what lies below it is theirs to
// name, and nothing else is. A drive or share root is nobody's folder (everything on
// it would be "below" it), and neither is a folder reached through a link. The folder
// and the steps to it stay held from here on.
int LogMatchesFolder(const char* logPath, const char* dir, HeldSteps& held) {
  const unsigned length = FolderLength(dir);
  char logFolder[kTextCapacity], dirFolder[kTextCapacity];
  return length > RootLength(dir) && CopyFolder(logFolder, logPath, LastSeparator(logPath)) &&
         CopyFolder(dirFolder, dir, length) && lstrcmpiA(logFolder, dirFolder) == 0 &&
         HoldSteps(held, dir, kWholePath, length) > 0;
}

// The folders setup made above the install directory `dir`, from `created` down, each
// removed when it is empty. `created` must hold `dir` below it and be more than a drive
// or share root. They are held and removed as steps, deepest first, like every folder the
// walk removes: a step that is a link, or that someone swaps for one, is not followed.
void RemoveFoldersAbove(HeldSteps& held, const char* dir, const char* created) {
  const unsigned length = FolderLength(created);
  if (length <= RootLength(created) || PartBelow(dir, created) == NULL) return;
  HoldSteps(held, dir, kWholePath, length);
  ReleaseSteps(held);
}

// Whether the application name could have been setup's group: a group name by setup's
// rule, and placeable by the stored-name rule but for the dots and blanks at its end,
// which Windows drops there ("Acme Inc.").
int IsPlaceableGroupName(const char* appName) {
  unsigned length = TextLength(appName);
  // Neither is ever a trail byte, so the end can be trimmed byte by byte.
  while (length > 0 && (appName[length - 1] == '.' || appName[length - 1] == ' ')) --length;
  return IsGroupName(appName) && kq::IsSafeStoredName(appName, length);
}

int IsGroupIn(const char* groupDir, const char* programs, const char* appName) {
  char group[kTextCapacity];
  return ComposeText(group, sizeof group, programs, "\\", appName) &&
         CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, groupDir, -1, group, -1) == CSTR_EQUAL;
}

// Whether `groupDir` is the application's own group: "<Programs folder>\<AppName>" in
// one of the Programs folders setup may use, the common and the per-user one as the
// shell names them, or the Windows directory's own.
int IsOwnGroup(const char* groupDir, const char* appName) {
  if (!IsPlaceableGroupName(appName)) return 0;
  const int kFolders[2] = {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS};
  char folder[MAX_PATH];
  for (unsigned i = 0; i < 2; ++i)
    if (SUCCEEDED(SHGetFolderPathA(NULL, kFolders[i], NULL, SHGFP_TYPE_CURRENT, folder)) &&
        IsGroupIn(groupDir, folder, appName))
      return 1;
  return ComposeInWindowsDirectory(folder, sizeof folder, kOldProgramsFolder) &&
         IsGroupIn(groupDir, folder, appName);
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

// A log path in quotes (as Windows users write one with blanks) loses them, and the
// blanks after the closing quote; a quote is never part of a file name, nor a trail
// byte. Without its closing quote, or with more after it, the path stays as given and
// names no log.
void TakeQuotes(char* path) {
  if (path[0] != '"') return;
  unsigned end = 1;
  while (path[end] != '\0' && path[end] != '"') ++end;
  unsigned after = end + (path[end] == '"');
  while (path[after] == ' ') ++after;
  if (path[end] != '"' || path[after] != '\0') return;
  path[end] = '\0';
  for (unsigned i = 0; (path[i] = path[i + 1]) != '\0'; ++i) {
  }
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

// What the uninstaller reads of its log: the log's own path (the command tail) and the
// values that say what setup made.
struct UninstallLog {
  char path[kTextCapacity];        // the log, from the command tail
  char installDir[kValueCapacity];  // [Uninstall] dir
  char groupDir[kValueCapacity];    // [Uninstall] linkdir: the Start-menu group
  char appName[kValueCapacity];     // [Install] AppName
  char company[kValueCapacity];     // [Install] CompReg
  char created[kValueCapacity];     // [Uninstall] created: the first folder setup made above dir
};

}  // namespace

int RunUninstall(const char* commandTail) {
  UninstallLog log;
  // A command tail that does not fit is not cut into another path: the log then reads
  // as missing, and nothing is removed.
  if (!ComposeText(log.path, sizeof log.path, commandTail)) log.path[0] = '\0';
  const int silent = TakeSilentSwitch(log.path);
  TakeQuotes(log.path);
  // Logs with more file keys than the single letters name the folder as "folder".
  if (ReadScriptText(log.path, kSectionUninstall, "dir", log.installDir) == 0)
    ReadScriptText(log.path, kSectionUninstall, "folder", log.installDir);
  ReadScriptText(log.path, kSectionUninstall, "linkdir", log.groupDir);
  ReadScriptText(log.path, kSectionInstall, "AppName", log.appName);
  if (!TakeInstanceLock(kCaption, log.path, log.appName, silent) || (!silent && !AskToRemove(log.appName)))
    return UninstallDeclined;
  HeldSteps held;
  held.count = 0;
  // A log that cannot be read names no folder, so it ends here too.
  // A log of one user's installation for this uninstaller of one user's, and the
  // machine's for the machine's: each removes with its own entry and folders.
  char scope[kValueCapacity];
  const int userLog = ReadScriptText(log.path, kSectionUninstall, "scope", scope) != 0;
  if (userLog != g_setup.perUser || !LogMatchesFolder(log.path, log.installDir, held)) {
    ReleaseSteps(held);
    if (!silent) MessageBoxA(NULL, kFolderMismatch, kCaption, MB_OK);
    return UninstallIncomplete;
  }

  // Everything still needed from the log is read before the walk deletes it.
  LoggedFiles files;
  if (!ReadLoggedFiles(log.path, files)) {
    ReleaseSteps(held);
    if (!silent) ShowOutcome(log.appName, 1);
    return UninstallIncomplete;
  }
  ReadScriptText(log.path, kSectionInstall, "CompReg", log.company);
  ReadScriptText(log.path, kSectionUninstall, "created", log.created);
  const int ownEntry = UninstallEntryNamesLog(log.appName, log.path);
  // A group is trusted as far as the entry that names this log vouches for its name.
  const char* group = ownEntry && IsOwnGroup(log.groupDir, log.appName) ? log.groupDir : "";
  unsigned skipped = 0;
  int logListed = 0;
  for (unsigned i = 0; i < files.count; ++i) {
    const char* path = files.path[i];
    const int gone = GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES;
    // The log goes last, so that a run cut short leaves it for the next one to finish.
    if (!gone && lstrcmpiA(path, log.path) == 0) {
      logListed = 1;
      continue;
    }
    const char* folder = PartBelow(path, log.installDir) != NULL ? log.installDir : group;
    // The directories below the folder are setup's too, and go when they are empty:
    // also those of a file a run cut short removed before it could remove them.
    const int steps = PartBelow(path, folder) != NULL
                          ? HoldSteps(held, path, TextLength(path), FolderLength(folder))
                          : -1;
    // Gone already: removed, wherever it was.
    if (gone) continue;
    // Not where setup puts files, or behind a link: left alone, and reported.
    if (steps < 0) ++skipped;
    if (steps > 0) DeleteBelowHeldSteps(path);
  }
  GlobalFree(files.path);
  // The install directory and the group go when they are empty.
  HoldSteps(held, group, kWholePath, FolderLength(group));
  ReleaseSteps(held);
  if (ownEntry) RemoveRegistryEntries(log.appName, log.company);
  // Its folder and the steps to it held, as for every file.
  if (logListed && HoldSteps(held, log.path, TextLength(log.path), FolderLength(log.installDir)) > 0)
    DeleteFileA(log.path);
  ReleaseSteps(held);
  // Trusted as far as the entry that names this log vouches for the log.
  if (ownEntry) RemoveFoldersAbove(held, log.installDir, log.created);
  const int filesLeft = skipped != 0 || GetFileAttributesA(log.installDir) != INVALID_FILE_ATTRIBUTES;
  if (!silent) ShowOutcome(log.appName, filesLeft);
  return filesLeft ? UninstallIncomplete : UninstallComplete;
}
