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

extern "C" void KqStartup() {
  STARTUPINFOA startup;
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
  const char* tail = CommandTailOf(GetCommandLineA(), CP_ACP);
  ExitProcess(static_cast<UINT>(SetupMain(GetModuleHandleA(NULL), tail, show)));
}
