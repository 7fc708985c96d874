#include "system/shortcuts.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "base/paths.h"
#include "base/run_log.h"
#include "base/script.h"
#include "base/text.h"
#include "codec/format.h"

const char kOldProgramsFolder[] = "\\Start Menu\\Programs";

namespace {

const unsigned kWidePathCapacity = MAX_PATH;

// The folder that holds the Start menu's program groups for every user (for the user
// alone, when the installation is the user's), made when it is missing; where the shell
// names none, the Windows directory's Start Menu\Programs. `out` holds MAX_PATH
// characters.
int FindProgramsFolder(char* out) {
  const int folder = (g_setup.perUser ? CSIDL_PROGRAMS : CSIDL_COMMON_PROGRAMS) | CSIDL_FLAG_CREATE;
  if (SUCCEEDED(SHGetFolderPathA(NULL, folder, NULL, SHGFP_TYPE_CURRENT, out)) &&
      out[0] != '\0')
    return 1;
  return ComposeInWindowsDirectory(out, MAX_PATH, kOldProgramsFolder);
}

// A link's target is a file below the install directory, by the rule for stored names;
// its file is one name in the group, by the same rule and without a separator.
int IsLinkPair(const char* linkTarget, const char* linkFile) {
  for (const char* c = linkFile; *c != '\0'; c = CharNextA(c))
    if (IsPathSeparator(*c)) return 0;
  return kq::IsSafeStoredName(linkTarget, TextLength(linkTarget)) &&
         kq::IsSafeStoredName(linkFile, TextLength(linkFile));
}

}  // namespace

// A group name must name one new folder below the Programs folder: empty, or made of
// nothing but dots and blanks (which Windows drops from the end of a name), it would be
// that folder itself or the one above; a backslash or slash would reach another folder.
int IsGroupName(const char* name) {
  int plain = 0;
  for (const char* c = name; *c != '\0'; c = CharNextA(c)) {
    if (*c == '\\' || *c == '/') return 0;
    if (*c != '.' && *c != ' ') plain = 1;
  }
  return plain;
}

void DescribeLinkFile(const char* linkFileName, char* out) {
  unsigned length = TextLength(linkFileName);
  unsigned cut = length;
  for (unsigned i = 0; i < length; ++i)
    if (linkFileName[i] == '.') cut = i;
  CopyTextPart(out, kTextCapacity, linkFileName, cut);
}

void CreateShortcut(const char* targetPath, const char* description, const char* linkPath) {
  CoInitialize(NULL);
  IShellLinkA* link = NULL;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&link))))
    return;
  IPersistFile* file = NULL;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    link->SetPath(targetPath);
    link->SetDescription(description);
    // Started from the link, the program finds the files beside it by relative name.
    char folder[kTextCapacity];
    unsigned cut = 0;
    for (const char* p = targetPath; *p != '\0'; p = CharNextA(p))
      if (*p == '\\') cut = static_cast<unsigned>(p - targetPath);
    if (CopyTextPart(folder, sizeof folder, targetPath, cut)) link->SetWorkingDirectory(folder);
    // A path of at most 255 ANSI characters always fits: no byte becomes more than one
    // UTF-16 unit.
    WCHAR widePath[kWidePathCapacity];
    if (MultiByteToWideChar(CP_ACP, 0, linkPath, -1, widePath, kWidePathCapacity) != 0 &&
        SUCCEEDED(file->Save(widePath, TRUE)))
      LogEvent("shortcut ", linkPath);
    file->Release();
  }
  link->Release();
}

void CreateStartMenuShortcuts(SetupState& state) {
  char programs[MAX_PATH];
  char groupDir[kValueCapacity];
  // The group is logged, and the log gives back kValueCapacity - 1 characters.
  if (!IsGroupName(state.appName) || !FindProgramsFolder(programs) ||
      !ComposeText(groupDir, sizeof groupDir, programs, "\\", state.appName))
    return;
  CreateDirectoriesAlong(groupDir);
  CreateDirectoryA(groupDir, NULL);
  AppendUninstallEntry(state.scriptPath, "linkdir", groupDir);

  char linkKey[kKeyCapacity], linkFileKey[kKeyCapacity], fileKey[kKeyCapacity];
  for (uint32_t link = 0; FormatKey(linkKey, "link", link) && FormatKey(linkFileKey, "linkfile", link); ++link) {
    char linkTarget[kValueCapacity], linkFile[kValueCapacity];
    if (ReadScriptText(state.scriptPath, kSectionLinks, linkKey, linkTarget) == 0) break;
    ReadScriptText(state.scriptPath, kSectionLinks, linkFileKey, linkFile);
    char targetPath[kTextCapacity], linkPath[kTextCapacity], description[kTextCapacity];
    // A pair that names a place outside the install directory or the group, or a path
    // that does not fit, is skipped, unlogged, rather than cut into another path. The
    // link path is held to what the log gives back whole (kValueCapacity - 1
    // characters), since the uninstaller deletes the file by the path it reads back. A
    // link that cannot be logged is not made.
    if (IsLinkPair(linkTarget, linkFile) &&
        ComposeText(targetPath, sizeof targetPath, state.installDir, "\\", linkTarget) &&
        ComposeText(linkPath, kValueCapacity, groupDir, "\\", linkFile) &&
        AppendFileEntry(state.scriptPath, linkPath, fileKey)) {
      DescribeLinkFile(linkFile, description);
      CreateShortcut(targetPath, description, linkPath);
    }
  }
}
