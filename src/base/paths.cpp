#include "base/paths.h"

#include <windows.h>
#include <shlobj.h>

#include "base/names.h"
#include "base/script.h"
#include "base/setup_state.h"
#include "base/text.h"

int ComposeInWindowsDirectory(char* out, unsigned capacity, const char* a, const char* b) {
  char windowsDir[kValueCapacity];
  UINT length = GetWindowsDirectoryA(windowsDir, kValueCapacity);
  if (length == 0 || length >= kValueCapacity) {
    if (capacity != 0) out[0] = '\0';
    return 0;
  }
  return ComposeText(out, capacity, windowsDir, a, b);
}

namespace {

int IsReparsePoint(const char* path, unsigned length) {
  char step[MAX_PATH];  // the longest path a call takes: a /LOG= path's as well
  if (!CopyTextPart(step, sizeof step, path, length)) return 1;
  const DWORD attributes = GetFileAttributesA(step);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

// By characters, so that a trail byte is never taken for a separator.
int CrossesReparsePoint(const char* path, unsigned start) {
  for (const char* p = path; *p != '\0'; p = CharNextA(p)) {
    const unsigned at = static_cast<unsigned>(p - path);
    if (IsPathSeparator(*p) && at >= start && at > 0 && IsReparsePoint(path, at)) return 1;
  }
  return IsReparsePoint(path, TextLength(path));
}

// Steps through the path by characters, so that the trail byte of a double-byte
// character is never taken for a backslash.
void CreateDirectoriesAlong(const char* path) {
  char prefix[kTextCapacity];
  for (const char* p = path; *p != '\0'; p = CharNextA(p)) {
    if (*p == '\\' && p != path && CopyTextPart(prefix, sizeof prefix, path, p - path))
      CreateDirectoryA(prefix, NULL);
  }
}

int ExpandDirectory(const char* given, char* out, unsigned capacity) {
  const DWORD needed = ExpandEnvironmentStringsA(given, out, capacity);
  if (needed != 0 && needed <= capacity && TextLength(out) < capacity) return 1;
  out[0] = '\0';
  return 0;
}

int ComposeUninstallerPath(char* out, unsigned capacity) {
  char folder[MAX_PATH];
  if (!g_setup.perUser) return ComposeInWindowsDirectory(out, capacity, "\\", kUninstallerName);
  if (SUCCEEDED(SHGetFolderPathA(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, folder)) &&
      ComposeText(out, capacity, folder, "\\Programs\\KQSetup\\", kUninstallerName))
    return 1;
  out[0] = '\0';
  return 0;
}

// Prefixes that are no full path ("C:", "\\server") are roots, never made by setup.
void FindFirstMissingFolder(const char* path, char* out) {
  for (const char* p = path; *p != '\0'; p = CharNextA(p))
    if (*p == '\\' && CopyTextPart(out, kValueCapacity, path, static_cast<unsigned>(p - path)) && IsFullPath(out) &&
        GetFileAttributesA(out) == INVALID_FILE_ATTRIBUTES)
      return;
  out[0] = '\0';
}
