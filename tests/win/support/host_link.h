// The host's own tools on the prefix's files: a symbolic link made by the host's ln,
// which Wine shows as a directory with the reparse-point bit, as Windows shows a
// junction that a user planted; a file moved by the host's mv, which Wine's sharing
// rules do not stop (a stand-in for a process that holds the right to).
#ifndef KQSETUP_TESTS_WIN_HOST_LINK_H
#define KQSETUP_TESTS_WIN_HOST_LINK_H

#include <windows.h>

#include <string>
#include <vector>

#include "kqtest.h"

namespace kqtest {

// Runs the host's /bin/<tool> with `options` and then the host paths of `paths` (Windows
// paths below the prefix's drives) and waits for it; false when it could not be started.
inline bool RunHostTool(const std::string& tool, const std::string& options, const std::vector<std::string>& paths) {
  typedef char*(CDECL * UnixName)(LPCWSTR);
  auto unixName = reinterpret_cast<UnixName>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name"));
  if (unixName == nullptr) return false;
  std::string command = "Z:\\bin\\" + tool + " " + options;
  for (const std::string& path : paths) {
    std::wstring wide(path.begin(), path.end());
    char* name = unixName(wide.c_str());
    command += " \"" + std::string(name != nullptr ? name : "") + "\"";
    HeapFree(GetProcessHeap(), 0, name);
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Makes `link` point to `target`; true when Wine then shows it as a reparse point.
inline bool MakeHostLink(const std::string& target, const std::string& link) {
  if (!RunHostTool("ln", "-s", {target, link})) return false;
  for (int i = 0; i < 100 && !kqtest::Exists(link); ++i) Sleep(50);
  return (kqtest::Attributes(link) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace kqtest

#endif
