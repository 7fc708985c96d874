#include "base/run_log.h"

#include <windows.h>

#include "base/text.h"

namespace {

HANDLE g_runLog = INVALID_HANDLE_VALUE;

void WritePart(const char* text) {
  DWORD put;
  WriteFile(g_runLog, text, TextLength(text), &put, NULL);
}

}  // namespace

int OpenRunLog(const char* path) {
  // Shared for reading: whoever waits for the run may watch the log grow.
  g_runLog = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  return g_runLog != INVALID_HANDLE_VALUE;
}

void LogEvent(const char* a, const char* b, const char* c, const char* d) {
  if (g_runLog == INVALID_HANDLE_VALUE) return;
  const char* parts[5] = {a, b, c, d, "\r\n"};
  for (const char* part : parts) WritePart(part);
}

void CloseRunLog(int exitCode) {
  if (g_runLog == INVALID_HANDLE_VALUE) return;
  // The exit codes are single digits (base/setup_state.h).
  const char digit[2] = {static_cast<char>('0' + exitCode), '\0'};
  LogEvent("exit ", digit);
  CloseHandle(g_runLog);
  g_runLog = INVALID_HANDLE_VALUE;
}
