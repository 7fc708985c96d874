// The full-screen backdrop window ("SetupWClass") that hosts the install sequence.
#ifndef KQSETUP_UI_BACKDROP_H
#define KQSETUP_UI_BACKDROP_H

#include <windows.h>

// Each returns 1 on success, 0 on failure (which ends setup).
int RegisterBackdropClass(HINSTANCE moduleHandle);
int CreateBackdropWindow(HINSTANCE moduleHandle);

#endif
