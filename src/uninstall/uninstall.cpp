#include "uninstall/uninstall.h"

#include <windows.h>
#include <shlobj.h>

#include "base/paths.h"
#include "base/script.h"
#include "base/setup_state.h"
#include "base/text.h"
#include "codec/format.h"
#include "system/registry.h"
#include "system/shortcuts.h"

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

// The length of `path` without its trailing backslashes ("C:\Apps\" and "C:\Apps" name
// one folder), found by characters so that a trail byte does not count.
unsigned FolderLength(const char* path) {
  unsigned length = 0;
  for (const char* p = path; *p != '\0'; p = CharNextA(p))
    if (*p != '\\') length = static_cast<unsigned>(CharNextA(p) - path);
  return length;
}

// The length of the root that `path` starts with: "X:" or "\\server\share" (without the
// backslash after it); 0 when it starts with neither.
unsigned RootLength(const char* path) {
  if (path[0] != '\0' && path[1] == ':') return 2;
  if (path[0] != '\\' || path[1] != '\\') return 0;
  unsigned separators = 0;
  const char* p = path + 2;
  for (; *p != '\0'; p = CharNextA(p))
    if (*p == '\\' && ++separators == 2) break;
  return static_cast<unsigned>(p - path);
}

// The part of `path` below `folder` ("<folder>\<part>"), when that part stays below it
// by the stored-name rule (no "..", "." or device step, no drive, no stream); else NULL.
// A folder logged with a trailing backslash gives doubled separators, which Windows
// reads as one.
const char* PartBelow(const char* path, const char* folder) {
  unsigned length = FolderLength(folder);
  // Compared in the code page, where a trail byte that looks like a letter keeps its case.
  if (length == 0 || TextLength(path) < length ||
      CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, path, static_cast<int>(length), folder,
                     static_cast<int>(length)) != CSTR_EQUAL)
    return NULL;
  const char* part = path + length;
  if (*part != '\\') return NULL;
  while (*part == '\\') ++part;
  return kq::IsSafeStoredName(part, TextLength(part)) ? part : NULL;
}

// Whether the first `length` characters of `path` name a junction or a symbolic link.
int IsLinkStep(const char* path, unsigned length) {
  char step[kValueCapacity];
  if (!CopyTextPart(step, sizeof step, path, length)) return 1;
  DWORD attributes = GetFileAttributesA(step);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Whether a directory between the install directory and the file is a junction or a
// symbolic link: whoever may write the install directory may plant one there, and the
// deletion would follow it out of the folder. (Windows 95 sets the bit on nothing.)
int CrossesLink(const char* path, const char* part) {
  for (const char* p = part; *p != '\0'; p = CharNextA(p))
    if (*p == '\\' && IsLinkStep(path, static_cast<unsigned>(p - path))) return 1;
  return 0;
}

// Whether the install directory itself, or a directory on the way to it, is a junction
// or a symbolic link: the files would then be deleted wherever it leads.
int FolderCrossesLink(const char* dir) {
  const unsigned length = FolderLength(dir);
  const unsigned root = RootLength(dir);
  for (const char* p = dir + root; p < dir + length; p = CharNextA(p))
    if (*p == '\\' && p > dir + root && IsLinkStep(dir, static_cast<unsigned>(p - dir))) return 1;
  return IsLinkStep(dir, length);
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

// Copies the first `length` characters of `path` without trailing backslashes.
int CopyFolder(char* out, const char* path, unsigned length) {
  if (!CopyTextPart(out, kTextCapacity, path, length)) return 0;
  out[FolderLength(out)] = '\0';
  return 1;
}

// The log's [Uninstall] dir must name the folder that holds the log: anyone who may
// change the log may change that folder anyway, so what lies below it is theirs to
// name, and nothing else is. A drive or share root is nobody's folder (everything on
// it would be "below" it), and neither is a folder reached through a link.
int LogMatchesFolder(const char* logPath, const char* dir) {
  if (FolderLength(dir) <= RootLength(dir) || FolderCrossesLink(dir)) return 0;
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
  for (unsigned i = 0; i < 2; ++i) {
    LPITEMIDLIST list = NULL;
    if (SHGetSpecialFolderLocation(NULL, kFolders[i], &list) != S_OK) continue;
    BOOL named = SHGetPathFromIDListA(list, folder);
    CoTaskMemFree(list);
    if (named && IsGroupIn(groupDir, folder, appName)) return 1;
  }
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
};

}  // namespace

int RunUninstall(const char* commandTail) {
  UninstallLog log;
  // A command tail that does not fit is not cut into another path: the log then reads
  // as missing, and nothing is removed.
  if (!ComposeText(log.path, sizeof log.path, commandTail)) log.path[0] = '\0';
  const int silent = TakeSilentSwitch(log.path);
  ReadScriptText(log.path, kSectionUninstall, "dir", log.installDir);
  ReadScriptText(log.path, kSectionUninstall, "linkdir", log.groupDir);
  ReadScriptText(log.path, kSectionInstall, "AppName", log.appName);
  if (!silent && !AskToRemove(log.appName)) return UninstallDeclined;
  // A log that cannot be read names no folder, so it ends here too.
  if (!LogMatchesFolder(log.path, log.installDir)) {
    if (!silent) MessageBoxA(NULL, kFolderMismatch, kCaption, MB_OK);
    return UninstallIncomplete;
  }

  // Everything still needed from the log is read before the walk deletes it.
  LoggedFiles files;
  ReadLoggedFiles(log.path, files);
  ReadScriptText(log.path, kSectionInstall, "CompReg", log.company);
  const int ownEntry = UninstallEntryNamesLog(log.appName, log.path);
  // A group is trusted as far as the entry that names this log vouches for its name.
  const int groupAllowed = ownEntry && IsOwnGroup(log.groupDir, log.appName);
  unsigned skipped = 0;
  for (unsigned i = 0; i < files.count; ++i) {
    const char* path = files.path[i];
    const char* part = PartBelow(path, log.installDir);
    const int placed = part != NULL ? !CrossesLink(path, part)
                                    : groupAllowed && PartBelow(path, log.groupDir) != NULL;
    if (!placed) {
      ++skipped;  // not where setup puts files: left alone, and reported
      continue;
    }
    DeleteFileA(path);
    RemoveEmptyParents(path, log.installDir);
  }
  RemoveDirectoryA(log.installDir);
  if (groupAllowed) RemoveDirectoryA(log.groupDir);
  if (ownEntry) RemoveRegistryEntries(log.appName, log.company);
  const int filesLeft = skipped != 0 || GetFileAttributesA(log.installDir) != INVALID_FILE_ATTRIBUTES;
  if (!silent) ShowOutcome(log.appName, filesLeft);
  return filesLeft ? UninstallIncomplete : UninstallComplete;
}
