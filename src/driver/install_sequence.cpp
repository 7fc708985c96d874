#include "driver/install_sequence.h"

#include "archive/placement.h"
#include "archive/reader.h"
#include "base/disk_space.h"
#include "base/failure.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/run_log.h"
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
const char kCompleteCaption[] = "Setup Complete";
// "<AppName> Setup is complete.\nTo run <AppName>,\nClick its icon on the Start Menu":
// twice a name of up to 254 characters and 61 more.
const unsigned kMessageCapacity = 2 * kTextCapacity + 64;


void ReadInstallValues(SetupState& state) {
  ReadScriptText(state.scriptPath, kSectionInstall, "DefDir", state.defaultDir);
  ReadScriptText(state.scriptPath, kSectionInstall, "AppName", state.appName);
  ReadScriptText(state.scriptPath, kSectionInstall, "AppBy", state.appBy);
  // A /D= path is the install directory already (expanded, and refused before anything
  // was unpacked when it did not fit); DefDir is expanded here, and one that expands
  // past the install directory's capacity leaves it empty, which no one can install into.
  // An application installed already goes where it is, unless /D= says otherwise.
  if (!state.directorySwitch && !InstalledDirectory(state.appName, state.installDir))
    ExpandDirectory(state.defaultDir, state.installDir, kInstallDirCapacity);
  ComposeText(state.titleText, kTitleCapacity, state.appName, " Setup");
}


// The paths where the license and the log end up. Both are logged, and the log gives
// back kValueCapacity - 1 characters: a longer path is refused, as placement refuses
// one, rather than logged cut (naming another file).
int ComposeFinalPaths(const SetupState& state, char* licenseTarget, char* logTarget) {
  return ComposeText(licenseTarget, kValueCapacity, state.installDir, kLicenseName) &&
         ComposeText(logTarget, kValueCapacity, state.installDir, kLogName);
}

// The room the application takes (base/disk_space.h), counted before the wizard shows
// it: the payload files from their headers, the license as unpacked, the log (the
// script, and a line of up to kValueCapacity + kKeyCapacity characters per file, the
// license, the log and each shortcut) and the uninstaller.
void CountSpaceNeeded(const SetupState& state) {
  const int count = ReadScriptInt(state.scriptPath, kSectionInstall, "FileNum", 0);
  WIN32_FILE_ATTRIBUTE_DATA license, script;
  DWORD kb = SpaceOfNextEntries(g_archive, count);
  if (GetFileAttributesExA(state.licensePath, GetFileExInfoStandard, &license)) kb += ClusterKb(license.nFileSizeLow);
  if (GetFileAttributesExA(state.scriptPath, GetFileExInfoStandard, &script)) kb += ClusterKb(script.nFileSizeLow);
  const DWORD lines = (count > 0 ? static_cast<DWORD>(count) : 0) + 2 + 26;  // and room for 26 shortcuts
  kb += ClusterKb(lines * (kValueCapacity + kKeyCapacity)) + ClusterKb(kq::kStubLength);
  g_spaceNeededKb = kb;
}

// A drive without room for everything is refused before anything is written there
// (the wizard refused it already; a silent setup learns it here).
int DriveHasRoom(const SetupState& state) {
  DWORD freeKb;
  if (HasRoomFor(state.installDir, &freeKb)) return 1;
  NoteFailure(state.installDir, ERROR_DISK_FULL);
  return 0;
}

// Moves a file out of the work folder; the move took place when the file left it.
void MoveAndLog(const char* from, const char* to) {
  MoveOutOfWorkFolder(from, to);
  if (GetFileAttributesA(from) == INVALID_FILE_ATTRIBUTES) LogEvent("placed ", to);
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

// A step whose failure does not end setup (the uninstaller's copy, the license's and
// the log's own entries) is still named in the run's log, with the system's reason.
void NoteIfFailed(int done, const char* path) {
  if (!done) NoteFailure(path, GetLastError());
}

void CopyUninstaller() {
  char uninstaller[kTextCapacity];
  if (ComposeUninstallerPath(uninstaller, kTextCapacity)) {
    CreateDirectoriesAlong(uninstaller);  // a user's own folder may not be there yet
    NoteIfFailed(CopyStubTo(g_archive, uninstaller), uninstaller);
  }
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
  CountSpaceNeeded(state);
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
  // The folders above the install directory that placing the files is about to make.
  char created[kValueCapacity];
  FindFirstMissingFolder(state.installDir, created);
  // An earlier log there is carried only when this application's entry names it, as the
  // uninstaller trusts a log's group and folders only then: whoever may write in the
  // directory could have put it there (checked before this setup's entry replaces it).
  char earlierLog[kTextCapacity];
  const int carryEarlier = ComposeText(earlierLog, kTextCapacity, state.installDir, kLogName) &&
                           UninstallEntryNamesLog(state.appName, earlierLog);
  if ((state.silent && !IsInstallDirectory(state.installDir)) || !ComposeFinalPaths(state, licenseTarget, logTarget) ||
      !DriveHasRoom(state) || !PlacePayloadFiles(state, g_archive)) {
    // A target in use has asked Retry or Cancel already; Cancel ends setup here.
    if (!g_failure.shown) ReportFailure(window, kSetupErrorText, kSetupErrorCaption, MB_OK);
    state.exitCode = kExitFailed;
    return 0;
  }

  // A later setup into the same directory (an upgrade) replaces the earlier license and
  // log there: the log that UninstallString names must be this setup's.
  MoveAndLog(state.licensePath, licenseTarget);
  char key[kKeyCapacity];
  NoteIfFailed(AppendFileEntry(state.scriptPath, licenseTarget, key), licenseTarget);
  NoteIfFailed(AppendFileEntry(state.scriptPath, logTarget, key), logTarget);

  CopyUninstaller();
  UpdateRegistryEntries(state);
  ScheduleShellRefresh(1);
  // The shortcuts continue the file keys right after the log's own entry; the install
  // directory comes last, once the number of file keys is known.
  CreateStartMenuShortcuts(state);
  // What an earlier setup here logged and this one does not place goes with this log.
  if (carryEarlier) CarryEarlierEntries(state.scriptPath, earlierLog, state.installDir, state.appName, created);
  if (created[0] != '\0') AppendUninstallEntry(state.scriptPath, "created", created);
  // The uninstaller of the other scope refuses the log.
  if (state.perUser) AppendUninstallEntry(state.scriptPath, "scope", "user");
  AppendFolderEntry(state.scriptPath, state.installDir);
  ShowCompletion(window, state);
  state.exitCode = kExitSuccess;
  return 1;
}

void MoveUninstallLog(const char* directory) {
  char target[kTextCapacity];
  if (ComposeText(target, kTextCapacity, directory, kLogName)) {
    MoveAndLog(g_setup.scriptPath, target);
  }
}
