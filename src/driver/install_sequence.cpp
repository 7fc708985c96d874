#include "driver/install_sequence.h"

#include "archive/placement.h"
#include "archive/reader.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/script.h"
#include "base/text.h"
#include "driver/work_folder.h"
#include "system/registry.h"
#include "system/shell_refresh.h"
#include "system/shortcuts.h"
#include "ui/wizard.h"

namespace {

const char kLicenseName[] = "\\License.txt";
const char kLogName[] = "\\Uninstal.inf";
const char kErrorText[] = "Setup Error!";
const char kCompleteCaption[] = "Setup Complete";
// "<AppName> Setup is complete.\nTo run <AppName>,\nClick its icon on the Start Menu":
// twice a name of up to 254 characters and 61 more.
const unsigned kMessageCapacity = 2 * kTextCapacity + 64;


void ReadInstallValues(SetupState& state) {
  ReadScriptText(state.scriptPath, kSectionInstall, "DefDir", state.defaultDir);
  ReadScriptText(state.scriptPath, kSectionInstall, "AppName", state.appName);
  ReadScriptText(state.scriptPath, kSectionInstall, "AppBy", state.appBy);
  // DefDir fits (a script value has at most 254 characters); a /D= path that does not
  // was refused before anything was unpacked.
  ComposeText(state.installDir, kInstallDirCapacity,
              state.directorySwitch ? state.directorySwitch : state.defaultDir);
  ComposeText(state.titleText, kTitleCapacity, state.appName, " Setup");
}


// The paths where the license and the log end up. Both are logged, and the log gives
// back kValueCapacity - 1 characters: a longer path is refused, as placement refuses
// one, rather than logged cut (naming another file).
int ComposeFinalPaths(const SetupState& state, char* licenseTarget, char* logTarget) {
  return ComposeText(licenseTarget, kValueCapacity, state.installDir, kLicenseName) &&
         ComposeText(logTarget, kValueCapacity, state.installDir, kLogName);
}

// A message box, unless setup runs silently.
void Show(const SetupState& state, HWND window, const char* text, const char* caption) {
  if (!state.silent) MessageBoxA(window, text, caption, MB_OK);
}

// The person at the screen chooses in the wizard; a silent setup takes the license as
// accepted (running it is the administrator's acceptance) and the directory as given.
// Returns the wizard's result: above 0 finished, 0 cancelled, below 0 not shown.
INT_PTR RunWizard(HWND window, SetupState& state) {
  if (state.silent) {
    state.licenseAccepted = 1;
    return 1;
  }
  SetWindowTextA(window, state.titleText);
  ShowWindow(window, SW_SHOWMAXIMIZED);
  UpdateWindow(window);
  return RunSetupWizard(window);
}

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

void CopyUninstaller() {
  char uninstaller[kTextCapacity];
  if (ComposeInWindowsDirectory(uninstaller, kTextCapacity, "\\", kUninstallerName))
    CopyStubTo(g_archive, uninstaller);
}

void ShowCompletion(HWND window, const SetupState& state) {
  char message[kMessageCapacity];
  ComposeText(message, kMessageCapacity, state.appName, " Setup is complete.\nTo run ", state.appName,
              ",\nClick its icon on the Start Menu");
  Show(state, window, message, kCompleteCaption);
}

}  // namespace

int RunInstallSequence(HWND window, SetupState& state) {
  ReadInstallValues(state);
  // A sheet that could not be shown (-1) has not been finished either.
  INT_PTR wizard = RunWizard(window, state);
  if (wizard <= 0) {
    state.exitCode = wizard == 0 ? kExitCancelled : kExitFailed;
    return 0;
  }

  // The wizard takes only a full path; a silent setup has no one to ask, so a DefDir
  // that is empty or relative (the drive's root, the current directory) is a failure.
  char licenseTarget[kValueCapacity];
  char logTarget[kValueCapacity];
  if ((state.silent && !IsInstallDirectory(state.installDir)) || !ComposeFinalPaths(state, licenseTarget, logTarget) ||
      !PlacePayloadFiles(state, g_archive)) {
    Show(state, window, kErrorText, kSetupErrorCaption);
    state.exitCode = kExitFailed;
    return 0;
  }

  FileKey fileKey;
  fileKey.open = FindFirstFreeFileKey(state.scriptPath, fileKey.key);
  // A later setup into the same directory (an upgrade) replaces the earlier license and
  // log there: the log that UninstallString names must be this setup's.
  MoveOutOfWorkFolder(state.licensePath, licenseTarget);
  LogUnderNextKey(state, fileKey, licenseTarget);
  LogUnderNextKey(state, fileKey, logTarget);
  WriteUninstallEntry(state.scriptPath, "dir", state.installDir);

  CopyUninstaller();
  UpdateRegistryEntries(state);
  ScheduleShellRefresh(1);
  // The shortcuts continue the file keys right after the log's own entry.
  if (fileKey.open) CreateStartMenuShortcuts(state, fileKey.key);
  ShowCompletion(window, state);
  state.exitCode = kExitSuccess;
  return 1;
}

void MoveUninstallLog(const char* directory) {
  char target[kTextCapacity];
  if (ComposeText(target, kTextCapacity, directory, kLogName))
    MoveOutOfWorkFolder(g_setup.scriptPath, target);
}
