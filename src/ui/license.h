// The license dialog (template 104): the license text for the user to accept or refuse.
#ifndef KQSETUP_UI_LICENSE_H
#define KQSETUP_UI_LICENSE_H

#include <windows.h>

// The dialog's two results.
const int kLicenseAccept = 101;
const int kLicenseExitSetup = 102;
const int kLicenseTemplate = 104;

// Loads License.txt (g_setup.licensePath) into the text box; only Accept and Exit Setup
// end the dialog. When the text cannot be loaded it says so and queues the quit request,
// which ends the dialog with a result other than Accept.
INT_PTR CALLBACK LicenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
