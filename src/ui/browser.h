// The directory browser: the old-style file-open dialog, reshaped by its hook into a
// directory picker whose current-directory label gives the chosen directory.
#ifndef KQSETUP_UI_BROWSER_H
#define KQSETUP_UI_BROWSER_H

#include <windows.h>

// Runs the browser owned by the directory page; OK with a usable label stores it in
// g_setup.installDir and the page's edit then shows g_setup.installDir. The keyboard
// focus goes back to the edit in every case.
void BrowseForDirectory(HWND page);

// The hook: empties the label at start, reshapes the dialog at its first paint and
// takes the label on OK. Returns 0 for every message, so the dialog's own handling
// always follows.
UINT_PTR CALLBACK BrowseHookProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
