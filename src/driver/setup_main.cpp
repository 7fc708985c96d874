#include "driver/setup_main.h"

#include "archive/placement.h"
#include "archive/reader.h"
#include "base/code_page.h"
#include "base/instance_lock.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/progress.h"
#include "base/run_log.h"
#include "base/script.h"
#include "base/setup_state.h"
#include "base/text.h"
#include "driver/install_sequence.h"
#include "driver/switches.h"
#include "driver/work_folder.h"
#include "ui/backdrop.h"
#include "uninstall/uninstall.h"

int IsUninstallerPath(const char* modulePath) {
  const unsigned nameLength = TextLength(kUninstallerName);
  unsigned length = TextLength(modulePath);
  return length >= nameLength && lstrcmpiA(modulePath + length - nameLength, kUninstallerName) == 0;
}

namespace {

const char kHelpText[] =
    "/S\tsilent install; accepts the license\n"
    "/D=dir\tinstall here: a full path, last or quoted\n"
    "/LOG=f\twrite a log of the run to f; before /D=\n"
    "/?\tthis list\n"
    "Exit codes: 0 installed, 1 cancelled, 2 failed.";

// Takes the switches into SetupState; a /D= path becomes the install directory, its
// variables expanded. Returns 0 when it names no full path that fits, which ends setup
// before anything is unpacked.
int TakeSwitches(const SetupSwitches& switches, SetupState& state) {
  state.silent = switches.silent;
  state.directorySwitch = switches.directory;
  char given[kInstallDirCapacity];
  return switches.directory == 0 ||
         (CopyTextPart(given, sizeof given, switches.directory, switches.directoryLength) &&
          ExpandDirectory(given, state.installDir, kInstallDirCapacity) && IsInstallDirectory(state.installDir));
}

// The one message loop; the backdrop window's install sequence runs inside it.
int RunMessageLoop() {
  MSG message;
  while (GetMessageA(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return g_setup.exitCode;
}

// An installer for one user: its manifest asks for the rights of whoever starts it
// (kqpack writes "asInvoker" over the level of a per-user installer's stub), not for
// an administrator's. Setup and the uninstaller then write only what is that user's.
int AsksForNoElevation(HINSTANCE moduleHandle) {
  HRSRC found = FindResourceA(moduleHandle, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
  const char* text = found != NULL ? static_cast<const char*>(LoadResource(moduleHandle, found)) : NULL;
  const DWORD size = text != NULL ? SizeofResource(moduleHandle, found) : 0;
  const char kLevel[] = "\"asInvoker\"";
  for (DWORD i = 0; i + sizeof kLevel - 1 <= size; ++i)
    if (CompareStringA(LOCALE_INVARIANT, 0, text + i, sizeof kLevel - 1, kLevel, sizeof kLevel - 1) == CSTR_EQUAL)
      return 1;
  return 0;
}

const char kDamagedText[] = "This installer is damaged or incomplete. Please obtain a new copy.";
const char kAppNameKey[] = "AppName";
const char kSetupLock[] = "Setup";  // "Setup of <AppName> is already running."
const char kForeignText[] = "This installer's names need a code page that this computer does not use.";

// The backdrop's actions: the install sequence, then the move of the log.
int StartInstall(HWND window) { return RunInstallSequence(window, g_setup); }
void FinishInstall() { MoveUninstallLog(g_setup.installDir); }

// The script and the license into the work folder, then the installation: at once when
// silent, behind the backdrop otherwise. Returns the exit code.
int UnpackAndInstall(HINSTANCE moduleHandle, SetupState& state) {
  if (!ExtractNextEntry(g_archive, state.scriptPath, Overwrite) ||
      !ExtractNextEntry(g_archive, state.licensePath, Overwrite))
    return kExitFailed;
  // Texts packed in another code page are turned into this machine's before anything
  // reads them; one that cannot be named here ends setup before anything is installed.
  state.codePage = InstallerCodePage(state.scriptPath);
  if (state.codePage != 0 &&
      (!ConvertFileToMachineCodePage(state.codePage, state.scriptPath) ||
       !ConvertFileToMachineCodePage(state.codePage, state.licensePath) || !PayloadNamesConvert(state, g_archive))) {
    if (!state.silent) MessageBoxA(NULL, kForeignText, kSetupErrorCaption, MB_OK | MB_ICONERROR);
    return kExitFailed;
  }
  // One setup of an application at a time; its name is known once the script is out
  // (and in this machine's code page).
  ReadScriptText(state.scriptPath, kSectionInstall, kAppNameKey, state.appName);
  if (!TakeInstanceLock(kSetupLock, state.appName, state.appName, state.silent)) return kExitCancelled;
  if (state.silent) {
    // No window at all; the log moves into the install directory at once.
    if (RunInstallSequence(NULL, state)) MoveUninstallLog(state.installDir);
    return state.exitCode;
  }
  const BackdropActions actions = {StartInstall, FinishInstall};
  if (!RegisterBackdropClass(moduleHandle) || !CreateBackdropWindow(moduleHandle, actions)) return kExitFailed;
  return RunMessageLoop();
}

int RunSetup(HINSTANCE moduleHandle, const char* modulePath, const char* commandTail) {
  SetupState& state = g_setup;
  SetupSwitches switches;
  ParseSetupSwitches(commandTail, &switches);
  if (switches.help) {
    MessageBoxA(NULL, kHelpText, kProductCaption, MB_OK | MB_ICONINFORMATION);
    return kExitSuccess;
  }
  // The log asked for comes first: a log that cannot be written would tell nothing.
  if (switches.logGiven < 0 || (switches.logGiven > 0 && !OpenRunLog(switches.logPath))) return kExitFailed;
  if (!TakeSwitches(switches, state)) return kExitFailed;
  // With a window, long work shows how far it has come and keeps the windows answering.
  if (!state.silent) g_progress.show = ShowPlacementProgress;
  state.moduleHandle = moduleHandle;
  // Opened once for the whole run; a file that cannot be opened has nothing to unpack.
  if (!OpenArchiveReader(g_archive, modulePath)) return kExitFailed;
  // Before anything is written: a file that is not the running program, or whose
  // integrity record does not match its archive, installs nothing.
  if (!ReaderHoldsImage(g_archive, moduleHandle) || !CheckArchiveIntegrity(g_archive)) {
    if (!state.silent) MessageBoxA(NULL, kDamagedText, kSetupErrorCaption, MB_OK | MB_ICONERROR);
    return kExitFailed;
  }
  if (!MakeWorkFolder(state)) return kExitFailed;
  const int exitCode = UnpackAndInstall(moduleHandle, state);
  RemoveWorkFolder(state);
  return exitCode;
}

}  // namespace

int SetupMain(HINSTANCE moduleHandle, const char* commandTail, int /*showCommand*/) {
  g_setup.perUser = AsksForNoElevation(moduleHandle);
  char modulePath[kTextCapacity];
  DWORD length = GetModuleFileNameA(moduleHandle, modulePath, kTextCapacity);
  if (length == 0 || length >= kTextCapacity) return kExitFailed;  // a cut path is not our own
  if (!IsUninstallerPath(modulePath)) {
    const int exitCode = RunSetup(moduleHandle, modulePath, commandTail);
    CloseRunLog(exitCode);
    return exitCode;
  }
  return RunUninstall(commandTail);
}
