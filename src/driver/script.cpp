#include "driver/script.h"

#include <windows.h>

#include "driver/text.h"

const char kSectionInstall[] = "Install";
const char kSectionLinks[] = "Links";
const char kSectionCopymode[] = "Copymode";
const char kSectionUninstall[] = "Uninstall";

unsigned ReadScriptText(const char* scriptPath, const char* section, const char* key, char* out) {
  return GetPrivateProfileStringA(section, key, "", out, kValueCapacity, scriptPath);
}

int ReadScriptInt(const char* scriptPath, const char* section, const char* key, int fallback) {
  return static_cast<int>(GetPrivateProfileIntA(section, key, fallback, scriptPath));
}

void WriteUninstallEntry(const char* scriptPath, const char* key, const char* value) {
  WritePrivateProfileStringA(kSectionUninstall, key, value, scriptPath);
}

void FirstKey(char* key, const char* stem) {
  ComposeText(key, kKeyCapacity, stem, "a");
}

// Key letters above 126 are single bytes of the ANSI code page. Wine stores and matches
// them byte for byte; Windows compares key names without regard to case in the code
// page, where letters 0xC0-0xDE may match 0xE0-0xFE. No script of ours comes near
// that many keys, but a log that did would find its later keys taken on Windows.
int AdvanceKeyLetter(char* key) {
  unsigned last = TextLength(key) - 1;
  unsigned char letter = static_cast<unsigned char>(key[last]);
  if (letter == 0xFF) return 0;
  key[last] = static_cast<char>(letter + 1);
  return 1;
}

int FindFirstFreeFileKey(const char* scriptPath, char* key) {
  char value[kValueCapacity];
  FirstKey(key, "file");
  while (ReadScriptText(scriptPath, kSectionUninstall, key, value) != 0)
    if (!AdvanceKeyLetter(key)) return 0;
  return 1;
}
