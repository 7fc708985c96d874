#include "system/registry.h"

#include "base/failure.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/run_log.h"
#include "base/script.h"
#include "base/text.h"
#include "codec/format.h"

namespace {

const char kUninstallParent[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char kShellAppName[] = "Korvanel";
const char kShellClassId[] = "{5A7E31D2-40C6-11D2-8B2F-0047A1C93E10}";
const char kShellHandlerKey[] = "*\\shellex\\ContextMenuHandlers\\Korvanel";
const char kClassesKey[] = "CLSID\\";
const char kServerSubkey[] = "\\InProcServer32";
const char kShellApprovedKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const char kShellDescription[] = "Korvanel dll";

// Every composed text holds parts of up to 254 characters each (the Windows directory,
// the install directory, script values) with room to spare.
const unsigned kComposedCapacity = 1024;

// The class key "CLSID\\<class id>" and its server key below it, composed from the one
// class id.
struct ShellKeys {
  char classKey[64];
  char serverKey[64];
};

void ComposeShellKeys(ShellKeys* keys) {
  ComposeText(keys->classKey, sizeof keys->classKey, kClassesKey, kShellClassId);
  ComposeText(keys->serverKey, sizeof keys->serverKey, keys->classKey, kServerSubkey);
}

void WriteShellExtension(const char* installDir) {
  ShellKeys keys;
  ComposeShellKeys(&keys);
  char server[kComposedCapacity];
  SetRegistryValue(kShellHandlerKey, "", kShellClassId, HKEY_CLASSES_ROOT);
  SetRegistryValue(keys.classKey, "", kShellDescription, HKEY_CLASSES_ROOT);
  if (ComposeText(server, sizeof server, installDir, "\\korvlext.dll"))
    SetRegistryValue(keys.serverKey, "", server, HKEY_CLASSES_ROOT);
  SetRegistryValue(keys.serverKey, "ThreadingModel", "Apartment", HKEY_CLASSES_ROOT);
  SetRegistryValue(kShellApprovedKey, kShellClassId, kShellDescription, HKEY_LOCAL_MACHINE);
}

// Removes the registration as a whole: the handler key, the server key before the class
// key above it (so no platform is left holding an emptied class key), and the approval
// value, never the approved-extensions key itself, which other programs share.
void RemoveShellExtension() {
  ShellKeys keys;
  ComposeShellKeys(&keys);
  DeleteRegistryKey(kShellHandlerKey, "", HKEY_CLASSES_ROOT);
  DeleteRegistryKey(keys.serverKey, "", HKEY_CLASSES_ROOT);
  DeleteRegistryKey(keys.classKey, "", HKEY_CLASSES_ROOT);
  HKEY approved;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kShellApprovedKey, 0, KEY_SET_VALUE, &approved) ==
      ERROR_SUCCESS) {
    RegDeleteValueA(approved, kShellClassId);
    RegCloseKey(approved);
  }
}

LONG OpenRowKey(HKEY root, const char* keyPath, HKEY* key);

// Where the Add/Remove Programs entry lives: the machine's, or one user's own.
HKEY EntryRoot() { return g_setup.perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

void SetText(HKEY key, const char* valueName, const char* text) {
  if (RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), TextLength(text)) == ERROR_SUCCESS)
    LogEvent("value ", valueName, " = ", text);
}

// Entry values copied from script keys the script gives: a later row of the same value
// wins, so the script's own Publisher comes before the company name.
const char* const kCopiedRows[][2] = {
    {"VerNum", "DisplayVersion"}, {"CompReg", "Publisher"}, {"Publisher", "Publisher"}, {"URL", "URLInfoAbout"}};
// The numbers: the payload's size in KiB (kqpack counts it), and no Modify or Repair
// button, which the program does not have.
const char* const kNumberNames[3] = {"EstimatedSize", "NoModify", "NoRepair"};

// The details Apps & features and Add/Remove Programs show beside the name, through
// the entry's key opened once (the entry's own rows were written just before).
void WriteEntryDetails(const SetupState& state, const char* keyPath, const char* uninstaller) {
  HKEY key;
  if (OpenRowKey(EntryRoot(), keyPath, &key) != ERROR_SUCCESS) return;
  char text[kComposedCapacity];
  for (const auto& row : kCopiedRows)
    if (ReadScriptText(state.scriptPath, kSectionInstall, row[0], text) != 0) SetText(key, row[1], text);
  SetText(key, "InstallLocation", state.installDir);
  // The first shortcut's program, when it is one below the install directory; else the
  // uninstaller's own icon.
  char link[kValueCapacity];
  const unsigned length = ReadScriptText(state.scriptPath, kSectionLinks, "linka", link);
  if (!(length > 4 && lstrcmpiA(link + length - 4, ".exe") == 0 && kq::IsSafeStoredName(link, length) &&
        ComposeText(text, sizeof text, state.installDir, "\\", link, ",0")))
    ComposeText(text, sizeof text, uninstaller, ",0");
  SetText(key, "DisplayIcon", text);
  // The day of installation, "YYYYMMDD".
  SYSTEMTIME now;
  GetLocalTime(&now);
  unsigned date = now.wYear * 10000u + now.wMonth * 100u + now.wDay;
  text[8] = '\0';
  for (int i = 7; i >= 0; --i, date /= 10) text[i] = static_cast<char>('0' + date % 10);
  SetText(key, "InstallDate", text);
  DWORD numbers[3] = {static_cast<DWORD>(ReadScriptInt(state.scriptPath, kSectionInstall, "EstimatedSize", -1)), 1, 1};
  for (int i = static_cast<int>(numbers[0]) < 0; i < 3; ++i) {  // no key, or no size
    char number[kDecimalCapacity];
    FormatDecimal(numbers[i], number);
    if (RegSetValueExA(key, kNumberNames[i], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&numbers[i]), sizeof(DWORD)) ==
        ERROR_SUCCESS)
      LogEvent("value ", kNumberNames[i], " = ", number);
  }
  RegCloseKey(key);
}

void WriteUninstallEntryRows(const SetupState& state) {
  char key[kComposedCapacity];
  char version[kValueCapacity];
  char text[kComposedCapacity];
  char uninstaller[kComposedCapacity];
  if (!ComposeText(key, sizeof key, kUninstallParent, state.appName)) return;
  ReadScriptText(state.scriptPath, kSectionInstall, "VerNum", version);
  if (ComposeText(text, sizeof text, state.appName, " - ", version))
    SetRegistryValue(key, "DisplayName", text, EntryRoot());
  // One blank and no quotes: the uninstaller takes its whole command tail as the path.
  // The quiet form, which deployment tools run, puts its switch before the path.
  if (!ComposeUninstallerPath(uninstaller, sizeof uninstaller)) return;
  if (ComposeText(text, sizeof text, uninstaller, " ", state.installDir, "\\uninstal.inf"))
    SetRegistryValue(key, "UninstallString", text, EntryRoot());
  if (ComposeText(text, sizeof text, uninstaller, " /S ", state.installDir, "\\uninstal.inf"))
    SetRegistryValue(key, "QuietUninstallString", text, EntryRoot());
  WriteEntryDetails(state, key, uninstaller);
}

void RemoveUninstallEntryRows(const char* appName, const char* company) {
  char settingsKey[kComposedCapacity];
  DeleteRegistryKey(kUninstallParent, appName, EntryRoot());
  if (!ComposeText(settingsKey, sizeof settingsKey, "Software\\", company, "\\", appName))
    return;
  DeleteRegistryKey(settingsKey, "settings", HKEY_CURRENT_USER);
  DeleteRegistryKey(settingsKey, "Recent File List", HKEY_CURRENT_USER);
}

// Opens root\keyPath, creating every missing key on the way. Wine hands an ANSI key path
// to the registry through a buffer of MAX_PATH + 1 characters and refuses a longer one,
// which a long application or company name already makes; such a path is then opened
// one key at a time, each name of which fits. Only the last key is opened for all
// access; the keys above it only need to take a subkey.
LONG OpenRowKey(HKEY root, const char* keyPath, HKEY* key) {
  DWORD disposition;
  LONG result = RegCreateKeyExA(root, keyPath, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                NULL, key, &disposition);
  if (result == ERROR_SUCCESS || TextLength(keyPath) <= MAX_PATH) return result;
  HKEY parent = root;
  const char* rest = keyPath;
  while (*rest != '\0') {
    unsigned length = 0;
    while (rest[length] != '\0' && rest[length] != '\\') ++length;
    const char* next = rest + length;
    while (*next == '\\') ++next;  // a trailing backslash names the same key
    if (length != 0) {
      char name[kComposedCapacity];
      HKEY child;
      REGSAM access = *next == '\0' ? KEY_ALL_ACCESS : KEY_CREATE_SUB_KEY;
      result = CopyTextPart(name, sizeof name, rest, length)
                   ? RegCreateKeyExA(parent, name, 0, NULL, REG_OPTION_NON_VOLATILE, access, NULL,
                                     &child, &disposition)
                   : ERROR_MORE_DATA;
      if (parent != root) RegCloseKey(parent);
      if (result != ERROR_SUCCESS) return result;
      parent = child;
    }
    rest = next;
  }
  if (parent == root) return ERROR_MORE_DATA;  // nothing but backslashes: no key named
  *key = parent;
  return ERROR_SUCCESS;
}

// The application's name becomes a key name. Empty, the application's own key would be
// the parent of every other program's entry; with a backslash it would name the parent
// again ("\\") or some other key. Neither form writes or deletes anything then.
// Stepping by characters keeps a double-byte character's trail byte from counting.
int IsOwnKeyName(const char* appName) {
  if (appName[0] == '\0') return 0;
  for (const char* c = appName; *c != '\0'; c = CharNextA(c))
    if (*c == '\\') return 0;
  return 1;
}

}  // namespace

void SetRegistryValue(const char* keyPath, const char* valueName, const char* data, HKEY root) {
  HKEY key;
  if (OpenRowKey(root, keyPath, &key) != ERROR_SUCCESS) return;
  SetText(key, valueName, data);
  RegCloseKey(key);
}

// The key above is opened (made, when missing) as a value row's key is: a path too long
// for the ANSI calls is taken one key at a time here too.
void DeleteRegistryKey(const char* keyPath, const char* subkey, HKEY root) {
  HKEY key;
  if (OpenRowKey(root, keyPath, &key) != ERROR_SUCCESS) return;
  RegDeleteKeyA(key, subkey);
  RegCloseKey(key);
}

void UpdateRegistryEntries(const SetupState& state) {
  if (!IsOwnKeyName(state.appName)) return;
  WriteUninstallEntryRows(state);
  // The shell extension is the machine's: an installation for one user has none.
  if (!g_setup.perUser && lstrcmpiA(state.appName, kShellAppName) == 0) WriteShellExtension(state.installDir);
}

namespace {

// The UninstallString of the entry of `appName` into `command` (kComposedCapacity
// characters); 0 when there is none.
int ReadUninstallString(const char* appName, char* command) {
  if (!IsOwnKeyName(appName)) return 0;
  // The parent first, then the entry: the whole path may be longer than Wine's ANSI
  // calls take.
  HKEY parent, entry;
  if (RegOpenKeyExA(EntryRoot(), kUninstallKey, 0, KEY_QUERY_VALUE, &parent) != ERROR_SUCCESS)
    return 0;
  LONG opened = RegOpenKeyExA(parent, appName, 0, KEY_QUERY_VALUE, &entry);
  RegCloseKey(parent);
  if (opened != ERROR_SUCCESS) return 0;
  DWORD type = 0;
  DWORD size = kComposedCapacity - 1;
  LONG read = RegQueryValueExA(entry, "UninstallString", NULL, &type, reinterpret_cast<BYTE*>(command),
                               &size);
  RegCloseKey(entry);
  command[read == ERROR_SUCCESS ? size : 0] = '\0';  // the stored count may or may not hold the NUL
  return read == ERROR_SUCCESS && type == REG_SZ;
}

}  // namespace

// The entry is the machine's (HKEY_LOCAL_MACHINE, which only administrators write) or
// the user's own for a setup that runs with that user's rights alone.
int InstalledDirectory(const char* appName, char* dir) {
  char command[kComposedCapacity], uninstaller[kComposedCapacity];
  const unsigned kLogNameLength = sizeof "\\uninstal.inf" - 1;
  if (!ReadUninstallString(appName, command) || !ComposeUninstallerPath(uninstaller, sizeof uninstaller)) return 0;
  const int programLength = static_cast<int>(TextLength(uninstaller));
  const char* log = command + programLength + 1;
  const unsigned logLength = TextLength(command) > static_cast<unsigned>(programLength) ? TextLength(log) : 0;
  return logLength > kLogNameLength && command[programLength] == ' ' &&
         CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, command, programLength, uninstaller, programLength) ==
             CSTR_EQUAL &&
         lstrcmpiA(log + logLength - kLogNameLength, "\\uninstal.inf") == 0 &&
         CopyTextPart(dir, kInstallDirCapacity, log, logLength - kLogNameLength) && IsInstallDirectory(dir);
}

int UninstallEntryNamesLog(const char* appName, const char* logPath) {
  char command[kComposedCapacity];
  if (logPath[0] == '\0' || !ReadUninstallString(appName, command)) return 0;
  // "<...>\Kquninst.exe <log path>": a blank is never part of a double-byte character,
  // so the path starts a character, and the program's name ends right before it.
  const int kProgramLength = static_cast<int>(TextLength(kUninstallerName));
  const int length = static_cast<int>(TextLength(command));
  const int logLength = static_cast<int>(TextLength(logPath));
  const int blank = length - logLength - 1;
  return blank >= kProgramLength && command[blank] == ' ' &&
         lstrcmpiA(command + blank + 1, logPath) == 0 &&
         CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, command + blank - kProgramLength,
                        kProgramLength, kUninstallerName, kProgramLength) == CSTR_EQUAL;
}

void RemoveRegistryEntries(const char* appName, const char* companyName) {
  if (!IsOwnKeyName(appName)) return;
  RemoveUninstallEntryRows(appName, companyName);
  if (!g_setup.perUser && lstrcmpiA(appName, kShellAppName) == 0) RemoveShellExtension();
}
