#include "driver/startup.h"

#include "driver/setup_main.h"

const char* CommandTailOf(const char* line, UINT codePage) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"') {
      // A trail byte is never taken for a quote.
      if (IsDBCSLeadByteEx(codePage, *p) && p[1] != '\0') ++p;
      ++p;
    }
    if (*p == '"') ++p;
  } else {
    while (*p > ' ') ++p;
  }
  while (*p != '\0' && *p <= ' ') ++p;
  return reinterpret_cast<const char*>(p);
}

typedef BOOL(WINAPI* DefaultDllDirectoriesFunction)(DWORD);

// From here on a DLL loaded by name comes from the system directory only, never from the
// folder setup.exe was started from (a downloads folder), where a planted one would run
// with the installer's rights. Older Windows go on without the call. What the loader
// resolved before the first instruction (the imports and theirs) it cannot change.
void HardenDllSearch() {
  DefaultDllDirectoriesFunction set = reinterpret_cast<DefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  if (set != NULL) set(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

extern "C" void KqStartup() {
  HardenDllSearch();
  STARTUPINFOA startup;
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
  const char* tail = CommandTailOf(GetCommandLineA(), CP_ACP);
  ExitProcess(static_cast<UINT>(SetupMain(GetModuleHandleA(NULL), tail, show)));
}
