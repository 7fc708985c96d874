#include "uninstall/uninstall.h"

#include <windows.h>

#include "archive/format.h"
#include "driver/script.h"
#include "driver/setup_state.h"
#include "driver/text.h"
#include "system/registry.h"

namespace {

const char kCaption[] = "Uninstall";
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

// After a file below the install directory is deleted, the directories between it and
// the install directory go too while they are empty, deepest first. Nothing outside the
// install directory is touched, and a path with a ".." step is not followed at all.
void RemoveEmptyParents(const char* filePath, const char* installDir) {
  unsigned dirLength = TextLength(installDir);
  if (dirLength == 0 || !HasPrefixNoCase(filePath, installDir) || filePath[dirLength] != '\\')
    return;
  const char* relative = filePath + dirLength + 1;
  if (!kq::IsSafeStoredName(relative, TextLength(relative))) return;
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

int AskToRemove(const char* appName) {
  char question[kMessageCapacity];
  ComposeText(question, sizeof question, "Are you sure you want to completely\nremove ", appName,
              " from your computer?");
  return MessageBoxA(NULL, question, kCaption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void ShowOutcome(const char* appName, const char* installDir) {
  char outcome[kMessageCapacity];
  const char* more = "";
  if (GetFileAttributesA(installDir) != INVALID_FILE_ATTRIBUTES)
    more = "\r\nSome files could not be removed.";
  ComposeText(outcome, sizeof outcome, appName, " has been uninstalled.", more);
  MessageBoxA(NULL, outcome, kCaption, MB_OK);
}

}  // namespace

void RunUninstall() {
  SetupState& state = g_setup;
  ReadScriptText(state.scriptPath, kSectionUninstall, "dir", state.defaultDir);
  ReadScriptText(state.scriptPath, kSectionUninstall, "linkdir", state.licensePath);
  ReadScriptText(state.scriptPath, kSectionInstall, "AppName", state.appName);
  if (!AskToRemove(state.appName)) return;

  // Everything still needed from the log is read before the walk deletes it.
  LoggedFiles files;
  ReadLoggedFiles(state.scriptPath, files);
  char company[kValueCapacity];
  ReadScriptText(state.scriptPath, kSectionInstall, "CompReg", company);
  for (unsigned i = 0; i < files.count; ++i) {
    DeleteFileA(files.path[i]);
    RemoveEmptyParents(files.path[i], state.defaultDir);
  }
  RemoveDirectoryA(state.defaultDir);
  RemoveDirectoryA(state.licensePath);
  RemoveRegistryEntries(state, company);
  ShowOutcome(state.appName, state.defaultDir);
}
