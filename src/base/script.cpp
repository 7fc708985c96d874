#include "base/script.h"

#include <windows.h>

#include "base/progress.h"
#include "base/setup_state.h"
#include "base/text.h"
#include "codec/key_names.h"

const char kSectionInstall[] = "Install";
const char kSectionLinks[] = "Links";
const char kSectionCopymode[] = "Copymode";
const char kSectionUninstall[] = "Uninstall";

namespace {

// The next file key of the log being written.
uint32_t g_nextFileKey;
// A hash of each file key's value this setup logged, by key: what an earlier log's
// entries are compared against without reading the whole log for each.
uint32_t g_entryHashes[kq::kKeySequenceLength];
// Which file keys of an earlier log this setup carries into its own (CarryEarlierEntries).
uint8_t g_carried[kq::kKeySequenceLength];
// [Copymode] under each file key, as the script gave it before the log grew.
int g_copyModes[kq::kKeySequenceLength];
uint32_t g_copyModeCount;

const char kSectionStart[] = "\r\n[Uninstall]\r\n";

int AppendLine(const char* scriptPath, const char* text, unsigned length) {
  HANDLE file = CreateFileA(scriptPath, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, text, length, &written, NULL);
  CloseHandle(file);
  return wrote && written == length;
}

// FNV-1a over the path with ASCII letters in small letters (paths match without
// regard to case).
uint32_t HashPath(const char* path) {
  uint32_t hash = 2166136261u;
  for (; *path != '\0'; ++path) {
    unsigned char c = static_cast<unsigned char>(*path);
    hash = (hash ^ (c >= 'A' && c <= 'Z' ? c + 32u : c)) * 16777619u;
  }
  return hash;
}

// Whether a file key of this setup's log holds `path`: a key whose hash matches is
// read back and compared.
int IsLogged(const char* scriptPath, const char* path) {
  const uint32_t hash = HashPath(path);
  char key[kKeyCapacity], value[kValueCapacity];
  for (uint32_t i = 0; i < g_nextFileKey; ++i)
    if (g_entryHashes[i] == hash && FormatKey(key, "file", i) &&
        ReadScriptText(scriptPath, kSectionUninstall, key, value) != 0 && lstrcmpiA(value, path) == 0)
      return 1;
  return 0;
}

}  // namespace

unsigned ReadScriptText(const char* scriptPath, const char* section, const char* key, char* out) {
  return GetPrivateProfileStringA(section, key, "", out, kValueCapacity, scriptPath);
}

int ReadScriptInt(const char* scriptPath, const char* section, const char* key, int fallback) {
  return static_cast<int>(GetPrivateProfileIntA(section, key, fallback, scriptPath));
}

int FormatKey(char* key, const char* stem, uint32_t index) {
  char suffix[kq::kMaxKeySuffixLength + 1];
  return kq::FormatKeySuffix(index, suffix) != 0 && ComposeText(key, kKeyCapacity, stem, suffix);
}

// Letters above 126 are bytes of the ANSI code page as the profile functions pass key
// names through it; on Japanese, Chinese and Korean Windows a lone lead byte is lost
// there, so such logs can only be read back where they were written.
int FormatLegacyKey(char* key, const char* stem, uint32_t index) {
  const char letter[2] = {static_cast<char>(kq::kKeyLetterFirst + index), 0};
  return index < kq::kLegacyKeySequenceLength && ComposeText(key, kKeyCapacity, stem, letter);
}

int StartUninstallSection(const char* scriptPath) {
  g_nextFileKey = 0;
  const int count = ReadScriptInt(scriptPath, kSectionInstall, "FileNum", 0);
  char key[kKeyCapacity];
  for (g_copyModeCount = 0; static_cast<int>(g_copyModeCount) < count && FormatKey(key, "file", g_copyModeCount);
       ++g_copyModeCount)
    g_copyModes[g_copyModeCount] = ReadScriptInt(scriptPath, kSectionCopymode, key, 1);
  WritePrivateProfileStringA(kSectionUninstall, NULL, NULL, scriptPath);
  // The profile writer may keep the file in a cache of its own: flushed here, so that
  // nothing it holds is written back over the lines appended from now on.
  WritePrivateProfileStringA(NULL, NULL, NULL, scriptPath);
  return AppendLine(scriptPath, kSectionStart, sizeof kSectionStart - 1);
}

int AppendUninstallEntry(const char* scriptPath, const char* key, const char* value) {
  char line[kKeyCapacity + kValueCapacity + 2];
  for (const char* c = value; *c != '\0'; ++c)
    if (static_cast<unsigned char>(*c) < ' ') return 0;
  return ComposeText(line, sizeof line, key, "=", value, "\r\n") &&
         AppendLine(scriptPath, line, TextLength(line));
}

int AppendFileEntry(const char* scriptPath, const char* value, char* key) {
  if (!FormatKey(key, "file", g_nextFileKey) || !AppendUninstallEntry(scriptPath, key, value)) return 0;
  g_entryHashes[g_nextFileKey++] = HashPath(value);
  return 1;
}

int AppendFolderEntry(const char* scriptPath, const char* installDir) {
  return AppendUninstallEntry(scriptPath, g_nextFileKey <= kq::kKeyLetterCount ? "dir" : "folder", installDir);
}

int CopyModeOfLastEntry(const char* scriptPath, const char* key) {
  return g_nextFileKey - 1 < g_copyModeCount ? g_copyModes[g_nextFileKey - 1]
                                             : ReadScriptInt(scriptPath, kSectionCopymode, key, 1);
}

unsigned ReadFileEntry(const char* logPath, uint32_t index, int* legacy, char* out) {
  char key[kKeyCapacity];
  if (index == kq::kKeyLetterCount)
    *legacy = FormatLegacyKey(key, "file", index) && ReadScriptText(logPath, kSectionUninstall, key, out) != 0;
  if (!(*legacy ? FormatLegacyKey(key, "file", index) : FormatKey(key, "file", index))) return 0;
  return ReadScriptText(logPath, kSectionUninstall, key, out);
}

void CarryEarlierEntries(const char* scriptPath, const char* earlier, const char* installDir, const char* appName,
                         char* created) {
  char value[kValueCapacity], key[kKeyCapacity];
  if (ReadScriptText(earlier, kSectionInstall, "AppName", value) == 0 || lstrcmpiA(value, appName) != 0 ||
      (ReadScriptText(earlier, kSectionUninstall, "scope", value) != 0) != g_setup.perUser)
    return;
  // Logs with more file keys than the single letters name the folder as "folder".
  if (ReadScriptText(earlier, kSectionUninstall, "dir", value) == 0)
    ReadScriptText(earlier, kSectionUninstall, "folder", value);
  if (lstrcmpiA(value, installDir) != 0) return;
  if (created[0] == '\0') ReadScriptText(earlier, kSectionUninstall, "created", created);
  // All compared first, then appended: the profile functions read a file again once it
  // has changed, and the new log would change between each two comparisons.
  int legacy = 0;
  uint32_t count = 0;
  // Both passes keep the windows answering, as placement does: a large log takes seconds.
  for (; ReadFileEntry(earlier, count, &legacy, value) != 0; ++count) {
    g_carried[count] = !IsLogged(scriptPath, value);
    ShowProgress();
  }
  // The key form that the first pass found holds for the second, which skips keys.
  for (uint32_t i = 0; i < count; ++i) {
    if (g_carried[i] && ReadFileEntry(earlier, i, &legacy, value) != 0) AppendFileEntry(scriptPath, value, key);
    ShowProgress();
  }
}
