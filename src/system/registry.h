// The application's registry entries: the Add/Remove Programs entry written at the end
// of setup and removed by the uninstaller, and for the application named Korvanel its
// shell context-menu extension.
#ifndef KQSETUP_SYSTEM_REGISTRY_H
#define KQSETUP_SYSTEM_REGISTRY_H

#include <windows.h>

#include "driver/setup_state.h"

// Applies one row: opens (creating when missing) root\keyPath; with `removal` 0 sets
// the REG_SZ value `valueName` to `data` (byte count without the NUL), otherwise
// deletes the subkey `valueName` (the empty name: the key just opened).
void SetRegistryValue(const char* keyPath, const char* valueName, const char* data, int removal,
                      HKEY root);

// `removal` 0: the install form; otherwise the removal form. Reads VerNum or CompReg
// from state.scriptPath itself.
void UpdateRegistryEntries(SetupState& state, int removal);

// The removal form with the CompReg value already read: the uninstaller reads it before
// its walk deletes the log.
void RemoveRegistryEntries(SetupState& state, const char* companyName);

// 1 when the Add/Remove Programs entry of `appName` starts the uninstaller on `logPath`:
// its UninstallString ends in a blank and that path (compared without regard to case).
// Only then are that entry and the settings subkeys the log's own to remove.
int UninstallEntryNamesLog(const char* appName, const char* logPath);

#endif
