// A symbolic link made by the host's own ln: Wine shows it as a directory with the
// reparse-point bit, as Windows shows a junction that a user planted.
#ifndef KQSETUP_TESTS_WIN_HOST_LINK_H
#define KQSETUP_TESTS_WIN_HOST_LINK_H

#include <windows.h>

#include <string>

#include "kqtest.h"

namespace kqtest {

// Makes `link` point to `target`; true when Wine then shows it as a reparse point.
inline bool MakeHostLink(const std::string& target, const std::string& link) {
  typedef char*(CDECL * UnixName)(LPCWSTR);
  auto unixName = reinterpret_cast<UnixName>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name"));
  if (unixName == nullptr) return false;
  auto toUnix = [&](const std::string& path) {
    std::wstring wide(path.begin(), path.end());
    char* name = unixName(wide.c_str());
    std::string text = name != nullptr ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return text;
  };
  std::string command = "Z:\\bin\\ln -s \"" + toUnix(target) + "\" \"" + toUnix(link) + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int i = 0; i < 100 && !kqtest::Exists(link); ++i) Sleep(50);
  return (kqtest::Attributes(link) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace kqtest

#endif
