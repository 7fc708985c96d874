// The full-screen backdrop window ("SetupWClass"): a blue gradient with the
// application's name and its AppBy line. It hosts the install sequence that its creator
// hands it and owns the wizard and the install sequence's message boxes.
#ifndef KQSETUP_UI_BACKDROP_H
#define KQSETUP_UI_BACKDROP_H

#include <windows.h>

extern const char kBackdropClassName[];
extern const char kBackdropCleanupTitle[];   // the title after a completed installation;
                                             // at creation it is kProductCaption

// The command the window posts itself on creation; its handler runs the install sequence.
const WORD kStartCommand = 100;
// The cleanup timer: after a completed installation, the log moves when it fires.
const UINT_PTR kCleanupTimer = 1;
const UINT kCleanupDelayMs = 10000;

// Registers the window class; returns its atom, 0 on failure (which ends setup).
ATOM RegisterBackdropClass(HINSTANCE moduleHandle);
// What the window runs: `start` on the start command, with the window as the owner of
// its dialogs (1 when the installation completed, which arms the cleanup timer; 0 ends
// the program at once), and `cleanup` when the cleanup timer fires, before the end.
struct BackdropActions {
  int (*start)(HWND window);
  void (*cleanup)();
};

// Creates the visible full-screen window that runs `actions`; 1 on success, 0 on
// failure (which ends setup).
int CreateBackdropWindow(HINSTANCE moduleHandle, const BackdropActions& actions);

// The placement's progress hook (base/progress.h): draws the file's name and the bar
// on the window when they have changed and it last drew them 50 ms ago or more (or the
// bar is full), and handles the program's queued messages when it last did so 50 ms ago
// or more. Before the window exists it only handles them.
void ShowPlacementProgress();

LRESULT CALLBACK BackdropWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#endif
