#include "driver/install_sequence.h"

#include "archive/extract.h"
#include "archive/format.h"
#include "archive/placement.h"
#include "driver/script.h"
#include "driver/text.h"
#include "system/registry.h"
#include "system/shell_refresh.h"
#include "system/shortcuts.h"
#include "ui/wizard.h"

namespace {

const char kLicenseName[] = "\\License.txt";
const char kLogName[] = "\\Uninstal.inf";
const char kUninstallerPath[] = "\\Kquninst.exe";
const char kErrorText[] = "Setup Error!";
const char kErrorCaption[] = "Setup Error";
const char kCompleteCaption[] = "Setup Complete";
// "<AppName> Setup is complete.\nTo run <AppName>,\nClick its icon on the Start Menu":
// twice a name of up to 254 characters and 61 more.
const unsigned kMessageCapacity = 2 * kTextCapacity + 64;

// A later setup into the same directory (an upgrade) replaces the earlier log and
// license there: the log that UninstallString names must be this setup's.
const DWORD kReplaceMove = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED;

void ReadInstallValues(SetupState& state) {
  ReadScriptText(state.scriptPath, kSectionInstall, "DefDir", state.defaultDir);
  ReadScriptText(state.scriptPath, kSectionInstall, "AppName", state.appName);
  ReadScriptText(state.scriptPath, kSectionInstall, "AppBy", state.appBy);
  // Both fit: a script value has at most 254 characters.
  ComposeText(state.installDir, kInstallDirCapacity, state.defaultDir);
  ComposeText(state.titleText, kTitleCapacity, state.appName, " Setup");
}

void Abandon(SetupState& state) {
  DeleteFileA(state.scriptPath);
  DeleteFileA(state.licensePath);
}

// The paths where the license and the log end up. Both are logged, and the log gives
// back kValueCapacity - 1 characters: a longer path is refused, as placement refuses
// one, rather than logged cut (naming another file).
int ComposeFinalPaths(const SetupState& state, char* licenseTarget, char* logTarget) {
  return ComposeText(licenseTarget, kValueCapacity, state.installDir, kLicenseName) &&
         ComposeText(logTarget, kValueCapacity, state.installDir, kLogName);
}

void ShowSetupError(HWND window) { MessageBoxA(window, kErrorText, kErrorCaption, MB_OK); }

// The file key sequence carried from the license entry to the shortcuts; `open` drops
// to 0 once no key is left, and nothing is logged over an earlier entry then.
struct FileKey {
  char key[kKeyCapacity];
  int open;
};

void LogUnderNextKey(const SetupState& state, FileKey& fileKey, const char* value) {
  if (!fileKey.open) return;
  WriteUninstallEntry(state.scriptPath, fileKey.key, value);
  fileKey.open = AdvanceKeyLetter(fileKey.key);
}

void CopyUninstaller(const SetupState& state) {
  char windowsDir[kValueCapacity];
  char uninstaller[kTextCapacity];
  UINT length = GetWindowsDirectoryA(windowsDir, kValueCapacity);
  if (length == 0 || length >= kValueCapacity ||
      !ComposeText(uninstaller, kTextCapacity, windowsDir, kUninstallerPath))
    return;
  ExtractEntry(state.moduleHandle, uninstaller, kq::UninstallerImage, state.scriptPath);
}

void ShowCompletion(HWND window, const SetupState& state) {
  char message[kMessageCapacity];
  ComposeText(message, kMessageCapacity, state.appName, " Setup is complete.\nTo run ", state.appName,
              ",\nClick its icon on the Start Menu");
  MessageBoxA(window, message, kCompleteCaption, MB_OK);
}

}  // namespace

int RunInstallSequence(HWND window, SetupState& state) {
  ReadInstallValues(state);
  SetWindowTextA(window, state.titleText);
  ShowWindow(window, SW_SHOWMAXIMIZED);
  UpdateWindow(window);

  // A sheet that could not be shown (-1) has not been finished either.
  if (RunSetupWizard(window) <= 0) {
    Abandon(state);
    return 0;
  }

  char licenseTarget[kValueCapacity];
  char logTarget[kValueCapacity];
  if (!ComposeFinalPaths(state, licenseTarget, logTarget) || !PlacePayloadFiles(state)) {
    ShowSetupError(window);
    return 0;
  }

  FileKey fileKey;
  fileKey.open = FindFirstFreeFileKey(state.scriptPath, fileKey.key);
  MoveFileExA(state.licensePath, licenseTarget, kReplaceMove);
  LogUnderNextKey(state, fileKey, licenseTarget);
  LogUnderNextKey(state, fileKey, logTarget);
  WriteUninstallEntry(state.scriptPath, "dir", state.installDir);

  CopyUninstaller(state);
  UpdateRegistryEntries(state, 0);
  ScheduleShellRefresh(1);
  // The shortcuts continue the file keys right after the log's own entry.
  if (fileKey.open) CreateStartMenuShortcuts(state, fileKey.key);
  ShowCompletion(window, state);
  return 1;
}

void MoveUninstallLog(const char* directory) {
  char target[kTextCapacity];
  if (ComposeText(target, kTextCapacity, directory, kLogName))
    MoveFileExA(g_setup.scriptPath, target, kReplaceMove);
}
