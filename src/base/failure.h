// What a failure met, for the person at the screen and for the run's log: the file and
// the system's reason, below the fixed first line of the message ("Setup Error!").
//
//   NoteFailure(target, GetLastError());    // at the point of failure (also logged)
//   ReportFailure(owner, kSetupErrorText, kSetupErrorCaption, MB_OK);  // shows it
#ifndef KQSETUP_BASE_FAILURE_H
#define KQSETUP_BASE_FAILURE_H

#include <windows.h>

#include "base/setup_state.h"

// The first line of a failed setup's message.
extern const char kSetupErrorText[];

// "<system text> (error <code>)": FormatMessage's text on one line, or "error <code>"
// alone when the system has none that fits.
const unsigned kReasonCapacity = 320;
// The first line, a blank line, the path and the reason.
const unsigned kFailureTextCapacity = 64 + kInstallDirCapacity + kReasonCapacity;
// The decimal digits of a DWORD and a NUL.
const unsigned kDecimalCapacity = 11;

// The failure met last in this run.
struct FailureNote {
  char path[kInstallDirCapacity];  // the file or directory it met; empty when none
  DWORD code;                      // the system's error code
  int shown;                       // 1 once a box with Retry and Cancel has told the user
};
extern FailureNote g_failure;

// Records `path` (a longer one is kept empty rather than cut) and `code`, and writes
// the failure to the run's log.
void NoteFailure(const char* path, DWORD code);

// The system's reason for `code`, into `out` (kReasonCapacity characters).
void ComposeReason(DWORD code, char* out);

// `firstLine`, and when a failure was noted its path and reason below: into `out`
// (kFailureTextCapacity characters). The first line alone when the rest does not fit.
void ComposeFailureText(char* out, const char* firstLine);

// A message box with `firstLine` and the noted failure (none under /S: the result is
// then IDCANCEL). Returns the button pressed.
int ReportFailure(HWND owner, const char* firstLine, const char* caption, UINT style);

// 1 when `code` says another program holds the file: it may let go, and a retry works.
int IsInUse(DWORD code);

// `value` in decimal digits into `out` (kDecimalCapacity characters).
void FormatDecimal(DWORD value, char* out);

#endif
