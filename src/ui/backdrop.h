// The full-screen backdrop window ("SetupWClass"): a blue gradient with the
// application's name and its AppBy line. It hosts the install sequence and owns the
// wizard and the install sequence's message boxes.
#ifndef KQSETUP_UI_BACKDROP_H
#define KQSETUP_UI_BACKDROP_H

#include <windows.h>

extern const char kBackdropClassName[];
extern const char kBackdropTitle[];          // the title at creation
extern const char kBackdropCleanupTitle[];   // the title after a completed installation

// The command the window posts itself on creation; its handler runs the install sequence.
const WORD kStartCommand = 100;
// The cleanup timer: after a completed installation, the log moves when it fires.
const UINT_PTR kCleanupTimer = 1;
const UINT kCleanupDelayMs = 10000;

// Registers the window class; returns its atom, 0 on failure (which ends setup).
ATOM RegisterBackdropClass(HINSTANCE moduleHandle);
// Creates the visible full-screen window; 1 on success, 0 on failure (which ends setup).
int CreateBackdropWindow(HINSTANCE moduleHandle);

LRESULT CALLBACK BackdropWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#endif
