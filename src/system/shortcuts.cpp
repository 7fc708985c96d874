#include "system/shortcuts.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "driver/script.h"
#include "driver/text.h"

namespace {

const char kProgramsFolder[] = "\\Start Menu\\Programs\\";
const unsigned kWidePathCapacity = MAX_PATH;

}  // namespace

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
    // A path of at most 255 ANSI characters always fits: no byte becomes more than one
    // UTF-16 unit.
    WCHAR widePath[kWidePathCapacity];
    if (MultiByteToWideChar(CP_ACP, 0, linkPath, -1, widePath, kWidePathCapacity) != 0)
      file->Save(widePath, TRUE);
    file->Release();
  }
  link->Release();
}

void CreateStartMenuShortcuts(SetupState& state, const char* nextFileKey) {
  char windowsDir[kValueCapacity];
  char groupDir[kTextCapacity];
  UINT length = GetWindowsDirectoryA(windowsDir, kValueCapacity);
  if (length == 0 || length >= kValueCapacity ||
      !ComposeText(groupDir, sizeof groupDir, windowsDir, kProgramsFolder, state.appName))
    return;
  CreateDirectoryA(groupDir, NULL);
  WriteUninstallEntry(state.scriptPath, "linkdir", groupDir);

  char linkKey[kKeyCapacity], linkFileKey[kKeyCapacity], fileKey[kKeyCapacity];
  FirstKey(linkKey, "link");
  FirstKey(linkFileKey, "linkfile");
  if (!ComposeText(fileKey, sizeof fileKey, nextFileKey)) return;
  for (;;) {
    char linkTarget[kValueCapacity], linkFile[kValueCapacity];
    if (ReadScriptText(state.scriptPath, kSectionLinks, linkKey, linkTarget) == 0) break;
    ReadScriptText(state.scriptPath, kSectionLinks, linkFileKey, linkFile);
    char targetPath[kTextCapacity], linkPath[kTextCapacity], description[kTextCapacity];
    // A path that does not fit is skipped, unlogged, rather than cut into another path;
    // its file key then serves the next link, so the log keeps no gap. The link path is
    // held to what the log gives back whole (kValueCapacity - 1 characters), since the
    // uninstaller deletes the file by the path it reads back.
    if (ComposeText(targetPath, sizeof targetPath, state.installDir, "\\", linkTarget) &&
        ComposeText(linkPath, kValueCapacity, groupDir, "\\", linkFile)) {
      WriteUninstallEntry(state.scriptPath, fileKey, linkPath);
      DescribeLinkFile(linkFile, description);
      CreateShortcut(targetPath, description, linkPath);
      if (!AdvanceKeyLetter(fileKey)) break;  // no key left to log a further link
    }
    if (!AdvanceKeyLetter(linkKey) || !AdvanceKeyLetter(linkFileKey)) break;
  }
}
