// How far the payload's placement has come, and the hook that shows it. Placement
// counts here what it writes; a setup with a window sets `show`, which draws what
// changed and handles the program's queued messages, so that its windows keep answering
// during long work. A silent setup leaves `show` empty: nothing is counted or shown.
#ifndef KQSETUP_BASE_PROGRESS_H
#define KQSETUP_BASE_PROGRESS_H

#include "base/setup_state.h"

// Written bytes between two reports. Output arrives in blocks of up to 16 times 4,095
// bytes, so a report still comes at least every 64 KiB.
const DWORD kProgressStep = 60 * 1024;

struct PlacementProgress {
  void (*show)();             // draws the progress and handles queued messages; 0 when silent
  unsigned long long total;   // decoded bytes of all payload files, from their headers
  unsigned long long done;    // of these, written so far
  unsigned long long next;    // `done` at which `show` runs again
  unsigned files;             // payload files begun; 0 until placement begins
  char name[kTextCapacity];   // the name of the file being placed
};

extern PlacementProgress g_progress;

// Counts `length` more bytes written; runs `show` once every kProgressStep bytes.
void CountPlacedBytes(unsigned length);

// Runs `show`, when there is one: long work that writes nothing (a check that reads the
// whole file) calls it as often as placement would.
void ShowProgress();

#endif
