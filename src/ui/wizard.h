// The setup wizard: a property sheet in wizard mode with the welcome page (whose first
// Next shows the license dialog), the directory page and the finish page.
#ifndef KQSETUP_UI_WIZARD_H
#define KQSETUP_UI_WIZARD_H

#include <windows.h>

// Shows the wizard owned by `owner` (the backdrop window) with g_setup.titleText as its
// caption. Returns the property sheet's result: nonzero after Finish, 0 after Cancel or a
// refused license (and the sheet's failure result when it cannot be shown). On Finish
// g_setup.installDir holds the chosen directory.
INT_PTR RunSetupWizard(HWND owner);

#endif
