#include "base/run_log.h"

#include <windows.h>

#include "base/paths.h"
#include "base/text.h"

namespace {

// The log's first line: a file that holds anything else is never emptied for a log.
const char kRunLogHeader[] = "KQSetup log\r\n";

// The open log; none (zero, so that the stub keeps it in no initialised data) without /LOG=.
HANDLE g_runLog;

void WritePart(const char* text) {
  DWORD put;
  WriteFile(g_runLog, text, TextLength(text), &put, NULL);
}

}  // namespace

int OpenRunLog(const char* path) {
  // The path comes from whoever started setup, elevated or not: only a file of one name,
  // reached through no link, that is empty or an earlier log, becomes the log.
  if (CrossesReparsePoint(path, 0)) return 0;
  // Shared for reading: whoever waits for the run may watch the log grow. A directory
  // is not opened at all without FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE log = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (log == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  char start[sizeof kRunLogHeader - 1];  // compared only as far as it was read whole
  DWORD got = 0;
  if (!GetFileInformationByHandle(log, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      info.nNumberOfLinks > 1 || !ReadFile(log, start, sizeof start, &got, NULL) ||
      (got != 0 && (got != sizeof start || !HasPrefixNoCase(start, kRunLogHeader))) ||
      SetFilePointer(log, 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(log)) {
    CloseHandle(log);
    return 0;
  }
  g_runLog = log;
  WritePart(kRunLogHeader);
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
