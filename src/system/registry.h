// The application's registry entries: the Add/Remove Programs entry written at the end
// of setup and removed by the uninstaller, and for the application named Korvanel its
// shell context-menu extension.
#ifndef KQSETUP_SYSTEM_REGISTRY_H
#define KQSETUP_SYSTEM_REGISTRY_H

#include <windows.h>

#include "base/setup_state.h"

// Opens (creating when missing) root\keyPath and sets its REG_SZ value `valueName` to
// `data` (byte count without the NUL).
void SetRegistryValue(const char* keyPath, const char* valueName, const char* data, HKEY root);

// Opens (creating when missing) root\keyPath and deletes its subkey `subkey` (the empty
// name: the key just opened).
void DeleteRegistryKey(const char* keyPath, const char* subkey, HKEY root);

// The install form: the Add/Remove Programs entry of state.appName (its name and
// version, the uninstall commands and the details Windows shows beside them, read from
// state.scriptPath) and, for the application named Korvanel, its shell extension.
void UpdateRegistryEntries(const SetupState& state);

// The removal form, with the CompReg value already read: the uninstaller reads it before
// its walk deletes the log. Removes the entry, the settings subkeys under
// HKEY_CURRENT_USER\Software\<companyName>\<appName> and Korvanel's extension.
void RemoveRegistryEntries(const char* appName, const char* companyName);

// 1 when the Add/Remove Programs entry of `appName` starts the uninstaller on `logPath`:
// its UninstallString ends in a blank and that path (compared without regard to case).
// Only then are that entry and the settings subkeys the log's own to remove.
int UninstallEntryNamesLog(const char* appName, const char* logPath);

// The install directory of the application's earlier installation, into `dir`
// (kInstallDirCapacity characters): the folder of the log that its entry's
// UninstallString names, when that starts this scope's uninstaller and the folder can
// be an install directory. Returns 0, `dir` then undefined, when there is none.
int InstalledDirectory(const char* appName, char* dir);

#endif
