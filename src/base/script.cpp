#include "base/script.h"

#include <windows.h>

#include "base/text.h"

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

// Key letters above 126 are single bytes of the ANSI code page, and the profile
// functions pass key names through it. A lead byte of a double-byte code page (0x81 on,
// in Japanese, Chinese and Korean) cannot stand alone there: it is dropped, and every key
// from it on reads as one. The sequence ends before the first lead byte as it ends at
// 255, so such a system holds 32 keys. Windows also compares key names without regard to
// case in the code page, where letters 0xC0-0xDE may match 0xE0-0xFE; Wine compares
// them byte for byte.
int AdvanceKeyLetter(char* key) {
  unsigned last = TextLength(key) - 1;
  unsigned char letter = static_cast<unsigned char>(key[last]);
  if (letter == 0xFF || IsDBCSLeadByte(static_cast<BYTE>(letter + 1))) return 0;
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
