#include "system/registry.h"

#include "driver/script.h"
#include "driver/text.h"

namespace {

const char kUninstallParent[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char kShellAppName[] = "Korvanel";
const char kShellClassId[] = "{5A7E31D2-40C6-11D2-8B2F-0047A1C93E10}";
const char kShellHandlerKey[] = "*\\shellex\\ContextMenuHandlers\\Korvanel";
const char kShellClassKey[] = "CLSID\\{5A7E31D2-40C6-11D2-8B2F-0047A1C93E10}";
const char kShellServerKey[] = "CLSID\\{5A7E31D2-40C6-11D2-8B2F-0047A1C93E10}\\InProcServer32";
const char kShellApprovedKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const char kShellDescription[] = "Korvanel dll";

// Every composed text holds parts of up to 254 characters each (the Windows directory,
// the install directory, script values) with room to spare.
const unsigned kComposedCapacity = 1024;

void WriteShellExtension(const char* installDir) {
  char server[kComposedCapacity];
  SetRegistryValue(kShellHandlerKey, "", kShellClassId, 0, HKEY_CLASSES_ROOT);
  SetRegistryValue(kShellClassKey, "", kShellDescription, 0, HKEY_CLASSES_ROOT);
  if (ComposeText(server, sizeof server, installDir, "\\korvlext.dll"))
    SetRegistryValue(kShellServerKey, "", server, 0, HKEY_CLASSES_ROOT);
  SetRegistryValue(kShellServerKey, "ThreadingModel", "Apartment", 0, HKEY_CLASSES_ROOT);
  SetRegistryValue(kShellApprovedKey, kShellClassId, kShellDescription, 0, HKEY_LOCAL_MACHINE);
}

// Removes the registration as a whole: the handler key, the server key before the class
// key above it (so no platform is left holding an emptied class key), and the approval
// value, never the approved-extensions key itself, which other programs share.
void RemoveShellExtension() {
  SetRegistryValue(kShellHandlerKey, "", "", 1, HKEY_CLASSES_ROOT);
  SetRegistryValue(kShellServerKey, "", "", 1, HKEY_CLASSES_ROOT);
  SetRegistryValue(kShellClassKey, "", "", 1, HKEY_CLASSES_ROOT);
  HKEY approved;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kShellApprovedKey, 0, KEY_SET_VALUE, &approved) ==
      ERROR_SUCCESS) {
    RegDeleteValueA(approved, kShellClassId);
    RegCloseKey(approved);
  }
}

void WriteUninstallEntryRows(SetupState& state) {
  char key[kComposedCapacity];
  char version[kValueCapacity];
  char text[kComposedCapacity];
  char windowsDir[kValueCapacity];
  if (!ComposeText(key, sizeof key, kUninstallParent, state.appName)) return;
  ReadScriptText(state.scriptPath, kSectionInstall, "VerNum", version);
  if (ComposeText(text, sizeof text, state.appName, " - ", version))
    SetRegistryValue(key, "DisplayName", text, 0, HKEY_LOCAL_MACHINE);
  // One blank and no quotes: the uninstaller takes its whole command tail as the path.
  UINT length = GetWindowsDirectoryA(windowsDir, kValueCapacity);
  if (length != 0 && length < kValueCapacity &&
      ComposeText(text, sizeof text, windowsDir, "\\Kquninst.exe ", state.installDir, "\\uninstal.inf"))
    SetRegistryValue(key, "UninstallString", text, 0, HKEY_LOCAL_MACHINE);
}

void RemoveUninstallEntryRows(SetupState& state, const char* company) {
  char settingsKey[kComposedCapacity];
  SetRegistryValue(kUninstallParent, state.appName, "", 1, HKEY_LOCAL_MACHINE);
  if (!ComposeText(settingsKey, sizeof settingsKey, "Software\\", company, "\\", state.appName))
    return;
  SetRegistryValue(settingsKey, "settings", "", 1, HKEY_CURRENT_USER);
  SetRegistryValue(settingsKey, "Recent File List", "", 1, HKEY_CURRENT_USER);
}

}  // namespace

void SetRegistryValue(const char* keyPath, const char* valueName, const char* data, int removal,
                      HKEY root) {
  HKEY key;
  DWORD disposition;
  if (RegCreateKeyExA(root, keyPath, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &key,
                      &disposition) != ERROR_SUCCESS)
    return;
  if (removal == 0)
    RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), TextLength(data));
  else
    RegDeleteKeyA(key, valueName);
  RegCloseKey(key);
}

// Without a name the application's own key would be the parent of every other
// program's entry: neither form writes or deletes anything then.
void UpdateRegistryEntries(SetupState& state, int removal) {
  if (removal != 0) {
    char company[kValueCapacity];
    ReadScriptText(state.scriptPath, kSectionInstall, "CompReg", company);
    RemoveRegistryEntries(state, company);
    return;
  }
  if (state.appName[0] == '\0') return;
  WriteUninstallEntryRows(state);
  if (lstrcmpiA(state.appName, kShellAppName) == 0) WriteShellExtension(state.installDir);
}

void RemoveRegistryEntries(SetupState& state, const char* companyName) {
  if (state.appName[0] == '\0') return;
  RemoveUninstallEntryRows(state, companyName);
  if (lstrcmpiA(state.appName, kShellAppName) == 0) RemoveShellExtension();
}
