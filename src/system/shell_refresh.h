// The RunOnce entries that have the shell rebuild its program groups after setup, and
// the start of the platform's run-once program.
#ifndef KQSETUP_SYSTEM_SHELL_REFRESH_H
#define KQSETUP_SYSTEM_SHELL_REFRESH_H

// Writes "GrpConv" (and "Wrapper" when RunOnce\Setup can be read) into the existing
// RunOnce key; then, when runNow is not 0, starts the run-once program without waiting.
// Does nothing at all when the RunOnce key cannot be opened.
void ScheduleShellRefresh(int runNow);

#endif
