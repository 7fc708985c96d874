#include "base/failure.h"

#include "base/run_log.h"
#include "base/text.h"

const char kSetupErrorText[] = "Setup Error!";

FailureNote g_failure;

void NoteFailure(const char* path, DWORD code) {
  ComposeText(g_failure.path, kInstallDirCapacity, path);
  g_failure.code = code;
  char reason[kReasonCapacity];
  ComposeReason(code, reason);
  LogEvent("failed ", g_failure.path, ": ", reason);
}

void FormatDecimal(DWORD value, char* out) {
  char digits[kDecimalCapacity];
  unsigned n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (unsigned i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = '\0';
}

void ComposeReason(DWORD code, char* out) {
  char text[kReasonCapacity - 32];
  // One line (the width mask turns the message's line breaks into blanks); a message
  // that does not fit the buffer fails, and the number stands alone.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                NULL, code, 0, text, sizeof text, NULL);
  while (length > 0 && static_cast<unsigned char>(text[length - 1]) <= ' ') --length;
  text[length] = '\0';
  char number[kDecimalCapacity];
  FormatDecimal(code, number);
  if (length == 0)
    ComposeText(out, kReasonCapacity, "error ", number);
  else
    ComposeText(out, kReasonCapacity, text, " (error ", number, ")");
}

void ComposeFailureText(char* out, const char* firstLine) {
  char reason[kReasonCapacity];
  ComposeReason(g_failure.code, reason);
  char detail[kInstallDirCapacity + kReasonCapacity];
  if (g_failure.code == 0 ||
      !ComposeText(detail, sizeof detail, g_failure.path, g_failure.path[0] != '\0' ? "\n" : "", reason) ||
      !ComposeText(out, kFailureTextCapacity, firstLine, "\n\n", detail))
    ComposeText(out, kFailureTextCapacity, firstLine);
}

int ReportFailure(HWND owner, const char* firstLine, const char* caption, UINT style) {
  if (g_setup.silent) return IDCANCEL;
  char text[kFailureTextCapacity];
  ComposeFailureText(text, firstLine);
  return MessageBoxA(owner, text, caption, style);
}

int IsInUse(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }
