#include "base/run_log.h"

#include <windows.h>

#include "base/text.h"

namespace {

// The open log; none (zero, so that the stub keeps it in no initialised data) without /LOG=.
HANDLE g_runLog;

void WritePart(const char* text) {
  DWORD put;
  WriteFile(g_runLog, text, TextLength(text), &put, NULL);
}

}  // namespace

int OpenRunLog(const char* path) {
  // Shared for reading: whoever waits for the run may watch the log grow.
  HANDLE log = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (log == INVALID_HANDLE_VALUE) return 0;
  g_runLog = log;
  return 1;
}

void LogEvent(const char* a, const char* b, const char* c, const char* d) {
  if (g_runLog == NULL) return;
  const char* parts[5] = {a, b, c, d, "\r\n"};
  for (const char* part : parts) WritePart(part);
}

void CloseRunLog(int exitCode) {
  if (g_runLog == NULL) return;
  // The exit codes are single digits (base/setup_state.h).
  const char digit[2] = {static_cast<char>('0' + exitCode), '\0'};
  LogEvent("exit ", digit);
  CloseHandle(g_runLog);
  g_runLog = NULL;
}
